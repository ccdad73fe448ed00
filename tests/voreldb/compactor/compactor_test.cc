// The compactor task's handler, driven by calling `handle` by hand on a
// manual clock over the in-memory store. A hook on the store counts the
// manifest and compactions-file writes, so ticks that must write nothing are
// checked directly; a scripted worker changes the compactions file the way a
// worker in another process does.
#include "voreldb/compactor/compactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <unistd.h>

#include "base/logging.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/compactor/size_tiered_compaction.h"
#include "voreldb/metrics_testing.h"
#include "../db/writer_fixture.h"
#include "../manifest/manifest_test_util.h"
#include "scripted_worker.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using namespace testing_util;
using Code = VorelDBError::Code;
using S = CompactionStatus;
using quarn::base::Bytes;
using quarn::base::LogCapture;
using quarn::base::SystemTime;
using quarn::base::Ulid;
using Level = quarn::base::LogLevel;
using writer_testing::HookStore;

constexpr std::uint64_t kStartMs = 1'800'000'000'000;
const SystemTime kStart{std::chrono::milliseconds(kStartMs)};
constexpr std::uint64_t kTimeoutMs = 30'000;
constexpr std::string_view kTarget = kCompactorLogTarget;

os::Path root() { return *os::Path::parse("db"); }
Bytes seg(std::string_view text) { return Bytes::from_string(std::string(text)); }

// Level-0 views by number: view id ulid(500 + n) over table n.
SsTableView l0_view(std::uint64_t n) { return SsTableView::new_view(ulid(500 + n), table(n, "a", "z")); }
SourceId l0(std::uint64_t n) { return SourceId::sst_view(ulid(500 + n)); }
SourceId sr(std::uint32_t id) { return SourceId::sorted_run(id); }
SortedRun run(std::uint32_t id) { return SortedRun{id, {view(100 + id, "a", "z")}}; }

Compaction tiered(std::uint64_t id, S status, std::string_view segment, std::vector<SourceId> sources,
                  std::uint32_t destination, std::optional<WorkerSpec> worker = std::nullopt) {
  Compaction c = Compaction::new_compaction(ulid(id),
                                            TieredCompactionSpec{seg(segment), std::move(sources), destination});
  c.status = status;
  c.worker = std::move(worker);
  return c;
}

Compaction drain(std::uint64_t id, S status, std::string_view segment, std::vector<SourceId> sources) {
  Compaction c = Compaction::new_compaction(ulid(id), DrainSegmentSpec{seg(segment), std::move(sources)});
  c.status = status;
  return c;
}

// Proposes a fixed list and accepts (or refuses) every spec.
class ScriptedScheduler final : public CompactionScheduler {
 public:
  std::vector<CompactionSpec> propose(const CompactorStateView& /*view*/) const override {
    ++proposals_asked;
    return proposals;
  }
  std::expected<void, Error> validate(const CompactorStateView& /*view*/, const CompactionSpec& /*spec*/) const override {
    if (accept) return {};
    return std::unexpected(Error("refused", ErrorKind::invalid()));
  }

  std::vector<CompactionSpec> proposals;
  bool accept = true;
  mutable int proposals_asked = 0;
};

// Root tree: level-0 view R (n = 1), runs 7, 5, 3. Segment "x": level-0
// views A, B, C, D (newest first; n = 14, 13, 12, 11), and run 4 when asked.
// Segment "y": run 9 when asked.
struct Layout {
  bool run4_in_x = false;
  bool run9_in_y = false;
};

Manifest layout_manifest(Layout layout) {
  Manifest manifest;
  LsmTreeState root_tree;
  root_tree.l0 = {l0_view(1)};
  root_tree.compacted = {run(7), run(5), run(3)};
  manifest.core.set_tree(root_tree);
  LsmTreeState x;
  x.l0 = {l0_view(14), l0_view(13), l0_view(12), l0_view(11)};
  if (layout.run4_in_x) x.compacted = {run(4)};
  manifest.core.segments.push_back(Segment{seg("x"), std::make_shared<LsmTreeState>(x)});
  if (layout.run9_in_y) {
    LsmTreeState y;
    y.compacted = {run(9)};
    manifest.core.segments.push_back(Segment{seg("y"), std::make_shared<LsmTreeState>(y)});
  }
  return manifest;
}

class CompactorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = os::InMemoryStore::create();
    store_ = std::make_shared<HookStore>(inner_);
    manifests_ = ManifestStore::create(root(), store_, retry());
    compactions_ = CompactionsStore::create(root(), store_, retry());
    rival_manifests_ = ManifestStore::create(root(), inner_, retry());
    rival_compactions_ = CompactionsStore::create(root(), inner_, retry());
    store_->set_before_put([this](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
      if (location.str().starts_with("db/manifest/")) ++manifest_puts_;
      if (location.str().starts_with("db/compactions/")) ++compactions_puts_;
      return std::nullopt;
    });
    options_->worker_heartbeat_timeout = WideDuration::millis(kTimeoutMs);
    quarn::base::set_log_level(kCompactorLogTarget, spdlog::level::debug);
    scheduler_ = std::make_shared<ScriptedScheduler>();
    recorder_ = std::make_shared<RecordingMetricsRecorder>();
    stats_ = std::make_shared<CompactionStats>(
        CompactionStats::create(MetricsRecorderHelper(recorder_, MetricLevel::Debug)));
    manifest_puts_ = 0;
    compactions_puts_ = 0;
  }
  void TearDown() override { stop_.request_stop(); }

  RetryPolicy retry() {
    RetryPolicy policy(stop_.get_token());
    policy.delay = std::chrono::microseconds(50);
    return policy;
  }

  void init_manifest(const Manifest& manifest) {
    ASSERT_TRUE(StoredManifest::init(rival_manifests_, manifest, clock_).has_value());
  }
  // A compactions file left by an earlier compactor.
  void init_file(std::vector<Compaction> records) {
    ASSERT_TRUE(StoredCompactions::init(rival_compactions_, Compactions{}.with_compactions(std::move(records)))
                    .has_value());
  }

  std::unique_ptr<CompactorEventHandler> start() {
    auto handler = CompactorEventHandler::create(manifests_, compactions_, options_, scheduler_, rand_, stats_, clock_,
                                                 MetricsRecorderHelper(recorder_, MetricLevel::Debug),
                                                 stop_.get_token());
    EXPECT_TRUE(handler.has_value()) << handler.error().to_string();
    manifest_puts_ = 0;
    compactions_puts_ = 0;
    return handler ? std::move(*handler) : nullptr;
  }

  // A worker moving record `id` to `status` with its claim and outputs.
  void worker_marks(std::uint64_t id, S status, WorkerSpec worker, std::vector<SsTableHandle> outputs = {}) {
    worker_writes([&](Compactions& file) {
      auto& record = file.recent_compactions.at(ulid(id));
      record.status = status;
      record.worker = worker;
      if (!outputs.empty()) record.output_ssts = outputs;
    });
  }
  // A worker in another process changing the stored file.
  void worker_writes(const std::function<void(Compactions&)>& change) {
    auto stored = **StoredCompactions::try_load(rival_compactions_);
    auto dirty = stored.prepare_dirty();
    change(dirty.value);
    ASSERT_TRUE(stored.update(std::move(dirty)).has_value());
  }

  Compactions stored_file() { return (**StoredCompactions::try_load(rival_compactions_)).compactions(); }
  Manifest stored_manifest() { return rival_manifests_->read_latest_manifest()->second; }
  std::int64_t metric(std::string_view name, const MetricLabels& labels = {}) {
    return recorder_->value(name, labels);
  }

  std::stop_source stop_;
  std::shared_ptr<os::ObjectStore> inner_;
  std::shared_ptr<HookStore> store_;
  std::shared_ptr<ManifestStore> manifests_;
  std::shared_ptr<CompactionsStore> compactions_;
  std::shared_ptr<ManifestStore> rival_manifests_;
  std::shared_ptr<CompactionsStore> rival_compactions_;
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>(kStart);
  std::shared_ptr<DbRand> rand_ = std::make_shared<DbRand>(7);
  std::shared_ptr<CompactorOptions> options_ = std::make_shared<CompactorOptions>();
  std::shared_ptr<ScriptedScheduler> scheduler_;
  std::shared_ptr<RecordingMetricsRecorder> recorder_;
  std::shared_ptr<CompactionStats> stats_;
  std::atomic<int> manifest_puts_{0};
  std::atomic<int> compactions_puts_{0};
};

TEST_F(CompactorTest, StartUpCreatesAndClaimsAMissingCompactionsFile) {
  init_manifest(layout_manifest({}));
  LogCapture capture;
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(capture.contains(Level::info, kCompactorStateProtocolsLogTarget,
                               "creating new compactions file [compactor_epoch=0]"));
  EXPECT_EQ(stored_file().compactor_epoch, 1u);
  EXPECT_EQ(stored_manifest().compactor_epoch, 1u);
  EXPECT_EQ(metric("voreldb.compactor.epoch"), 1);
}

TEST_F(CompactorTest, StartUpHandsScheduledWorkOutAgainAndKeepsRunningClaims) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Scheduled, "", {sr(7)}, 7, WorkerSpec{"w1", kStartMs}),
             tiered(2, S::Running, "", {sr(5)}, 5, WorkerSpec{"w2", kStartMs})});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  const auto& records = handler->state().compactions().value.recent_compactions;
  EXPECT_EQ(records.at(ulid(1)).status, S::Submitted);
  EXPECT_EQ(records.at(ulid(1)).worker, std::nullopt);
  EXPECT_EQ(records.at(ulid(2)).status, S::Running);
  EXPECT_EQ(records.at(ulid(2)).worker, (WorkerSpec{"w2", kStartMs}));
  EXPECT_EQ(stored_file(), handler->state().compactions().value);
}

TEST_F(CompactorTest, StartUpWithoutManifestFails) {
  auto handler = CompactorEventHandler::create(manifests_, compactions_, options_, scheduler_, rand_, stats_, clock_,
                                               MetricsRecorderHelper(recorder_, MetricLevel::Debug), stop_.get_token());
  EXPECT_EQ(error_of(handler).code(), Code::LatestTransactionalObjectVersionMissing);
}

TEST_F(CompactorTest, TickersComeInPollStatsCommitOrderWithoutJitter) {
  init_manifest(layout_manifest({}));
  options_->poll_interval = WideDuration::millis(700);
  options_->commit_compacted_interval = WideDuration::millis(300);
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  auto tickers = handler->tickers();
  ASSERT_EQ(tickers.size(), 3u);
  const std::vector<std::pair<Duration, CompactorMessage>> expected{
      {std::chrono::milliseconds(700), CompactorMessage::PollTick},
      {std::chrono::seconds(10), CompactorMessage::StatsTick},
      {std::chrono::milliseconds(300), CompactorMessage::CommitTick}};
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    EXPECT_EQ(tickers[i].interval, expected[i].first) << i;
    EXPECT_EQ(tickers[i].message_factory(), expected[i].second) << i;
    EXPECT_FALSE(tickers[i].jitter.has_value()) << i;
  }
  EXPECT_EQ(static_cast<int>(CompactorMessage::StatsTick), 0);
  EXPECT_EQ(static_cast<int>(CompactorMessage::PollTick), 1);
  EXPECT_EQ(static_cast<int>(CompactorMessage::CommitTick), 2);
  EXPECT_TRUE(handler->notifiers().empty());
}

