#include "db/search/vector/simhash.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <new>

#include "base/chacha.h"
#include "base/program_fault.h"

namespace quarn::db::search::vector {

std::string SimHashError::to_string() const {
  switch (kind_) {
    case Kind::InvalidByteLength:
      return fmt::format("Invalid SimHash byte length: expected {}, got {}", expected_, got_);
    case Kind::DimensionMismatch:
      return fmt::format("Vector dimension mismatch: expected {}, got {}", expected_, got_);
  }
  return {};
}

std::string SimHasherBuildError::to_string() const {
  switch (kind_) {
    case Kind::AllocationSizeOverflow:
      return fmt::format("SimHasher allocation size overflows usize for dimension {}", value_);
    case Kind::ReserveFailed:
      return fmt::format("failed to reserve {} bytes for SimHasher projections", value_);
  }
  return {};
}

std::expected<SimHasher, SimHasherBuildError> SimHasher::try_new_with_seed(std::uint64_t dimension,
                                                                           std::uint64_t seed) {
  if (dimension >= kDimensionLimit) {
    return std::unexpected(SimHasherBuildError::allocation_size_overflow(dimension));
  }
  const std::uint64_t bytes = projection_bytes(dimension);
  // An allocation that reports failure: a huge dimension is an error value,
  // never an abort.
  auto* raw = static_cast<float*>(::operator new(static_cast<std::size_t>(bytes), std::nothrow));
  if (raw == nullptr) return std::unexpected(SimHasherBuildError::reserve_failed(bytes));
  std::shared_ptr<float[]> projections;
  try {
    projections = std::shared_ptr<float[]>(raw, [](float* p) { ::operator delete(p); });
  } catch (const std::bad_alloc&) {
    // The deleter has already released `raw`.
    return std::unexpected(SimHasherBuildError::reserve_failed(bytes));
  }

  auto stream = base::ChaCha12Rng::from_seed(seed);
  // The smallest norm that is divided by: the f32 nearest 1e-10.
  const float min_norm = std::bit_cast<float>(std::uint32_t{0x2EDBE6FF});
  for (std::size_t i = 0; i < kBits; ++i) {
    float* direction = projections.get() + i * dimension;
    for (std::uint64_t j = 0; j < dimension; ++j) {
      const float unit = static_cast<float>(stream.next_u32() >> 8) * 0x1p-24f;
      direction[j] = unit * 2.0f - 1.0f;
    }
    float squares = 0.0f;
    for (std::uint64_t j = 0; j < dimension; ++j) {
      const float square = direction[j] * direction[j];
      squares += square;
    }
    const float norm = std::sqrt(squares);
    if (norm > min_norm) {
      for (std::uint64_t j = 0; j < dimension; ++j) direction[j] /= norm;
    }
  }
  return SimHasher(std::move(projections), dimension);
}

std::expected<SimHash, SimHashError> SimHasher::hash_from_slice(
    std::span<const float> vector) const {
  if (vector.size() != dimension_) {
    return std::unexpected(SimHashError::dimension_mismatch(dimension_, vector.size()));
  }
  SimHash bits = 0;
  if (dimension_ == 0) return bits;
  // Eight directions at a time: eight independent sums, each still added in
  // component order, so the bits are those of one direction at a time.
  constexpr std::size_t kGroup = 8;
  for (std::size_t first = 0; first < kBits; first += kGroup) {
    const float* base = projections_.get() + first * dimension_;
    float acc[kGroup] = {};
    for (std::size_t j = 0; j < dimension_; ++j) {
      const float x = vector[j];
      for (std::size_t k = 0; k < kGroup; ++k) {
        const float product = x * base[k * dimension_ + j];
        acc[k] += product;
      }
    }
    for (std::size_t k = 0; k < kGroup; ++k) {
      if (acc[k] > 0.0f) bits |= SimHash{1} << (first + k);
    }
  }
  return bits;
}

std::span<const float> SimHasher::direction(std::size_t i) const {
  base::check_invariant(i < kBits, "SimHash direction index out of range");
  return {projections_.get() + i * dimension_, static_cast<std::size_t>(dimension_)};
}

std::uint64_t order_code_from_simhash_bits(SimHash bits) {
  std::uint64_t code = 0;
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 16; ++j) {
      const std::uint64_t bit = (bits >> (16 * q + j)) & 1;
      code |= bit << (4 * j + q);
    }
  }
  return code;
}

}  // namespace quarn::db::search::vector
