// The quoted form of a text in debug output: double quotes around it, with
// quotes, backslashes, \t \r \n \0 escaped and every other control byte
// (below 0x20, and 0x7f) as \u{hex}; all other bytes, UTF-8 included, pass
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace quarn::base {

void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

}  // namespace quarn::base
