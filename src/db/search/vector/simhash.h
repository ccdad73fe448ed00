// SimHash fingerprints: 64 sign bits of a vector against 64 random
// directions, and the order code that leads a canonical vector row's key.
//
// The directions are drawn from the ChaCha12 word stream keyed by the PCG32
// expansion of the seed; drawing, normalising and the dot products run in
// f32 in a fixed order without fused multiply-add. Fingerprints are stored
// and later compared with those of queries, so every step here is part of
// the stored format.
//
// Thread-safety: a SimHasher is immutable; copies share one projection array.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quarn::db::search::vector {

// Bit i (bit 0 least significant) is the side of direction i. Stored as the
// 8 bytes of the value, little-endian.
using SimHash = std::uint64_t;

class [[nodiscard]] SimHashError {
 public:
  enum class Kind : std::uint8_t { InvalidByteLength, DimensionMismatch };

  static SimHashError invalid_byte_length(std::uint64_t expected, std::uint64_t got) {
    return {Kind::InvalidByteLength, expected, got};
  }
  static SimHashError dimension_mismatch(std::uint64_t expected, std::uint64_t got) {
    return {Kind::DimensionMismatch, expected, got};
  }

  Kind kind() const { return kind_; }
  std::uint64_t expected() const { return expected_; }
  std::uint64_t got() const { return got_; }
  // "Vector dimension mismatch: expected {}, got {}", ...
  std::string to_string() const;
  friend bool operator==(const SimHashError&, const SimHashError&) = default;

 private:
  SimHashError(Kind kind, std::uint64_t expected, std::uint64_t got)
      : kind_(kind), expected_(expected), got_(got) {}
  Kind kind_;
  std::uint64_t expected_;
  std::uint64_t got_;
};

class [[nodiscard]] SimHasherBuildError {
 public:
  enum class Kind : std::uint8_t { AllocationSizeOverflow, ReserveFailed };

  static SimHasherBuildError allocation_size_overflow(std::uint64_t dimension) {
    return {Kind::AllocationSizeOverflow, dimension};
  }
  static SimHasherBuildError reserve_failed(std::uint64_t bytes) {
    return {Kind::ReserveFailed, bytes};
  }

  Kind kind() const { return kind_; }
  // The dimension of AllocationSizeOverflow, the bytes of ReserveFailed.
  std::uint64_t value() const { return value_; }
  // "SimHasher allocation size overflows usize for dimension {}" or
  // "failed to reserve {} bytes for SimHasher projections".
  std::string to_string() const;
  friend bool operator==(const SimHasherBuildError&, const SimHasherBuildError&) = default;

 private:
  SimHasherBuildError(Kind kind, std::uint64_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  std::uint64_t value_;
};

class SimHasher {
 public:
  static constexpr std::size_t kBits = 64;
  // Dimensions from here on overflow the 256 x dimension byte count.
  static constexpr std::uint64_t kDimensionLimit = std::uint64_t{1} << 56;

  // Draws the 64 directions (algorithm version 1). Dimension 0 draws nothing.
  static std::expected<SimHasher, SimHasherBuildError> try_new_with_seed(std::uint64_t dimension,
                                                                         std::uint64_t seed);

  // The fingerprint of `vector`, whose length must be the dimension.
  std::expected<SimHash, SimHashError> hash_from_slice(std::span<const float> vector) const;

  std::uint64_t dimension() const { return dimension_; }
  // Direction i, i < 64.
  std::span<const float> direction(std::size_t i) const;
  // The bytes of the projection array: 256 x dimension. REQUIRES: dimension
  // below kDimensionLimit.
  static std::uint64_t projection_bytes(std::uint64_t dimension) { return 256 * dimension; }

 private:
  SimHasher(std::shared_ptr<const float[]> projections, std::uint64_t dimension)
      : projections_(std::move(projections)), dimension_(dimension) {}

  std::shared_ptr<const float[]> projections_;  // 64 x dimension, row after row
  std::uint64_t dimension_;
};

// The four 16-bit quarters of the fingerprint interleaved bit by bit: bit j
// of quarter q goes to bit 4j + q. A bijection.
std::uint64_t order_code_from_simhash_bits(SimHash bits);

}  // namespace quarn::db::search::vector
