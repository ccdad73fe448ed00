#include "db/search/vector/distance.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/program_fault.h"
#include "db/search/vector/spaces/simple.h"

namespace quarn::db::search::vector {

std::string VectorDimensionError::to_string() const {
  switch (kind_) {
    case Kind::Zero:
      return "vector dimension must be non-zero";
    case Kind::ExceedsMaximum:
      return fmt::format("vector dimension {} exceeds maximum {}", actual_, bound_);
    case Kind::Mismatch:
      return fmt::format("vector dimension mismatch: expected {}, got {}", bound_, actual_);
  }
  return {};
}

KernelPath kernel_path(std::size_t dimension) {
  return float_simd::get().enabled && dimension >= 16 ? KernelPath::Vector : KernelPath::Scalar;
}

namespace {

constexpr double kMaxF32 = 3.4028234663852886e38;

// Stops the process unless both items have the same non-zero dimension;
// returns that dimension. Items reach a metric only after being decoded
// against their generation's dimension, so a failure here is a bug.
std::size_t checked_dimension(std::string_view prefix, ItemView a, ItemView b) {
  const std::size_t da = a.components.size() / 4;
  const std::size_t db = b.components.size() / 4;
  if (da == 0)
    base::program_fault(fmt::format("{}{}", prefix, VectorDimensionError::zero().to_string()));
  if (db != da)
    base::program_fault(
        fmt::format("{}{}", prefix, VectorDimensionError::mismatch(da, db).to_string()));
  return da;
}

// The scaled sum of squares of the cosine header: the norm is s x sqrt(q),
// with s the largest magnitude seen, so no square overflows.
double scaled_norm(base::ByteView components) {
  double s = 0;
  double q = 1;
  const std::size_t d = components.size() / 4;
  for (std::size_t i = 0; i < d; ++i) {
    const float c = load_component(components.data(), i);
    if (c == 0.0f) continue;
    const double e = std::fabs(static_cast<double>(c));
    if (s < e) {
      const double r = s / e;
      q = 1 + q * (r * r);
      s = e;
    } else {
      const double r = e / s;
      q = q + r * r;
    }
  }
  return s == 0 ? 0.0 : s * std::sqrt(q);
}

constexpr std::string_view kCosinePrefix = "dot product input is invalid: ";
constexpr std::string_view kEuclideanPrefix = "euclidean distance input is invalid: ";

float cosine(KernelPath path, ItemView a, ItemView b, std::size_t d) {
  const float h = path == KernelPath::Vector
                      ? dot_product_vector(a.components.data(), b.components.data(), d)
                      : dot_product_scalar(a.components, d, b.components);
  const float ha = std::bit_cast<float>(a.header);
  const float hb = std::bit_cast<float>(b.header);
  constexpr float kMax = std::numeric_limits<float>::max();
  // The stored norms serve only when both are usable and their product and
  // the dot product stay in range; otherwise recompute in f64.
  if (ha > 0 && hb > 0 && ha != kMax && hb != kMax && std::isfinite(h)) {
    const float p = ha * hb;
    if (std::isnormal(p)) {
      float c = h / p;
      if (c < -1) c = -1;
      if (c > 1) c = 1;
      return (1 - c) * 0.5f;
    }
  }
  return stable_half_cosine(a.components, b.components);
}

float euclidean(KernelPath path, ItemView a, ItemView b, std::size_t d) {
  return path == KernelPath::Vector
             ? euclidean_distance_vector(a.components.data(), b.components.data(), d)
             : euclidean_distance_scalar(a.components, d, b.components);
}

}  // namespace

std::uint32_t Cosine::new_header(base::ByteView components) {
  // fmin returns the number when the norm is NaN (a NaN component).
  const double norm = std::fmin(scaled_norm(components), kMaxF32);
  return std::bit_cast<std::uint32_t>(static_cast<float>(norm));
}

float Cosine::distance(ItemView a, ItemView b) {
  const std::size_t d = checked_dimension(kCosinePrefix, a, b);
  return cosine(kernel_path(d), a, b, d);
}

float Cosine::distance_on(KernelPath path, ItemView a, ItemView b) {
  return cosine(path, a, b, checked_dimension(kCosinePrefix, a, b));
}

float Euclidean::distance(ItemView a, ItemView b) {
  const std::size_t d = checked_dimension(kEuclideanPrefix, a, b);
  return euclidean(kernel_path(d), a, b, d);
}

float Euclidean::distance_on(KernelPath path, ItemView a, ItemView b) {
  return euclidean(path, a, b, checked_dimension(kEuclideanPrefix, a, b));
}

float Manhattan::distance(ItemView a, ItemView b) { return distance_on(KernelPath::Scalar, a, b); }

float Manhattan::distance_on(KernelPath, ItemView a, ItemView b) {
  const std::size_t d = checked_dimension("Manhattan distance input is invalid: ", a, b);
  return manhattan_distance_ordered(a.components.data(), b.components.data(), d);
}

float stable_half_cosine(base::ByteView a, base::ByteView b) {
  const std::size_t d = a.size() / 4;
  base::check_invariant(d == b.size() / 4, "cosine distance requires equal vector dimensions");
  const double na = scaled_norm(a);
  const double nb = scaled_norm(b);
  if (na == 0 || nb == 0) return std::bit_cast<float>(std::uint32_t{0x7FC00000});
  double t = -0.0;
  for (std::size_t i = 0; i < d; ++i) {
    t = t + static_cast<double>(load_component(a.data(), i)) *
                static_cast<double>(load_component(b.data(), i));
  }
  double c = t / (na * nb);
  if (c < -1) c = -1;
  if (c > 1) c = 1;
  return static_cast<float>((1 - c) * 0.5);
}

}  // namespace quarn::db::search::vector
