// The compaction worker's own costs over the in-memory store, with an
// executor that only records the jobs it is handed: the time from a
// Scheduled record to the start of its job (one poll: refresh, claim write,
// manifest read, job arguments), and one heartbeat write with 1, 4 and 16
// owned jobs, each carrying a context of four output tables.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "objstore/memory_store.h"
#include "voreldb/compaction_worker/compaction_worker.h"

namespace {

using namespace voreldb;
using quarn::base::Bytes;
using quarn::base::Ulid;

constexpr std::uint64_t kNowMs = 1'800'000'000'000;

class CountingExecutor final : public CompactionExecutor {
 public:
  void start_compaction_job(StartCompactionJobArgs /*args*/) override { ++started; }
  bool stop_compaction_job(const Ulid& /*id*/) override { return true; }
  void stop() override {}
  std::uint64_t started = 0;
};

SsTableHandle handle(std::uint64_t n) {
  SsTableInfo info;
  info.first_entry = Bytes::from_string("a");
  info.last_entry = Bytes::from_string("z");
  return SsTableHandle{SsTableId::compacted(Ulid(2, n)), info, 2};
}

// Runs 1..64 in the root tree.
Manifest manifest() {
  Manifest m;
  LsmTreeState tree;
  for (std::uint32_t r = 64; r >= 1; --r)
    tree.compacted.push_back(SortedRun{r, {SsTableView::new_view(Ulid(1, r), handle(r))}});
  m.core.set_tree(tree);
  return m;
}

Compaction scheduled(std::uint64_t n) {
  const auto run = static_cast<std::uint32_t>(n % 64 + 1);
  Compaction c = Compaction::new_compaction(
      Ulid(3, n), TieredCompactionSpec{{}, {SourceId::sorted_run(run)}, run});
  c.status = CompactionStatus::Scheduled;
  return c;
}

struct Setup {
  std::stop_source stop;
  std::shared_ptr<CompactionsStore> compactions;
  std::shared_ptr<CountingExecutor> executor = std::make_shared<CountingExecutor>();
  std::unique_ptr<CompactionWorkerHandler> worker;

  explicit Setup(std::uint64_t capacity) {
    auto store = quarn::objstore::InMemoryStore::create();
    const auto root = *quarn::objstore::Path::parse("db");
    auto clock = std::make_shared<quarn::base::ManualClock>(
        quarn::base::SystemTime(std::chrono::milliseconds(kNowMs)));
    auto manifests = ManifestStore::create(root, store, RetryPolicy(stop.get_token()));
    compactions = CompactionsStore::create(root, store, RetryPolicy(stop.get_token()));
    (void)StoredManifest::init(manifests, manifest(), clock);
    (void)StoredCompactions::init(compactions, Compactions{});
    CompactionWorkerOptions options;
    options.max_concurrent_compactions = capacity;
    worker =
        std::make_unique<CompactionWorkerHandler>("bench-worker", options, manifests, compactions,
                                                  executor, clock, std::make_shared<DbRand>(1));
  }
  // What the compactor does when it schedules work.
  void schedule(std::uint64_t from, std::uint64_t count) {
    auto stored = **StoredCompactions::try_load(compactions);
    auto dirty = stored.prepare_dirty();
    for (std::uint64_t n = from; n < from + count; ++n)
      dirty.value.recent_compactions.emplace(Ulid(3, n), scheduled(n));
    (void)stored.update(std::move(dirty));
  }
  // What the compactor's commit does with finished work.
  void remove(std::uint64_t n) {
    auto stored = **StoredCompactions::try_load(compactions);
    auto dirty = stored.prepare_dirty();
    dirty.value.recent_compactions.erase(Ulid(3, n));
    (void)stored.update(std::move(dirty));
  }
};

void BM_ScheduledToJobStart(benchmark::State& state) {
  Setup setup(1);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.schedule(n, 1);
    state.ResumeTiming();
    (void)setup.worker->handle(PollCompactions{});
    state.PauseTiming();
    (void)setup.worker->handle(
        CompactionJobFinished{Ulid(3, n), SortedRun{static_cast<std::uint32_t>(n % 64 + 1), {}}});
    setup.remove(n);
    ++n;
    state.ResumeTiming();
  }
  if (setup.executor->started != n) state.SkipWithError("a poll started no job");
}
BENCHMARK(BM_ScheduledToJobStart)->Unit(benchmark::kMicrosecond);

void BM_HeartbeatWrite(benchmark::State& state) {
  const auto jobs = static_cast<std::uint64_t>(state.range(0));
  Setup setup(jobs);
  setup.schedule(0, jobs);
  (void)setup.worker->handle(PollCompactions{});
  if (setup.executor->started != jobs) state.SkipWithError("not every record was claimed");
  for (std::uint64_t n = 0; n < jobs; ++n) {
    CompactionContext ctx;
    ctx.retention_min_seq = 0;  // as the executor plans it
    ctx.subcompactions.push_back(Subcompaction{
        BytesRange::unbounded(), {handle(100), handle(101), handle(102), handle(103)}});
    (void)setup.worker->handle(CompactionJobProgress{Ulid(3, n), 4096, ctx});
  }
  for (auto _ : state) {
    auto result = setup.worker->handle(Heartbeat{});
    if (!result) state.SkipWithError("heartbeat failed");
  }
}
BENCHMARK(BM_HeartbeatWrite)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
