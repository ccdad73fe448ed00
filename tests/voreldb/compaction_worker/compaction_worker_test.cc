// The compaction worker's handler, driven by calling `handle` by hand on a
// manual clock over the in-memory store. A scripted executor records the jobs
// the worker starts and stops (and refuses, like the real one, two running
// jobs with one destination); a second handle on the store plays the
// compactor and the workers of other processes.
#include "voreldb/compaction_worker/compaction_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>

#include "../db/writer_fixture.h"
#include "../manifest/manifest_test_util.h"
#include "base/logging.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace testing_util;
using S = CompactionStatus;
using quarn::base::LogCapture;
using quarn::base::SystemTime;
using quarn::base::Ulid;
using Level = quarn::base::LogLevel;
using writer_testing::HookStore;

constexpr std::uint64_t kStartMs = 1'800'000'000'000;
constexpr std::string_view kTarget = kCompactionWorkerLogTarget;

os::Path root() { return *os::Path::parse("db"); }

// Level-0 view n: the whole of table n, under the table's id (as the
// manifest stores level 0). Run r: one view over table 100 + r.
SsTableView l0_view(std::uint64_t n) { return SsTableView::new_view(ulid(n), table(n, "a", "z")); }
SourceId l0(std::uint64_t n) { return SourceId::sst_view(ulid(n)); }
SourceId sr(std::uint32_t id) { return SourceId::sorted_run(id); }
SortedRun run(std::uint32_t id) { return SortedRun{id, {view(100 + id, "a", "z")}}; }

// Root tree: level-0 views 2, 1 (newest first), runs 7, 5, 3.
Manifest sample_layout() {
  Manifest manifest;
  LsmTreeState tree;
  tree.l0 = {l0_view(2), l0_view(1)};
  tree.compacted = {run(7), run(5), run(3)};
  manifest.core.set_tree(tree);
  manifest.core.last_l0_clock_tick = 42;
  manifest.core.recent_snapshot_min_seq = 9;
  return manifest;
}

Compaction tiered(std::uint64_t id, S status, std::vector<SourceId> sources,
                  std::uint32_t destination, std::optional<WorkerSpec> worker = std::nullopt) {
  Compaction c = Compaction::new_compaction(
      ulid(id), TieredCompactionSpec{{}, std::move(sources), destination});
  c.status = status;
  c.worker = std::move(worker);
  return c;
}

Compaction drain(std::uint64_t id) {
  Compaction c = Compaction::new_compaction(ulid(id), DrainSegmentSpec{{}, {sr(3)}});
  c.status = S::Scheduled;
  return c;
}

CompactionContext ctx_with_outputs(std::size_t outputs, std::uint64_t retention = 9) {
  CompactionContext ctx;
  ctx.retention_min_seq = retention;
  ctx.subcompactions.push_back(Subcompaction::new_subcompaction(range(unb(), unb())));
  for (std::size_t i = 0; i < outputs; ++i)
    ctx.subcompactions[0].output_ssts.push_back(table(300 + i, "a", "b"));
  return ctx;
}

// Records what the worker asks of its executor.
class ScriptedExecutor final : public CompactionExecutor {
 public:
  void start_compaction_job(StartCompactionJobArgs args) override {
    for (const auto& [id, destination] : running) {
      if (destination == args.destination) ++duplicate_destinations;
    }
    if (running.contains(args.id)) ++duplicate_destinations;
    running[args.id] = args.destination;
    started.push_back(std::move(args));
  }
  bool stop_compaction_job(const Ulid& id) override {
    stopped.push_back(id);
    return running.erase(id) > 0;
  }
  void stop() override {
    ++stops;
    running.clear();
  }
  void join_stopped() override { joined_after_stop = stops > 0; }

  std::vector<Ulid> started_ids() const {
    std::vector<Ulid> ids;
    for (const auto& args : started) ids.push_back(args.id);
    return ids;
  }

  std::vector<StartCompactionJobArgs> started;
  std::vector<Ulid> stopped;
  std::map<Ulid, std::uint32_t> running;
  int duplicate_destinations = 0;
  int stops = 0;
  bool joined_after_stop = false;
};

class CompactionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = os::InMemoryStore::create();
    store_ = std::make_shared<HookStore>(inner_);
    rival_manifests_ = ManifestStore::create(root(), inner_, retry());
    rival_compactions_ = CompactionsStore::create(root(), inner_, retry());
    store_->set_before_put(
        [this](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
          if (location.str().starts_with("db/compactions/")) {
            ++compactions_puts_;
            if (before_compactions_put_) std::exchange(before_compactions_put_, nullptr)();
          }
          return std::nullopt;
        });
    quarn::base::set_log_level(kTarget, spdlog::level::debug);
  }
  void TearDown() override {
    quarn::base::clear_log_level(kTarget);
    stop_.request_stop();
  }

  // A new store, file and executor for the next case of a table.
  void fresh() {
    TearDown();
    stop_ = std::stop_source();
    executor_ = std::make_shared<ScriptedExecutor>();
    clock_ =
        std::make_shared<quarn::base::ManualClock>(SystemTime{std::chrono::milliseconds(kStartMs)});
    SetUp();
  }

  RetryPolicy retry() {
    RetryPolicy policy(stop_.get_token());
    policy.delay = std::chrono::microseconds(50);
    return policy;
  }

  void init_manifest(const Manifest& manifest = sample_layout()) {
    ASSERT_TRUE(StoredManifest::init(rival_manifests_, manifest, clock_).has_value());
  }
  void init_file(std::vector<Compaction> records) {
    ASSERT_TRUE(StoredCompactions::init(rival_compactions_,
                                        Compactions{}.with_compactions(std::move(records)))
                    .has_value());
  }
  // The compactor or another worker changing the stored file.
  void rival_writes(const std::function<void(Compactions&)>& change) {
    auto stored = **StoredCompactions::try_load(rival_compactions_);
    auto dirty = stored.prepare_dirty();
    change(dirty.value);
    ASSERT_TRUE(stored.update(std::move(dirty)).has_value());
  }
  Compactions stored_file() {
    return (**StoredCompactions::try_load(rival_compactions_)).compactions();
  }
  const Compaction& stored(std::uint64_t id) {
    file_ = stored_file();
    return file_.recent_compactions.at(ulid(id));
  }

  std::unique_ptr<CompactionWorkerHandler> worker(
      std::string id, std::uint64_t capacity = 4,
      std::shared_ptr<os::ObjectStore> store = nullptr) {
    CompactionWorkerOptions options;
    options.max_concurrent_compactions = capacity;
    if (!store) store = store_;
    return std::make_unique<CompactionWorkerHandler>(
        std::move(id), options, ManifestStore::create(root(), store, retry()),
        CompactionsStore::create(root(), store, retry()), executor_, clock_, rand_);
  }

  void ok(CompactionWorkerHandler& handler, WorkerMessage message) {
    auto result = handler.handle(std::move(message));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
  }
  static WorkerMessage finished(std::uint64_t id, std::expected<SortedRun, VorelDBError> result) {
    return CompactionJobFinished{ulid(id), std::move(result)};
  }

  std::stop_source stop_;
  std::shared_ptr<os::ObjectStore> inner_;
  std::shared_ptr<HookStore> store_;
  std::shared_ptr<ManifestStore> rival_manifests_;
  std::shared_ptr<CompactionsStore> rival_compactions_;
  std::shared_ptr<quarn::base::ManualClock> clock_ =
      std::make_shared<quarn::base::ManualClock>(SystemTime{std::chrono::milliseconds(kStartMs)});
  std::shared_ptr<DbRand> rand_ = std::make_shared<DbRand>(7);
  std::shared_ptr<ScriptedExecutor> executor_ = std::make_shared<ScriptedExecutor>();
  std::atomic<int> compactions_puts_{0};
  std::function<void()> before_compactions_put_;
  Compactions file_;
};

TEST_F(CompactionWorkerTest, WithoutACompactionsFileEveryMessageIsDropped) {
  init_manifest();
  auto handler = worker("w1");
  const std::vector<WorkerMessage> messages{PollCompactions{}, Heartbeat{},
                                            CompactionJobProgress{ulid(1), 10, ctx_with_outputs(1)},
                                            finished(1, run(7))};
  for (const WorkerMessage& message : messages) {
    LogCapture capture;
    ok(*handler, message);
    EXPECT_TRUE(capture.contains(
        Level::warn, kTarget,
        ".compactions does not exist yet; retrying on the next poll [worker_id=w1]"));
  }
  EXPECT_EQ(compactions_puts_, 0);
  EXPECT_TRUE(executor_->started.empty());
  // Once the compactor has created the file, the next poll claims.
  init_file({tiered(1, S::Scheduled, {sr(3)}, 3)});
  ok(*handler, PollCompactions{});
  EXPECT_EQ(executor_->started_ids(), std::vector<Ulid>{ulid(1)});
}

