#include "db/search/vector/spaces/simple.h"

#include <cmath>

#include "base/program_fault.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn::db::search::vector {

namespace float_simd {

FloatSimd detect_float_simd() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return {__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma")};
#elif defined(__aarch64__)
  return {true};
#else
  return {false};
#endif
}

FloatSimd get() {
  // The first caller runs the probe under the one-time initialisation of a
  // function-local static; every later read is an acquire load of its guard.
  static const FloatSimd kSimd = float_simd::detect_float_simd();
  return kSimd;
}

}  // namespace float_simd

namespace {

void check_operands(base::ByteView left, std::size_t dimension, base::ByteView right) {
  base::check_invariant(left.size() / 4 >= dimension, "checked left vector has exact dimension");
  base::check_invariant(right.size() / 4 >= dimension, "checked right vector has exact dimension");
}

// The d mod 16 components after the last whole block, added one by one.
float dot_tail(float h, const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
               std::size_t d) {
  for (std::size_t i = from; i < d; ++i) h = h + load_component(a, i) * load_component(b, i);
  return h;
}

float euclidean_tail(float h, const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                     std::size_t d) {
  for (std::size_t i = from; i < d; ++i) {
    const float delta = load_component(a, i) - load_component(b, i);
    h = h + delta * delta;
  }
  return h;
}

#if defined(__x86_64__)

// The 256-bit registers hold [A0|A1] (components 16k..16k+7) and [A2|A3]
// (16k+8..16k+15); the fold splits them back into the four 4-lane
// accumulators, so the result is that of the 4 x 4-lane form.
__attribute__((target("avx,fma"))) float fold(__m256 a01, __m256 a23) {
  const __m128 s01 = _mm_add_ps(_mm256_castps256_ps128(a01), _mm256_extractf128_ps(a01, 1));
  const __m128 s23 = _mm_add_ps(_mm256_castps256_ps128(a23), _mm256_extractf128_ps(a23, 1));
  float s[4];
  _mm_storeu_ps(s, _mm_add_ps(s01, s23));
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// One fused multiply-add per lane of a_i x b_i, or of delta x delta with the
// difference delta = a_i - b_i formed first.
template <bool kDifference>
__attribute__((target("avx,fma"))) float lanes_fma(const std::uint8_t* a, const std::uint8_t* b,
                                                   std::size_t d) {
  __m256 a01 = _mm256_setzero_ps();
  __m256 a23 = _mm256_setzero_ps();
  const std::size_t blocks = d / 16;
  for (std::size_t k = 0; k < blocks; ++k) {
    const auto* pa = reinterpret_cast<const float*>(a + 64 * k);
    const auto* pb = reinterpret_cast<const float*>(b + 64 * k);
    __m256 x01 = _mm256_loadu_ps(pa);
    __m256 y01 = _mm256_loadu_ps(pb);
    __m256 x23 = _mm256_loadu_ps(pa + 8);
    __m256 y23 = _mm256_loadu_ps(pb + 8);
    if constexpr (kDifference) {
      x01 = y01 = _mm256_sub_ps(x01, y01);
      x23 = y23 = _mm256_sub_ps(x23, y23);
    }
    a01 = _mm256_fmadd_ps(x01, y01, a01);
    a23 = _mm256_fmadd_ps(x23, y23, a23);
  }
  const float h = fold(a01, a23);
  return kDifference ? euclidean_tail(h, a, b, blocks * 16, d) : dot_tail(h, a, b, blocks * 16, d);
}

#else

// Other processors: the same lanes written with std::fmaf.
template <bool kDifference>
float lanes_fma(const std::uint8_t* a, const std::uint8_t* b, std::size_t d) {
  float acc[4][4] = {};
  const std::size_t blocks = d / 16;
  for (std::size_t k = 0; k < blocks; ++k) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t i = 16 * k + 4 * r + j;
        float x = load_component(a, i);
        float y = load_component(b, i);
        if constexpr (kDifference) x = y = x - y;
        acc[r][j] = std::fmaf(x, y, acc[r][j]);
      }
    }
  }
  float s[4];
  for (std::size_t j = 0; j < 4; ++j) s[j] = (acc[0][j] + acc[1][j]) + (acc[2][j] + acc[3][j]);
  const float h = (s[0] + s[1]) + (s[2] + s[3]);
  return kDifference ? euclidean_tail(h, a, b, blocks * 16, d) : dot_tail(h, a, b, blocks * 16, d);
}

#endif

}  // namespace

float dot_product_scalar(base::ByteView left, std::size_t dimension, base::ByteView right) {
  check_operands(left, dimension, right);
  return dot_tail(+0.0f, left.data(), right.data(), 0, dimension);
}

float euclidean_distance_scalar(base::ByteView left, std::size_t dimension, base::ByteView right) {
  check_operands(left, dimension, right);
  return euclidean_tail(+0.0f, left.data(), right.data(), 0, dimension);
}

float manhattan_distance_ordered(const std::uint8_t* left, const std::uint8_t* right,
                                 std::size_t dimension) {
  float h = +0.0f;
  for (std::size_t i = 0; i < dimension; ++i)
    h = h + std::fabs(load_component(left, i) - load_component(right, i));
  return h;
}

float dot_product_vector(const std::uint8_t* left, const std::uint8_t* right,
                         std::size_t dimension) {
  base::check_invariant(float_simd::get().enabled, "vector kernels need the float SIMD capability");
  return lanes_fma<false>(left, right, dimension);
}

float euclidean_distance_vector(const std::uint8_t* left, const std::uint8_t* right,
                                std::size_t dimension) {
  base::check_invariant(float_simd::get().enabled, "vector kernels need the float SIMD capability");
  return lanes_fma<true>(left, right, dimension);
}

}  // namespace quarn::db::search::vector
