#include "db/encoding/v1/utf8.h"

#include <fmt/format.h>

namespace quarn::db::encoding::v1 {

namespace {

// Length of the valid sequence at `i`, or 0 when invalid; `valid_prefix`
// tells how many bytes were a valid beginning (for the error text).
std::size_t sequence_length(const std::uint8_t* p, std::size_t n, std::size_t& valid_prefix,
                            char32_t& code_point) {
  const std::uint8_t b0 = p[0];
  valid_prefix = 0;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    code_point = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    code_point = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  valid_prefix = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= n) return 0;
    const std::uint8_t b = p[k];
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    code_point = (code_point << 6) | (b & 0x3F);
    valid_prefix = k + 1;
  }
  return len;
}

}  // namespace

std::optional<DecodedChar> decode_utf8_char(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  std::size_t prefix = 0;
  char32_t cp = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  const std::size_t len = sequence_length(p, text.size() - offset, prefix, cp);
  if (len == 0) return std::nullopt;
  return DecodedChar{cp, len};
}

std::optional<std::string> utf8_error(base::ByteView bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Fast path over ASCII.
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t prefix = 0;
    char32_t cp = 0;
    const std::size_t len = sequence_length(bytes.data() + i, n - i, prefix, cp);
    if (len == 0) {
      if (prefix > 0 && i + prefix == n) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                         prefix == 0 ? 1 : prefix, i);
    }
    i += len;
  }
  return std::nullopt;
}

bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
    return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = decode_utf8_char(text, offset);
    if (!decoded || !is_white_space(decoded->code_point)) return false;
    offset += decoded->length;
  }
  return true;
}

}  // namespace quarn::db::encoding::v1