TEST_F(CompactionWorkerTest, TickersPollWithHalfJitterAndHeartbeatPlain) {
  auto handler = worker("w1");
  auto tickers = handler->tickers();
  ASSERT_EQ(tickers.size(), 2u);
  EXPECT_EQ(tickers[0].interval, std::chrono::seconds(5));
  EXPECT_TRUE(std::holds_alternative<PollCompactions>(tickers[0].message_factory()));
  ASSERT_TRUE(tickers[0].jitter.has_value());
  EXPECT_EQ(tickers[0].jitter->fraction, 0.5);
  EXPECT_EQ(tickers[0].jitter->rand, rand_);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(tickers[1].message_factory()));
  EXPECT_FALSE(tickers[1].jitter.has_value());
  EXPECT_TRUE(handler->notifiers().empty());
}

TEST_F(CompactionWorkerTest, PollClaimsTheOldestScheduledRecordsUpToCapacity) {
  struct Case {
    std::string name;
    std::uint64_t capacity;
    std::vector<std::uint64_t> claimed;
  };
  const std::vector<Case> cases{
      {"capacity 2 of five", 2, {2, 3}},
      {"capacity above the count", 9, {2, 3, 4, 5, 6}},
      {"capacity 0", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    init_manifest();
    // Record 1 is a drain, 7 is claimed elsewhere, 8 is only submitted.
    init_file({drain(1), tiered(2, S::Scheduled, {sr(7)}, 7), tiered(3, S::Scheduled, {sr(5)}, 5),
               tiered(4, S::Scheduled, {sr(3)}, 3), tiered(5, S::Scheduled, {l0(1)}, 11),
               tiered(6, S::Scheduled, {l0(2), l0(1)}, 12),
               tiered(7, S::Running, {sr(3)}, 3, WorkerSpec{"w2", 5}),
               tiered(8, S::Submitted, {sr(3)}, 3)});
    auto handler = worker("w1", c.capacity);
    ok(*handler, Heartbeat{});  // loads the file; nothing owned, no write
    compactions_puts_ = 0;
    clock_->advance(std::chrono::milliseconds(250));
    LogCapture capture;
    ok(*handler, PollCompactions{});
    EXPECT_TRUE(capture.contains(Level::warn, kTarget,
                                 "skipping unrunnable compaction spec [id=" + ulid(1).to_string()));
    std::vector<Ulid> expected;
    for (std::uint64_t id : c.claimed) expected.push_back(ulid(id));
    EXPECT_EQ(executor_->started_ids(), expected);
    EXPECT_EQ(handler->running_jobs(), expected);
    EXPECT_EQ(compactions_puts_, c.claimed.empty() ? 0 : 1);
    if (c.claimed.empty()) {
      EXPECT_TRUE(capture.contains(
          Level::debug, kTarget,
          "No claimable compactions; skipping .compactions CAS write and executor dispatch "
          "[worker_id=w1]"));
    }
    const Compactions file = stored_file();
    for (const auto& [id, record] : file.recent_compactions) {
      const bool claimed = std::find(expected.begin(), expected.end(), id) != expected.end();
      if (claimed) {
        EXPECT_EQ(record.status, S::Running);
        EXPECT_EQ(record.worker, (WorkerSpec{"w1", kStartMs + 250}));
      } else {
        EXPECT_NE(record.worker.has_value() ? record.worker->worker_id : "", "w1");
      }
    }
  }
}

TEST_F(CompactionWorkerTest, JobArgumentsComeFromThePostClaimManifest) {
  init_manifest();
  Compaction resumed = tiered(1, S::Scheduled, {l0(2), l0(1), sr(3)}, 3);
  resumed.ctx = ctx_with_outputs(2);
  init_file({resumed, tiered(2, S::Scheduled, {sr(7)}, 7)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  ASSERT_EQ(executor_->started.size(), 2u);
  const StartCompactionJobArgs& first = executor_->started[0];
  EXPECT_EQ(first.id, ulid(1));
  EXPECT_EQ(first.job_id, ulid(1));
  EXPECT_EQ(first.destination, 3u);
  const LsmTreeState stored_tree = rival_manifests_->read_latest_manifest()->second.core.tree();
  EXPECT_EQ(first.ssts, (std::vector<SsTableView>{stored_tree.l0[0], stored_tree.l0[1]}));
  EXPECT_EQ(first.sorted_runs, std::vector<SortedRun>{stored_tree.compacted[2]});
  EXPECT_EQ(first.sorted_runs[0].id, 3u);
  EXPECT_EQ(first.compaction_clock_tick, 42);
  EXPECT_EQ(first.retention_min_seq, 9u);
  EXPECT_EQ(first.ctx, ctx_with_outputs(2));
  EXPECT_TRUE(first.is_dest_last_run);  // run 3 is the tree's last run
  EXPECT_FALSE(executor_->started[1].is_dest_last_run);
  EXPECT_EQ(executor_->started[1].ctx, std::nullopt);
}

TEST_F(CompactionWorkerTest, BuildJobArgsRefusesRecordsThatCannotRunOnTheManifest) {
  const ManifestCore core = sample_layout().core;
  ManifestCore no_runs = core;
  LsmTreeState only_l0 = no_runs.tree();
  only_l0.compacted.clear();
  no_runs.set_tree(only_l0);
  struct Case {
    std::string name;
    Compaction record;
    const ManifestCore* core;
    std::optional<bool> is_dest_last_run;  // none: invalid
  };
  const std::vector<Case> cases{
      {"drain", drain(1), &core, std::nullopt},
      {"missing run", tiered(1, S::Scheduled, {sr(4)}, 4), &core, std::nullopt},
      {"missing view", tiered(1, S::Scheduled, {l0(9)}, 8), &core, std::nullopt},
      {"one of two views missing", tiered(1, S::Scheduled, {l0(2), l0(9)}, 8), &core, std::nullopt},
      {"new run over level 0", tiered(1, S::Scheduled, {l0(2), l0(1)}, 8), &core, false},
      {"tree without runs", tiered(1, S::Scheduled, {l0(2)}, 8), &no_runs, true},
      {"unknown segment",
       Compaction::new_compaction(
           ulid(1), TieredCompactionSpec{quarn::base::Bytes::from_string("s"), {}, 8}),
       &core, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = CompactionWorkerHandler::build_job_args(c.record, *c.core);
    if (!c.is_dest_last_run) {
      EXPECT_EQ(error_of(args).code(), VorelDBError::Code::InvalidCompaction);
    } else {
      ASSERT_TRUE(args.has_value());
      EXPECT_EQ(args->is_dest_last_run, *c.is_dest_last_run);
    }
  }
}

TEST_F(CompactionWorkerTest, ClaimInvalidAgainstTheManifestIsReleasedAtOnce) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(4)}, 4), tiered(2, S::Scheduled, {sr(3)}, 3)});
  auto handler = worker("w1");
  LogCapture capture;
  ok(*handler, PollCompactions{});
  EXPECT_TRUE(capture.contains(
      Level::warn, kTarget,
      "claimed compaction is invalid against the post-claim manifest; releasing claim "
      "[worker_id=w1, id=" +
          ulid(1).to_string()));
  EXPECT_EQ(executor_->started_ids(), std::vector<Ulid>{ulid(2)});
  EXPECT_EQ(stored(1).status, S::Scheduled);
  EXPECT_EQ(stored(1).worker, std::nullopt);
  EXPECT_EQ(stored(2).status, S::Running);
}

