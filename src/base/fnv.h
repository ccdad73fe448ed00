// FNV-1a, 64-bit: for each byte, exclusive-or it into the state, then
// multiply by the FNV prime modulo 2^64.
//
// Thread-safety: `Fnv1a64` is thread-compatible; the free function is pure.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace quarn::base {

inline constexpr std::uint64_t kFnv64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv64Prime = 0x100000001b3ULL;

// Incremental form. A hashing byte sink keeps one and feeds it every write.
class Fnv1a64 {
 public:
  constexpr Fnv1a64() = default;
  // Continues from a state read earlier with value().
  constexpr explicit Fnv1a64(std::uint64_t state) : state_(state) {}

  constexpr void update_u8(std::uint8_t byte) { update_word(byte); }
  // One step over a whole 64-bit word instead of a byte, for hashes over
  // fixed-width fields.
  constexpr void update_word(std::uint64_t word) { state_ = (state_ ^ word) * kFnv64Prime; }
  constexpr void update(ByteView bytes) {
    for (std::uint8_t byte : bytes) update_u8(byte);
  }
  constexpr std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = kFnv64OffsetBasis;
};

constexpr std::uint64_t fnv1a64(ByteView bytes) {
  Fnv1a64 hash;
  hash.update(bytes);
  return hash.value();
}

}  // namespace quarn::base
