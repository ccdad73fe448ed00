#include "planner/cost/cost.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

#include "planner/debug_form.h"

namespace quarn::planner {

namespace {

// Adds the counts that every combination sums: reads, scans, rows and bytes.
void add_counts(CostVector& total, const CostVector& part) {
  total.point_reads = saturating_add(total.point_reads, part.point_reads);
  total.batch_reads = saturating_add(total.batch_reads, part.batch_reads);
  total.scans = saturating_add(total.scans, part.scans);
  total.rows_scanned = saturating_add(total.rows_scanned, part.rows_scanned);
  total.rows_processed = saturating_add(total.rows_processed, part.rows_processed);
  total.bytes = saturating_add(total.bytes, part.bytes);
}

}  // namespace

CostVector CostVector::sequential(const CostVector& first, const CostVector& second) {
  CostVector total = first;
  add_counts(total, second);
  total.latency = saturating_add(first.latency, second.latency);
  total.peak_memory = std::max(first.peak_memory, second.peak_memory);
  total.width = std::max(first.width, second.width);
  return total;
}

void append_debug(std::string& out, const CostVector& cost) {
  DebugRecord(out, "CostVector")
      .field("latency", cost.latency)
      .field("point_reads", cost.point_reads)
      .field("batch_reads", cost.batch_reads)
      .field("scans", cost.scans)
      .field("rows_scanned", cost.rows_scanned)
      .field("rows_processed", cost.rows_processed)
      .field("bytes", cost.bytes)
      .field("peak_memory", cost.peak_memory)
      .field("width", cost.width);
}

std::uint64_t bounded_peak_memory(std::span<const CostVector> children, std::uint64_t width) {
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(width, 1),
                                                                            children.size()));
  if (keep == 0) return 0;
  // A min-heap of the `keep` largest peaks seen so far.
  std::vector<std::uint64_t> heap;
  heap.reserve(keep);
  const auto greater = std::greater<std::uint64_t>();
  for (const CostVector& child : children) {
    if (heap.size() < keep) {
      heap.push_back(child.peak_memory);
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (child.peak_memory > heap.front()) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = child.peak_memory;
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
  std::uint64_t sum = 0;
  for (std::uint64_t peak : heap) sum = saturating_add(sum, peak);
  return sum;
}

CostVector StorageCostProfile::parallel(std::span<const CostVector> children, std::uint64_t width) const {
  const std::uint64_t w = std::max<std::uint64_t>(1, std::min<std::uint64_t>(width, children.size()));
  CostVector total{.width = w};
  std::uint64_t slowest = 0;
  for (const CostVector& child : children) {
    slowest = std::max(slowest, child.latency);
    add_counts(total, child);
  }
  total.latency = saturating_add(slowest, saturating_mul(parallel_branch_overhead, w));
  total.peak_memory = bounded_peak_memory(children, width);
  return total;
}

CostVector StorageCostProfile::point_read() const {
  return CostVector{.latency = saturating_add(point_read_latency, per_key_read_cost),
                    .point_reads = 1,
                    .bytes = row_read_bytes};
}

CostVector StorageCostProfile::multi_get_batch(std::uint64_t keys) const {
  return CostVector{
      .latency = saturating_add(multi_get_latency,
                                saturating_mul(saturating_add(per_key_read_cost, per_key_multi_get_cost), keys)),
      .point_reads = keys,
      .batch_reads = 1,
      .bytes = saturating_mul(row_read_bytes, keys)};
}

CostVector StorageCostProfile::point_id_list(std::uint64_t ids) const {
  if (ids == 0) return CostVector::neutral();
  if (ids == 1) return point_read();
  const std::uint64_t batch = std::max<std::uint64_t>(point_read_batch, 1);
  std::vector<CostVector> batches;
  batches.reserve(static_cast<std::size_t>(ids / batch + 1));
  for (std::uint64_t left = ids; left > 0; left -= std::min(left, batch)) {
    batches.push_back(multi_get_batch(std::min(left, batch)));
  }
  if (batches.size() == 1) return batches.front();
  return parallel(batches, parallel_width);
}

CostVector StorageCostProfile::scan(std::uint64_t rows) const {
  return CostVector{.latency = saturating_add(seek_latency, saturating_mul(per_row_scan_cost, rows)),
                    .scans = 1,
                    .rows_scanned = rows,
                    .bytes = saturating_mul(row_read_bytes, rows)};
}

CostVector StorageCostProfile::filter(std::uint64_t rows) const {
  return CostVector{.latency = saturating_mul(per_row_predicate_cost, rows), .rows_processed = rows};
}

CostVector StorageCostProfile::streaming(std::uint64_t rows) const {
  return CostVector{.latency = saturating_mul(per_row_stream_cost, rows), .rows_processed = rows};
}

CostVector StorageCostProfile::materializing(std::uint64_t rows) const {
  const std::uint64_t buffered = saturating_mul(row_buffer_bytes, rows);
  return CostVector{.latency = saturating_add(materialize_latency, saturating_mul(per_row_materialize_cost, rows)),
                    .rows_processed = rows,
                    .bytes = buffered,
                    .peak_memory = buffered};
}

CostVector StorageCostProfile::source() const { return CostVector{.latency = source_latency, .rows_processed = 1}; }

CostVector StorageCostProfile::barrier() const { return CostVector{.latency = barrier_cost, .rows_processed = 1}; }

void append_debug(std::string& out, const StorageCostProfile& p) {
  DebugRecord(out, "StorageCostProfile")
      .field("parallel_width", p.parallel_width)
      .field("max_multi_get_batch", p.max_multi_get_batch)
      .field("point_read_batch", p.point_read_batch)
      .field("point_read_latency", p.point_read_latency)
      .field("per_key_read_cost", p.per_key_read_cost)
      .field("multi_get_latency", p.multi_get_latency)
      .field("per_key_multi_get_cost", p.per_key_multi_get_cost)
      .field("seek_latency", p.seek_latency)
      .field("per_row_scan_cost", p.per_row_scan_cost)
      .field("per_row_predicate_cost", p.per_row_predicate_cost)
      .field("per_row_stream_cost", p.per_row_stream_cost)
      .field("materialize_latency", p.materialize_latency)
      .field("per_row_materialize_cost", p.per_row_materialize_cost)
      .field("barrier_cost", p.barrier_cost)
      .field("source_latency", p.source_latency)
      .field("for_each_overhead", p.for_each_overhead)
      .field("parallel_branch_overhead", p.parallel_branch_overhead)
      .field("row_read_bytes", p.row_read_bytes)
      .field("row_buffer_bytes", p.row_buffer_bytes)
      .field("default_rows", p.default_rows)
      .field("default_equality_rows", p.default_equality_rows)
      .field("default_unique_rows", p.default_unique_rows);
}

}  // namespace quarn::planner
