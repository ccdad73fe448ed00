#include "orvane/common/date_time.h"

#include <fmt/format.h>

#include <chrono>

#include "json/read.h"

namespace orvane {

std::string DateTime::debug() const {
  using namespace std::chrono;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t seconds = nanos_ / kNanosPerSecond;
  std::int64_t fraction = nanos_ % kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const auto day_count = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t second_of_day = seconds - day_count * 86400;
  const year_month_day date{sys_days{days{day_count}}};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::to_string(nanos_);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day()), second_of_day / 3600, second_of_day / 60 % 60,
                                 second_of_day % 60);
  if (fraction != 0) {
    std::string digits = fmt::format("{:09}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "Z";
}

namespace {
constexpr quarn::json::Variant kPrecisionVariants[] = {
    {"seconds"}, {"milliseconds"}, {"microseconds"}, {"nanoseconds"}};
constexpr quarn::json::ChoiceShape kPrecisionShape{kPrecisionVariants};
}  // namespace

std::string_view json_name(DateTimePrecision precision) {
  return kPrecisionVariants[static_cast<std::size_t>(precision)].name;
}

quarn::json::Result<DateTimePrecision> read_date_time_precision(quarn::json::Reader& reader) {
  auto index = quarn::json::read_unit_choice(reader, kPrecisionShape);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<DateTimePrecision>(*index);
}

}  // namespace orvane
