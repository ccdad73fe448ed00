// IndexComponent: a label, property or tenant-property name of a dynamic
// index, 1 to 65,535 bytes of text, kept exactly as given.
//
// Only the byte length is checked here. Blank texts, control characters and
// the scope separator U+001F pass; the runtime rules of index statements
// (db/config/indexes.h) refuse them earlier on the statement's path.
//
// Thread-safety: a plain value.
#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "db/index_v2/model/error.h"

namespace quarn::db::index_v2::model {

class IndexComponent {
 public:
  static constexpr std::size_t kMaxBytes = 65535;

  // `field` names the component in the error ("label", "property", "tenant
  // property"). An empty text fails with EmptyComponent, one of more than
  // kMaxBytes bytes with ComponentTooLong; a refused text is not copied.
  static std::expected<IndexComponent, IndexV2ModelError> try_new(std::string_view field,
                                                                  std::string_view text);
  static std::expected<IndexComponent, IndexV2ModelError> try_new(std::string_view field,
                                                                  std::string&& text);
  static std::expected<IndexComponent, IndexV2ModelError> try_new(std::string_view field,
                                                                  const char* text) {
    return try_new(field, std::string_view(text));
  }

  const std::string& value() const { return value_; }
  std::string_view view() const { return value_; }

  // IndexComponent("...") with quotes, backslashes and control characters
  // escaped.
  std::string debug() const;

  friend bool operator==(const IndexComponent&, const IndexComponent&) = default;
  friend std::strong_ordering operator<=>(const IndexComponent& a, const IndexComponent& b) {
    return a.value_.compare(b.value_) <=> 0;
  }

 private:
  explicit IndexComponent(std::string value) : value_(std::move(value)) {}
  static std::expected<void, IndexV2ModelError> check(std::string_view field,
                                                      std::string_view text);

  std::string value_;
};

}  // namespace quarn::db::index_v2::model