TEST_F(CompactionWorkerTest, ClaimWithoutManifestFailsAndLeavesTheClaims) {
  init_file({tiered(1, S::Scheduled, {sr(3)}, 3)});
  auto handler = worker("w1");
  EXPECT_EQ(error_of(handler->handle(PollCompactions{})).code(),
            VorelDBError::Code::LatestTransactionalObjectVersionMissing);
  EXPECT_EQ(stored(1).worker, (WorkerSpec{"w1", kStartMs}));
  EXPECT_TRUE(executor_->started.empty());
}

TEST_F(CompactionWorkerTest, TwoWorkersPollingOneFileClaimOnce) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(7)}, 7), tiered(2, S::Scheduled, {sr(5)}, 5)});
  auto loser = worker("w1");
  auto winner_executor = std::make_shared<ScriptedExecutor>();
  std::swap(executor_, winner_executor);
  auto winner = worker("w2", 4, inner_);
  std::swap(executor_, winner_executor);
  ok(*winner, Heartbeat{});  // loads the file
  ok(*loser, Heartbeat{});
  // The winner's claim lands between the loser's read and its write.
  before_compactions_put_ = [&] { ok(*winner, PollCompactions{}); };
  LogCapture capture;
  ok(*loser, PollCompactions{});
  EXPECT_TRUE(capture.contains(Level::debug, kTarget,
                               "claim conflict on .compactions; refreshing and retrying"));
  EXPECT_TRUE(executor_->started.empty());
  EXPECT_EQ(winner_executor->started_ids(), (std::vector<Ulid>{ulid(1), ulid(2)}));
  EXPECT_EQ(stored(1).worker->worker_id, "w2");
  EXPECT_EQ(stored(2).worker->worker_id, "w2");
}