TEST_F(CompactorTest, CleanupSucceedsEvenAfterAFailedTask) {
  init_manifest(layout_manifest({}));
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  auto [sender, receiver] = quarn::runtime::unbounded_channel<CompactorMessage>();
  ASSERT_TRUE(sender.send(CompactorMessage::PollTick).has_value());
  receiver.close();
  MessageStream<CompactorMessage> leftover(receiver);
  const ClosedResult failed = std::unexpected(VorelDBError(Code::Fenced));
  EXPECT_TRUE(handler->cleanup(leftover, failed).has_value());
  EXPECT_TRUE(handler->cleanup(leftover, ClosedResult{}).has_value());
}

TEST_F(CompactorTest, QuietTicksWriteNothing) {
  init_manifest(layout_manifest({}));
  // A Running record with a fresh heartbeat: nothing to reclaim, commit,
  // propose or validate.
  init_file({tiered(2, S::Running, "", {sr(5)}, 5, WorkerSpec{"w2", kStartMs})});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  for (const auto message : {CompactorMessage::PollTick, CompactorMessage::CommitTick, CompactorMessage::StatsTick}) {
    ASSERT_TRUE(handler->handle(message).has_value()) << static_cast<int>(message);
    EXPECT_EQ(manifest_puts_.load(), 0) << static_cast<int>(message);
    EXPECT_EQ(compactions_puts_.load(), 0) << static_cast<int>(message);
  }
  EXPECT_EQ(scheduler_->proposals_asked, 1);
}

TEST_F(CompactorTest, ReclaimsOnlyClaimsWhoseHeartbeatTimedOut) {
  struct Case {
    const char* name;
    std::optional<WorkerSpec> worker;
    bool reclaimed;
    Level level;
    const char* line;
  };
  const std::vector<Case> cases{
      {"exactly the timeout old", WorkerSpec{"w", kStartMs - kTimeoutMs}, false, Level::info, ""},
      {"one millisecond older", WorkerSpec{"w", kStartMs - kTimeoutMs - 1}, true, Level::info,
       "reclaiming stale compaction whose worker's heartbeat timed out [worker_id=w, id="},
      {"heartbeat in the future", WorkerSpec{"w", kStartMs + 5 * kTimeoutMs}, false, Level::info, ""},
      {"no worker", std::nullopt, true, Level::err,
       "reclaiming Running compaction that has no worker; this should not happen. please open issue. [id="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    stop_ = std::stop_source();
    SetUp();
    init_manifest(layout_manifest({}));
    Compaction running = tiered(2, S::Running, "", {sr(5)}, 5, c.worker);
    running.ctx = CompactionContext{42, {}};
    init_file({running});
    auto handler = start();
    ASSERT_NE(handler, nullptr);
    LogCapture capture;
    ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
    const Compaction stored = stored_file().recent_compactions.at(ulid(2));
    if (c.reclaimed) {
      EXPECT_EQ(stored.status, S::Scheduled);
      EXPECT_EQ(stored.worker, std::nullopt);
      EXPECT_EQ(stored.ctx, (CompactionContext{42, {}}));
      EXPECT_EQ(compactions_puts_.load(), 1);
      EXPECT_EQ(metric("voreldb.compactor.jobs_reclaimed"), 1);
      EXPECT_TRUE(capture.contains(c.level, kTarget, c.line));
    } else {
      EXPECT_EQ(stored.status, S::Running);
      EXPECT_EQ(compactions_puts_.load(), 0);
      EXPECT_EQ(metric("voreldb.compactor.jobs_reclaimed"), 0);
    }
  }
}

TEST_F(CompactorTest, SchedulesOnlyUpToTheConcurrencyLimit) {
  struct Case {
    std::uint64_t running;
    std::uint64_t limit;
    std::size_t added;
  };
  const std::vector<Case> cases{{4, 4, 0}, {5, 4, 0}, {1, 4, 3}, {0, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "running " << c.running << " limit " << c.limit);
    TearDown();
    stop_ = std::stop_source();
    SetUp();
    Manifest manifest;
    LsmTreeState tree;
    for (std::uint32_t id = 30; id > 10; --id) tree.compacted.push_back(run(id));
    manifest.core.set_tree(tree);
    init_manifest(manifest);
    std::vector<Compaction> running;
    for (std::uint64_t i = 0; i < c.running; ++i) {
      const auto destination = static_cast<std::uint32_t>(30 - i);
      running.push_back(tiered(1 + i, S::Running, "", {sr(destination)}, destination, WorkerSpec{"w", kStartMs}));
    }
    init_file(running);
    options_->max_concurrent_compactions = c.limit;
    scheduler_->proposals.clear();
    for (std::uint32_t destination = 11; destination < 17; ++destination) {
      scheduler_->proposals.push_back(TieredCompactionSpec{Bytes(), {sr(destination)}, destination});
    }
    auto handler = start();
    ASSERT_NE(handler, nullptr);
    LogCapture capture;
    ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
    std::vector<std::uint32_t> scheduled;
    const Compactions file = stored_file();
    for (const auto& [id, record] : file.recent_compactions) {
      if (record.status == S::Scheduled) scheduled.push_back(*record.spec.destination());
    }
    std::sort(scheduled.begin(), scheduled.end());
    std::vector<std::uint32_t> expected;
    for (std::uint32_t d = 11; d < 11 + c.added; ++d) expected.push_back(d);
    EXPECT_EQ(scheduled, expected);
    if (c.added == 0) {
      EXPECT_EQ(scheduler_->proposals_asked, 0);
      EXPECT_EQ(compactions_puts_.load(), 0);
      EXPECT_TRUE(capture.contains(
          Level::debug, kTarget,
          fmt::format("skipping compaction scheduling since at capacity [running_compactions={}, "
                      "max_concurrent_compactions={}]",
                      c.running, c.limit)));
    } else {
      // One write adds the records, one more schedules them.
      EXPECT_EQ(compactions_puts_.load(), 2);
      EXPECT_EQ(manifest_puts_.load(), 0);
      EXPECT_TRUE(capture.contains(Level::debug, kTarget, "scheduling new compaction [spec=Tiered("));
    }
  }
}

TEST_F(CompactorTest, NewRecordIdsCarryTheClockTime) {
  init_manifest(layout_manifest({}));
  scheduler_->proposals = {TieredCompactionSpec{Bytes(), {sr(5), sr(3)}, 3}};
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  const auto records = stored_file().recent_compactions;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->first.timestamp_ms(), kStartMs);
  EXPECT_EQ(records.begin()->second.status, S::Scheduled);
}

