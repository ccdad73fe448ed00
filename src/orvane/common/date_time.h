// The engine's instant and the precisions of date fields.
//
// `DateTime` is a signed count of nanoseconds since 1970-01-01T00:00:00 UTC.
// Its debug text is the RFC 3339 form in UTC for years 0000 to 9999
// ("2024-03-01T12:00:00.5Z"), otherwise the nanosecond count.
//
// Thread-safety: value types.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/reader.h"

namespace orvane {

class DateTime {
 public:
  constexpr DateTime() = default;
  static constexpr DateTime from_timestamp_nanos(std::int64_t nanos) { return DateTime(nanos); }
  constexpr std::int64_t into_timestamp_nanos() const { return nanos_; }

  std::string debug() const;

  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  constexpr explicit DateTime(std::int64_t nanos) : nanos_(nanos) {}
  std::int64_t nanos_ = 0;
};

enum class DateTimePrecision : std::uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };

// "seconds", "milliseconds", "microseconds", "nanoseconds".
std::string_view json_name(DateTimePrecision precision);
// Reads the name as a JSON string or a one-key map {"seconds": null}; names
// are exact and case-sensitive.
quarn::json::Result<DateTimePrecision> read_date_time_precision(quarn::json::Reader& reader);

}  // namespace orvane
