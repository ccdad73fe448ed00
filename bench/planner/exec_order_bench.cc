// Stage ordering of step graphs of 10,000 and 100,000 steps (a chain, a tree
// of parallel fan-ins of 16, random DAGs), and cutting 1,000,000 keys into
// multi-get batches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "planner/exec/execution_order.h"
#include "planner/exec/hand_built.h"
#include "planner/exec/kv_read.h"

namespace quarn::planner {
namespace {

ExecStep noop_step(std::uint64_t id) { return hand_built_step(id, ExecOp::Noop{}); }

std::vector<ExecStep> chain(std::uint64_t n) {
  std::vector<ExecStep> steps;
  for (std::uint64_t id = 1; id <= n; ++id) {
    steps.push_back(noop_step(id));
    if (id > 1) steps.back().dependencies.push_back(exec_step_id(id - 1));
  }
  return steps;
}

// Leaves first; each later step merges the next 16 pending outputs in
// parallel, until one root is left.
std::vector<ExecStep> fan_in_tree(std::uint64_t n) {
  std::vector<ExecStep> steps;
  std::vector<std::uint64_t> pending;
  const std::uint64_t leaves = n - (n - 1) / 15;
  for (std::uint64_t id = 1; id <= leaves; ++id) {
    steps.push_back(noop_step(id));
    pending.push_back(id);
  }
  std::uint64_t next = leaves + 1;
  std::size_t head = 0;
  while (pending.size() - head > 1) {
    ExecStep merge = noop_step(next);
    const std::size_t take = std::min<std::size_t>(16, pending.size() - head);
    for (std::size_t i = 0; i < take; ++i) merge.dependencies.push_back(exec_step_id(pending[head++]));
    if (take >= 2) merge.schedule = ExecSchedule::Parallel{false, *PositiveUsize::try_new(16)};
    steps.push_back(std::move(merge));
    pending.push_back(next++);
  }
  return steps;
}

std::vector<ExecStep> random_dag(std::uint64_t n) {
  std::mt19937_64 rng(n);
  std::vector<ExecStep> steps;
  std::vector<bool> used(n + 1, false);
  for (std::uint64_t id = 1; id < n; ++id) {
    steps.push_back(noop_step(id));
    const std::uint64_t count = id == 1 ? 0 : rng() % 4;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t dep = id - 1 - rng() % std::min<std::uint64_t>(id - 1, 64);
      steps.back().dependencies.push_back(exec_step_id(dep));
      used[dep] = true;
    }
    if (rng() % 8 == 0) steps.back().schedule = ExecSchedule::Serial{};
  }
  ExecStep root = noop_step(n);
  for (std::uint64_t id = 1; id < n; ++id) {
    if (!used[id]) root.dependencies.push_back(exec_step_id(id));
  }
  steps.push_back(std::move(root));
  return steps;
}

template <std::vector<ExecStep> (*Build)(std::uint64_t)>
void BM_ExecutionOrder(benchmark::State& state) {
  const std::vector<ExecStep> steps = Build(static_cast<std::uint64_t>(state.range(0)));
  const ExecStepId root = steps.back().id;
  for (auto _ : state) {
    auto order = execution_order(steps, root);
    if (!order) state.SkipWithError("ordering failed");
    benchmark::DoNotOptimize(order);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(steps.size()));
}
BENCHMARK(BM_ExecutionOrder<chain>)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutionOrder<fan_in_tree>)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecutionOrder<random_dag>)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CoalesceMultiGetBatches(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::vector<KvKey> keys;
  for (int i = 0; i < 1'000'000; ++i) {
    keys.push_back(KvKey::from_id(rng() % 4 == 0 ? ElementKeyspace::EdgeEndpoints : ElementKeyspace::NodeProperty,
                                  rng()));
  }
  const StorageCostProfile profile;
  const auto locality = static_cast<KeyLocality>(state.range(0));
  for (auto _ : state) {
    auto batches = coalesce_multi_get_batches(keys, locality, profile);
    if (!batches) state.SkipWithError("batching failed");
    benchmark::DoNotOptimize(batches);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_CoalesceMultiGetBatches)
    ->Arg(static_cast<int>(KeyLocality::Unknown))
    ->Arg(static_cast<int>(KeyLocality::Close))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::planner
