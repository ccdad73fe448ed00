#include "base/ulid.h"

#include "base/endian.h"

namespace quarn::base {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Value of a base32 character, or -1.
constexpr int digit_value(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int i = 0; i < 32; ++i) {
    if (kAlphabet[i] == c) return i;
  }
  return -1;
}

}  // namespace

std::string_view to_string(UlidError error) {
  switch (error) {
    case UlidError::InvalidLength: return "ULID text must be 26 characters";
    case UlidError::InvalidCharacter: return "invalid character in ULID text";
    case UlidError::ValueTooLarge: return "ULID text exceeds 128 bits";
    case UlidError::BeforeEpoch: return "time before the Unix epoch";
    case UlidError::MonotonicOverflow: return "ULID random part exhausted within one millisecond";
  }
  return "unknown ULID error";
}

std::expected<Ulid, UlidError> Ulid::parse(std::string_view text) {
  if (text.size() != 26) return std::unexpected(UlidError::InvalidLength);
  unsigned __int128 value = 0;
  for (char c : text) {
    const int digit = digit_value(c);
    if (digit < 0) return std::unexpected(UlidError::InvalidCharacter);
    value = (value << 5) | static_cast<unsigned>(digit);
  }
  if (digit_value(text[0]) > 7) return std::unexpected(UlidError::ValueTooLarge);
  return Ulid(static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value));
}

Ulid Ulid::from_bytes(std::span<const std::uint8_t, 16> bytes) {
  return {load_be<std::uint64_t>(bytes.data()), load_be<std::uint64_t>(bytes.data() + 8)};
}

std::string Ulid::to_string() const {
  const unsigned __int128 value = (static_cast<unsigned __int128>(high_) << 64) | low_;
  std::string out(26, '0');
  for (int i = 0; i < 26; ++i) {
    out[25 - i] = kAlphabet[static_cast<unsigned>(value >> (5 * i)) & 31];
  }
  return out;
}

std::array<std::uint8_t, 16> Ulid::to_bytes() const {
  std::array<std::uint8_t, 16> out;
  store_be(out.data(), high_);
  store_be(out.data() + 8, low_);
  return out;
}

std::expected<std::uint64_t, UlidError> unix_millis(SystemTime time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
  if (ms < 0) return std::unexpected(UlidError::BeforeEpoch);
  return static_cast<std::uint64_t>(ms);
}

std::expected<Ulid, UlidError> UlidGenerator::increment() {
  const Ulid last = *last_;
  std::uint64_t low = last.low() + 1;
  std::uint64_t random_high = last.high() & Ulid::kRandomHighMask;
  if (low == 0) {
    if (random_high == Ulid::kRandomHighMask) return std::unexpected(UlidError::MonotonicOverflow);
    ++random_high;
  }
  last_ = Ulid::from_parts(last.timestamp_ms(), random_high, low);
  return *last_;
}

}  // namespace quarn::base
