// Strict UTF-8 checks for stored texts (no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quarn::db::encoding::v1 {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};

// The character starting at `offset`, or nothing when the bytes there are not
// a valid UTF-8 sequence (or the text ends inside one).
std::optional<DecodedChar> decode_utf8_char(std::string_view text, std::size_t offset);

// Nothing when `bytes` is valid UTF-8; otherwise the decoding error's text,
// e.g. "invalid utf-8 sequence of 1 bytes from index 0".
std::optional<std::string> utf8_error(base::ByteView bytes);

inline bool is_valid_utf8(base::ByteView bytes) { return !utf8_error(bytes).has_value(); }

// Whether a character is shown as itself in debug texts.
bool is_printable(char32_t c);

// Whether a character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Whether nothing is left once White_Space is trimmed from both ends; bytes
// that are not valid UTF-8 count as content.
bool is_blank(std::string_view text);

}  // namespace quarn::db::encoding::v1
