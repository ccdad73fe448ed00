#include "base/uuid.h"

namespace quarn::base {
namespace {

constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view to_string(UuidError error) {
  switch (error) {
    case UuidError::InvalidLength: return "UUID text must be 36 characters";
    case UuidError::InvalidCharacter: return "invalid character in UUID text";
  }
  return "unknown UUID error";
}

Uuid Uuid::from_u64_pair(std::uint64_t high, std::uint64_t low) {
  ByteArray bytes;
  store_be(bytes.data(), high);
  store_be(bytes.data() + 8, low);
  return Uuid(bytes);
}

Uuid Uuid::v4_from_bytes(ByteArray bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::unexpected(UuidError::InvalidLength);
  ByteArray bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::unexpected(UuidError::InvalidCharacter);
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::unexpected(UuidError::InvalidCharacter);
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 == 0 ? 4 : 0)));
    ++nibble;
  }
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace quarn::base
