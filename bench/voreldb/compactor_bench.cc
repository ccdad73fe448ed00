// The compactor's per-tick work over a large database: 1,000 segments of 20
// level-0 views and 30 sorted runs each. The size-tiered scheduler's propose
// (capped at 4 and uncapped) and validate, both state merges with 1,000
// compaction records, and taking a view of the state.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

#include "voreldb/compactor/size_tiered_compaction.h"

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

}  // namespace