TEST_F(CompactionWorkerTest, HeartbeatCarriesBufferedProgressAndClaimTimes) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(7)}, 7), tiered(2, S::Scheduled, {sr(5)}, 5)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  // Until the first heartbeat, a claim carries its claim time.
  clock_->advance(std::chrono::milliseconds(40));
  LogCapture capture;
  ok(*handler, CompactionJobProgress{ulid(1), 1500, ctx_with_outputs(1)});
  ok(*handler, CompactionJobProgress{ulid(9), 10, ctx_with_outputs(1)});  // not ours: dropped
  EXPECT_EQ(stored(1).worker, (WorkerSpec{"w1", kStartMs}));
  EXPECT_EQ(stored(1).ctx, std::nullopt);
  compactions_puts_ = 0;
  ok(*handler, Heartbeat{});
  EXPECT_EQ(compactions_puts_, 1);
  EXPECT_EQ(stored(1).worker, (WorkerSpec{"w1", kStartMs + 40}));
  EXPECT_EQ(stored(1).ctx, ctx_with_outputs(1));
  EXPECT_EQ(stored(2).worker, (WorkerSpec{"w1", kStartMs + 40}));
  EXPECT_EQ(stored(2).ctx, std::nullopt);
  EXPECT_TRUE(capture.contains(
      Level::debug, kTarget,
      "worker heartbeat refreshed owned compactions [worker_id=w1, jobs=2, output_ssts=1, "
      "now_ms=" +
          std::to_string(kStartMs + 40) + "]"));
  EXPECT_TRUE(capture.contains(Level::debug, kTarget, "bytes=1.50 KB, output_ssts=1]"));
}

