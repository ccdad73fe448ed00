// The three vector metrics as compile-time types.
//
// Every vector index is written once over a `Distance`: `Cosine`, `Euclidean`
// or `Manhattan`. A metric fixes the 32-bit header stored in front of each
// item (`new_header`) and the dissimilarity of two items (`distance`, an f32,
// smaller is nearer). Nothing dispatches on the metric at run time; the tag
// and its two companions name the metric in stored layouts.
//
// Summation orders are fixed bit for bit (see spaces/simple.h). `distance`
// takes the vector path when float_simd::get() is set and d >= 16, else the
// scalar path; the two may differ in the last bits, each is deterministic,
// and distance(a, b) equals distance(b, a) bit for bit on both.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"

namespace quarn::db::search::vector {

class [[nodiscard]] VectorDimensionError {
 public:
  enum class Kind : std::uint8_t { Zero, ExceedsMaximum, Mismatch };

  static VectorDimensionError zero() { return VectorDimensionError(Kind::Zero, 0, 0); }
  static VectorDimensionError exceeds_maximum(std::uint64_t maximum, std::uint64_t actual) {
    return VectorDimensionError(Kind::ExceedsMaximum, maximum, actual);
  }
  static VectorDimensionError mismatch(std::uint64_t expected, std::uint64_t actual) {
    return VectorDimensionError(Kind::Mismatch, expected, actual);
  }

  Kind kind() const { return kind_; }
  // The maximum of ExceedsMaximum, the expected dimension of Mismatch.
  std::uint64_t bound() const { return bound_; }
  std::uint64_t actual() const { return actual_; }
  // E.g. "vector dimension mismatch: expected 3, got 4".
  std::string to_string() const;

  friend bool operator==(const VectorDimensionError&, const VectorDimensionError&) = default;

 private:
  VectorDimensionError(Kind kind, std::uint64_t bound, std::uint64_t actual)
      : kind_(kind), bound_(bound), actual_(actual) {}

  Kind kind_;
  std::uint64_t bound_;
  std::uint64_t actual_;
};

// What a metric reads of an item: its component bytes (4 x d, any alignment,
// a trailing partial group ignored) and its header.
struct ItemView {
  base::ByteView components;
  std::uint32_t header = 0;
};

enum class KernelPath : std::uint8_t { Scalar, Vector };

// The path `distance` takes in this process for items of `dimension`.
KernelPath kernel_path(std::size_t dimension);

// The metric contract.
template <class D>
concept Distance = requires(base::ByteView components, ItemView item) {
  { D::kTag } -> std::convertible_to<std::uint8_t>;
  { D::kScoreSemantic } -> std::convertible_to<std::uint8_t>;
  { D::kCosineNormPolicy } -> std::convertible_to<std::uint8_t>;
  { D::new_header(components) } -> std::same_as<std::uint32_t>;
  { D::distance(item, item) } -> std::same_as<float>;
};

// (1 - cos(a, b)) / 2 in [0, 1]; the header is the bit pattern of the L2 norm
// as f32, so that one dot product per pair suffices.
struct Cosine {
  static constexpr std::uint8_t kTag = 0;
  static constexpr std::uint8_t kScoreSemantic = 1;
  static constexpr std::uint8_t kCosineNormPolicy = 1;

  // The overflow-safe norm, saturated at the largest f32: the zero vector
  // gives 0, an infinite component 0x7F7FFFFF.
  static std::uint32_t new_header(base::ByteView components);
  // NaN when an operand has a zero norm; Candidate::try_new refuses it.
  // REQUIRES: equal non-zero dimensions (a program fault otherwise).
  static float distance(ItemView a, ItemView b);
  // `distance` on a chosen path. REQUIRES for Vector: float_simd::get().enabled.
  static float distance_on(KernelPath path, ItemView a, ItemView b);
};

// The sum of squared component differences (no square root); header 0.
struct Euclidean {
  static constexpr std::uint8_t kTag = 1;
  static constexpr std::uint8_t kScoreSemantic = 2;
  static constexpr std::uint8_t kCosineNormPolicy = 0;

  static std::uint32_t new_header(base::ByteView) { return 0; }
  static float distance(ItemView a, ItemView b);
  static float distance_on(KernelPath path, ItemView a, ItemView b);
};

// The sum of absolute component differences, always in component order;
// header 0.
struct Manhattan {
  static constexpr std::uint8_t kTag = 2;
  static constexpr std::uint8_t kScoreSemantic = 3;
  static constexpr std::uint8_t kCosineNormPolicy = 0;

  static std::uint32_t new_header(base::ByteView) { return 0; }
  static float distance(ItemView a, ItemView b);
  // Both paths add in component order.
  static float distance_on(KernelPath path, ItemView a, ItemView b);
};

static_assert(Distance<Cosine> && Distance<Euclidean> && Distance<Manhattan>);

// The f64 cosine distance over component bytes, headers ignored: NaN when a
// norm is zero. REQUIRES: equal component counts (a program fault otherwise).
float stable_half_cosine(base::ByteView a, base::ByteView b);

}  // namespace quarn::db::search::vector
