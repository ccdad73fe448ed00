#include "orvane/index/segment_id.h"

#include <random>

#include "base/hex.h"

namespace orvane {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with hyphens exactly after digits 8, 12, 16 and 20 when
// `hyphenated`.
std::optional<quarn::base::Uuid> parse_digits(std::string_view text, bool hyphenated) {
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  quarn::base::Uuid::ByteArray bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return quarn::base::Uuid(bytes);
}

}  // namespace

SegmentId SegmentId::generate_random() {
  std::random_device device;  // the kernel's random source
  quarn::base::Uuid::ByteArray bytes;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return SegmentId(quarn::base::Uuid::v4_from_bytes(bytes));
}

std::string SegmentId::uuid_string() const {
  return quarn::base::to_hex(quarn::base::ByteView(uuid_.bytes().data(), uuid_.bytes().size()));
}

std::optional<SegmentId> SegmentId::parse(std::string_view text) {
  std::optional<quarn::base::Uuid> uuid;
  if (text.size() == 32) {
    uuid = parse_digits(text, false);
  } else if (text.size() == 36) {
    uuid = parse_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    uuid = parse_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    uuid = parse_digits(text.substr(9), true);
  }
  if (!uuid) return std::nullopt;
  return SegmentId(*uuid);
}

}  // namespace orvane
