// One run of the garbage collector's tasks over the in-memory store on a
// manual clock: the compacted task over 100,000 compacted tables (listing,
// referenced manifests, candidates) and the manifest task over 10,000
// versions with 900 pinned by checkpoints, both as dry runs so that only
// the finding is timed; then deletions at eight in flight, per second.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/garbage_collector/garbage_collector.h"
#include "voreldb/manifest/manifest_codec.h"

namespace {

using namespace voreldb;
namespace os = quarn::objstore;
using quarn::base::SystemTime;
using quarn::base::Ulid;

const SystemTime kStart{std::chrono::seconds(1'700'000'000)};
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

GarbageCollectorOptions none() {
  GarbageCollectorOptions o;
  o.manifest_options.reset();
  o.wal_options.reset();
  o.wal_fence_options.reset();
  o.compacted_options.reset();
  o.compactions_options.reset();
  o.detach_options.reset();
  return o;
}

struct Root {
  std::stop_source stop;
  std::shared_ptr<quarn::base::ManualClock> clock = std::make_shared<quarn::base::ManualClock>(kStart);
  std::shared_ptr<os::InMemoryStore> store = os::InMemoryStore::create(clock);
  os::Path root = *os::Path::parse("db");
  std::shared_ptr<ManifestStore> manifests = ManifestStore::create(root, store, RetryPolicy(stop.get_token()));
  std::shared_ptr<CompactionsStore> compactions = CompactionsStore::create(root, store, RetryPolicy(stop.get_token()));
  std::shared_ptr<TableStore> tables = [&] {
    TableStore::Options options;
    options.path_resolver = PathResolver(root);
    options.main_store = store;
    options.component = ObjectStoreComponent::Gc;
    return TableStore::create(std::move(options));
  }();

  ~Root() { stop.request_stop(); }

  std::unique_ptr<GarbageCollector> collector(GarbageCollectorOptions options) {
    return std::make_unique<GarbageCollector>(manifests, compactions, tables, store, std::move(options),
                                              MetricsRecorderHelper::noop(), clock, nullptr,
                                              std::make_shared<quarn::runtime::ThreadPool>("gc-bench", 8));
  }

  // Versions 1..n-1 plain, version n with `latest`.
  void write_versions(std::uint64_t n, const Manifest& latest) {
    const Manifest plain;
    std::optional<MonotonicId> current;
    for (std::uint64_t v = 1; v <= n; ++v) {
      current = *manifests->sequence()->write_unchecked(current, v == n ? latest : plain);
    }
  }
};

SsTableView view_of(const Ulid& id) {
  SsTableInfo info;
  info.first_entry = quarn::base::Bytes::from_string("a");
  return SsTableView::new_view(id, SsTableHandle{SsTableId::compacted(id), info, 2});
}

void BM_CompactedTaskFinds(benchmark::State& state) {
  Root r;
  const std::uint64_t count = 100'000;
  Manifest latest;
  LsmTreeState tree;
  SortedRun run{1, {}};
  for (std::uint64_t i = 0; i < count; ++i) {
    const Ulid id = Ulid::from_parts(kStartMs + i, 0, i);
    (void)r.store->put(r.tables->path(SsTableId::compacted(id)), quarn::base::Bytes::from_string("x"));
    if (i % 100 == 0) run.sst_views.push_back(view_of(id));
  }
  tree.compacted.push_back(run);
  tree.l0.push_back(view_of(Ulid::from_parts(kStartMs + count, 0, 1)));
  latest.core.set_tree(tree);
  r.write_versions(1, latest);
  r.clock->advance(std::chrono::hours(1));
  GarbageCollectorOptions options = none();
  options.compacted_options = GarbageCollectorDirectoryOptions{std::nullopt, WideDuration::seconds(0), true};
  auto gc = r.collector(options);
  GcTask& task = *gc->task_for(GcMessage::CompactedTick);
  for (auto _ : state) benchmark::DoNotOptimize(task.collect(r.clock->now()));
  state.counters["tables"] = static_cast<double>(count);
}
BENCHMARK(BM_CompactedTaskFinds)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ManifestTaskFinds(benchmark::State& state) {
  Root r;
  Manifest latest;
  for (std::uint64_t i = 0; i < 900; ++i) {
    Checkpoint checkpoint;
    checkpoint.id = quarn::base::Uuid::from_u64_pair(i, i);
    checkpoint.manifest_id = 1 + i * 11;
    checkpoint.create_time = kStart;
    latest.core.checkpoints.push_back(checkpoint);
  }
  r.write_versions(10'000, latest);
  r.clock->advance(std::chrono::hours(1));
  GarbageCollectorOptions options = none();
  options.manifest_options = GarbageCollectorDirectoryOptions{std::nullopt, WideDuration::seconds(0), true};
  auto gc = r.collector(options);
  GcTask& task = *gc->task_for(GcMessage::ManifestTick);
  for (auto _ : state) benchmark::DoNotOptimize(task.collect(r.clock->now()));
}
BENCHMARK(BM_ManifestTaskFinds)->Unit(benchmark::kMillisecond)->Iterations(3);

// Deleting 10,000 WAL tables at eight in flight.
void BM_Deletions(benchmark::State& state) {
  const std::uint64_t count = 10'000;
  std::int64_t deleted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<Root>();
    for (std::uint64_t i = 1; i <= count; ++i) {
      (void)r->store->put(r->tables->path(SsTableId::wal(i)), quarn::base::Bytes::from_string("x"));
    }
    Manifest latest;
    latest.core.replay_after_wal_id = count + 1;
    latest.core.next_wal_sst_id = count + 2;
    r->write_versions(1, latest);
    r->clock->advance(std::chrono::hours(1));
    GarbageCollectorOptions options = none();
    options.wal_options = GarbageCollectorDirectoryOptions{std::nullopt, WideDuration::seconds(0), false};
    auto gc = r->collector(options);
    GcTask& task = *gc->task_for(GcMessage::WalTick);
    state.ResumeTiming();
    benchmark::DoNotOptimize(task.collect(r->clock->now()));
    deleted += static_cast<std::int64_t>(count);
  }
  state.counters["deletions_per_second"] = benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Deletions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