TEST_F(CompactorTest, ValidationChecksInOrder) {
  struct Case {
    const char* name;
    Layout layout;
    Compaction record;
    bool scheduler_accepts;
    Level level;
    std::string line;  // empty: passes
  };
  const std::vector<Case> cases{
      {"empty spec over a missing segment", {}, tiered(1, S::Submitted, "nope", {}, 1), true, Level::warn,
       "submitted compaction is empty: []"},
      {"drain of the root tree", {}, drain(1, S::Submitted, "", {l0(1)}), true, Level::warn,
       "rejected drain compaction targeting the empty-prefix segment"},
      {"unknown segment", {}, tiered(1, S::Submitted, "nope", {sr(1)}, 1), true, Level::warn,
       "submitted compaction targets unknown segment: b\"nope\""},
      {"missing source", {}, tiered(1, S::Submitted, "", {sr(5), sr(6)}, 5), true, Level::debug,
       "compaction source missing from db state: SortedRun(6)"},
      {"level-0 destination at the highest id", {}, tiered(1, S::Submitted, "", {l0(1)}, 7), true, Level::warn,
       "compaction destination is lesser than the expected L0-only highest_id: 7 8"},
      {"level-0 destination above the highest id", {}, tiered(1, S::Submitted, "", {l0(1)}, 8), true, Level::warn,
       ""},
      {"submitted: highest id over every tree", {.run9_in_y = true}, tiered(1, S::Submitted, "", {l0(1)}, 8), true,
       Level::warn, "compaction destination is lesser than the expected L0-only highest_id: 8 10"},
      {"compacted: highest id over the target tree", {.run9_in_y = true}, tiered(1, S::Compacted, "", {l0(1)}, 8),
       true, Level::warn, ""},
      {"unexpected status", {}, tiered(1, S::Scheduled, "", {l0(1)}, 8), true, Level::warn,
       "validate_compaction called with unexpected compaction status [id=" + ulid(1).to_string() +
           ", status=Scheduled]"},
      {"runs 5 and 3 into 3", {.run4_in_x = true}, tiered(1, S::Submitted, "", {sr(5), sr(3)}, 3), true, Level::warn,
       ""},
      {"runs 5 and 3 into a run 4 of another tree", {.run4_in_x = true},
       tiered(1, S::Submitted, "", {sr(5), sr(3)}, 4), true, Level::warn,
       "compaction destination overwrites committed SR not in sources: 4"},
      {"runs 5 and 3 into an unused 4", {}, tiered(1, S::Submitted, "", {sr(5), sr(3)}, 4), true, Level::warn, ""},
      {"drain of the two oldest views", {}, drain(1, S::Submitted, "x", {l0(12), l0(11)}), true, Level::warn, ""},
      {"drain leaving a view below the watermark", {}, drain(1, S::Submitted, "x", {l0(13), l0(11)}), true,
       Level::warn,
       "drain spec leaves L0 below the new watermark: segment=b\"x\", surviving_l0=" + ulid(512).to_string()},
      {"tiered merge of the two newest of four views", {}, tiered(1, S::Submitted, "x", {l0(14), l0(13)}, 8), true,
       Level::warn,
       "tiered compaction leaves L0 below the new watermark: segment=b\"x\", surviving_l0=" + ulid(512).to_string()},
      {"tiered merge of the two oldest views", {}, tiered(1, S::Submitted, "x", {l0(12), l0(11)}, 8), true,
       Level::warn, ""},
      {"scheduler refuses", {}, tiered(1, S::Submitted, "", {sr(5), sr(3)}, 3), false, Level::warn, "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    stop_ = std::stop_source();
    SetUp();
    init_manifest(layout_manifest(c.layout));
    scheduler_->accept = c.scheduler_accepts;
    auto handler = start();
    ASSERT_NE(handler, nullptr);
    LogCapture capture;
    const auto result = handler->validate_compaction(c.record);
    if (c.line.empty()) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), Code::InvalidCompaction);
    EXPECT_EQ(result.error().to_string(), "invalid compaction");
    if (c.line != "<refused>") {
      EXPECT_TRUE(capture.contains(c.level, kTarget, c.line));
      const auto entries = capture.entries();
      const auto ours = std::count_if(entries.begin(), entries.end(),
                                       [](const auto& e) { return e.target == kCompactorLogTarget; });
      EXPECT_EQ(ours, 1) << "only the first failing check logs";
    }
  }
}

TEST_F(CompactorTest, OneLevelZeroCompactionPerSegmentAtATime) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "x", {l0(11)}, 8)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  const auto first_status = [&] { return handler->state().compactions().value.recent_compactions.at(ulid(1)).status; };
  ASSERT_EQ(first_status(), S::Scheduled);
  const Compaction other_segment = tiered(3, S::Submitted, "", {l0(1)}, 9);
  auto parallel_refused = [&](const Compaction& second) {
    LogCapture capture;
    EXPECT_TRUE(handler->validate_compaction(other_segment).has_value());
    const bool refused = !handler->validate_compaction(second).has_value();
    EXPECT_EQ(refused, capture.contains(Level::warn, kTarget,
                                        "rejected compaction: parallel L0 compaction already active in segment b\"x\""));
    return refused;
  };
  EXPECT_TRUE(parallel_refused(tiered(2, S::Submitted, "x", {l0(12), l0(11)}, 9)));

  worker_marks(1, S::Running, WorkerSpec{"w", kStartMs});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  ASSERT_EQ(first_status(), S::Running);
  EXPECT_TRUE(parallel_refused(tiered(2, S::Submitted, "x", {l0(12), l0(11)}, 9)));

  worker_marks(1, S::Compacted, WorkerSpec{"w", kStartMs}, {table(60, "a", "z")});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  ASSERT_EQ(first_status(), S::Completed);
  EXPECT_FALSE(parallel_refused(tiered(2, S::Submitted, "x", {l0(12)}, 9)));
}

