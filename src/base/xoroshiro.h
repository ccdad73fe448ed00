// SplitMix64 and Xoroshiro128++ (Blackman and Vigna), the fast seeded
// generators for simulation-grade randomness. Not for secrets.
//
// Thread-safety: thread-compatible; give each thread its own generator.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "base/program_fault.h"

namespace quarn::base {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}

  std::uint64_t next_u64() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

class Xoroshiro128PlusPlus {
 public:
  // The state from two words. REQUIRES: not both zero.
  Xoroshiro128PlusPlus(std::uint64_t s0, std::uint64_t s1) : s0_(s0), s1_(s1) {
    check_invariant((s0 | s1) != 0, "Xoroshiro128++ state must not be all zero");
  }

  // Seeds from one word: the first two outputs of SplitMix64(seed) become
  // s0 and s1.
  static Xoroshiro128PlusPlus from_seed(std::uint64_t seed) {
    SplitMix64 mix(seed);
    const std::uint64_t s0 = mix.next_u64();
    const std::uint64_t s1 = mix.next_u64();
    return {s0, s1};
  }

  std::uint64_t next_u64() {
    const std::uint64_t s0 = s0_;
    std::uint64_t s1 = s1_;
    const std::uint64_t result = std::rotl(s0 + s1, 17) + s0;
    s1 ^= s0;
    s0_ = std::rotl(s0, 49) ^ s1 ^ (s1 << 21);
    s1_ = std::rotl(s1, 28);
    return result;
  }

  // The low 32 bits of one 64-bit draw.
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64()); }

  std::pair<std::uint64_t, std::uint64_t> state() const { return {s0_, s1_}; }

 private:
  std::uint64_t s0_;
  std::uint64_t s1_;
};

}  // namespace quarn::base
