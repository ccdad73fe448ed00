#include "db/index_v2/model/component.h"

#include "base/try.h"
#include "db/encoding/v1/error.h"

namespace quarn::db::index_v2::model {

std::expected<void, IndexV2ModelError> IndexComponent::check(std::string_view field,
                                                             std::string_view text) {
  if (text.empty()) return std::unexpected(IndexV2ModelError::empty_component(field));
  if (text.size() > kMaxBytes) {
    return std::unexpected(IndexV2ModelError::component_too_long(field, text.size(), kMaxBytes));
  }
  return {};
}

std::expected<IndexComponent, IndexV2ModelError> IndexComponent::try_new(std::string_view field,
                                                                         std::string_view text) {
  QUARN_TRY(check(field, text));
  return IndexComponent(std::string(text));
}

std::expected<IndexComponent, IndexV2ModelError> IndexComponent::try_new(std::string_view field,
                                                                         std::string&& text) {
  QUARN_TRY(check(field, text));
  return IndexComponent(std::move(text));
}

std::string IndexComponent::debug() const {
  return "IndexComponent(" + encoding::v1::debug_quoted(value_) + ")";
}

}  // namespace quarn::db::index_v2::model
