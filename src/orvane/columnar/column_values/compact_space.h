// The compact space of a column of 128-bit values: the stretches of the
// 128-bit space that hold values, numbered consecutively from code 1, with
// long empty stretches (blanks) cut out where cutting saves more bits over
// all rows than the blanks cost to store.
//
// Stored form: VInt range count; per range VIntU128 (range_start minus the
// previous range_end, 0 before the first) and VIntU128 (range_end -
// range_start). First codes are recomputed: 1, then cumulative.
//
// Thread-safety: immutable once built; safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/byte_reader.h"
#include "base/varint.h"
#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"

namespace orvane {

using quarn::base::uint128;

// What one blank costs to store, in bits.
inline constexpr std::uint64_t kCostPerBlankInBits = 36;

struct RangeMapping {
  uint128 range_start = 0;  // inclusive
  uint128 range_end = 0;    // inclusive
  std::uint32_t first_code = 0;

  std::uint32_t last_code() const { return first_code + static_cast<std::uint32_t>(range_end - range_start); }
  friend bool operator==(const RangeMapping&, const RangeMapping&) = default;
};

class CompactSpace {
 public:
  CompactSpace() = default;
  // Numbers `ranges` (ascending, disjoint) from code 1 in 32 bits.
  explicit CompactSpace(std::vector<RangeMapping> ranges);

  const std::vector<RangeMapping>& ranges() const { return ranges_; }
  // The number of codes the ranges need, in 128 bits (no wrapping).
  uint128 total_codes() const;

  // The code of `value`, or when no range covers it the index of the first
  // range that starts above it.
  std::expected<std::uint32_t, std::size_t> u128_to_compact(uint128 value) const;
  // The value of `code`. A code below 1 reads as the first value; a code
  // above the highest is read within the last range.
  uint128 value_of_code(std::uint32_t code) const;

  IoResult<void> serialize(Write& output) const;
  // Rejects ranges that wrap past 2^128 - 1 and code totals of 2^32 or more.
  static IoResult<CompactSpace> deserialize(quarn::base::ByteReader& reader);

  friend bool operator==(const CompactSpace&, const CompactSpace&) = default;

 private:
  std::vector<RangeMapping> ranges_;
};

// The blanks chosen so far: inclusive ranges that never overlap or touch.
class CompactSpaceBuilder {
 public:
  void add_blank(uint128 start, uint128 end) { blanks_.push_back({start, end}); }
  bool empty() const { return blanks_.empty(); }
  // The covered ranges between the blanks; the single range 0 to 0 when
  // there is no blank.
  CompactSpace finish() &&;

 private:
  struct Blank {
    uint128 start;
    uint128 end;
  };
  std::vector<Blank> blanks_;
};

// `values`: the distinct values in ascending order.
CompactSpace get_compact_space(std::span<const uint128> values, std::uint32_t num_rows,
                               std::uint64_t cost_per_blank);

// Significant bits of a 128-bit value (0 for 0).
unsigned num_bits_u128(uint128 value);

}  // namespace orvane
