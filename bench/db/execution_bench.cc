// The interpreter's stage scheduler and key-value reads over a real storage
// engine on the in-memory object store: the scheduler's cost per step, a
// 10,000-key multi-get, copying and ordering rows that carry virtual
// properties, and an 8-step parallel stage beside the same steps run
// serially.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/execution_context.h"
#include "objstore/memory_store.h"
#include "planner/exec/hand_built.h"
#include "runtime/thread_pool.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using planner::ExecExecutionStage;
using planner::ExecOp;
using planner::ExecStep;
using planner::exec_step_id;
using planner::hand_built_step;

constexpr std::uint64_t kNodes = 10'000;

void check(bool ok) {
  if (!ok) std::abort();
}

// A writer with nodes 1..kNodes and a host over it.
struct Fixture {
  Fixture() {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    check(opened.has_value());
    db.emplace(std::move(*opened));
    voreldb::WriteBatch batch;
    for (std::uint64_t id = 1; id <= kNodes; ++id) {
      const auto key = encoding::v1::Key::data(DataScope::legacy_unscoped(), encoding::v1::NodePropertyKey{id});
      check(batch.put_with_options(key.to_bytes().view(), base::as_bytes("v")).has_value());
    }
    check(db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false}).has_value());
    host.emplace(ExecutionHost::writer(*db, std::make_shared<runtime::ThreadPool>("quarn-exec-bench", 8),
                                       std::make_shared<base::SystemClock>(),
                                       [](std::string_view) { return std::optional<std::string>(); }));
  }
  ~Fixture() {
    host.reset();
    (void)db->close();
  }

  ExecutionContext read_context() const {
    ExecutionContext context(*host, DataScope::legacy_unscoped(), {});
    check(context.acquire_request_read_view().has_value());
    return context;
  }

  std::optional<voreldb::Db> db;
  std::optional<ExecutionHost> host;
};

Fixture& fixture() {
  static Fixture* shared = new Fixture();
  return *shared;
}

// A chain of noop steps, each reading the one before: what the scheduler
// costs per step beyond the operator itself.
void BM_SchedulerOverheadPerStep(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  std::vector<ExecStep> steps;
  std::vector<ExecExecutionStage> order;
  for (std::uint64_t id = 1; id <= count; ++id) {
    steps.push_back(id == 1 ? hand_built_step(id, ExecOp::Noop{}) : hand_built_step(id, ExecOp::Noop{}, {id - 1}));
    order.push_back(ExecExecutionStage::Serial{exec_step_id(id)});
  }
  const StepMap map = build_step_map(steps);
  for (auto _ : state) {
    ExecutionContext context = fixture().read_context();
    check(context.execute_steps(order, map).has_value());
    benchmark::DoNotOptimize(context.step_outputs);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_SchedulerOverheadPerStep)->Arg(1)->Arg(64);

// One kv_read multi-get of 10,000 node keys, in reverse input order.
void BM_MultiGet10000Keys(benchmark::State& state) {
  std::vector<planner::IndexedKvKey> keys;
  for (std::uint64_t id = 1; id <= kNodes; ++id) {
    keys.push_back({kNodes - id, planner::KvKey::from_id(planner::ElementKeyspace::NodeProperty, id)});
  }
  const auto plan = planner::KvMultiGetPlan::from_indexed_keys(
      *planner::IndexedKvKeys::try_from_indexed(std::move(keys)), planner::KeyLocality::Close, kNodes);
  check(plan.has_value());
  const planner::KvReadPlan read = *plan;
  for (auto _ : state) {
    ExecutionContext context = fixture().read_context();
    auto rows = context.execute_kv_read(read);
    check(rows.has_value() && value_size(*rows) == kNodes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
}
BENCHMARK(BM_MultiGet10000Keys)->Unit(benchmark::kMillisecond);

// Deep copies and a sort of 1,000 rows that differ only in a virtual
// property, so every comparison renders debug texts.
void BM_RowCopyAndOrderWithVirtualProperties(benchmark::State& state) {
  std::vector<ExecutionRow> rows;
  for (std::int64_t i = 0; i < 1000; ++i) {
    RowVirtualProperties properties;
    properties.values.emplace(planner::NonEmptyString::from_static("$distance"),
                              encoding::v1::PropertyValue::i64((i * 7919) % 1000));
    rows.push_back(ExecutionRow::current_with_virtual_properties(ElementRef::node(1), std::move(properties)));
  }
  for (auto _ : state) {
    std::vector<ExecutionRow> copy = rows;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RowCopyAndOrderWithVirtualProperties);

// Eight range scans of 1,000 nodes each, as one parallel stage of width 8
// (argument 1) or as eight serial stages (argument 0).
void BM_EightStepStage(benchmark::State& state) {
  const bool parallel = state.range(0) == 1;
  std::vector<ExecStep> steps;
  std::vector<planner::ExecStepId> ids;
  std::vector<ExecExecutionStage> order;
  for (std::uint64_t i = 0; i < 8; ++i) {
    planner::KvReadPlan::RangeScan scan{planner::ElementKeyspace::NodeProperty,
                                        planner::KvKeyBound::Included{planner::KvKey::from_id(
                                            planner::ElementKeyspace::NodeProperty, 1 + i * 1000).bytes()},
                                        planner::KvKeyBound::Excluded{planner::KvKey::from_id(
                                            planner::ElementKeyspace::NodeProperty, 1 + (i + 1) * 1000).bytes()},
                                        std::nullopt};
    steps.push_back(hand_built_step(i + 1, ExecOp::KvRead{planner::KvReadPlan(scan)}));
    ids.push_back(exec_step_id(i + 1));
    order.push_back(ExecExecutionStage::Serial{exec_step_id(i + 1)});
  }
  if (parallel) {
    order = {ExecExecutionStage::Parallel{*planner::AtLeast<planner::ExecStepId, 2>::try_from_vec(ids),
                                          *planner::PositiveUsize::try_new(8), true}};
  }
  const StepMap map = build_step_map(steps);
  for (auto _ : state) {
    ExecutionContext context = fixture().read_context();
    check(context.execute_steps(order, map).has_value());
    check(value_size(context.step_outputs.at(exec_step_id(8))) == 1000);
  }
  state.SetItemsProcessed(state.iterations() * 8000);
}
BENCHMARK(BM_EightStepStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarn::db::execution
