#include "planner/cost/cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "planner/debug_form.h"

namespace quarn::planner {
namespace {

using u128 = unsigned __int128;

std::uint64_t clamp(u128 v) { return v > kCostMax ? kCostMax : static_cast<std::uint64_t>(v); }

CostVector cost(std::uint64_t latency, std::uint64_t peak = 0) {
  CostVector c;
  c.latency = latency;
  c.point_reads = 1;
  c.batch_reads = 2;
  c.scans = 3;
  c.rows_scanned = 4;
  c.rows_processed = 5;
  c.bytes = 6;
  c.peak_memory = peak;
  return c;
}

TEST(StorageCostProfile, Defaults) {
  const StorageCostProfile p;
  const std::uint64_t values[] = {p.parallel_width, p.max_multi_get_batch, p.point_read_batch, p.point_read_latency,
                                  p.per_key_read_cost, p.multi_get_latency, p.per_key_multi_get_cost,
                                  p.seek_latency, p.per_row_scan_cost, p.per_row_predicate_cost,
                                  p.per_row_stream_cost, p.materialize_latency, p.per_row_materialize_cost,
                                  p.barrier_cost, p.source_latency, p.for_each_overhead,
                                  p.parallel_branch_overhead, p.row_read_bytes, p.row_buffer_bytes, p.default_rows,
                                  p.default_equality_rows, p.default_unique_rows};
  const std::vector<std::uint64_t> expected = {16, 256, 16, 5000, 50, 750, 75, 2000, 10, 1, 1,
                                               100, 2, 50, 5, 25, 25, 256, 256, 1000, 10, 1};
  EXPECT_EQ(std::vector<std::uint64_t>(std::begin(values), std::end(values)), expected);
  static_assert(sizeof(StorageCostProfile) == 22 * sizeof(std::uint64_t));
}

TEST(StorageCostProfile, OperatorCosts) {
  const StorageCostProfile p;
  const CostVector one = p.point_read();
  EXPECT_EQ(one.latency, 5050u);
  EXPECT_EQ(one.point_reads, 1u);
  EXPECT_EQ(one.bytes, 256u);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(p.multi_get_batch(2).latency, 1000u);
  EXPECT_EQ(p.multi_get_batch(16).latency, 2750u);
  EXPECT_EQ(p.multi_get_batch(16).point_reads, 16u);
  EXPECT_EQ(p.multi_get_batch(16).batch_reads, 1u);
  EXPECT_EQ(p.multi_get_batch(16).bytes, 4096u);

  // 40 ids: batches of 16, 16 and 8 combined in parallel.
  const std::vector<CostVector> batches = {p.multi_get_batch(16), p.multi_get_batch(16), p.multi_get_batch(8)};
  EXPECT_EQ(p.point_id_list(40), p.parallel(batches, 16));
  EXPECT_EQ(p.point_id_list(40).latency, 2750u + 3 * 25);
  EXPECT_EQ(p.point_id_list(16), p.multi_get_batch(16));
  EXPECT_EQ(p.point_id_list(1), p.point_read());
  EXPECT_EQ(p.point_id_list(0), CostVector::neutral());
  // A batch size of 0 reads one id per batch instead of never finishing.
  StorageCostProfile zero_batch;
  zero_batch.point_read_batch = 0;
  EXPECT_EQ(zero_batch.point_id_list(3).batch_reads, 3u);
  EXPECT_EQ(zero_batch.point_id_list(3).latency, 875u + 3 * 25);

  const CostVector scan = p.scan(1000);
  EXPECT_EQ(scan.latency, 12000u);
  EXPECT_EQ(scan.scans, 1u);
  EXPECT_EQ(scan.rows_scanned, 1000u);
  EXPECT_EQ(scan.bytes, 256000u);
  EXPECT_EQ(p.filter(1000).latency, 1000u);
  EXPECT_EQ(p.filter(1000).rows_processed, 1000u);
  EXPECT_EQ(p.streaming(7).latency, 7u);
  const CostVector sort = p.materializing(10);
  EXPECT_EQ(sort.latency, 120u);
  EXPECT_EQ(sort.bytes, 2560u);
  EXPECT_EQ(sort.peak_memory, 2560u);
  EXPECT_EQ(p.source().latency, 5u);
  EXPECT_EQ(p.source().rows_processed, 1u);
  EXPECT_EQ(p.scan(kCostMax).latency, kCostMax);
}

TEST(CostVector, NeutralAndOrder) {
  const CostVector neutral = CostVector::neutral();
  EXPECT_EQ(neutral.latency, 0u);
  EXPECT_EQ(neutral.peak_memory, 0u);
  EXPECT_EQ(neutral.width, 1u);

  CostVector narrow = cost(10);
  CostVector wide = narrow;
  wide.width = 2;
  EXPECT_LT(narrow, wide);
  // A lower latency wins whatever the other components say.
  CostVector cheap = cost(9);
  cheap.point_reads = kCostMax;
  cheap.width = kCostMax;
  EXPECT_LT(cheap, narrow);
  CostVector saturated = cost(kCostMax);
  EXPECT_LT(narrow, saturated);
  EXPECT_EQ(std::min({saturated, narrow, cheap}), cheap);
  EXPECT_EQ(debug_string(neutral),
            "CostVector { latency: 0, point_reads: 0, batch_reads: 0, scans: 0, rows_scanned: 0, rows_processed: 0, "
            "bytes: 0, peak_memory: 0, width: 1 }");
}

TEST(CostVector, Sequential) {
  CostVector a = cost(10, 100);
  a.width = 3;
  CostVector b = cost(kCostMax - 5, 50);
  b.bytes = kCostMax;
  const CostVector s = CostVector::sequential(a, b);
  EXPECT_EQ(s.latency, kCostMax);
  EXPECT_EQ(s.point_reads, 2u);
  EXPECT_EQ(s.rows_processed, 10u);
  EXPECT_EQ(s.bytes, kCostMax);
  EXPECT_EQ(s.peak_memory, 100u);
  EXPECT_EQ(s.width, 3u);
}

TEST(StorageCostProfile, Parallel) {
  const StorageCostProfile p;
  // One child: w is 1.
  const CostVector child = cost(100, 7);
  const CostVector one = p.parallel(std::vector{child}, 16);
  EXPECT_EQ(one.latency, 125u);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.peak_memory, 7u);
  EXPECT_EQ(one.bytes, child.bytes);

