// The f32 kernels of the vector metrics: a portable sequential form and a
// 4-lane fused multiply-add form, each with a fixed summation order so that
// results are reproducible bit for bit.
//
// Components are little-endian IEEE-754 f32 values read where they lie (no
// alignment needed). Thread-safety: pure functions, safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace quarn::db::search::vector {

// Whether this process can take the vector path: a 4-lane f32 unit with fused
// multiply-add (on x86-64: AVX and FMA; always on 64-bit Arm).
struct FloatSimd {
  bool enabled = false;
  friend bool operator==(FloatSimd, FloatSimd) = default;
};

namespace float_simd {
// Probes the processor; `get` runs it once.
FloatSimd detect_float_simd();
// The process-wide flag, filled on first use; later reads are lock-free.
FloatSimd get();
}  // namespace float_simd

// Component i of `bytes`: the f32 at bytes 4i to 4i + 3, read unaligned.
inline float load_component(const std::uint8_t* bytes, std::size_t i) {
  std::uint32_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes + 4 * i, 4);
  } else {
    for (std::size_t k = 0; k < 4; ++k)
      bits |= static_cast<std::uint32_t>(bytes[4 * i + k]) << (8 * k);
  }
  return std::bit_cast<float>(bits);
}

// Sum of a_i x b_i from +0.0 in component order, each product rounded before
// its addition. REQUIRES: both operands hold at least `dimension` components
// (a program fault otherwise).
float dot_product_scalar(base::ByteView left, std::size_t dimension, base::ByteView right);
// Sum of (a_i - b_i)^2 in component order, difference and product rounded.
// Same requirement.
float euclidean_distance_scalar(base::ByteView left, std::size_t dimension, base::ByteView right);
// Sum of |a_i - b_i| in component order, the difference rounded. Every
// processor takes this one order.
float manhattan_distance_ordered(const std::uint8_t* left, const std::uint8_t* right,
                                 std::size_t dimension);

// The vector path: four accumulators of four lanes over blocks of 16
// components with one fused multiply-add per lane (Euclidean: difference
// first), folded as (A0 + A1) + (A2 + A3) lane-wise then (S0 + S1) + (S2 + S3),
// then the d mod 16 remaining components one by one, unfused.
// REQUIRES: float_simd::get().enabled; both pointers hold `dimension` components.
float dot_product_vector(const std::uint8_t* left, const std::uint8_t* right,
                         std::size_t dimension);
float euclidean_distance_vector(const std::uint8_t* left, const std::uint8_t* right,
                                std::size_t dimension);

}  // namespace quarn::db::search::vector
