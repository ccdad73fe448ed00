#include "orvane/tokenizer/unicode.h"

#include <algorithm>
#include <array>

#include "json/utf8.h"

namespace orvane::unicode {
namespace {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};
struct LowerSingle {
  char32_t from;
  char32_t to;
};
struct LowerMulti {
  char32_t from;
  char32_t to[3];
  std::uint8_t length;
};

#include "orvane/tokenizer/unicode_tables.inc"

// The Basic Multilingual Plane as a bitmap, one bit per code point, built at
// compile time from the ranges; code points above it search the ranges.
constexpr std::size_t kBmpWords = 0x10000 / 64;
constexpr auto kAlphanumericBmp = [] {
  std::array<std::uint64_t, kBmpWords> bits{};
  for (const CodePointRange& range : kAlphanumeric) {
    if (range.lo >= 0x10000) break;
    const char32_t hi = std::min<char32_t>(range.hi, 0xFFFF);
    // Whole words at a time, so the compile-time work stays small.
    for (char32_t cp = range.lo; cp <= hi;) {
      const char32_t word_end = std::min<char32_t>(hi, cp | 63);
      const unsigned from = cp % 64, to = word_end % 64;
      const std::uint64_t mask = (to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1) &
                                 ~((std::uint64_t{1} << from) - 1);
      bits[cp / 64] |= mask;
      cp = word_end + 1;
    }
  }
  return bits;
}();

}  // namespace

std::string_view version() { return QUARN_UNICODE_VERSION; }

DecodedChar decode_non_ascii(std::string_view text) {
  const std::size_t length = quarn::json::utf8_sequence_length(text.substr(0, 4));
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  switch (length) {
    case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    case 4: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    default: return {kInvalidByte, 1};
  }
}

bool is_alphanumeric_non_ascii(char32_t code_point) {
  if (code_point < 0x10000) return (kAlphanumericBmp[code_point / 64] >> (code_point % 64)) & 1;
  if (code_point > 0x10FFFF) return false;
  const auto* end = std::end(kAlphanumeric);
  const auto* it = std::upper_bound(std::begin(kAlphanumeric), end, code_point,
                                    [](char32_t cp, const CodePointRange& range) { return cp < range.lo; });
  return it != std::begin(kAlphanumeric) && code_point <= (it - 1)->hi;
}

void append_lowercase(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point >= 'A' && code_point <= 'Z' ? code_point | 0x20 : code_point));
    return;
  }
  const auto* single = std::lower_bound(std::begin(kLowerSingle), std::end(kLowerSingle), code_point,
                                        [](const LowerSingle& entry, char32_t cp) { return entry.from < cp; });
  if (single != std::end(kLowerSingle) && single->from == code_point) {
    quarn::json::append_utf8(out, single->to);
    return;
  }
  for (const LowerMulti& entry : kLowerMulti) {
    if (entry.from == code_point) {
      for (std::uint8_t i = 0; i < entry.length; ++i) quarn::json::append_utf8(out, entry.to[i]);
      return;
    }
  }
  quarn::json::append_utf8(out, code_point);
}

void to_lowercase_unicode(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar c = decode(text.substr(i));
    if (c.code_point == kInvalidByte) {
      out.push_back(text[i]);
    } else {
      append_lowercase(out, c.code_point);
    }
    i += c.length;
  }
}

}  // namespace orvane::unicode
