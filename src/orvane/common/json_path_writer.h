// Builds the path of a value inside a JSON field while a document is
// indexed: segments joined by the byte 0x01 (the separator JSON terms
// carry). With dot expansion on, dots inside pushed segments split them, so
// {"a.b": 1} is indexed like {"a": {"b": 1}}.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr char kJsonPathSegmentSep = '\x01';

class JsonPathWriter {
 public:
  JsonPathWriter() = default;
  static JsonPathWriter with_expand_dots(bool expand_dots) {
    JsonPathWriter writer;
    writer.expand_dots_ = expand_dots;
    return writer;
  }

  void push(std::string_view segment);
  // Removes the last pushed segment; nothing with no segment.
  void pop();
  void clear();
  // Affects later pushes only.
  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }
  const std::string& as_str() const { return path_; }

 private:
  std::string path_;
  std::vector<std::size_t> indices_;
  bool expand_dots_ = false;
};

}  // namespace orvane