// A submitted merge that reads or writes a run an accepted compaction of
// its tree reads or writes is refused while that compaction is active.
TEST_F(CompactorTest, ASubmittedMergeSharesNoRunWithAnActiveOne) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "", {sr(5), sr(3)}, 3)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  ASSERT_EQ(handler->state().compactions().value.recent_compactions.at(ulid(1)).status,
            S::Scheduled);
  const std::string line =
      "rejected compaction: sources or destination in use by active compaction " +
      ulid(1).to_string() + " in segment b\"\"";
  struct Case {
    const char* name;
    Compaction record;
    bool refused;
  };
  const std::vector<Case> cases{
      {"a shared source", tiered(2, S::Submitted, "", {sr(7), sr(5)}, 5), true},
      {"the other's destination as a source", tiered(2, S::Submitted, "", {sr(3)}, 3), true},
      {"every run", tiered(2, S::Submitted, "", {sr(7), sr(5), sr(3)}, 3), true},
      {"a run of its own", tiered(2, S::Submitted, "", {sr(7)}, 7), false},
  };
  const auto check = [&](S first) {
    SCOPED_TRACE(debug_name(first));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      LogCapture capture;
      EXPECT_EQ(!handler->validate_compaction(c.record).has_value(), c.refused);
      EXPECT_EQ(capture.contains(Level::warn, kTarget, line), c.refused);
    }
  };
  check(S::Scheduled);
  worker_marks(1, S::Running, WorkerSpec{"w", kStartMs});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  check(S::Running);
  // Once finished, nothing is in use.
  worker_marks(1, S::Compacted, WorkerSpec{"w", kStartMs}, {table(60, "a", "z")});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  ASSERT_EQ(handler->state().compactions().value.recent_compactions.at(ulid(1)).status,
            S::Completed);
  LogCapture capture;
  EXPECT_TRUE(
      handler->validate_compaction(tiered(2, S::Submitted, "", {sr(7), sr(3)}, 3)).has_value());
  EXPECT_FALSE(capture.contains(Level::warn, kTarget, line));
}

TEST_F(CompactorTest, SubmittedDrainsWriteManifestAndCompactionsWhateverTheOutcome) {
  struct Case {
    const char* name;
    std::vector<SourceId> sources;
    S status;
    std::vector<Ulid> remaining_x_l0;
  };
  const std::vector<Case> cases{
      {"valid drain", {l0(12), l0(11)}, S::Completed, {ulid(514), ulid(513)}},
      {"invalid drain", {l0(13), l0(11)}, S::Failed, {ulid(514), ulid(513), ulid(512), ulid(511)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    stop_ = std::stop_source();
    SetUp();
    init_manifest(layout_manifest({}));
    init_file({drain(1, S::Submitted, "x", c.sources)});
    auto handler = start();
    ASSERT_NE(handler, nullptr);
    LogCapture capture;
    ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
    EXPECT_EQ(stored_file().recent_compactions.at(ulid(1)).status, c.status);
    EXPECT_GE(manifest_puts_.load(), 1);
    EXPECT_EQ(compactions_puts_.load(), 1);
    std::vector<Ulid> l0_ids;
    const Manifest stored = stored_manifest();
    for (const auto& v : stored.core.tree_for_segment(seg("x").view())->l0) l0_ids.push_back(v.id);
    EXPECT_EQ(l0_ids, c.remaining_x_l0);
    EXPECT_EQ(c.status == S::Failed,
              capture.contains(Level::err, kTarget, "compaction validation failed [error=InvalidCompaction"));
  }
}

TEST_F(CompactorTest, InvalidSubmittedTieredRecordFailsAndOnlyTheFileIsWritten) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "x", {l0(14), l0(13)}, 8)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  EXPECT_EQ(stored_file().recent_compactions.at(ulid(1)).status, S::Failed);
  EXPECT_EQ(manifest_puts_.load(), 0);
  EXPECT_EQ(compactions_puts_.load(), 1);
  // Every view of the segment stays.
  EXPECT_EQ(stored_manifest().core.tree_for_segment(seg("x").view())->l0.size(), 4u);
}

// A scripted worker claims the record, heartbeats and finishes it with the
// output tables it wrote.
TEST_F(CompactorTest, CommitsCompactedOutputIntoTheManifest) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "", {l0(1), sr(7)}, 7)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  worker_marks(1, S::Running, WorkerSpec{"w", kStartMs});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  EXPECT_EQ(metric("voreldb.compactor.jobs_claimed"), 1);
  const std::vector<SsTableHandle> outputs{table(60, "a", "m"), table(61, "n", "z")};
  clock_->advance(std::chrono::seconds(5));
  worker_marks(1, S::Compacted, WorkerSpec{"w", kStartMs + 5000}, outputs);
  manifest_puts_ = 0;
  compactions_puts_ = 0;
  LogCapture capture;
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  EXPECT_EQ(stored_file().recent_compactions.at(ulid(1)).status, S::Completed);
  EXPECT_GE(manifest_puts_.load(), 1);
  EXPECT_EQ(compactions_puts_.load(), 1);
  const Manifest manifest = stored_manifest();
  const LsmTreeState& tree = manifest.core.tree();
  EXPECT_TRUE(tree.l0.empty());
  ASSERT_EQ(tree.compacted.size(), 3u);
  EXPECT_EQ(tree.compacted[0].id, 7u);
  ASSERT_EQ(tree.compacted[0].sst_views.size(), 2u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(tree.compacted[0].sst_views[i].id, outputs[i].id.ulid());
    EXPECT_EQ(tree.compacted[0].sst_views[i], SsTableView::new_view(outputs[i].id.ulid(), outputs[i]));
  }
  EXPECT_EQ(tree.last_compacted_l0_sst_view_id, ulid(501));
  EXPECT_EQ(metric("voreldb.compactor.last_compaction_timestamp_sec"),
            static_cast<std::int64_t>(kStartMs / 1000 + 5));
  EXPECT_EQ(metric(kWorkerLastHeartbeatMetric, {{"worker_id", "w"}}), static_cast<std::int64_t>(kStartMs + 5000));
  EXPECT_EQ(metric("voreldb.compactor.jobs_claimed"), 1);
}

