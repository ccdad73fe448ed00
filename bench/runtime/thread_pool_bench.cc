// Cost of handing jobs to the pool and waiting for them.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/thread_pool.h"

namespace quarn::runtime {
namespace {

// One trivial job submitted and waited for at a time. The waiter runs the job
// inline whenever it finds it still queued, so this measures both paths.
void BM_PoolSubmitWait(benchmark::State& state) {
  ThreadPool pool("bench-pool", static_cast<std::size_t>(state.range(0)));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    Future<std::uint64_t> job = pool.submit([sum] { return sum + 1; });
    sum = job.get().value();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolSubmitWait)->Arg(1)->Arg(4)->UseRealTime();

// A batch of jobs submitted together, then joined.
void BM_PoolSubmitBatchJoinAll(benchmark::State& state) {
  ThreadPool pool("bench-pool", static_cast<std::size_t>(state.range(0)));
  constexpr int kBatch = 64;
  for (auto _ : state) {
    std::vector<Future<int>> futures;
    futures.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) futures.push_back(pool.submit([i] { return i; }));
    int sum = 0;
    for (auto& result : join_all(futures)) sum += result.value();
    if (sum != kBatch * (kBatch - 1) / 2) state.SkipWithError("wrong sum");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolSubmitBatchJoinAll)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
}  // namespace quarn::runtime
