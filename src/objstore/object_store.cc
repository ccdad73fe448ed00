#include "objstore/object_store.h"

#include <fmt/format.h>

#include "base/try.h"

namespace quarn::objstore {

std::expected<std::pair<std::uint64_t, std::uint64_t>, Error> GetRange::resolve(std::uint64_t size,
                                                                                const std::string& store,
                                                                                const std::string& path) const {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  switch (kind) {
    case Kind::Bounded:
      if (start > end) {
        return std::unexpected(
            Error::range_not_satisfiable(store, fmt::format("invalid range {}..{}: start after end", start, end), path));
      }
      first = start;
      last = std::min(end, size);
      break;
    case Kind::Offset:
      first = start;
      last = size;
      break;
    case Kind::Suffix:
      first = size - std::min(length, size);
      last = size;
      break;
  }
  if (first > size) {
    return std::unexpected(Error::range_not_satisfiable(
        store, fmt::format("range starts at byte {} but the object has only {} bytes", first, size), path));
  }
  return std::pair{first, std::max(first, last)};
}

std::expected<ObjectMeta, Error> ObjectStore::head(const Path& location) {
  GetOptions options;
  options.head = true;
  auto result = QUARN_TRY(get(location, options));
  return std::move(result.meta);
}

std::expected<Bytes, Error> ObjectStore::get_range(const Path& location, std::uint64_t start, std::uint64_t end) {
  GetOptions options;
  options.range = GetRange::bounded(start, end);
  auto result = QUARN_TRY(get(location, options));
  return std::move(result.body);
}

std::expected<std::vector<ObjectMeta>, Error> ObjectStore::list_all(const Path& prefix,
                                                                    const std::optional<Path>& offset) {
  auto stream = list(prefix, offset);
  std::vector<ObjectMeta> out;
  while (true) {
    auto item = QUARN_TRY(stream->next());
    if (!item) return out;
    out.push_back(std::move(*item));
  }
}

namespace {

bool valid_attribute_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool valid_attribute_value(std::string_view value) {
  for (char c : value) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return value.empty() || (value.front() != ' ' && value.back() != ' ');
}

class VectorListStream final : public ListStream {
 public:
  explicit VectorListStream(std::vector<ObjectMeta> objects) : objects_(std::move(objects)) {}
  std::expected<std::optional<ObjectMeta>, Error> next() override {
    if (next_ == objects_.size()) return std::nullopt;
    return std::move(objects_[next_++]);
  }

 private:
  std::vector<ObjectMeta> objects_;
  std::size_t next_ = 0;
};

class ErrorListStream final : public ListStream {
 public:
  explicit ErrorListStream(Error error) : error_(std::move(error)) {}
  std::expected<std::optional<ObjectMeta>, Error> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    return std::unexpected(error_);
  }

 private:
  Error error_;
  bool done_ = false;
};

}  // namespace

std::expected<void, Error> validate_attributes(const Attributes& attributes, const std::string& store,
                                               const std::string& path) {
  for (const auto& [name, value] : attributes) {
    if (!valid_attribute_name(name)) {
      return std::unexpected(Error::not_supported(
          store, fmt::format("attribute name `{}` is not lower-case letters, digits, '-', '_' or '.'", name), path));
    }
    if (!valid_attribute_value(value)) {
      return std::unexpected(Error::not_supported(
          store, fmt::format("value of attribute `{}` is not printable ASCII without surrounding spaces", name), path));
    }
  }
  return {};
}

std::unique_ptr<ListStream> make_vector_list_stream(std::vector<ObjectMeta> objects) {
  return std::make_unique<VectorListStream>(std::move(objects));
}

std::unique_ptr<ListStream> make_error_list_stream(Error error) {
  return std::make_unique<ErrorListStream>(std::move(error));
}

}  // namespace quarn::objstore
