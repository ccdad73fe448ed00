// UUIDs (RFC 9562): 16 bytes in their standard order.
//
// Text form: 36 characters, lower-case hexadecimal digits in groups of 8, 4,
// 4, 4 and 12 joined by hyphens. Parsing takes exactly that form and also
// accepts upper-case digits; braces, URNs and unhyphenated text are refused.
//
// Thread-safety: a value type.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/endian.h"
#include "base/random.h"

namespace quarn::base {

enum class UuidError {
  InvalidLength,     // text is not 36 characters
  InvalidCharacter,  // a non-hex digit, or a hyphen missing or misplaced
};
std::string_view to_string(UuidError error);

class Uuid {
 public:
  using ByteArray = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const ByteArray& bytes) : bytes_(bytes) {}

  // From the first and last eight bytes, each read big-endian.
  static Uuid from_u64_pair(std::uint64_t high, std::uint64_t low);

  // A version-4 UUID from 16 random bytes: the high four bits of byte 6
  // become 0100 and the two high bits of byte 8 become 10.
  static Uuid v4_from_bytes(ByteArray bytes);

  // A version-4 UUID from two 64-bit draws, each written little-endian: the
  // first gives bytes 0..7, the second bytes 8..15.
  template <RandomSource R>
  static Uuid v4(R& rng) {
    ByteArray bytes;
    store_le(bytes.data(), rng.next_u64());
    store_le(bytes.data() + 8, rng.next_u64());
    return v4_from_bytes(bytes);
  }

  static std::expected<Uuid, UuidError> parse(std::string_view text);

  const ByteArray& bytes() const { return bytes_; }
  std::uint64_t high() const { return load_be<std::uint64_t>(bytes_.data()); }
  std::uint64_t low() const { return load_be<std::uint64_t>(bytes_.data() + 8); }
  bool is_nil() const { return bytes_ == ByteArray{}; }
  // The version field, the high four bits of byte 6.
  int version() const { return bytes_[6] >> 4; }

  std::string to_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  ByteArray bytes_{};
};

}  // namespace quarn::base
