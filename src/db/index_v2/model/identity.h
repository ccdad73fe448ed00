// The identity of a dynamic index: family, element kind, label and property.
//
// An identity keys index records and the catalog of active indexes of a
// scope. Its debug form reaches users: index statements embed it in their
// messages.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/index_v2/model/component.h"

namespace quarn::db::index_v2::model {

// The numbers are the stored values.
enum class IndexElementKind : std::uint8_t { Node = 1, Edge = 2 };
std::string_view debug_name(IndexElementKind kind);  // "Node", "Edge"

enum class IndexIdentityFamily : std::uint8_t {
  SecondaryEquality = 1,
  SecondaryRange = 2,
  Vector = 3,
  Text = 4,
};
std::string_view debug_name(IndexIdentityFamily family);  // "SecondaryEquality", ...

struct IndexIdentity {
  IndexIdentityFamily family;
  IndexElementKind element_kind;
  IndexComponent label;
  IndexComponent property;

  // IndexIdentity { family: SecondaryEquality, element_kind: Node,
  // label: IndexComponent("a"), property: IndexComponent("b") }
  std::string debug() const;

  friend bool operator==(const IndexIdentity&, const IndexIdentity&) = default;
};

}  // namespace quarn::db::index_v2::model

template <>
struct std::hash<quarn::db::index_v2::model::IndexIdentity> {
  std::size_t operator()(const quarn::db::index_v2::model::IndexIdentity& identity) const noexcept;
};
