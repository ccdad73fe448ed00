// Column values of 128-bit codes (IP addresses) stored as compact codes.
//
// | header  | VInt num_vals; u8 codec code, always 1                      |
// | codes   | each row's compact code, packed at num_bits (1 to 32)       |
// | footer  | 8 zero bytes; VIntU128 min_value; VIntU128 max_value;       |
// |         | VInt num_vals; u8 num_bits; the stored compact space         |
// | trailer | u32 little-endian: the footer's length                       |
//
// The values are read back as addresses (`open_u128_mapped`) or as their
// compact codes (`open_u128_as_compact_u64`).
//
// Thread-safety: readers are immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/column_values.h"
#include "orvane/columnar/column_values/compact_space.h"
#include "orvane/columnar/column_values/iterable.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/schema/ip_addr.h"

namespace orvane {

inline constexpr std::string_view kCouldNotConvertToCompactSpace =
    "Could not convert value to compact_space. This is a bug.";

class CompactSpaceDecompressor {
 public:
  // `bytes`: everything after the header.
  static IoResult<CompactSpaceDecompressor> open(OwnedBytes bytes);

  std::uint32_t compact_code(std::uint32_t row) const {
    return static_cast<std::uint32_t>(unpacker_.get(row, data_.as_slice()));
  }
  uint128 get_val(std::uint32_t row) const { return space_.value_of_code(compact_code(row)); }
  void get_row_ids_for_value_range(RangeInclusive<uint128> range, RowRange rows,
                                   std::vector<std::uint32_t>& positions) const;
  uint128 min_value() const { return min_value_; }
  uint128 max_value() const { return max_value_; }
  std::uint32_t num_vals() const { return num_vals_; }
  unsigned num_bits() const { return unpacker_.bit_width(); }
  const CompactSpace& compact_space() const { return space_; }

 private:
  CompactSpaceDecompressor(OwnedBytes data, BitUnpacker unpacker, uint128 min_value, uint128 max_value,
                           CompactSpace space, std::uint32_t num_vals)
      : data_(std::move(data)),
        unpacker_(unpacker),
        min_value_(min_value),
        max_value_(max_value),
        space_(std::move(space)),
        num_vals_(num_vals) {}

  OwnedBytes data_;
  BitUnpacker unpacker_;
  uint128 min_value_;
  uint128 max_value_;
  CompactSpace space_;
  std::uint32_t num_vals_;
};

// The compact codes of a column as u64 values.
class CompactSpaceU64Accessor final : public ColumnValues<std::uint64_t> {
 public:
  explicit CompactSpaceU64Accessor(CompactSpaceDecompressor decompressor) : decompressor_(std::move(decompressor)) {}

  const CompactSpaceDecompressor& decompressor() const { return decompressor_; }
  // The value of a compact code (at least 1).
  uint128 compact_to_u128(std::uint32_t code) const { return decompressor_.compact_space().value_of_code(code); }

  std::uint64_t get_val(std::uint32_t row) const override { return decompressor_.compact_code(row); }
  // Codes, both at least 1.
  void get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                   std::vector<std::uint32_t>& positions) const override;
  std::uint64_t min_value() const override;
  std::uint64_t max_value() const override;
  std::uint32_t num_vals() const override { return decompressor_.num_vals(); }

 private:
  std::uint64_t code_of(uint128 value) const;

  CompactSpaceDecompressor decompressor_;
};

IoResult<void> serialize_column_values_u128(const Iterable<Ipv6Addr>& values, Write& output);
IoResult<SharedColumnValues<Ipv6Addr>> open_u128_mapped(OwnedBytes bytes);
IoResult<SharedColumnValues<std::uint64_t>> open_u128_as_compact_u64(OwnedBytes bytes);

}  // namespace orvane
