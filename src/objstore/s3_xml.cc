#include "objstore/s3_xml.h"

#include <pugixml.hpp>

#include <array>
#include <chrono>

namespace quarn::objstore::s3 {
namespace {

std::expected<pugi::xml_document*, std::string> load(pugi::xml_document& doc, std::string_view body) {
  // A key of spaces only is a key: keep whitespace that is an element's whole text.
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(),
                                                  pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(std::string("malformed XML: ") + parsed.description());
  return &doc;
}

std::string child_text(const pugi::xml_node& node, const char* name) { return node.child(name).text().as_string(); }

std::optional<int> parse_digits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The time point of a checked calendar date; the error is a reason, empty
// for a date or time of day that does not exist.
std::expected<base::SystemTime, std::string> make_time(int year, int month, int day, int hour, int minute,
                                                       int second, std::int64_t nanos) {
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::unexpected(std::string());
  // Whole seconds of a four-digit year fit in 64 bits; their nanoseconds
  // only for the years around 1970 that a time point holds.
  auto seconds = std::chrono::sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(hour) +
                 std::chrono::minutes(minute) + std::chrono::seconds(second);
  std::int64_t whole = seconds.time_since_epoch().count();
  if (whole < 0 && nanos > 0) {
    // Borrow a second so that the earliest representable instant, whose
    // whole seconds alone are out of range, does not overflow on the way.
    whole += 1;
    nanos -= 1'000'000'000;
  }
  std::int64_t since_epoch = 0;
  if (__builtin_mul_overflow(whole, std::int64_t{1'000'000'000}, &since_epoch) ||
      __builtin_add_overflow(since_epoch, nanos, &since_epoch)) {
    return std::unexpected(std::string("it lies outside the range of time points (1677-09-21 to 2262-04-11)"));
  }
  return base::SystemTime(std::chrono::nanoseconds(since_epoch));
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ErrorDocument> parse_error_document(std::string_view body) {
  pugi::xml_document doc;
  if (!load(doc, body)) return std::nullopt;
  pugi::xml_node error = doc.child("Error");
  if (!error) return std::nullopt;
  return ErrorDocument{child_text(error, "Code"), child_text(error, "Message")};
}

std::expected<ListPage, std::string> parse_list_page(std::string_view body) {
  pugi::xml_document doc;
  if (auto loaded = load(doc, body); !loaded) return std::unexpected(loaded.error());
  pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return std::unexpected(std::string("listing answer has no ListBucketResult"));
  ListPage page;
  for (pugi::xml_node contents : root.children("Contents")) {
    ListedObject object;
    pugi::xml_node key = contents.child("Key");
    if (!key) return std::unexpected(std::string("listed object without a key"));
    object.key = key.text().as_string();
    auto size = parse_u64(child_text(contents, "Size"));
    if (!size) return std::unexpected("listed object `" + object.key + "` has no valid size");
    object.size = *size;
    if (pugi::xml_node e_tag = contents.child("ETag")) object.e_tag = e_tag.text().as_string();
    auto modified = parse_iso8601(child_text(contents, "LastModified"));
    if (!modified) return std::unexpected("listed object `" + object.key + "`: " + modified.error());
    object.last_modified = *modified;
    page.objects.push_back(std::move(object));
  }
  for (pugi::xml_node prefix : root.children("CommonPrefixes")) {
    page.common_prefixes.push_back(child_text(prefix, "Prefix"));
  }
  std::string truncated = child_text(root, "IsTruncated");
  if (truncated == "true") {
    page.is_truncated = true;
  } else if (!truncated.empty() && truncated != "false") {
    return std::unexpected("IsTruncated is `" + truncated + "`");
  }
  if (pugi::xml_node token = root.child("NextContinuationToken")) page.next_continuation_token = token.text().as_string();
  if (page.is_truncated && (!page.next_continuation_token || page.next_continuation_token->empty())) {
    return std::unexpected(std::string("truncated listing without a continuation token"));
  }
  return page;
}

std::expected<std::string, std::string> parse_upload_id(std::string_view body) {
  pugi::xml_document doc;
  if (auto loaded = load(doc, body); !loaded) return std::unexpected(loaded.error());
  std::string id = child_text(doc.child("InitiateMultipartUploadResult"), "UploadId");
  if (id.empty()) return std::unexpected(std::string("answer has no upload id"));
  return id;
}

std::expected<std::optional<std::string>, std::string> parse_complete_result(std::string_view body) {
  pugi::xml_document doc;
  if (auto loaded = load(doc, body); !loaded) return std::unexpected(loaded.error());
  if (pugi::xml_node error = doc.child("Error")) {
    return std::unexpected(child_text(error, "Code") + ": " + child_text(error, "Message"));
  }
  pugi::xml_node result = doc.child("CompleteMultipartUploadResult");
  // Some S3-compatible servers name the element after the response.
  if (!result) result = doc.child("CompleteMultipartUploadResponse");
  if (!result) return std::unexpected(std::string("answer has no CompleteMultipartUploadResult"));
  if (pugi::xml_node e_tag = result.child("ETag")) return std::optional<std::string>(e_tag.text().as_string());
  return std::optional<std::string>();
}

std::expected<base::SystemTime, std::string> parse_iso8601(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  auto bad = [&](const std::string& reason = {}) {
    return std::unexpected("invalid time `" + std::string(text.substr(0, 40)) + "`" + (reason.empty() ? "" : ": ") +
                           reason);
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z') {
    return bad();
  }
  auto year = parse_digits(text.substr(0, 4));
  auto month = parse_digits(text.substr(5, 2));
  auto day = parse_digits(text.substr(8, 2));
  auto hour = parse_digits(text.substr(11, 2));
  auto minute = parse_digits(text.substr(14, 2));
  auto second = parse_digits(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return bad();
  std::int64_t nanos = 0;
  std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10) return bad();
    auto fraction = parse_digits(rest.substr(1));
    if (!fraction) return bad();
    nanos = *fraction;
    for (std::size_t digits = rest.size() - 1; digits < 9; ++digits) nanos *= 10;
  }
  auto time = make_time(*year, *month, *day, *hour, *minute, *second, nanos);
  if (!time) return bad(time.error());
  return *time;
}

std::expected<base::SystemTime, std::string> parse_http_date(std::string_view text) {
  // "Wed, 21 Oct 2015 07:28:00 GMT"
  auto bad = [&](const std::string& reason = {}) {
    return std::unexpected("invalid date `" + std::string(text.substr(0, 40)) + "`" + (reason.empty() ? "" : ": ") +
                           reason);
  };
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return bad();
  }
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  auto day = parse_digits(text.substr(5, 2));
  auto year = parse_digits(text.substr(12, 4));
  auto hour = parse_digits(text.substr(17, 2));
  auto minute = parse_digits(text.substr(20, 2));
  auto second = parse_digits(text.substr(23, 2));
  if (month == 0 || !day || !year || !hour || !minute || !second) return bad();
  auto time = make_time(*year, month, *day, *hour, *minute, *second, 0);
  if (!time) return bad(time.error());
  return *time;
}

}  // namespace quarn::objstore::s3
