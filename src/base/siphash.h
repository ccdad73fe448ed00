// SipHash-1-3: one compression round per 8-byte word and three finalization
// rounds, 64-bit output, 128-bit key.
//
// Keyed with two zero words, the hash is stable across processes and fit for
// values that are stored (bloom filters, hashed key parts).
//
// Thread-safety: `SipHash13` is thread-compatible; the free function is pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace quarn::base {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  // The key from its 16-byte form: two little-endian words, k0 first.
  static SipKey from_bytes(std::span<const std::uint8_t, 16> bytes);
};

// Incremental form: feeding the bytes in any number of pieces gives the same
// hash as one call over all of them.
class SipHash13 {
 public:
  explicit SipHash13(SipKey key = {});

  void update(ByteView bytes);
  void update_u8(std::uint8_t byte) { update({&byte, 1}); }
  // The hash of everything fed so far. The state is unchanged, so more bytes
  // may follow.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // pending bytes, little-endian
  std::size_t tail_size_ = 0;   // 0 to 7
  std::uint64_t length_ = 0;    // total bytes fed, modulo 2^64
};

std::uint64_t siphash13(ByteView bytes, SipKey key = {});

}  // namespace quarn::base
