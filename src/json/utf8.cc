#include "json/utf8.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quarn::json {
namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

constexpr Range kUnprintable[] = {
#include "json/unprintable_table.inc"
};

// Length of the maximal subpart of an invalid sequence at text[0]: at least
// one byte, plus the bytes after it that a valid sequence could begin with.
std::size_t invalid_subpart_length(std::string_view text) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t c = b(0);
  std::size_t needed = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (needed == 0 || text.size() < 2 || b(1) < lo || b(1) > hi) return 1;
  std::size_t k = 2;
  while (k < needed && k < text.size() && (b(k) & 0xC0) == 0x80) ++k;
  return k;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (text.size() < 2) return 0;
    const std::uint8_t c1 = b(1);
    const bool second_ok = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF)
                         : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                     : (c1 >= 0x80 && c1 <= 0xBF);
    return second_ok && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (text.size() < 2) return 0;
    const std::uint8_t c1 = b(1);
    const bool second_ok = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF)
                         : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                     : (c1 >= 0x80 && c1 <= 0xBF);
    return second_ok && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs are checked eight bytes at a time.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return kAllValidUtf8;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = utf8_sequence_length(text.substr(i));
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // Replace the maximal subpart: the lead byte and those bytes after it
    // that still begin a valid sequence.
    out.append("\xEF\xBF\xBD");
    i += invalid_subpart_length(text.substr(i));
    continue;
  }
  return out;
}

bool is_unprintable(char32_t code_point) {
  auto it = std::upper_bound(std::begin(kUnprintable), std::end(kUnprintable), code_point,
                             [](char32_t cp, const Range& r) { return cp < r.lo; });
  if (it == std::begin(kUnprintable)) return false;
  --it;
  return code_point <= it->hi;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace quarn::json