TEST_F(CompactionWorkerTest, HeartbeatStopsJobsWhoseRecordsAreGoneOrTaken) {
  struct Case {
    std::string name;
    std::function<void(Compactions&)> change;
    int puts;
    std::string log;
  };
  const std::vector<Case> cases{
      {"all removed", [](Compactions& f) { f.recent_compactions.clear(); }, 0,
       "heartbeat: compaction entry missing [worker_id=w1, compaction_id="},
      {"all taken",
       [](Compactions& f) {
         for (auto& [id, r] : f.recent_compactions) r.worker = WorkerSpec{"w2", 1};
       },
       0, "heartbeat: lost ownership [worker_id=w1, compaction_id="},
      {"one handed back",
       [](Compactions& f) {
         auto& r = f.recent_compactions.at(ulid(1));
         r.status = S::Scheduled;
         r.worker = std::nullopt;
       },
       1, "heartbeat: lost ownership [worker_id=w1, compaction_id=" + ulid(1).to_string()},
      // Another process wrote a context this job cannot extend.
      {"conflicting context",
       [](Compactions& f) { f.recent_compactions.at(ulid(1)).ctx = ctx_with_outputs(1, 3); }, 1,
       "heartbeat: stored compaction context does not match the job's progress [worker_id=w1, "
       "compaction_id=" +
           ulid(1).to_string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    init_manifest();
    init_file({tiered(1, S::Scheduled, {sr(7)}, 7), tiered(2, S::Scheduled, {sr(5)}, 5)});
    auto handler = worker("w1");
    ok(*handler, PollCompactions{});
    ok(*handler, CompactionJobProgress{ulid(1), 1, ctx_with_outputs(1)});
    rival_writes(c.change);
    const Compactions before = stored_file();
    compactions_puts_ = 0;
    LogCapture capture;
    ok(*handler, Heartbeat{});
    EXPECT_TRUE(capture.contains(c.name == "conflicting context" ? Level::err
                                 : c.name == "all removed"       ? Level::debug
                                                                 : Level::info,
                                 kTarget, c.log));
    EXPECT_EQ(compactions_puts_, c.puts);
    if (c.puts == 0) {
      EXPECT_EQ(stored_file(), before);
      EXPECT_TRUE(handler->running_jobs().empty());
      EXPECT_EQ(executor_->stopped.size(), 2u);
    } else {
      EXPECT_EQ(handler->running_jobs(), std::vector<Ulid>{ulid(2)});
      EXPECT_EQ(executor_->stopped, std::vector<Ulid>{ulid(1)});
      EXPECT_EQ(stored(1), before.recent_compactions.at(ulid(1)));
    }
  }
}

TEST_F(CompactionWorkerTest, FinishedJobsAreRecordedOrDropped) {
  struct Case {
    std::string name;
    std::function<void(Compactions&)> change;
    bool ok_result;
    Level level;
    std::string log;
  };
  const std::vector<Case> cases{
      {"success", nullptr, true, Level::info, ""},
      {"failure", nullptr, false, Level::err, "compaction job failed [id=" + ulid(1).to_string()},
      {"taken before completion",
       [](Compactions& f) {
         f.recent_compactions.at(ulid(1)).worker = WorkerSpec{"w2", 1};
       },
       true, Level::info,
       "lost ownership before completion; dropping [id=" + ulid(1).to_string() +
           ", status=Running, owner=Some(\"w2\")]"},
      {"removed before completion", [](Compactions& f) { f.recent_compactions.erase(ulid(1)); },
       true, Level::info,
       "compaction entry missing on completion; dropping [id=" + ulid(1).to_string() + "]"},
      {"failure after being taken",
       [](Compactions& f) {
         f.recent_compactions.at(ulid(1)).worker = WorkerSpec{"w2", 1};
       },
       false, Level::info,
       "compaction is not owned by this worker, no claim to release [worker_id]=w1 "
       "[compaction_id]=" +
           ulid(1).to_string() + " [owner]=Some(\"w2\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    init_manifest();
    init_file({tiered(1, S::Scheduled, {sr(7)}, 7)});
    auto handler = worker("w1");
    ok(*handler, PollCompactions{});
    clock_->advance(std::chrono::milliseconds(10));
    ok(*handler, CompactionJobProgress{ulid(1), 1, ctx_with_outputs(1)});
    ok(*handler, Heartbeat{});
    ok(*handler, CompactionJobProgress{ulid(1), 2, ctx_with_outputs(2)});  // never heartbeated
    if (c.change) rival_writes(c.change);
    const Compactions before = stored_file();
    clock_->advance(std::chrono::milliseconds(10));
    LogCapture capture;
    SortedRun output{7, {view(400, "a", "m"), view(401, "n", "z")}};
    ok(*handler,
       finished(1, c.ok_result
                       ? std::expected<SortedRun, VorelDBError>(output)
                       : std::unexpected(VorelDBError(VorelDBError::Code::InvalidCompaction))));
    EXPECT_TRUE(handler->running_jobs().empty());
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(c.level, kTarget, c.log)) << c.log;
    }
    if (c.change) {
      EXPECT_EQ(stored_file(), before);
      continue;
    }
    const Compaction& record = stored(1);
    if (c.ok_result) {
      EXPECT_EQ(record.status, S::Compacted);
      EXPECT_EQ(record.output_ssts,
                (std::vector<SsTableHandle>{output.sst_views[0].sst, output.sst_views[1].sst}));
      EXPECT_EQ(record.worker, (WorkerSpec{"w1", kStartMs + 20}));
      EXPECT_EQ(record.ctx, std::nullopt);
    } else {
      EXPECT_EQ(record.status, S::Scheduled);
      EXPECT_EQ(record.worker, std::nullopt);
      EXPECT_EQ(record.ctx, ctx_with_outputs(1));  // the last heartbeat's
    }
  }
}

