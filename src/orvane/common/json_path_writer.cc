#include "orvane/common/json_path_writer.h"

#include <algorithm>

namespace orvane {

void JsonPathWriter::push(std::string_view segment) {
  const bool first = indices_.empty();
  indices_.push_back(path_.size());
  if (!first) path_.push_back(kJsonPathSegmentSep);
  const std::size_t appended = path_.size();
  path_.append(segment);
  if (expand_dots_) std::replace(path_.begin() + static_cast<std::ptrdiff_t>(appended), path_.end(), '.', kJsonPathSegmentSep);
}

void JsonPathWriter::pop() {
  if (indices_.empty()) return;
  path_.resize(indices_.back());
  indices_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  indices_.clear();
}

}  // namespace orvane
