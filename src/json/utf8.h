// UTF-8 checks used by the reader and by error texts.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::json {

inline constexpr std::size_t kAllValidUtf8 = static_cast<std::size_t>(-1);

// Offset of the first byte that is not part of a valid UTF-8 sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence), or kAllValidUtf8.
std::size_t first_invalid_utf8(std::string_view text);

// Length of the valid UTF-8 sequence at text[0], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text);

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Code points that error messages show escaped as \u{...}: controls, format
// characters, surrogates, private use, unassigned, and separators other than
// the space.
bool is_unprintable(char32_t code_point);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quarn::json
