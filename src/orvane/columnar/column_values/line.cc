#include "orvane/columnar/column_values/line.h"

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

Line Line::train(std::span<const std::uint64_t> values) {
  quarn::base::check_invariant(!values.empty(), "Line::train: no values");
  const std::size_t n = values.size();
  const std::uint64_t first = values.front();
  const std::uint64_t last = values.back();
  if (n == 1) return Line{};
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  Line line;
  const std::uint64_t rise = last - first;
  if (rise <= kHalf) {
    line.slope = rise < kLimit ? (rise << 32) / (n - 1) : 0;
  } else {
    const std::uint64_t fall = first - last;
    line.slope = fall < kLimit ? ~((fall << 32) / (n - 1)) : 0;
  }
  // The row whose distance to the line lies lowest, seen from 2^32 - 1 below
  // the first value, sets the intercept (the earliest on ties).
  const std::uint64_t origin = first - (kLimit - 1);
  std::uint64_t best_key = 0;
  std::uint64_t best_distance = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint64_t distance = values[p] - line.value_at(static_cast<std::uint32_t>(p));
    const std::uint64_t key = distance - origin;
    if (p == 0 || key < best_key) {
      best_key = key;
      best_distance = distance;
    }
  }
  line.intercept = best_distance;
  return line;
}

std::uint64_t Line::num_bytes() const { return VInt{slope}.num_bytes() + VInt{intercept}.num_bytes(); }

IoResult<void> Line::serialize(Write& output) const {
  QUARN_TRY(orvane::serialize(VInt{slope}, output));
  return orvane::serialize(VInt{intercept}, output);
}

IoResult<Line> Line::deserialize(quarn::base::ByteReader& reader) {
  const VInt slope = QUARN_TRY(orvane::deserialize<VInt>(reader));
  const VInt intercept = QUARN_TRY(orvane::deserialize<VInt>(reader));
  return Line{slope.value, intercept.value};
}

}  // namespace orvane