  // Twenty children: w is 16, peak memory sums the 16 largest.
  std::vector<CostVector> twenty;
  for (std::uint64_t i = 1; i <= 20; ++i) twenty.push_back(cost(i * 10, i * 1000));
  const CostVector many = p.parallel(twenty, 16);
  EXPECT_EQ(many.width, 16u);
  EXPECT_EQ(many.latency, 200u + 400u);
  std::uint64_t top16 = 0;
  for (std::uint64_t i = 5; i <= 20; ++i) top16 += i * 1000;
  EXPECT_EQ(many.peak_memory, top16);
  EXPECT_EQ(many.point_reads, 20u);
  EXPECT_EQ(many.scans, 60u);

  // No children: one branch overhead.
  const CostVector none = p.parallel({}, 16);
  EXPECT_EQ(none.latency, 25u);
  EXPECT_EQ(none.width, 1u);
  EXPECT_EQ(none.point_reads, 0u);
  EXPECT_EQ(none.peak_memory, 0u);

  // A saturated child saturates the whole.
  EXPECT_EQ(p.parallel(std::vector{cost(kCostMax)}, 16).latency, kCostMax);

  // A width of 0 counts as 1.
  const CostVector zero = p.parallel(twenty, 0);
  EXPECT_EQ(zero.width, 1u);
  EXPECT_EQ(zero.latency, 225u);
  EXPECT_EQ(zero.peak_memory, 20000u);
  EXPECT_EQ(bounded_peak_memory(twenty, 0), 20000u);
  EXPECT_EQ(bounded_peak_memory({}, 16), 0u);
}

TEST(StorageCostProfile, BoundedPeakMemoryKeepsTheLargestWithTies) {
  std::vector<CostVector> children;
  for (std::uint64_t peak : {5, 9, 9, 1, 9, 3}) children.push_back(cost(0, peak));
  EXPECT_EQ(bounded_peak_memory(children, 2), 18u);
  EXPECT_EQ(bounded_peak_memory(children, 4), 32u);
  EXPECT_EQ(bounded_peak_memory(children, 100), 36u);
  children.push_back(cost(0, kCostMax));
  EXPECT_EQ(bounded_peak_memory(children, 2), kCostMax);
}

// Sums, products and maxima against exact 128-bit arithmetic, with values
// drawn near the top of the range so that most sums overflow.
TEST(CostVector, SaturationAgainstExactArithmetic) {
  std::mt19937_64 rng(20261217);
  auto draw = [&]() -> std::uint64_t {
    switch (rng() % 4) {
      case 0: return rng() % 1000;
      case 1: return kCostMax - rng() % 1000;
      case 2: return rng() >> (rng() % 64);
      default: return rng();
    }
  };
  auto random_cost = [&] {
    CostVector c;
    c.latency = draw();
    c.point_reads = draw();
    c.batch_reads = draw();
    c.scans = draw();
    c.rows_scanned = draw();
    c.rows_processed = draw();
    c.bytes = draw();
    c.peak_memory = draw();
    c.width = draw() | 1;
    return c;
  };
  StorageCostProfile profile;
  for (int round = 0; round < 2000; ++round) {
    const CostVector a = random_cost();
    const CostVector b = random_cost();
    const CostVector s = CostVector::sequential(a, b);
    EXPECT_EQ(s.latency, clamp(u128(a.latency) + b.latency));
    EXPECT_EQ(s.point_reads, clamp(u128(a.point_reads) + b.point_reads));
    EXPECT_EQ(s.batch_reads, clamp(u128(a.batch_reads) + b.batch_reads));
    EXPECT_EQ(s.scans, clamp(u128(a.scans) + b.scans));
    EXPECT_EQ(s.rows_scanned, clamp(u128(a.rows_scanned) + b.rows_scanned));
    EXPECT_EQ(s.rows_processed, clamp(u128(a.rows_processed) + b.rows_processed));
    EXPECT_EQ(s.bytes, clamp(u128(a.bytes) + b.bytes));
    EXPECT_EQ(s.peak_memory, std::max(a.peak_memory, b.peak_memory));
    EXPECT_EQ(s.width, std::max(a.width, b.width));

    const std::uint64_t x = draw();
    const std::uint64_t y = draw();
    EXPECT_EQ(saturating_mul(x, y), clamp(u128(x) * y));

    std::vector<CostVector> children(1 + rng() % 24);
    for (auto& child : children) child = random_cost();
    const std::uint64_t width = rng() % 20;
    profile.parallel_branch_overhead = draw();
    const CostVector par = profile.parallel(children, width);
    const std::uint64_t w = std::max<std::uint64_t>(1, std::min<std::uint64_t>(width, children.size()));
    u128 slowest = 0;
    u128 reads = 0;
    u128 bytes = 0;
    std::vector<std::uint64_t> peaks;
    for (const auto& child : children) {
      slowest = std::max<u128>(slowest, child.latency);
      reads += child.point_reads;
      bytes += child.bytes;
      peaks.push_back(child.peak_memory);
    }
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    u128 top = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(std::max<std::uint64_t>(width, 1), peaks.size()); ++i) {
      top += peaks[i];
    }
    EXPECT_EQ(par.latency, clamp(slowest + clamp(u128(profile.parallel_branch_overhead) * w)));
    EXPECT_EQ(par.point_reads, clamp(reads));
    EXPECT_EQ(par.bytes, clamp(bytes));
    EXPECT_EQ(par.peak_memory, clamp(top));
    EXPECT_EQ(par.width, w);
  }
}

}  // namespace
}  // namespace quarn::planner