TEST_F(CompactorTest, CompactedRecordThatFailsValidationIsFailedWithoutTouchingTheManifest) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "", {sr(5), sr(3)}, 3)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  worker_marks(1, S::Compacted, WorkerSpec{"w", kStartMs}, std::vector<SsTableHandle>{table(60, "a", "z")});
  scheduler_->accept = false;
  LogCapture capture;
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  const Compaction stored = stored_file().recent_compactions.at(ulid(1));
  EXPECT_EQ(stored.status, S::Failed);
  EXPECT_EQ(stored.output_ssts, (std::vector<SsTableHandle>{table(60, "a", "z")}));
  EXPECT_TRUE(capture.contains(Level::info, kTarget,
                               "compacted entry failed validation, marking Failed [id=" + ulid(1).to_string() + "]"));
  EXPECT_EQ(stored_manifest().core.tree(), layout_manifest({}).core.tree());
}

// Workers run only tiered compactions; a finished drain in the file has no
// run to commit.
TEST_F(CompactorTest, CompactedDrainIsFailed) {
  init_manifest(layout_manifest({}));
  Compaction finished = drain(1, S::Compacted, "x", {l0(11)});
  finished.worker = WorkerSpec{"w", kStartMs};
  init_file({finished});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  LogCapture capture;
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  EXPECT_EQ(stored_file().recent_compactions.at(ulid(1)).status, S::Failed);
  EXPECT_TRUE(capture.contains(Level::err, kTarget, "compacted drain compaction has no output run"));
  EXPECT_EQ(stored_manifest().core.tree_for_segment(seg("x").view())->l0.size(), 4u);
}

TEST_F(CompactorTest, ClaimedJobsAndHeartbeatGauges) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Running, "", {sr(7)}, 7, WorkerSpec{"w1", kStartMs - 2000}),
             tiered(2, S::Running, "", {sr(5)}, 5, WorkerSpec{"w1", kStartMs - 1000}),
             tiered(3, S::Submitted, "", {sr(3)}, 3)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  EXPECT_EQ(metric("voreldb.compactor.jobs_claimed"), 2);
  EXPECT_EQ(metric(kWorkerLastHeartbeatMetric, {{"worker_id", "w1"}}), static_cast<std::int64_t>(kStartMs - 1000));

  // Record 1's worker dies: it is reclaimed, then a second worker claims it.
  clock_->advance(std::chrono::milliseconds(kTimeoutMs - 1000));
  worker_writes([](Compactions& file) { file.recent_compactions.at(ulid(2)).worker->last_heartbeat_ms = kStartMs + 28000; });
  ASSERT_TRUE(handler->handle(CompactorMessage::PollTick).has_value());
  EXPECT_EQ(handler->state().compactions().value.recent_compactions.at(ulid(1)).status, S::Scheduled);
  EXPECT_EQ(metric("voreldb.compactor.jobs_reclaimed"), 1);
  worker_marks(1, S::Running, WorkerSpec{"w2", kStartMs + 29000});
  ASSERT_TRUE(handler->handle(CompactorMessage::CommitTick).has_value());
  EXPECT_EQ(metric("voreldb.compactor.jobs_claimed"), 3);
  EXPECT_EQ(metric(kWorkerLastHeartbeatMetric, {{"worker_id", "w2"}}), static_cast<std::int64_t>(kStartMs + 29000));
  EXPECT_EQ(metric(kWorkerLastHeartbeatMetric, {{"worker_id", "w1"}}), static_cast<std::int64_t>(kStartMs + 28000));
  // Each worker's gauge is registered once.
  const auto metrics = recorder_->metrics();
  EXPECT_EQ(std::count_if(metrics.begin(), metrics.end(),
                          [](const auto& m) { return m.name == kWorkerLastHeartbeatMetric; }),
            2);
}

TEST_F(CompactorTest, ASecondCompactorFencesTheFirst) {
  init_manifest(layout_manifest({}));
  auto first = start();
  ASSERT_NE(first, nullptr);
  auto second = start();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(error_of(first->handle(CompactorMessage::PollTick)).code(), Code::Fenced);
  EXPECT_TRUE(second->handle(CompactorMessage::PollTick).has_value());
  EXPECT_EQ(metric("voreldb.compactor.epoch"), 2);
}

TEST_F(CompactorTest, WritesEndOnTheTaskStopToken) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Submitted, "", {sr(5), sr(3)}, 3)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  stop_.request_stop();
  const auto result = handler->handle(CompactorMessage::PollTick);
  EXPECT_EQ(error_of(result).code(), Code::BackgroundTaskCancelled);
  EXPECT_EQ(compactions_puts_.load(), 0);
}

