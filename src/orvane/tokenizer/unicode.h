// The Unicode character tests of the tokenizers: UTF-8 decoding that never
// reads past the end, the alphanumeric test (Alphabetic, Nd, Nl, No) and the
// full, context-free lower-case mapping of one code point.
//
// The tables are generated from the Unicode Character Database by
// gen/make_unicode_tables.py into unicode_tables.inc; no Unicode library is
// used at run time.
//
// Thread-safety: stateless functions over constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::unicode {

// The Unicode version of the tables ("15.0.0").
std::string_view version();

// A byte that starts no valid UTF-8 sequence decodes as this value, one
// byte long.
inline constexpr char32_t kInvalidByte = 0xFFFFFFFF;

struct DecodedChar {
  char32_t code_point;
  std::uint32_t length;  // bytes, 1 to 4
};

// Decodes the character at the front of `text`, which is not empty.
DecodedChar decode_non_ascii(std::string_view text);
inline DecodedChar decode(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1};
  return decode_non_ascii(text);
}

// Alphabetic or of general category Nd, Nl or No. kInvalidByte is not.
bool is_alphanumeric_non_ascii(char32_t code_point);
inline bool is_alphanumeric(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= '0' && code_point <= '9') || ((code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z');
  }
  return is_alphanumeric_non_ascii(code_point);
}

// Appends the lower-case mapping of `code_point` (one to three code points)
// as UTF-8.
void append_lowercase(std::string& out, char32_t code_point);

// Lower-cases `text` character by character into `out` (cleared first):
// each character's full mapping, no final-sigma rule; a byte that starts no
// valid sequence is copied unchanged.
void to_lowercase_unicode(std::string_view text, std::string& out);

}  // namespace orvane::unicode
