// The duration of the engine's settings: whole seconds and nanoseconds, so
// any value a caller hands in is kept as given. It is converted, saturating,
// to the clock's `Duration` only where a ticker or a time limit uses it.
//
// Thread-safety: a value type.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "voreldb/clock.h"

namespace voreldb {

// A non-negative duration: whole seconds and 0 to 999,999,999 nanoseconds.
struct WideDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  constexpr WideDuration() = default;
  constexpr WideDuration(std::uint64_t seconds, std::uint32_t nanoseconds)
      : secs(seconds + nanoseconds / 1'000'000'000U), nanos(nanoseconds % 1'000'000'000U) {}
  // From a clock or chrono duration; a negative one becomes zero.
  template <typename Rep, typename Period>
  constexpr WideDuration(std::chrono::duration<Rep, Period> value) {  // NOLINT(google-explicit-constructor)
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(value).count();
    if (total <= 0) return;
    secs = static_cast<std::uint64_t>(total / 1'000'000'000);
    nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
  }

  static constexpr WideDuration seconds(std::uint64_t s) { return {s, 0}; }
  static constexpr WideDuration millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
  }

  // The clock's duration, saturated at its largest value.
  Duration to_clock() const;

  friend constexpr bool operator==(const WideDuration&, const WideDuration&) = default;
  friend constexpr auto operator<=>(const WideDuration&, const WideDuration&) = default;
};

// An optional wide duration as an optional clock duration (saturating).
std::optional<Duration> to_clock(const std::optional<WideDuration>& value);

}  // namespace voreldb
