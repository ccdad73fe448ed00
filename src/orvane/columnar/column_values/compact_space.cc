#include "orvane/columnar/column_values/compact_space.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <queue>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {
constexpr uint128 kMaxU128 = ~uint128{0};
}  // namespace

unsigned num_bits_u128(uint128 value) {
  const auto high = static_cast<std::uint64_t>(value >> 64);
  if (high != 0) return 128 - static_cast<unsigned>(std::countl_zero(high));
  return 64 - static_cast<unsigned>(std::countl_zero(static_cast<std::uint64_t>(value)));
}

CompactSpace::CompactSpace(std::vector<RangeMapping> ranges) : ranges_(std::move(ranges)) {
  std::uint32_t next_code = 1;
  for (RangeMapping& range : ranges_) {
    range.first_code = next_code;
    next_code += static_cast<std::uint32_t>(range.range_end - range.range_start + 1);
  }
}

uint128 CompactSpace::total_codes() const {
  uint128 total = 0;
  for (const RangeMapping& range : ranges_) total += range.range_end - range.range_start + 1;
  return total;
}

std::expected<std::uint32_t, std::size_t> CompactSpace::u128_to_compact(uint128 value) const {
  // The first range that ends at or above the value.
  const auto it = std::partition_point(ranges_.begin(), ranges_.end(),
                                       [&](const RangeMapping& range) { return range.range_end < value; });
  if (it != ranges_.end() && it->range_start <= value) {
    return it->first_code + static_cast<std::uint32_t>(value - it->range_start);
  }
  return std::unexpected(static_cast<std::size_t>(it - ranges_.begin()));
}

uint128 CompactSpace::value_of_code(std::uint32_t code) const {
  quarn::base::check_invariant(!ranges_.empty(), "compact space without ranges");
  // The last range whose first code is at most `code`.
  const auto it = std::partition_point(ranges_.begin(), ranges_.end(),
                                       [&](const RangeMapping& range) { return range.first_code <= code; });
  if (it == ranges_.begin()) return ranges_.front().range_start;
  const RangeMapping& range = *(it - 1);
  return range.range_start + (code - range.first_code);
}

IoResult<void> CompactSpace::serialize(Write& output) const {
  QUARN_TRY(orvane::serialize(VInt{ranges_.size()}, output));
  uint128 previous_end = 0;
  for (const RangeMapping& range : ranges_) {
    QUARN_TRY(orvane::serialize(VIntU128{range.range_start - previous_end}, output));
    QUARN_TRY(orvane::serialize(VIntU128{range.range_end - range.range_start}, output));
    previous_end = range.range_end;
  }
  return {};
}

IoResult<CompactSpace> CompactSpace::deserialize(quarn::base::ByteReader& reader) {
  const VInt count = QUARN_TRY(orvane::deserialize<VInt>(reader));
  std::vector<RangeMapping> ranges;
  // A range takes at least two bytes.
  ranges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count.value, reader.remaining() / 2)));
  uint128 previous_end = 0;
  uint128 total = 0;
  for (std::uint64_t i = 0; i < count.value; ++i) {
    const VIntU128 delta = QUARN_TRY(orvane::deserialize<VIntU128>(reader));
    const VIntU128 length = QUARN_TRY(orvane::deserialize<VIntU128>(reader));
    if (delta.value > kMaxU128 - previous_end || length.value > kMaxU128 - (previous_end + delta.value)) {
      return invalid_data(fmt::format("compact space range {} wraps past 2^128 - 1", i));
    }
    RangeMapping range;
    range.range_start = previous_end + delta.value;
    range.range_end = range.range_start + length.value;
    // Codes start at 1 and must stay below 2^32.
    total += length.value;
    if (length.value >= std::numeric_limits<std::uint32_t>::max() ||
        total + (i + 1) > std::numeric_limits<std::uint32_t>::max()) {
      return invalid_data(fmt::format("compact space of {} ranges needs codes beyond 2^32 - 1", count.value));
    }
    ranges.push_back(range);
    previous_end = range.range_end;
  }
  return CompactSpace(std::move(ranges));
}

CompactSpace CompactSpaceBuilder::finish() && {
  std::sort(blanks_.begin(), blanks_.end(), [](const Blank& a, const Blank& b) { return a.start < b.start; });
  std::vector<RangeMapping> ranges;
  if (blanks_.empty()) {
    ranges.push_back(RangeMapping{0, 0, 0});
    return CompactSpace(std::move(ranges));
  }
  if (blanks_.front().start != 0) ranges.push_back(RangeMapping{0, blanks_.front().start - 1, 0});
  for (std::size_t i = 0; i + 1 < blanks_.size(); ++i) {
    quarn::base::check_invariant(blanks_[i].end < kMaxU128 && blanks_[i].end + 1 < blanks_[i + 1].start,
                                 "compact space: blanks overlap or touch");
    ranges.push_back(RangeMapping{blanks_[i].end + 1, blanks_[i + 1].start - 1, 0});
  }
  if (blanks_.back().end != kMaxU128) ranges.push_back(RangeMapping{blanks_.back().end + 1, kMaxU128, 0});
  return CompactSpace(std::move(ranges));
}

CompactSpace get_compact_space(std::span<const uint128> values, std::uint32_t num_rows,
                               std::uint64_t cost_per_blank) {
  CompactSpaceBuilder builder;
  if (values.empty()) return std::move(builder).finish();
  const uint128 min = values.front();
  const uint128 max = values.back();

  struct Candidate {
    uint128 start;
    uint128 end;
    uint128 size() const { return end - start + 1; }
    bool operator<(const Candidate& other) const { return size() < other.size(); }
  };
  std::priority_queue<Candidate> heap;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] - values[i - 1] >= 4) heap.push(Candidate{values[i - 1] + 1, values[i] - 1});
  }

  uint128 amplitude = (max - min == kMaxU128) ? kMaxU128 : max - min + 1;
  unsigned amplitude_bits = num_bits_u128(amplitude);
  if (min > 0) builder.add_blank(0, min - 1);
  if (max < kMaxU128) builder.add_blank(max + 1, kMaxU128);

  std::vector<Candidate> staged;
  uint128 staged_size = 0;
  while (!heap.empty()) {
    const Candidate blank = heap.top();
    heap.pop();
    staged.push_back(blank);
    staged_size += blank.size();
    const uint128 new_amplitude = amplitude - staged_size;
    const unsigned new_bits = num_bits_u128(new_amplitude);
    if (new_bits == amplitude_bits) continue;
    // Above 32 bits every saved bit counts; below, a group of blanks must
    // save more bits over all rows than it costs.
    const bool accept = amplitude_bits > 32 ||
                        static_cast<uint128>(staged.size()) * cost_per_blank <
                            static_cast<uint128>(amplitude_bits - new_bits) * num_rows;
    if (!accept) continue;
    for (const Candidate& c : staged) builder.add_blank(c.start, c.end);
    amplitude = new_amplitude;
    amplitude_bits = new_bits;
    staged.clear();
    staged_size = 0;
  }
  if (builder.empty() && !staged.empty()) builder.add_blank(staged.front().start, staged.front().end);
  return std::move(builder).finish();
}

}  // namespace orvane
