#include "orvane/common/bounds.h"

#include <bit>
#include <cmath>
#include <limits>

#include "base/endian.h"
#include "base/program_fault.h"

namespace orvane {

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMaxColumnValue = std::numeric_limits<std::uint64_t>::max();

std::uint64_t eight_value_bytes(quarn::base::ByteView value_bytes, std::uint8_t type_code) {
  if (value_bytes.size() != 9 || value_bytes[0] != type_code) {
    quarn::base::program_fault("called `Option::unwrap()` on a `None` value");
  }
  return quarn::base::load_be<std::uint64_t>(value_bytes.data() + 1);
}

// Applies `convert(value, excluded)` to a bounded side.
template <typename T, typename F>
Bound<std::uint64_t> convert_side(const Bound<T>& bound, F&& convert) {
  if (auto* inc = std::get_if<Included<T>>(&bound)) return convert(inc->value, false);
  if (auto* exc = std::get_if<Excluded<T>>(&bound)) return convert(exc->value, true);
  return Unbounded{};
}

Bound<std::uint64_t> with_kind(std::uint64_t value, bool excluded) {
  if (excluded) return Excluded<std::uint64_t>{value};
  return Included<std::uint64_t>{value};
}

// f64 bounds onto an integer column whose values lie in [lo, hi) as doubles;
// `to_column` maps an integral double in that range to the column's form.
template <typename ToColumn>
BoundsRange<std::uint64_t> f64_bounds_to_column(const BoundsRange<double>& bounds, double lo, double hi,
                                                ToColumn to_column) {
  auto lower = [&](double v, bool excluded) -> Bound<std::uint64_t> {
    if (std::isnan(v)) return Excluded<std::uint64_t>{kMaxColumnValue};  // matches nothing
    if (v < lo) return Unbounded{};
    if (v >= hi) return Excluded<std::uint64_t>{kMaxColumnValue};
    if (std::trunc(v) == v) return with_kind(to_column(v), excluded);
    const double up = std::ceil(v);
    if (up >= hi) return Excluded<std::uint64_t>{kMaxColumnValue};
    return Included<std::uint64_t>{to_column(up)};
  };
  auto upper = [&](double v, bool excluded) -> Bound<std::uint64_t> {
    if (std::isnan(v)) return Excluded<std::uint64_t>{0};  // matches nothing
    if (v >= hi) return Included<std::uint64_t>{kMaxColumnValue};
    if (v < lo) return Excluded<std::uint64_t>{0};
    if (std::trunc(v) == v) return with_kind(to_column(v), excluded);
    const double down = std::floor(v);
    if (down < lo) return Excluded<std::uint64_t>{0};
    return Included<std::uint64_t>{to_column(down)};
  };
  return {convert_side(bounds.lower_bound, lower), convert_side(bounds.upper_bound, upper)};
}

}  // namespace

double value_bytes_as_f64(quarn::base::ByteView value_bytes) {
  const std::uint64_t raw = eight_value_bytes(value_bytes, 'f');
  const std::uint64_t bits = (raw & kTopBit) != 0 ? raw & ~kTopBit : ~raw;
  return std::bit_cast<double>(bits);
}

std::int64_t value_bytes_as_i64(quarn::base::ByteView value_bytes) {
  return static_cast<std::int64_t>(eight_value_bytes(value_bytes, 'i') ^ kTopBit);
}

std::uint64_t value_bytes_as_u64(quarn::base::ByteView value_bytes) { return eight_value_bytes(value_bytes, 'u'); }

std::uint64_t value_bytes_as_date_column(quarn::base::ByteView value_bytes) {
  return eight_value_bytes(value_bytes, 'd');
}

BoundsRange<std::uint64_t> i64_bounds_to_u64_column(const BoundsRange<std::int64_t>& bounds) {
  auto lower = [](std::int64_t v, bool excluded) -> Bound<std::uint64_t> {
    if (v < 0) return Unbounded{};
    return with_kind(static_cast<std::uint64_t>(v), excluded);
  };
  auto upper = [](std::int64_t v, bool excluded) -> Bound<std::uint64_t> {
    if (v < 0) return Excluded<std::uint64_t>{0};
    return with_kind(static_cast<std::uint64_t>(v), excluded);
  };
  return {convert_side(bounds.lower_bound, lower), convert_side(bounds.upper_bound, upper)};
}

BoundsRange<std::uint64_t> u64_bounds_to_i64_column(const BoundsRange<std::uint64_t>& bounds) {
  auto lower = [](std::uint64_t v, bool excluded) -> Bound<std::uint64_t> {
    // Above every i64: nothing matches.
    if (v >= kTopBit) return Excluded<std::uint64_t>{kMaxColumnValue};
    return with_kind(v | kTopBit, excluded);
  };
  auto upper = [](std::uint64_t v, bool excluded) -> Bound<std::uint64_t> {
    if (v >= kTopBit) return Unbounded{};
    return with_kind(v | kTopBit, excluded);
  };
  return {convert_side(bounds.lower_bound, lower), convert_side(bounds.upper_bound, upper)};
}

BoundsRange<std::uint64_t> f64_bounds_to_u64_column(const BoundsRange<double>& bounds) {
  return f64_bounds_to_column(bounds, 0.0, 18446744073709551616.0,
                              [](double v) { return static_cast<std::uint64_t>(v); });
}

BoundsRange<std::uint64_t> f64_bounds_to_i64_column(const BoundsRange<double>& bounds) {
  return f64_bounds_to_column(bounds, -9223372036854775808.0, 9223372036854775808.0,
                              [](double v) { return i64_to_u64(static_cast<std::int64_t>(v)); });
}

}  // namespace orvane
