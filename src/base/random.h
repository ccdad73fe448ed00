// Random sources and draws from them.
//
// A `RandomSource` yields uniformly distributed 32- and 64-bit words
// (Xoroshiro128PlusPlus, ChaChaRng). The helpers below turn words into
// bounded integers and unit-interval floats. Each helper documents exactly
// which words it consumes, so seeded sequences are reproducible.
#pragma once

#include <concepts>
#include <cstdint>

#include "base/program_fault.h"

namespace quarn::base {

template <typename R>
concept RandomSource = requires(R& rng) {
  { rng.next_u32() } -> std::same_as<std::uint32_t>;
  { rng.next_u64() } -> std::same_as<std::uint64_t>;
};

// Exactly uniform in [0, n): multiply a 64-bit draw by n and keep the high
// half, drawing again in the rare case the low half falls in the biased zone.
// REQUIRES: n > 0.
template <RandomSource R>
std::uint64_t uniform_u64_below(R& rng, std::uint64_t n) {
  check_invariant(n != 0, "uniform_u64_below of an empty range");
  unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
    while (low < threshold) {
      m = static_cast<unsigned __int128>(rng.next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

// Exactly uniform in [0, n) from 32-bit draws. REQUIRES: n > 0.
template <RandomSource R>
std::uint32_t uniform_u32_below(R& rng, std::uint32_t n) {
  check_invariant(n != 0, "uniform_u32_below of an empty range");
  std::uint64_t m = std::uint64_t{rng.next_u32()} * n;
  auto low = static_cast<std::uint32_t>(m);
  if (low < n) {
    const std::uint32_t threshold = (0u - n) % n;
    while (low < threshold) {
      m = std::uint64_t{rng.next_u32()} * n;
      low = static_cast<std::uint32_t>(m);
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

// Uniform in [0, n) up to a bias below n / 2^128, with one or two 64-bit draws
// and no loop (Canon's method): the high half h of r * n is the result; when
// the low half lo exceeds 2^64 - n, a second draw r2 adds one to h if
// lo + high(r2 * n) carries out of 64 bits. REQUIRES: n > 0.
template <RandomSource R>
std::uint64_t canon_u64_below(R& rng, std::uint64_t n) {
  check_invariant(n != 0, "canon_u64_below of an empty range");
  const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * n;
  auto result = static_cast<std::uint64_t>(m >> 64);
  const auto low = static_cast<std::uint64_t>(m);
  if (low > 0 - n) {
    const auto high2 =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(rng.next_u64()) * n) >> 64);
    if (low + high2 < low) ++result;
  }
  return result;
}

// canon_u64_below with 32-bit draws and 64-bit products. REQUIRES: n > 0.
template <RandomSource R>
std::uint32_t canon_u32_below(R& rng, std::uint32_t n) {
  check_invariant(n != 0, "canon_u32_below of an empty range");
  const std::uint64_t m = std::uint64_t{rng.next_u32()} * n;
  auto result = static_cast<std::uint32_t>(m >> 32);
  const auto low = static_cast<std::uint32_t>(m);
  if (low > 0u - n) {
    const auto high2 = static_cast<std::uint32_t>((std::uint64_t{rng.next_u32()} * n) >> 32);
    if (static_cast<std::uint32_t>(low + high2) < low) ++result;
  }
  return result;
}

// Uniform in [0, 1) at 53-bit resolution: the top 53 bits of one 64-bit draw
// times 2^-53.
template <RandomSource R>
double unit_f64(R& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
}

// Uniform in [0, 1) at 24-bit resolution: the top 24 bits of one 32-bit draw
// times 2^-24.
template <RandomSource R>
float unit_f32(R& rng) {
  return static_cast<float>(rng.next_u32() >> 8) * 0x1p-24f;
}

}  // namespace quarn::base
