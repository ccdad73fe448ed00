// The one-byte enumerations of property index keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::db::encoding::v1 {

// Whether an entry describes the edges leaving or entering its node.
enum class EdgeDirection : std::uint8_t { Out = 0x00, In = 0x01 };

// Direction of node range and global edge range indexes.
enum class RangeIndexDirection : std::uint8_t { Asc = 0x00, Desc = 0x01 };

// Direction of edge range indexes; the values are the kind bytes of the two
// edge range kinds.
enum class EdgeRangeIndexDirection : std::uint8_t { Asc = 0x03, Desc = 0x06 };

inline std::string_view debug_name(EdgeDirection d) { return d == EdgeDirection::Out ? "Out" : "In"; }
inline std::string_view debug_name(RangeIndexDirection d) {
  return d == RangeIndexDirection::Asc ? "Asc" : "Desc";
}
inline std::string_view debug_name(EdgeRangeIndexDirection d) {
  return d == EdgeRangeIndexDirection::Asc ? "Asc" : "Desc";
}

}  // namespace quarn::db::encoding::v1