TEST_F(CompactionWorkerTest, FullWorkerStillStopsJobsWhoseRecordsWereHandedBack) {
  init_manifest();
  init_file({drain(1), tiered(2, S::Scheduled, {sr(7)}, 7), tiered(3, S::Scheduled, {sr(5)}, 5)});
  auto handler = worker("w1", 1);
  ok(*handler, PollCompactions{});
  ASSERT_EQ(handler->running_jobs(), std::vector<Ulid>{ulid(2)});
  // The compactor reclaims the claim while the job still runs here.
  rival_writes([](Compactions& f) {
    auto& r = f.recent_compactions.at(ulid(2));
    r.status = S::Scheduled;
    r.worker = std::nullopt;
  });
  compactions_puts_ = 0;
  LogCapture capture;
  ok(*handler, PollCompactions{});
  EXPECT_TRUE(capture.contains(Level::warn, kTarget, "skipping unrunnable compaction spec"));
  EXPECT_TRUE(capture.contains(
      Level::debug, kTarget,
      "skipping; this compaction is already running [worker_id=w1, id=" + ulid(2).to_string()));
  EXPECT_EQ(executor_->stopped, std::vector<Ulid>{ulid(2)});
  EXPECT_TRUE(handler->running_jobs().empty());
  // The stop does not raise the capacity of that poll.
  EXPECT_EQ(compactions_puts_, 0);
  // The next poll claims again, oldest first.
  ok(*handler, PollCompactions{});
  EXPECT_EQ(handler->running_jobs(), std::vector<Ulid>{ulid(2)});
  EXPECT_EQ(executor_->duplicate_destinations, 0);
}

// A worker that missed its heartbeats loses its record; another worker
// completes it; a new compaction reuses the same destination run. The next
// poll must stop the stale job before starting one on that destination.
TEST_F(CompactionWorkerTest, StaleJobNeverSharesADestinationWithANewClaim) {
  struct Case {
    std::string name;
    std::function<void(Compactions&)> fate_of_old;
  };
  const std::vector<Case> cases{
      {"compacted by another worker",
       [](Compactions& f) {
         auto& r = f.recent_compactions.at(ulid(1));
         r.status = S::Compacted;
         r.worker = WorkerSpec{"w2", kStartMs + 1};
       }},
      {"committed and dropped", [](Compactions& f) { f.recent_compactions.erase(ulid(1)); }},
      {"running elsewhere",
       [](Compactions& f) {
         f.recent_compactions.at(ulid(1)).worker = WorkerSpec{"w2", kStartMs + 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    init_manifest();
    init_file({tiered(1, S::Scheduled, {sr(5)}, 5)});
    auto handler = worker("w1");
    ok(*handler, PollCompactions{});
    rival_writes([&](Compactions& f) {
      c.fate_of_old(f);
      f.recent_compactions.insert_or_assign(ulid(2), tiered(2, S::Scheduled, {sr(5), sr(3)}, 5));
    });
    ok(*handler, PollCompactions{});
    EXPECT_EQ(executor_->stopped, std::vector<Ulid>{ulid(1)});
    EXPECT_EQ(executor_->started_ids(), (std::vector<Ulid>{ulid(1), ulid(2)}));
    EXPECT_EQ(executor_->duplicate_destinations, 0);
    EXPECT_EQ(handler->running_jobs(), std::vector<Ulid>{ulid(2)});
  }
}

TEST_F(CompactionWorkerTest, NoClaimOnADestinationARunningJobStillWrites) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(5)}, 5)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  rival_writes([](Compactions& f) {
    f.recent_compactions.insert_or_assign(ulid(2), tiered(2, S::Scheduled, {sr(5), sr(3)}, 5));
  });
  compactions_puts_ = 0;
  ok(*handler, PollCompactions{});
  EXPECT_EQ(compactions_puts_, 0);
  EXPECT_EQ(executor_->started_ids(), std::vector<Ulid>{ulid(1)});
  EXPECT_EQ(stored(2).worker, std::nullopt);
  // Once the first job ends, the second is claimable.
  ok(*handler, finished(1, SortedRun{5, {view(400, "a", "z")}}));
  ok(*handler, PollCompactions{});
  EXPECT_EQ(executor_->started_ids(), (std::vector<Ulid>{ulid(1), ulid(2)}));
}

