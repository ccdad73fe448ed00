#include "db/index_v2/model/identity.h"

#include <fmt/format.h>

namespace quarn::db::index_v2::model {

std::string_view debug_name(IndexElementKind kind) {
  return kind == IndexElementKind::Node ? "Node" : "Edge";
}

std::string_view debug_name(IndexIdentityFamily family) {
  switch (family) {
    case IndexIdentityFamily::SecondaryEquality:
      return "SecondaryEquality";
    case IndexIdentityFamily::SecondaryRange:
      return "SecondaryRange";
    case IndexIdentityFamily::Vector:
      return "Vector";
    case IndexIdentityFamily::Text:
      return "Text";
  }
  return "Unknown";
}

std::string IndexIdentity::debug() const {
  return fmt::format("IndexIdentity {{ family: {}, element_kind: {}, label: {}, property: {} }}",
                     debug_name(family), debug_name(element_kind), label.debug(), property.debug());
}

}  // namespace quarn::db::index_v2::model

std::size_t std::hash<quarn::db::index_v2::model::IndexIdentity>::operator()(
    const quarn::db::index_v2::model::IndexIdentity& identity) const noexcept {
  const std::hash<std::string_view> text;
  std::size_t seed = static_cast<std::size_t>(identity.family) * 4 +
                     static_cast<std::size_t>(identity.element_kind);
  for (const std::size_t h : {text(identity.label.view()), text(identity.property.view())}) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
