// Hashed and order-preserving value forms of property index keys, their scan
// prefixes and bounds, and the partition value of index documents.
//
// Everything here is persistent: the bytes end up in stored keys and values.
// Hashes are SipHash-1-3 with a zero key over the text followed by 0xFF; a
// name hash is the low 32 bits (big-endian), a value hash all 64 bits
// (big-endian). Ordered values are the text as is (ascending) or each byte
// inverted, 0x00 escaped as 0xFF 0x00, ending with 0xFF 0xFE (descending).
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/indexes/directions.h"
#include "db/encoding/v1/property/property_value.h"

namespace quarn::db::encoding::v1 {

using NameHash = std::array<std::uint8_t, 4>;
using ValueHash = std::array<std::uint8_t, 8>;

NameHash hash_property_name(std::string_view name);
ValueHash hash_property_value(base::ByteView text);

// Length of the ordered form of `bytes`.
std::size_t ordered_value_length(bool descending, base::ByteView bytes);
void put_ordered_value(std::vector<std::uint8_t>& out, bool descending, base::ByteView bytes);

// A decoded range value: borrows the input for ascending values, owns the
// text of descending ones.
class RangeValueText {
 public:
  static RangeValueText borrowed(std::string_view text) { return RangeValueText(text); }
  static RangeValueText owned(std::string text) { return RangeValueText(std::move(text)); }
  std::string_view view() const {
    if (const auto* s = std::get_if<std::string>(&text_)) return *s;
    return std::get<std::string_view>(text_);
  }

 private:
  explicit RangeValueText(std::string_view t) : text_(t) {}
  explicit RangeValueText(std::string t) : text_(std::move(t)) {}
  std::variant<std::string_view, std::string> text_;
};

// Decodes an ordered value (with its terminator when descending). The
// messages name node range values; the global edge range parser passes its
// own texts.
struct RangeValueMessages {
  std::string_view missing_terminator = "descending range value missing terminator";
  std::string_view invalid_escape = "invalid descending range value escape";
};
std::expected<RangeValueText, EncodingError> decode_range_value(bool descending, base::ByteView bytes,
                                                                const RangeValueMessages& messages = {});

struct RangeScanValuePrefix {
  RangeIndexDirection order;
  NameHash name_hash;
  base::ByteView value;  // the bytes of a value text, borrowed

  base::Bytes to_bytes() const;
  // An exclusive upper key admitting every key of this value prefix,
  // whatever its trailing id.
  base::Bytes inclusive_end_bound() const;
};

struct GlobalEdgeRangeScanValuePrefix {
  RangeIndexDirection order;
  NameHash name_hash;
  base::ByteView value;

  base::Bytes to_bytes() const;
  base::Bytes inclusive_end_bound() const;
};

// Scan prefixes of node range keys (kind 0x01 ascending, 0x05 descending).
class RangeScanPrefix {
 public:
  static RangeScanPrefix for_kind(RangeIndexDirection order) { return RangeScanPrefix(order, {}, false, {}); }
  static RangeScanPrefix for_property(RangeIndexDirection order, NameHash name_hash) {
    return RangeScanPrefix(order, name_hash, true, {});
  }
  static RangeScanPrefix for_value(const RangeScanValuePrefix& v) {
    return RangeScanPrefix(v.order, v.name_hash, true, v.value, true);
  }
  base::Bytes to_bytes() const;

 private:
  RangeScanPrefix(RangeIndexDirection order, NameHash hash, bool has_hash, base::ByteView value,
                  bool has_value = false)
      : order_(order), name_hash_(hash), has_hash_(has_hash), has_value_(has_value), value_(value) {}
  RangeIndexDirection order_;
  NameHash name_hash_;
  bool has_hash_;
  bool has_value_;
  base::ByteView value_;

  friend class GlobalEdgeRangeScanPrefix;
};

// The same three forms for global edge range keys (kinds 0x09 and 0x0A).
class GlobalEdgeRangeScanPrefix {
 public:
  static GlobalEdgeRangeScanPrefix for_kind(RangeIndexDirection order) {
    return GlobalEdgeRangeScanPrefix(RangeScanPrefix::for_kind(order));
  }
  static GlobalEdgeRangeScanPrefix for_property(RangeIndexDirection order, NameHash name_hash) {
    return GlobalEdgeRangeScanPrefix(RangeScanPrefix::for_property(order, name_hash));
  }
  static GlobalEdgeRangeScanPrefix for_value(const GlobalEdgeRangeScanValuePrefix& v) {
    return GlobalEdgeRangeScanPrefix(RangeScanPrefix::for_value({v.order, v.name_hash, v.value}));
  }
  base::Bytes to_bytes() const;

 private:
  explicit GlobalEdgeRangeScanPrefix(RangeScanPrefix p) : p_(p) {}
  RangeScanPrefix p_;
};

// The prefix followed by one byte 0xFF.
base::Bytes exclusive_prefix_end_bound(base::ByteView prefix);

// The archive of a single value, the partition value of index documents.
std::expected<base::Bytes, EncodingError> encode_index_partition_value(const PropertyValue& value);

// Kind bytes of range keys.
inline std::uint8_t node_range_kind(RangeIndexDirection order) {
  return order == RangeIndexDirection::Asc ? 0x01 : 0x05;
}
inline std::uint8_t global_edge_range_kind(RangeIndexDirection order) {
  return static_cast<std::uint8_t>(0x09 + static_cast<std::uint8_t>(order));
}

}  // namespace quarn::db::encoding::v1