TEST_F(CompactorTest, StatsTickLogsInFlightRecordsOnly) {
  init_manifest(layout_manifest({}));
  init_file({tiered(1, S::Running, "", {sr(7)}, 7, WorkerSpec{"w", kStartMs}),
             tiered(2, S::Failed, "", {sr(5)}, 5)});
  auto handler = start();
  ASSERT_NE(handler, nullptr);
  LogCapture capture;
  ASSERT_TRUE(handler->handle(CompactorMessage::StatsTick).has_value());
  EXPECT_TRUE(capture.contains(Level::debug, kTarget, "in-flight compaction [compaction=Compaction { id: " +
                                                          ulid(1).to_string()));
  EXPECT_FALSE(capture.contains(Level::debug, kTarget, ulid(2).to_string()));
  EXPECT_EQ(manifest_puts_.load() + compactions_puts_.load(), 0);
  // Run 7 is table 107: 107000 + 1071 bytes.
  EXPECT_EQ(metric("voreldb.compactor.total_bytes_being_compacted"), 108071);

  // Without debug logging the records go out at info, in their display form.
  quarn::base::set_log_level(kCompactorLogTarget, spdlog::level::info);
  LogCapture info_capture;
  ASSERT_TRUE(handler->handle(CompactorMessage::StatsTick).has_value());
  quarn::base::set_log_level(kCompactorLogTarget, spdlog::level::debug);
  EXPECT_TRUE(info_capture.contains(Level::info, kTarget,
                                    "in-flight compaction [compaction=" + handler->state()
                                                                              .compactions()
                                                                              .value.recent_compactions.at(ulid(1))
                                                                              .display() +
                                        "]"));
  EXPECT_FALSE(info_capture.contains(Level::debug, kTarget, "in-flight compaction"));
}

// The database writer records level-0 tables on a thread of its own while
// the compactor's ticks and a scripted worker take turns in a seeded order.
// Every recorded table must end up exactly once: in level 0, or inside a
// committed run (followed through the worker's outputs).
TEST(CompactorRaceTest, LevelZeroTablesAreNeitherLostNorCountedTwice) {
  using Factory = std::function<std::shared_ptr<os::ObjectStore>(const std::filesystem::path&)>;
  const std::vector<std::pair<const char*, Factory>> stores{
      {"memory", [](const std::filesystem::path&) -> std::shared_ptr<os::ObjectStore> {
         return os::InMemoryStore::create();
       }},
      {"local", [](const std::filesystem::path& dir) -> std::shared_ptr<os::ObjectStore> {
         return *os::LocalFileSystemStore::open(dir);
       }}};
  constexpr std::uint64_t kTables = 40;
  for (const auto& [store_name, make_store] : stores) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << store_name << " seed " << seed);
      const auto dir = std::filesystem::temp_directory_path() /
                       ("compactor_race_" + std::to_string(::getpid()) + "_" + std::to_string(seed));
      std::filesystem::remove_all(dir);
      std::stop_source stop;
      auto store = make_store(dir);
      auto clock = std::make_shared<quarn::base::ManualClock>(kStart);
      auto manifests = ManifestStore::create(root(), store, RetryPolicy(stop.get_token()));
      auto compactions = CompactionsStore::create(root(), store, RetryPolicy(stop.get_token()));
      ASSERT_TRUE(StoredManifest::init(manifests, Manifest{}, clock).has_value());
      auto options = std::make_shared<CompactorOptions>();
      auto helper = MetricsRecorderHelper::noop();
      auto handler = CompactorEventHandler::create(
          manifests, compactions, options,
          std::make_shared<SizeTieredCompactionScheduler>(SizeTieredCompactionSchedulerOptions{}, 4),
          std::make_shared<DbRand>(seed), std::make_shared<CompactionStats>(CompactionStats::create(helper)), clock,
          helper, stop.get_token());
      ASSERT_TRUE(handler.has_value()) << handler.error().to_string();

      // The writer, fenced by its own epoch, retrying lost races.
      std::atomic<bool> writer_ok{true};
      std::thread writer([&] {
        auto stored = StoredManifest::load(manifests, clock);
        auto fenced = FenceableManifest::init_writer(std::move(*stored), std::chrono::seconds(300), clock);
        if (!fenced) {
          writer_ok = false;
          return;
        }
        for (std::uint64_t n = 1; n <= kTables; ++n) {
          for (;;) {
            auto dirty = fenced->prepare_dirty();
            if (!dirty) {
              writer_ok = false;
              return;
            }
            dirty->value.core.tree_mut().l0.push_front(l0_view(n));
            auto written = fenced->update(std::move(*dirty));
            if (written) break;
            if (written.error().code() != Code::TransactionalObjectVersionExists || !fenced->refresh()) {
              writer_ok = false;
              return;
            }
          }
        }
      });

      // Output table -> the tables it holds (level-0 tables or earlier outputs).
      std::map<Ulid, std::vector<Ulid>> provenance;
      std::uint64_t next_output = 5000;
      compactor_testing::ScriptedWorker worker(
          "w", manifests, compactions, clock,
          [&](const Compaction& record, const ManifestCore& core)
              -> std::expected<std::vector<SsTableHandle>, VorelDBError> {
            const LsmTreeState& tree = core.tree();
            std::vector<Ulid> held;
            for (const auto& source : record.spec.sources()) {
              if (source.kind() == SourceId::Kind::SstView) {
                for (const auto& v : tree.l0) {
                  if (v.id == source.view_id()) held.push_back(v.sst.id.ulid());
                }
              } else {
                for (const auto& r : tree.compacted) {
                  if (r.id != source.run_id()) continue;
                  for (const auto& v : r.sst_views) held.push_back(v.sst.id.ulid());
                }
              }
            }
            SsTableHandle output = table(next_output++, "a", "z");
            provenance[output.id.ulid()] = held;
            return std::vector<SsTableHandle>{output};
          });
      auto worker_step = [&] { ASSERT_TRUE(worker.step().has_value()); };
      auto check_invariants = [&] {
        const auto file = (**StoredCompactions::try_load(compactions)).compactions();
        const auto finished = std::count_if(file.recent_compactions.begin(), file.recent_compactions.end(),
                                            [](const auto& entry) { return is_finished(entry.second.status); });
        EXPECT_LE(finished, 1);
        const auto latest = manifests->read_latest_manifest();
        ASSERT_TRUE(latest.has_value());
        EXPECT_TRUE(check_stored_manifest(latest->second).has_value());
      };

      std::mt19937_64 random(seed);
      auto step = [&] {
        switch (random() % 4) {
          case 0: ASSERT_TRUE((*handler)->handle(CompactorMessage::PollTick).has_value()); break;
          case 1: ASSERT_TRUE((*handler)->handle(CompactorMessage::CommitTick).has_value()); break;
          case 2: worker_step(); break;
          default: ASSERT_TRUE((*handler)->handle(CompactorMessage::StatsTick).has_value()); break;
        }
        check_invariants();
      };
      for (int i = 0; i < 60 && !::testing::Test::HasFatalFailure(); ++i) step();
      writer.join();
      ASSERT_TRUE(writer_ok.load());
      for (int i = 0; i < 40 && !::testing::Test::HasFatalFailure(); ++i) step();
      // Drain what is still in flight.
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE((*handler)->handle(CompactorMessage::PollTick).has_value());
        worker_step();
        worker_step();
        ASSERT_TRUE((*handler)->handle(CompactorMessage::CommitTick).has_value());
      }

      const Manifest final_manifest = manifests->read_latest_manifest()->second;
      std::multiset<Ulid> found;
      std::function<void(const Ulid&)> expand = [&](const Ulid& table_id) {
        const auto held = provenance.find(table_id);
        if (held == provenance.end()) {
          found.insert(table_id);
          return;
        }
        for (const auto& inner : held->second) expand(inner);
      };
      for (const auto& v : final_manifest.core.tree().l0) expand(v.sst.id.ulid());
      for (const auto& r : final_manifest.core.tree().compacted) {
        for (const auto& v : r.sst_views) expand(v.sst.id.ulid());
      }
      std::multiset<Ulid> recorded;
      for (std::uint64_t n = 1; n <= kTables; ++n) recorded.insert(ulid(n));
      EXPECT_EQ(found, recorded);
      EXPECT_FALSE(final_manifest.core.tree().compacted.empty()) << "some compaction committed";
      stop.request_stop();
      std::filesystem::remove_all(dir);
    }
  }
}

