// The statistics that open every column values block, and the collector
// that computes them in one pass.
//
// Stored form: four VInts, min_value, gcd, (max_value - min_value) / gcd (the
// amplitude), num_rows. A gcd of 0 is invalid data "GCD of 0 is forbidden";
// max_value is recomputed as min_value + gcd * amplitude, wrapping.
//
// Thread-safety: value types; a collector is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_reader.h"
#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane {

inline constexpr std::string_view kGcdOfZero = "GCD of 0 is forbidden";

struct ColumnStats {
  std::uint64_t gcd = 1;
  std::uint64_t min_value = 0;
  std::uint64_t max_value = 0;
  std::uint32_t num_rows = 0;

  std::uint64_t amplitude() const { return (max_value - min_value) / gcd; }
  std::uint64_t num_bytes() const;
  IoResult<void> serialize(Write& output) const;
  static IoResult<ColumnStats> deserialize(quarn::base::ByteReader& reader);
  // Reads from the front of `bytes` and advances past the statistics.
  static IoResult<ColumnStats> deserialize(OwnedBytes& bytes);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// Exact division by a divisor fixed once: the odd part through its inverse
// modulo 2^64, the power of two by a shift.
class DividerU64 {
 public:
  // REQUIRES: divisor > 0.
  explicit DividerU64(std::uint64_t divisor);
  std::uint64_t divisor() const { return divisor_; }
  // REQUIRES: divides(value).
  std::uint64_t divide_exact(std::uint64_t value) const { return (value >> shift_) * inverse_; }
  bool divides(std::uint64_t value) const;

 private:
  std::uint64_t divisor_;
  unsigned shift_;
  std::uint64_t inverse_;
  std::uint64_t limit_;  // the largest quotient of the odd part
};

class StatsCollector {
 public:
  void collect(std::uint64_t value);
  ColumnStats stats() const;

 private:
  std::optional<std::uint64_t> min_;
  std::optional<std::uint64_t> max_;
  std::uint32_t num_rows_ = 0;
  std::optional<std::uint64_t> first_;
  std::optional<DividerU64> gcd_;
};

}  // namespace orvane
