// The seeded randomness of the graph algorithms: a 64-bit linear
// congruential generator (Knuth's MMIX constants, wrapping) and the shuffle
// built on it. Source sampling, Louvain and Leiden processing orders, the
// Leiden refinement and the spring layout's start positions all draw from
// it, so a seed fixes every result bit for bit.
//
// Thread-safety: plain functions over a caller-owned state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace quarn::graph {

// One step: state * 6364136223846793005 + 1442695040888963407 mod 2^64.
inline std::uint64_t lcg_step(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state;
}

// The top 53 bits of the next state as a float in [0, 1).
inline double lcg_unit(std::uint64_t& state) {
  return static_cast<double>(lcg_step(state) >> 11) * 0x1.0p-53;
}

// 0 .. n-1 shuffled: for i from n down to 2, one step, then swap positions
// i-1 and state mod i. No step is taken for n < 2.
inline std::vector<std::size_t> shuffled_indices(std::size_t n, std::uint64_t& state) {
  std::vector<std::size_t> items(n);
  std::iota(items.begin(), items.end(), std::size_t{0});
  for (std::size_t i = n; i >= 2; --i) {
    const std::uint64_t j = lcg_step(state) % static_cast<std::uint64_t>(i);
    std::swap(items[i - 1], items[static_cast<std::size_t>(j)]);
  }
  return items;
}

}  // namespace quarn::graph
