// PCG32 seed expansion: stretches a 64-bit seed into eight 32-bit words, the
// 256-bit key of a ChaCha generator seeded from one number.
//
// Each step first advances the 64-bit state, s = s * 6364136223846793005 +
// 11634580027462260723, then outputs the XSH RR permutation of the new state:
// the low 32 bits of ((s >> 18) ^ s) >> 27, rotated right by s >> 59. The
// state starts as the seed.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace quarn::base {

constexpr std::array<std::uint32_t, 8> pcg32_expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr std::uint64_t kIncrement = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> words{};
  std::uint64_t state = seed;
  for (auto& word : words) {
    state = state * kMultiplier + kIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    word = std::rotr(xorshifted, static_cast<int>(state >> 59));
  }
  return words;
}

}  // namespace quarn::base
