// The compactor's per-tick work over a large database: 1,000 segments of 20
// level-0 views and 30 sorted runs each. The size-tiered scheduler's propose
// (capped at 4 and uncapped) and validate, both state merges with 1,000
// compaction records, and taking a view of the state. Then the compactor
// task's own ticks over the in-memory store: one poll tick with 1,000 records
// over a manifest of 10,000 tables, and one commit of 16 finished records.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

#include "base/clock.h"
#include "objstore/memory_store.h"
#include "voreldb/compactor/compactor.h"
#include "voreldb/compactor/size_tiered_compaction.h"
#include "voreldb/metrics.h"

namespace {

using namespace voreldb;
using quarn::base::Bytes;
using quarn::base::Ulid;

constexpr int kSegments = 1000;
constexpr int kViews = 20;
constexpr int kRuns = 30;
constexpr int kRecords = 1000;

SsTableView sized_view(std::uint64_t n, std::uint64_t size) {
  SsTableInfo info;
  info.first_entry = Bytes::from_string("a");
  info.last_entry = Bytes::from_string("z");
  info.index_offset = size;
  info.index_len = 4096;
  return SsTableView::new_view(Ulid(1, n), SsTableHandle{SsTableId::compacted(Ulid(2, n)), info, 2});
}

Manifest large_manifest() {
  std::mt19937_64 random(42);
  Manifest m;
  std::uint64_t view = 0;
  std::uint32_t run_id = kSegments * kRuns + 10;
  for (int s = 0; s < kSegments; ++s) {
    LsmTreeState tree;
    for (int v = 0; v < kViews; ++v) tree.l0.push_back(sized_view(view++, 1'000'000 + random() % 1'000'000));
    for (int r = 0; r < kRuns; ++r) {
      // Runs grow with age, with ties close enough to merge.
      tree.compacted.push_back(SortedRun{run_id--, {sized_view(view++, (1ULL << (r / 3)) * 4'000'000)}});
    }
    m.core.segments.push_back(Segment{Bytes::from_string(fmt::format("s{:05}", s)), std::make_shared<LsmTreeState>(tree)});
  }
  return m;
}

Compaction record(int n, CompactionStatus status, const Manifest& m) {
  const Segment& segment = m.core.segments[static_cast<std::size_t>(n) % m.core.segments.size()];
  const std::uint32_t run = segment.tree->compacted.back().id;
  Compaction c = Compaction::new_compaction(
      Ulid(3, static_cast<std::uint64_t>(n)),
      TieredCompactionSpec{segment.prefix, {SourceId::sorted_run(run)}, run});
  c.status = status;
  if (status == CompactionStatus::Running) c.worker = WorkerSpec{"worker", 1};
  return c;
}

CompactorState large_state(CompactionStatus status) {
  const Manifest m = large_manifest();
  std::vector<Compaction> records;
  for (int n = 0; n < kRecords; ++n) records.push_back(record(n, status, m));
  return CompactorState(DirtyObject<Manifest>{MonotonicId{1}, m},
                        DirtyObject<Compactions>{MonotonicId{1}, Compactions{}.with_compactions(std::move(records))});
}

CompactorStateView large_view() {
  CompactorStateView view;
  view.manifest = VersionedManifest{1, large_manifest()};
  view.compactions = VersionedCompactions{1, Compactions{}};
  return view;
}

void BM_Propose(benchmark::State& state) {
  const CompactorStateView view = large_view();
  const SizeTieredCompactionScheduler scheduler(SizeTieredCompactionSchedulerOptions{},
                                                static_cast<std::uint64_t>(state.range(0)));
  std::size_t proposed = 0;
  for (auto _ : state) {
    const auto specs = scheduler.propose(view);
    proposed = specs.size();
    benchmark::DoNotOptimize(specs.data());
  }
  state.counters["proposals"] = static_cast<double>(proposed);
}
BENCHMARK(BM_Propose)->Arg(4)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const CompactorStateView view = large_view();
  const SizeTieredCompactionScheduler scheduler(SizeTieredCompactionSchedulerOptions{}, 4);
  const Segment& segment = view.manifest.manifest.core.segments[kSegments / 2];
  std::vector<SourceId> sources;
  for (const auto& run : segment.tree->compacted) sources.push_back(SourceId::sorted_run(run.id));
  const CompactionSpec spec = TieredCompactionSpec{segment.prefix, sources, segment.tree->compacted.back().id};
  for (auto _ : state) {
    auto result = scheduler.validate(view, spec);
    if (!result) state.SkipWithError("validation failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

void BM_MergeRemoteCompactions(benchmark::State& state) {
  CompactorState local = large_state(CompactionStatus::Scheduled);
  const CompactorState remote_source = large_state(CompactionStatus::Running);
  const DirtyObject<Compactions> remote = remote_source.compactions();
  for (auto _ : state) {
    local.merge_remote_compactions(remote);
    benchmark::DoNotOptimize(&local);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MergeRemoteCompactions)->Unit(benchmark::kMillisecond);

void BM_MergeRemoteManifest(benchmark::State& state) {
  CompactorState local = large_state(CompactionStatus::Running);
  const DirtyObject<Manifest> remote{MonotonicId{2}, large_manifest()};
  for (auto _ : state) {
    auto merged = local.merge_remote_manifest(remote);
    if (!merged) state.SkipWithError("merge failed");
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_MergeRemoteManifest)->Unit(benchmark::kMillisecond);

void BM_StateViewFrom(benchmark::State& state) {
  const CompactorState compactor = large_state(CompactionStatus::Running);
  for (auto _ : state) {
    const CompactorStateView view = CompactorStateView::from(compactor);
    benchmark::DoNotOptimize(&view);
  }
}
BENCHMARK(BM_StateViewFrom)->Unit(benchmark::kMillisecond);

// The handler benchmarks: 100 segments of 20 level-0 views and 80 sorted runs
// of one table each, 10,000 tables in all.
constexpr int kHandlerSegments = 100;
constexpr int kHandlerRuns = 80;
constexpr std::uint64_t kNowMs = 1'800'000'000'000;

Manifest handler_manifest() {
  Manifest m;
  std::uint64_t view = 0;
  std::uint32_t run_id = kHandlerSegments * kHandlerRuns + 10;
  for (int s = 0; s < kHandlerSegments; ++s) {
    LsmTreeState tree;
    for (int v = 0; v < kViews; ++v) tree.l0.push_back(sized_view(view++, 1'000'000));
    for (int r = 0; r < kHandlerRuns; ++r) tree.compacted.push_back(SortedRun{run_id--, {sized_view(view++, 4'000'000)}});
    m.core.segments.push_back(Segment{Bytes::from_string(fmt::format("s{:05}", s)), std::make_shared<LsmTreeState>(tree)});
  }
  return m;
}

// Accepts every spec and proposes nothing: the ticks' own work is measured.
class AcceptingScheduler final : public CompactionScheduler {
 public:
  std::vector<CompactionSpec> propose(const CompactorStateView&) const override { return {}; }
  std::expected<void, Error> validate(const CompactorStateView&, const CompactionSpec&) const override { return {}; }
};

// A started compactor over a fresh store holding `manifest` and `records`.
std::unique_ptr<CompactorEventHandler> started_compactor(const Manifest& manifest, std::vector<Compaction> records,
                                                         std::stop_source& stop) {
  namespace os = quarn::objstore;
  auto store = os::InMemoryStore::create();
  const auto root = *os::Path::parse("db");
  auto clock = std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::milliseconds(kNowMs)));
  auto manifests = ManifestStore::create(root, store, RetryPolicy(stop.get_token()));
  auto compactions = CompactionsStore::create(root, store, RetryPolicy(stop.get_token()));
  if (!StoredManifest::init(manifests, manifest, clock)) return nullptr;
  if (!StoredCompactions::init(compactions, Compactions{}.with_compactions(std::move(records)))) return nullptr;
  const auto metrics = MetricsRecorderHelper::noop();
  auto handler = CompactorEventHandler::create(
      manifests, compactions, std::make_shared<CompactorOptions>(), std::make_shared<AcceptingScheduler>(),
      std::make_shared<DbRand>(1), std::make_shared<CompactionStats>(CompactionStats::create(metrics)), clock, metrics,
      stop.get_token());
  return handler ? std::move(*handler) : nullptr;
}

// Times `message` alone, each time on a freshly started compactor.
void time_one_tick(benchmark::State& state, const Manifest& manifest, const std::vector<Compaction>& records,
                   CompactorMessage message) {
  std::stop_source stop;
  for (auto _ : state) {
    state.PauseTiming();
    auto handler = started_compactor(manifest, records, stop);
    if (!handler) state.SkipWithError("start-up failed");
    state.ResumeTiming();
    if (handler && !handler->handle(message)) state.SkipWithError("tick failed");
    state.PauseTiming();
    handler.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

// Half of the records run with fresh heartbeats (the scheduler is at
// capacity), half wait for validation; the tick validates them and writes.
void BM_HandlerPollTick(benchmark::State& state) {
  const Manifest manifest = handler_manifest();
  std::vector<Compaction> records;
  for (int n = 0; n < kRecords; ++n) {
    const Segment& segment = manifest.core.segments[static_cast<std::size_t>(n) % manifest.core.segments.size()];
    const std::uint32_t run = segment.tree->compacted[static_cast<std::size_t>(n / kHandlerSegments)].id;
    Compaction c = Compaction::new_compaction(Ulid(3, static_cast<std::uint64_t>(n)),
                                              TieredCompactionSpec{segment.prefix, {SourceId::sorted_run(run)}, run});
    if (n % 2 == 0) {
      c.status = CompactionStatus::Running;
      c.worker = WorkerSpec{"worker", kNowMs};
    }
    records.push_back(std::move(c));
  }
  time_one_tick(state, manifest, records, CompactorMessage::PollTick);
}
BENCHMARK(BM_HandlerPollTick)->Unit(benchmark::kMillisecond);

// 16 finished records, each over the oldest run of its own segment.
void BM_HandlerCommit(benchmark::State& state) {
  constexpr int kCommitted = 16;
  const Manifest manifest = handler_manifest();
  std::vector<Compaction> records;
  for (int n = 0; n < kCommitted; ++n) {
    const Segment& segment = manifest.core.segments[static_cast<std::size_t>(n)];
    const std::uint32_t run = segment.tree->compacted.back().id;
    Compaction c = Compaction::new_compaction(Ulid(3, static_cast<std::uint64_t>(n)),
                                              TieredCompactionSpec{segment.prefix, {SourceId::sorted_run(run)}, run});
    c.status = CompactionStatus::Compacted;
    c.worker = WorkerSpec{"worker", kNowMs};
    c.output_ssts = {sized_view(1'000'000 + static_cast<std::uint64_t>(n), 8'000'000).sst};
    records.push_back(std::move(c));
  }
  time_one_tick(state, manifest, records, CompactorMessage::CommitTick);
}
BENCHMARK(BM_HandlerCommit)->Unit(benchmark::kMillisecond);

}  // namespace
