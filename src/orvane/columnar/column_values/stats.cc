#include "orvane/columnar/column_values/stats.h"

#include <bit>
#include <limits>
#include <numeric>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

std::uint64_t ColumnStats::num_bytes() const {
  return VInt{min_value}.num_bytes() + VInt{gcd}.num_bytes() + VInt{amplitude()}.num_bytes() +
         VInt{num_rows}.num_bytes();
}

IoResult<void> ColumnStats::serialize(Write& output) const {
  QUARN_TRY(orvane::serialize(VInt{min_value}, output));
  QUARN_TRY(orvane::serialize(VInt{gcd}, output));
  QUARN_TRY(orvane::serialize(VInt{amplitude()}, output));
  return orvane::serialize(VInt{num_rows}, output);
}

IoResult<ColumnStats> ColumnStats::deserialize(quarn::base::ByteReader& reader) {
  ColumnStats stats;
  const VInt min_value = QUARN_TRY(orvane::deserialize<VInt>(reader));
  const VInt gcd = QUARN_TRY(orvane::deserialize<VInt>(reader));
  if (gcd.value == 0) return invalid_data(std::string(kGcdOfZero));
  const VInt amplitude = QUARN_TRY(orvane::deserialize<VInt>(reader));
  const VInt num_rows = QUARN_TRY(orvane::deserialize<VInt>(reader));
  stats.min_value = min_value.value;
  stats.gcd = gcd.value;
  stats.max_value = min_value.value + gcd.value * amplitude.value;
  stats.num_rows = static_cast<std::uint32_t>(num_rows.value);
  return stats;
}

IoResult<ColumnStats> ColumnStats::deserialize(OwnedBytes& bytes) {
  quarn::base::ByteReader reader(bytes.as_slice());
  const ColumnStats stats = QUARN_TRY(deserialize(reader));
  bytes.advance(reader.position());
  return stats;
}

DividerU64::DividerU64(std::uint64_t divisor) : divisor_(divisor) {
  quarn::base::check_invariant(divisor > 0, "divider: division by zero");
  shift_ = static_cast<unsigned>(std::countr_zero(divisor));
  const std::uint64_t odd = divisor >> shift_;
  // Newton's iteration doubles the correct low bits each step: 3, 6, ..., 96.
  std::uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  inverse_ = inverse;
  limit_ = std::numeric_limits<std::uint64_t>::max() / odd;
}

bool DividerU64::divides(std::uint64_t value) const {
  if (shift_ > 0 && (value & ((std::uint64_t{1} << shift_) - 1)) != 0) return false;
  // An odd divisor divides x exactly when x times its inverse stays within
  // the quotients it can produce.
  return (value >> shift_) * inverse_ <= limit_;
}

void StatsCollector::collect(std::uint64_t value) {
  min_ = min_ ? std::min(*min_, value) : value;
  max_ = max_ ? std::max(*max_, value) : value;
  ++num_rows_;
  if (!first_) {
    first_ = value;
    return;
  }
  const std::uint64_t diff = value > *first_ ? value - *first_ : *first_ - value;
  if (diff == 0) return;
  if (!gcd_) {
    gcd_.emplace(diff);
    return;
  }
  if (gcd_->divisor() == 1 || gcd_->divides(diff)) return;
  gcd_.emplace(std::gcd(gcd_->divisor(), diff));
}

ColumnStats StatsCollector::stats() const {
  ColumnStats stats;
  stats.gcd = gcd_ ? gcd_->divisor() : 1;
  stats.min_value = min_.value_or(0);
  stats.max_value = max_.value_or(0);
  stats.num_rows = num_rows_;
  return stats;
}

}  // namespace orvane
