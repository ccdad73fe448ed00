#include "voreldb/debug_format.h"

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace voreldb::debug_form {

std::string quoted(std::string_view text) { return quarn::base::debug_quoted(text); }

std::string byte_string(quarn::base::ByteView bytes) {
  std::string out = "b\"";
  for (const std::uint8_t b : bytes) {
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (b >= 0x20 && b <= 0x7e) {
          out += static_cast<char>(b);
        } else {
          out += fmt::format("\\x{:02x}", b);
        }
    }
  }
  out += '"';
  return out;
}

std::string byte_list(quarn::base::ByteView bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

std::string u16_list(std::span<const std::uint16_t> values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

namespace {

// Whole part, then the fraction digits of `fraction` / `divisor * 10`
// without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t divisor,
                    std::string_view unit) {
  std::string out = std::to_string(whole);
  if (fraction > 0) {
    out += '.';
    while (fraction > 0 && divisor > 0) {
      out += static_cast<char>('0' + fraction / divisor);
      fraction %= divisor;
      divisor /= 10;
    }
  }
  out += unit;
  return out;
}

}  // namespace

std::string duration(std::chrono::nanoseconds value) {
  const auto total = static_cast<std::uint64_t>(value.count() < 0 ? 0 : value.count());
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  if (secs > 0) return decimal(secs, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100, "\u00b5s");
  return decimal(nanos, 0, 1, "ns");
}

std::string bits(std::uint64_t value) {
  return fmt::format("0b{:b}", value);
}

std::string optional_quoted(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted(*value) + ")" : "None";
}

std::string optional_i64(const std::optional<std::int64_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

namespace {

template <typename F>
std::string bound_with(const Bound& bound, F&& form) {
  switch (bound.kind) {
    case Bound::Kind::Included: return "Included(" + form(bound.key) + ")";
    case Bound::Kind::Excluded: return "Excluded(" + form(bound.key) + ")";
    case Bound::Kind::Unbounded: break;
  }
  return "Unbounded";
}

}  // namespace

std::string bound_as_list(const Bound& bound) {
  return bound_with(bound, [](const std::vector<std::uint8_t>& key) { return byte_list(key); });
}

std::string bound_as_byte_string(const Bound& bound) {
  return bound_with(bound, [](const std::vector<std::uint8_t>& key) { return byte_string(key); });
}

}  // namespace voreldb::debug_form
