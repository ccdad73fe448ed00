// Checked floating-point options of the graph algorithms: a finite positive
// float (resolutions, the Leiden temperature, the ideal edge length) and a
// finite non-negative one (the Louvain threshold). Each is built only through
// `make`, which checks the bit pattern, and reads back as a plain double.
//
// Thread-safety: value types; thread-compatible.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>

#include "graph_algorithms/graph_error.h"

namespace quarn::graph {

// Bit pattern of the largest finite double.
inline constexpr std::uint64_t kLargestFiniteBits = 0x7FEFFFFFFFFFFFFFull;

class PositiveFiniteF64 {
 public:
  // Accepts the smallest positive subnormal up to the largest finite value.
  static std::expected<PositiveFiniteF64, GraphError> make(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (bits < 1 || bits > kLargestFiniteBits) {
      return std::unexpected(GraphError::InvalidOption{"value must be finite and positive"});
    }
    return PositiveFiniteF64(value);
  }
  double get() const { return value_; }

 private:
  explicit PositiveFiniteF64(double value) : value_(value) {}
  double value_;
};

class NonNegativeFiniteF64 {
 public:
  // Accepts both zeros (each keeps its sign) and every finite positive value.
  static std::expected<NonNegativeFiniteF64, GraphError> make(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative_zero = bits == 0x8000000000000000ull;
    if (!negative_zero && bits > kLargestFiniteBits) {
      return std::unexpected(GraphError::InvalidOption{"value must be finite and non-negative"});
    }
    return NonNegativeFiniteF64(value);
  }
  double get() const { return value_; }

 private:
  explicit NonNegativeFiniteF64(double value) : value_(value) {}
  double value_;
};

}  // namespace quarn::graph