TEST(CompactionProgressTest, SumsProgressOverActiveRecords) {
  quarn::base::set_log_level(kCompactorLogTarget, spdlog::level::debug);
  const Manifest manifest = layout_manifest({});
  const std::uint64_t now = kStartMs;
  auto at = [](std::uint64_t ms, std::uint64_t n) { return Ulid::from_parts(ms, 0, n); };
  auto record = [](Ulid id, S status, std::vector<SourceId> sources, std::uint64_t processed) {
    Compaction c = Compaction::new_compaction(id, TieredCompactionSpec{Bytes(), std::move(sources), 7});
    c.status = status;
    c.bytes_processed = processed;
    return c;
  };
  // Table n sizes 1000 n + 10 n + 1: R (n = 1) 1011, run 7 (table 107) 108071.
  struct Case {
    const char* name;
    std::vector<Compaction> records;
    CompactionProgress expected;
    const char* line;
  };
  const std::vector<Case> cases{
      {"nothing active", {record(at(now - 1000, 1), S::Completed, {sr(7)}, 5)}, {0, 0, 0}, nullptr},
      {"progress above 100%",
       {record(at(now - 10'000, 1), S::Running, {l0(1)}, 2022)},
       {1011, 2022, 202},
       "progress=200%, processed_bytes=2.02 KB, estimated_source_bytes=1.01 KB, elapsed=10.00s, throughput=202 B/s]"},
      {"a submitted record counts its sources and its age",
       {record(at(now - 10'000, 1), S::Submitted, {sr(7)}, 0), record(at(now - 30'000, 2), S::Running, {l0(1)}, 4000)},
       {109082, 4000, 100},
       "progress=0%, processed_bytes=0 B, estimated_source_bytes=108.07 KB, elapsed=10.00s, throughput=0 B/s]"},
      {"missing sources count nothing",
       {record(at(now - 1000, 1), S::Submitted, {sr(6), l0(99)}, 10)},
       {0, 10, 10},
       "progress=0%, processed_bytes=10 B, estimated_source_bytes=0 B, elapsed=1.00s, throughput=10 B/s]"},
      {"a record without a time has no age", {record(ulid(3), S::Running, {l0(1)}, 10)}, {1011, 10, 0},
       "progress=0%, processed_bytes=10 B, estimated_source_bytes=1.01 KB, elapsed=0.00s, throughput=0 B/s]"},
      {"progress saturates", {record(at(now, 1), S::Running, {l0(1)}, UINT64_MAX)}, {1011, UINT64_MAX, 0},
       "progress=18246037659455540%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    const auto progress =
        measure_compaction_progress(manifest.core, Compactions{}.with_compactions(c.records), now);
    EXPECT_EQ(progress, c.expected);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.contains(Level::debug, kTarget, c.line));
    }
  }
  LogCapture capture;
  measure_compaction_progress(manifest.core,
                              Compactions{}.with_compactions({record(at(now, 1), S::Running, {sr(6), l0(99)}, 1)}),
                              now);
  EXPECT_TRUE(capture.contains(Level::debug, kTarget, "compaction source sorted run not found"));
  EXPECT_TRUE(capture.contains(Level::debug, kTarget, "compaction source view not found in L0"));
  Compaction elsewhere = Compaction::new_compaction(at(now, 2), TieredCompactionSpec{seg("q"), {sr(1)}, 1});
  measure_compaction_progress(manifest.core, Compactions{}.with_compactions({elsewhere}), now);
  EXPECT_TRUE(capture.contains(Level::debug, kTarget, "compaction target segment missing from manifest"));
}

}  // namespace
}  // namespace voreldb
