// Pairs of range bounds and the mappings range queries use to turn bounds on
// terms into bounds on stored column values.
//
// A bound is Included(v), Excluded(v) or Unbounded. `map_bound` maps the
// value of each bounded side keeping its kind; `map_bound_res` does the same
// with a fallible function (lower side first, first error returned);
// `transform_inner` lets a function per side return a whole new bound.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/bytes.h"

namespace orvane {

template <typename T>
struct Included {
  T value;
  friend bool operator==(const Included&, const Included&) = default;
};
template <typename T>
struct Excluded {
  T value;
  friend bool operator==(const Excluded&, const Excluded&) = default;
};
struct Unbounded {
  friend bool operator==(Unbounded, Unbounded) = default;
};

template <typename T>
using Bound = std::variant<Included<T>, Excluded<T>, Unbounded>;

template <typename T, typename F>
auto map_bound(const Bound<T>& bound, F&& f) -> Bound<std::invoke_result_t<F&, const T&>> {
  using U = std::invoke_result_t<F&, const T&>;
  if (auto* inc = std::get_if<Included<T>>(&bound)) return Included<U>{f(inc->value)};
  if (auto* exc = std::get_if<Excluded<T>>(&bound)) return Excluded<U>{f(exc->value)};
  return Unbounded{};
}

template <typename T>
struct BoundsRange {
  Bound<T> lower_bound = Unbounded{};
  Bound<T> upper_bound = Unbounded{};

  template <typename F>
  auto map_bound(F&& f) const -> BoundsRange<std::invoke_result_t<F&, const T&>> {
    return {orvane::map_bound(lower_bound, f), orvane::map_bound(upper_bound, f)};
  }

  // `f` returns std::expected<U, E>.
  template <typename F>
  auto map_bound_res(F&& f) const
      -> std::expected<BoundsRange<typename std::invoke_result_t<F&, const T&>::value_type>,
                       typename std::invoke_result_t<F&, const T&>::error_type> {
    using R = std::invoke_result_t<F&, const T&>;
    using U = typename R::value_type;
    auto convert = [&](const Bound<T>& bound) -> std::expected<Bound<U>, typename R::error_type> {
      if (auto* inc = std::get_if<Included<T>>(&bound)) {
        auto v = f(inc->value);
        if (!v) return std::unexpected(std::move(v).error());
        return Included<U>{std::move(*v)};
      }
      if (auto* exc = std::get_if<Excluded<T>>(&bound)) {
        auto v = f(exc->value);
        if (!v) return std::unexpected(std::move(v).error());
        return Excluded<U>{std::move(*v)};
      }
      return Unbounded{};
    };
    auto lower = convert(lower_bound);
    if (!lower) return std::unexpected(std::move(lower).error());
    auto upper = convert(upper_bound);
    if (!upper) return std::unexpected(std::move(upper).error());
    return BoundsRange<U>{std::move(*lower), std::move(*upper)};
  }

  // `lower(value)` and `upper(value)` each return a whole new Bound<U>.
  template <typename U, typename FL, typename FU>
  BoundsRange<U> transform_inner(FL&& lower, FU&& upper) const {
    auto apply = [](const Bound<T>& bound, auto& f) -> Bound<U> {
      if (auto* inc = std::get_if<Included<T>>(&bound)) return f(inc->value);
      if (auto* exc = std::get_if<Excluded<T>>(&bound)) return f(exc->value);
      return Unbounded{};
    };
    return {apply(lower_bound, lower), apply(upper_bound, upper)};
  }

  friend bool operator==(const BoundsRange&, const BoundsRange&) = default;
};

// Conversions of bounds for range queries on fast-field columns.
//
// Typed value bytes are a type code ('u', 'i', 'f', 'd', ...) and the value's
// 8 big-endian order-preserving bytes. Decoding another type or length is a
// program fault (these bytes are built in memory by the query).
double value_bytes_as_f64(quarn::base::ByteView value_bytes);
std::int64_t value_bytes_as_i64(quarn::base::ByteView value_bytes);
std::uint64_t value_bytes_as_u64(quarn::base::ByteView value_bytes);
// A date's 8 value bytes read big-endian as they are (the column's form).
std::uint64_t value_bytes_as_date_column(quarn::base::ByteView value_bytes);

// The order-preserving unsigned form of an i64 column value.
constexpr std::uint64_t i64_to_u64(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

// i64 bounds on a u64 column: negative values lie below the column.
BoundsRange<std::uint64_t> i64_bounds_to_u64_column(const BoundsRange<std::int64_t>& bounds);
// u64 bounds on an i64 column, in the column's unsigned form.
BoundsRange<std::uint64_t> u64_bounds_to_i64_column(const BoundsRange<std::uint64_t>& bounds);
// f64 bounds on a u64 or an i64 column (in its unsigned form): fractions are
// rounded inwards (a lower bound up, an upper bound down), bounds outside the
// column's range match everything or nothing on their side.
BoundsRange<std::uint64_t> f64_bounds_to_u64_column(const BoundsRange<double>& bounds);
BoundsRange<std::uint64_t> f64_bounds_to_i64_column(const BoundsRange<double>& bounds);

}  // namespace orvane