// Two records of one poll that write the same run: only the first is
// claimed (the executor runs one job per destination); the other waits
// for the first job's end.
TEST_F(CompactionWorkerTest, OnePollNeverClaimsTwoRecordsOfOneDestination) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(5), sr(3)}, 3),
             tiered(2, S::Scheduled, {sr(7), sr(5), sr(3)}, 3),
             tiered(3, S::Scheduled, {l0(1)}, 8)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  EXPECT_EQ(executor_->started_ids(), (std::vector<Ulid>{ulid(1), ulid(3)}));
  EXPECT_EQ(stored(2).status, S::Scheduled);
  EXPECT_EQ(stored(2).worker, std::nullopt);
  ok(*handler, finished(1, SortedRun{3, {view(400, "a", "z")}}));
  ok(*handler, PollCompactions{});
  EXPECT_EQ(executor_->started_ids(), (std::vector<Ulid>{ulid(1), ulid(3), ulid(2)}));
}

TEST_F(CompactionWorkerTest, CleanupHandsClaimsBackAndLeavesOthersAlone) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(7)}, 7), tiered(2, S::Scheduled, {sr(5)}, 5),
             tiered(3, S::Scheduled, {sr(3)}, 3)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  ok(*handler, CompactionJobProgress{ulid(1), 1, ctx_with_outputs(1)});
  ok(*handler, Heartbeat{});
  rival_writes([](Compactions& f) {
    f.recent_compactions.at(ulid(2)).worker = WorkerSpec{"w2", 1};
    f.recent_compactions.erase(ulid(3));
  });
  auto [tx, rx] = quarn::runtime::unbounded_channel<WorkerMessage>();
  tx.send(Heartbeat{});
  MessageStream<WorkerMessage> leftovers(std::move(rx));
  LogCapture capture;
  EXPECT_TRUE(handler->cleanup(leftovers, ClosedResult{}).has_value());
  EXPECT_EQ(executor_->stops, 1);
  EXPECT_TRUE(executor_->joined_after_stop);
  EXPECT_TRUE(handler->running_jobs().empty());
  EXPECT_EQ(stored(1).status, S::Scheduled);
  EXPECT_EQ(stored(1).worker, std::nullopt);
  EXPECT_EQ(stored(1).ctx, ctx_with_outputs(1));
  EXPECT_EQ(stored(2).worker, (WorkerSpec{"w2", 1}));
  EXPECT_TRUE(
      capture.contains(Level::info, kTarget,
                       "compaction is not owned by this worker, no claim to release [worker_id]=w1 "
                       "[compaction_id]=" +
                           ulid(2).to_string() + " [owner]=Some(\"w2\")"));
  EXPECT_TRUE(capture.contains(
      Level::info, kTarget,
      "compaction no longer exists, no claim to release [worker_id]=w1 [compaction_id]=" +
          ulid(3).to_string()));
}

TEST_F(CompactionWorkerTest, CleanupLogsReleaseFailuresAndNeverFails) {
  init_manifest();
  init_file({tiered(1, S::Scheduled, {sr(7)}, 7), tiered(2, S::Scheduled, {sr(5)}, 5)});
  auto handler = worker("w1");
  ok(*handler, PollCompactions{});
  store_->set_before_put(
      [](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
        if (location.str().starts_with("db/compactions/"))
          return os::Error::generic("memory", "refused");
        return std::nullopt;
      });
  auto [tx, rx] = quarn::runtime::unbounded_channel<WorkerMessage>();
  MessageStream<WorkerMessage> leftovers(std::move(rx));
  LogCapture capture;
  EXPECT_TRUE(handler->cleanup(leftovers, ClosedResult{}).has_value());
  for (std::uint64_t id : {1, 2}) {
    EXPECT_TRUE(capture.contains(
        Level::err, kTarget,
        "failed to release claim on shutdown [worker_id=w1, id=" + ulid(id).to_string()));
  }
}

}  // namespace
}  // namespace voreldb
