// The cost model: nine-component cost vectors and the cost profile.
//
// Every component is an unsigned 64-bit count and every sum and product
// saturates at 2^64-1: a saturated component compares as the largest value
// and never wraps. Cost vectors are ordered lexicographically over their
// components in declaration order, so latency decides first and the others
// only break ties.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

namespace quarn::planner {

inline constexpr std::uint64_t kCostMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kCostMax : sum;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kCostMax : product;
}

struct CostVector {
  std::uint64_t latency = 0;         // time-like cost in abstract units
  std::uint64_t point_reads = 0;     // keys read by point lookups
  std::uint64_t batch_reads = 0;     // multi-get requests issued
  std::uint64_t scans = 0;           // index or label scans started
  std::uint64_t rows_scanned = 0;    // rows read by scans
  std::uint64_t rows_processed = 0;  // rows passed through in-memory operators
  std::uint64_t bytes = 0;           // bytes read from storage or buffered
  std::uint64_t peak_memory = 0;     // bytes held at once
  std::uint64_t width = 1;           // branches running at once

  // All zeros with width 1: an operator that does nothing.
  static constexpr CostVector neutral() { return CostVector{}; }

  // Two parts one after the other: sums, with peak memory and width the
  // larger of the two.
  static CostVector sequential(const CostVector& first, const CostVector& second);

  friend constexpr auto operator<=>(const CostVector&, const CostVector&) = default;
};

void append_debug(std::string& out, const CostVector& cost);

// The saturating sum of the `width` largest peak memories among `children`
// (all of them when there are at most `width`); a width of 0 counts as 1.
std::uint64_t bounded_peak_memory(std::span<const CostVector> children, std::uint64_t width);

// The 22 constants of the cost model, with the values every query uses.
struct StorageCostProfile {
  std::uint64_t parallel_width = 16;            // width passed to parallel()
  std::uint64_t max_multi_get_batch = 256;      // keys per multi-get batch of close-locality keys
  std::uint64_t point_read_batch = 16;          // keys per batch otherwise, and per point-id multi-get
  std::uint64_t point_read_latency = 5000;      // base latency of a single point read
  std::uint64_t per_key_read_cost = 50;         // latency per key read, single or batched
  std::uint64_t multi_get_latency = 750;        // base latency of one multi-get batch
  std::uint64_t per_key_multi_get_cost = 75;    // extra latency per key of a multi-get batch
  std::uint64_t seek_latency = 2000;            // base latency of an index, label or keyspace scan
  std::uint64_t per_row_scan_cost = 10;         // latency per row scanned
  std::uint64_t per_row_predicate_cost = 1;     // latency per row tested by a filter
  std::uint64_t per_row_stream_cost = 1;        // latency per row of a streaming operator
  std::uint64_t materialize_latency = 100;      // base latency of an ordering or distinct
  std::uint64_t per_row_materialize_cost = 2;   // latency per row of an ordering or distinct
  std::uint64_t barrier_cost = 50;              // latency of a barrier step
  std::uint64_t source_latency = 5;             // latency of a parameter or variable source
  std::uint64_t for_each_overhead = 25;         // latency added for a for_each entry
  std::uint64_t parallel_branch_overhead = 25;  // latency added per branch by parallel()
  std::uint64_t row_read_bytes = 256;           // bytes per row or key read from storage
  std::uint64_t row_buffer_bytes = 256;         // bytes per row a materializing operator holds
  std::uint64_t default_rows = 1000;            // rows assumed without a bound or statistic
  std::uint64_t default_equality_rows = 10;     // rows of a non-unique equality lookup
  std::uint64_t default_unique_rows = 1;        // rows of a unique equality lookup

  // The children run as concurrent branches, at most `width` at a time
  // (a width of 0 counts as 1): latency is the largest child latency plus
  // one branch overhead per running branch, peak memory the sum of the
  // `width` largest peaks, the other counts are summed.
  CostVector parallel(std::span<const CostVector> children, std::uint64_t width) const;

  // Operator costs over the estimated rows of their input or access.
  CostVector point_read() const;
  CostVector multi_get_batch(std::uint64_t keys) const;
  // n ids read in batches of point_read_batch keys, combined by parallel()
  // with parallel_width when there is more than one batch.
  CostVector point_id_list(std::uint64_t ids) const;
  CostVector scan(std::uint64_t rows) const;
  CostVector filter(std::uint64_t rows) const;
  CostVector streaming(std::uint64_t rows) const;
  CostVector materializing(std::uint64_t rows) const;
  CostVector source() const;
  // One step that runs once whatever its input: a barrier, a mutation, a
  // branch or a shortest path.
  CostVector barrier() const;

  friend bool operator==(const StorageCostProfile&, const StorageCostProfile&) = default;
};

void append_debug(std::string& out, const StorageCostProfile& profile);

}  // namespace quarn::planner
