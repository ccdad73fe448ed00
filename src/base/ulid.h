// ULIDs: 128-bit identifiers that sort by creation time.
//
// Layout: the top 48 bits are milliseconds since the Unix epoch, the low 80
// bits are random. The text form is 26 characters of Crockford's base32
// (digits and upper-case letters without I, L, O and U), most significant
// first; the first character carries only the top 3 bits, so it is 0 to 7.
// Text order equals numeric order. Parsing also accepts lower-case letters.
//
// Thread-safety: `Ulid` is a value; `UlidGenerator` is thread-compatible.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/random.h"

namespace quarn::base {

enum class UlidError {
  InvalidLength,      // text is not 26 characters
  InvalidCharacter,   // a character outside Crockford's base32
  ValueTooLarge,      // first character above 7: more than 128 bits
  BeforeEpoch,        // a time before the Unix epoch
  MonotonicOverflow,  // the random part of a millisecond is used up
};
std::string_view to_string(UlidError error);

class Ulid {
 public:
  static constexpr std::uint64_t kTimestampMask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::uint64_t kRandomHighMask = 0xFFFF;  // random bits 64..79

  constexpr Ulid() = default;  // the nil ULID, all bits zero
  constexpr Ulid(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  // The time part is `timestamp_ms` modulo 2^48; the random part is the low
  // 80 bits of random_high:random_low.
  static constexpr Ulid from_parts(std::uint64_t timestamp_ms, std::uint64_t random_high,
                                   std::uint64_t random_low) {
    return {((timestamp_ms & kTimestampMask) << 16) | (random_high & kRandomHighMask), random_low};
  }

  // A ULID for `timestamp_ms` with random bits from two 64-bit draws: the
  // first gives random bits 0..63, the second bits 64..79 (its low 16 bits).
  template <RandomSource R>
  static Ulid generate(std::uint64_t timestamp_ms, R& rng) {
    const std::uint64_t low = rng.next_u64();
    const std::uint64_t high = rng.next_u64();
    return from_parts(timestamp_ms, high, low);
  }

  static std::expected<Ulid, UlidError> parse(std::string_view text);
  // From 16 bytes, big-endian.
  static Ulid from_bytes(std::span<const std::uint8_t, 16> bytes);

  constexpr std::uint64_t high() const { return high_; }
  constexpr std::uint64_t low() const { return low_; }
  constexpr std::uint64_t timestamp_ms() const { return high_ >> 16; }
  constexpr bool is_nil() const { return (high_ | low_) == 0; }

  std::string to_string() const;
  // 16 bytes, big-endian.
  std::array<std::uint8_t, 16> to_bytes() const;

  friend constexpr auto operator<=>(const Ulid&, const Ulid&) = default;

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// Milliseconds since the Unix epoch, or BeforeEpoch.
std::expected<std::uint64_t, UlidError> unix_millis(SystemTime time);

// Hands out strictly increasing ULIDs. In a new millisecond the ULID gets
// fresh random bits; within the millisecond of the previous ULID, or when the
// clock went back, the previous ULID's random part plus one (keeping its
// time), so order is kept however fast the calls come.
class UlidGenerator {
 public:
  template <RandomSource R>
  std::expected<Ulid, UlidError> next(SystemTime now, R& rng) {
    auto ms = unix_millis(now);
    if (!ms) return std::unexpected(ms.error());
    return next(*ms, rng);
  }

  template <RandomSource R>
  std::expected<Ulid, UlidError> next(std::uint64_t timestamp_ms, R& rng) {
    timestamp_ms &= Ulid::kTimestampMask;
    if (last_ && timestamp_ms <= last_->timestamp_ms()) return increment();
    last_ = Ulid::generate(timestamp_ms, rng);
    return *last_;
  }

 private:
  std::expected<Ulid, UlidError> increment();

  std::optional<Ulid> last_;
};

}  // namespace quarn::base
