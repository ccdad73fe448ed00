// ChaCha (Bernstein) as a block function and as a seeded random generator.
//
// State layout, 16 little-endian 32-bit words:
//   0-3    the constants of "expand 32-byte k"
//   4-11   the 256-bit key
//   12-13  a 64-bit block counter, low word first
//   14-15  a 64-bit stream id, low word first
// A block is the state after `rounds` rounds (rounds / 2 double rounds) plus
// the input state, word by word.
//
// `ChaChaRng` yields the output words of the blocks for counters 0, 1, 2, ...
// in order, each word exactly once; a 64-bit draw takes two consecutive words,
// the first as the low half. Seeded from one 64-bit number, its key is the
// PCG32 expansion of that number (base/pcg32.h) and its stream id is 0.
//
// Thread-safety: `ChaChaRng` is thread-compatible; chacha_block is pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/pcg32.h"

namespace quarn::base {

using ChaChaKey = std::array<std::uint32_t, 8>;
using ChaChaBlock = std::array<std::uint32_t, 16>;

// One block. REQUIRES: rounds is even and positive.
ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream,
                         int rounds);

// `count` consecutive blocks starting at `counter`, into out[0 .. 16 * count).
void chacha_blocks(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream, int rounds,
                   std::uint32_t* out, std::size_t count);

template <int kRounds>
class ChaChaRng {
 public:
  static_assert(kRounds > 0 && kRounds % 2 == 0);

  explicit ChaChaRng(const ChaChaKey& key, std::uint64_t stream = 0)
      : key_(key), stream_(stream) {}

  static ChaChaRng from_seed(std::uint64_t seed) { return ChaChaRng(pcg32_expand_seed(seed)); }

  std::uint32_t next_u32() {
    if (index_ == kBufferWords) refill();
    return buffer_[index_++];
  }

  std::uint64_t next_u64() {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return (high << 32) | low;
  }

 private:
  static constexpr std::size_t kBlocksPerRefill = 4;
  static constexpr std::size_t kBufferWords = 16 * kBlocksPerRefill;

  void refill() {
    chacha_blocks(key_, counter_, stream_, kRounds, buffer_.data(), kBlocksPerRefill);
    counter_ += kBlocksPerRefill;
    index_ = 0;
  }

  ChaChaKey key_;
  std::uint64_t stream_;
  std::uint64_t counter_ = 0;  // counter of the block after the buffered ones
  std::array<std::uint32_t, kBufferWords> buffer_{};
  std::size_t index_ = kBufferWords;  // next word of buffer_; full means empty
};

using ChaCha8Rng = ChaChaRng<8>;
using ChaCha12Rng = ChaChaRng<12>;
using ChaCha20Rng = ChaChaRng<20>;

}  // namespace quarn::base
