#include "voreldb/cached_object_store/head.h"

#include <fmt/format.h>

#include <chrono>

#include "base/try.h"
#include "json/read.h"
#include "json/writer.h"
#include "voreldb/utils.h"

namespace voreldb {
namespace {

using quarn::base::SystemTime;
using quarn::objstore::Error;

constexpr quarn::json::Member kHeadMembers[] = {
    {"location", quarn::json::Presence::Required},    {"last_modified", quarn::json::Presence::Required},
    {"size", quarn::json::Presence::Required},        {"e_tag", quarn::json::Presence::Optional},
    {"version", quarn::json::Presence::Optional},     {"attributes", quarn::json::Presence::Required},
};
constexpr quarn::json::RecordShape kHeadShape{"struct LocalCacheHead", kHeadMembers};

Error head_error(std::string message) {
  return Error::generic(std::string(kCachedObjectStoreName), std::move(message));
}

// Digits [at, at + count) of `text` as a number, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string format_rfc3339(SystemTime time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock_time{time - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock_time.hours().count(), clock_time.minutes().count(),
                                 clock_time.seconds().count());
  const std::int64_t nanos = clock_time.subseconds().count();
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  text += 'Z';
  return text;
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // A leap second (60) is read as the first instant of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset_seconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
    offset_seconds = (zone[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Whole seconds of a four-digit year fit in 64 bits; nanoseconds only for
  // the years a time point holds.
  const std::int64_t whole = (sys_days(date).time_since_epoch().count() * 86'400) + hour * 3600 + minute * 60 +
                             second - offset_seconds;
  std::int64_t since_epoch = 0;
  if (__builtin_mul_overflow(whole, std::int64_t{1'000'000'000}, &since_epoch) ||
      __builtin_add_overflow(since_epoch, nanos, &since_epoch)) {
    return std::nullopt;
  }
  return SystemTime(nanoseconds(since_epoch));
}

LocalCacheHead LocalCacheHead::from(const quarn::objstore::ObjectMeta& meta,
                                    const quarn::objstore::Attributes& attributes) {
  return LocalCacheHead{meta.location.str(), format_rfc3339(meta.last_modified), meta.size, meta.e_tag, meta.version,
                        attributes};
}

std::expected<quarn::objstore::ObjectMeta, Error> LocalCacheHead::meta() const {
  auto path = quarn::objstore::Path::parse(location);
  if (!path) return std::unexpected(head_error("cache head has an invalid location: " + path.error().message()));
  quarn::objstore::ObjectMeta out;
  out.location = std::move(*path);
  out.last_modified = parse_rfc3339(last_modified).value_or(SystemTime{});
  out.size = size;
  out.e_tag = e_tag;
  out.version = version;
  return out;
}

std::expected<std::string, Error> LocalCacheHead::to_json() const {
  bool utf8 = is_valid_utf8(location) && is_valid_utf8(e_tag.value_or("")) && is_valid_utf8(version.value_or(""));
  for (const auto& [name, value] : attributes) utf8 = utf8 && is_valid_utf8(name) && is_valid_utf8(value);
  if (!utf8) return std::unexpected(head_error("cache head of `" + location + "` holds text that is not UTF-8"));
  std::string text;
  quarn::json::StringSink sink(text);
  quarn::json::Writer writer(sink);
  writer.begin_object();
  writer.key("location");
  writer.string_value(location);
  writer.key("last_modified");
  writer.string_value(last_modified);
  writer.key("size");
  writer.integer_value(size);
  for (const auto& [name, value] : {std::pair{"e_tag", &e_tag}, std::pair{"version", &version}}) {
    writer.key(name);
    if (*value) {
      writer.string_value(**value);
    } else {
      writer.null_value();
    }
  }
  writer.key("attributes");
  writer.begin_object();
  for (const auto& [name, value] : attributes) {
    writer.key(name);
    writer.string_value(value);
  }
  writer.end_object();
  writer.end_object();
  return text;
}

std::expected<LocalCacheHead, Error> LocalCacheHead::parse(std::string_view bytes) {
  if (bytes.size() > kMaxHeadFileBytes) {
    return std::unexpected(
        head_error(fmt::format("cache head is {} bytes; maximum is {}", bytes.size(), kMaxHeadFileBytes)));
  }
  auto head = quarn::json::read_document(bytes, [](quarn::json::Reader& reader) -> quarn::json::Result<LocalCacheHead> {
    LocalCacheHead out;
    QUARN_TRY(quarn::json::read_fields(reader, kHeadShape, out.location, out.last_modified, out.size, out.e_tag,
                                       out.version, out.attributes));
    return out;
  });
  if (!head) return std::unexpected(head_error("invalid cache head: " + head.error().to_string()));
  return std::move(*head);
}

}  // namespace voreldb
