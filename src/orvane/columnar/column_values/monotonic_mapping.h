// Order-preserving codes of the fast-field value types, and the strictly
// increasing mappings between value types built on them.
//
// | type     | code                                                        |
// |----------|-------------------------------------------------------------|
// | u64      | the value                                                   |
// | u32      | the value, zero-extended (decoding keeps the low 32 bits)   |
// | i64      | the two's-complement bits with bit 63 flipped               |
// | DateTime | the i64 code of its nanosecond count                        |
// | f64      | sign clear: bits with bit 63 set; sign set: all bits flipped |
// | bool     | false 0, true 1 (every non-zero code decodes to true)       |
// | Ipv6Addr | the 16 octets read as a big-endian 128-bit integer          |
//
// The i64 and f64 codes are those of terms (schema/term.h). A mapping is a
// stateless type with `apply` (Input to Output, increasing) and `invert`.
//
// Thread-safety: stateless.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/varint.h"
#include "orvane/common/date_time.h"
#include "orvane/schema/ip_addr.h"
#include "orvane/schema/term.h"

namespace orvane {

using quarn::base::uint128;

template <typename T>
struct MonotonicallyMappableToU64;

template <>
struct MonotonicallyMappableToU64<std::uint64_t> {
  static std::uint64_t to_u64(std::uint64_t value) { return value; }
  static std::uint64_t from_monotonic_u64(std::uint64_t code) { return code; }
};
template <>
struct MonotonicallyMappableToU64<std::uint32_t> {
  static std::uint64_t to_u64(std::uint32_t value) { return value; }
  static std::uint32_t from_monotonic_u64(std::uint64_t code) { return static_cast<std::uint32_t>(code); }
};
template <>
struct MonotonicallyMappableToU64<std::int64_t> {
  static std::uint64_t to_u64(std::int64_t value) { return i64_to_u64(value); }
  static std::int64_t from_monotonic_u64(std::uint64_t code) { return u64_to_i64(code); }
};
template <>
struct MonotonicallyMappableToU64<double> {
  static std::uint64_t to_u64(double value) { return f64_to_u64(value); }
  static double from_monotonic_u64(std::uint64_t code) { return u64_to_f64(code); }
};
template <>
struct MonotonicallyMappableToU64<bool> {
  static std::uint64_t to_u64(bool value) { return value ? 1 : 0; }
  static bool from_monotonic_u64(std::uint64_t code) { return code != 0; }
};
template <>
struct MonotonicallyMappableToU64<DateTime> {
  static std::uint64_t to_u64(DateTime value) { return i64_to_u64(value.into_timestamp_nanos()); }
  static DateTime from_monotonic_u64(std::uint64_t code) { return DateTime::from_timestamp_nanos(u64_to_i64(code)); }
};

template <typename T>
struct MonotonicallyMappableToU128;

template <>
struct MonotonicallyMappableToU128<Ipv6Addr> {
  static uint128 to_u128(const Ipv6Addr& value) { return value.to_u128(); }
  static Ipv6Addr from_monotonic_u128(uint128 code) { return Ipv6Addr::from_u128(code); }
};

template <typename T>
std::uint64_t to_u64(const T& value) {
  return MonotonicallyMappableToU64<T>::to_u64(value);
}
template <typename T>
T from_monotonic_u64(std::uint64_t code) {
  return MonotonicallyMappableToU64<T>::from_monotonic_u64(code);
}

// T to its code: u64 for the 64-bit types, u128 for addresses.
template <typename T>
struct StrictlyMonotonicMappingToInternal {
  using Input = T;
  using Output = std::uint64_t;
  static Output apply(const T& value) { return MonotonicallyMappableToU64<T>::to_u64(value); }
  static T invert(Output code) { return MonotonicallyMappableToU64<T>::from_monotonic_u64(code); }
};
template <>
struct StrictlyMonotonicMappingToInternal<Ipv6Addr> {
  using Input = Ipv6Addr;
  using Output = uint128;
  static Output apply(const Ipv6Addr& value) { return MonotonicallyMappableToU128<Ipv6Addr>::to_u128(value); }
  static Ipv6Addr invert(Output code) { return MonotonicallyMappableToU128<Ipv6Addr>::from_monotonic_u128(code); }
};

template <typename M>
struct StrictlyMonotonicMappingInverter {
  using Input = typename M::Output;
  using Output = typename M::Input;
  static Output apply(const Input& value) { return M::invert(value); }
  static Input invert(const Output& value) { return M::apply(value); }
};

namespace detail {
// Truncation toward zero, saturating at the limits of I; NaN gives 0.
template <typename I>
I saturating_truncate(double value) {
  if (std::isnan(value)) return 0;
  // The limits as doubles: the minimum exactly, the maximum rounded up to
  // the power of two just above it.
  constexpr double kLow = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<I>::max());
  if (value <= kLow) return std::numeric_limits<I>::min();
  if (value >= kHighExclusive) return std::numeric_limits<I>::max();
  return static_cast<I>(value);
}
}  // namespace detail

struct MapI64ToF64 {
  using Input = std::int64_t;
  using Output = double;
  static double apply(std::int64_t value) { return static_cast<double>(value); }
  static std::int64_t invert(double value) { return detail::saturating_truncate<std::int64_t>(value); }
};
struct MapU64ToF64 {
  using Input = std::uint64_t;
  using Output = double;
  static double apply(std::uint64_t value) { return static_cast<double>(value); }
  static std::uint64_t invert(double value) { return detail::saturating_truncate<std::uint64_t>(value); }
};
struct MapU64ToI64 {
  using Input = std::uint64_t;
  using Output = std::int64_t;
  static std::int64_t apply(std::uint64_t value) { return static_cast<std::int64_t>(value); }
  static std::uint64_t invert(std::int64_t value) { return static_cast<std::uint64_t>(value); }
};
struct MapI64ToU64 {
  using Input = std::int64_t;
  using Output = std::uint64_t;
  static std::uint64_t apply(std::int64_t value) { return static_cast<std::uint64_t>(value); }
  static std::int64_t invert(std::uint64_t value) { return static_cast<std::int64_t>(value); }
};

}  // namespace orvane
