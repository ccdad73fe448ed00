// The flush tracker on its own: admission oldest first under the level-0
// limits (root and per segment), the stall counters, removal on L0Flushed,
// the flush bound handed to the manifest writer and the drain at the end.
#include "voreldb/flusher/flush_tracker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../manifest/manifest_test_util.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::Bytes;

class RecordingSink final : public UploadSink {
 public:
  explicit RecordingSink(std::vector<std::shared_ptr<ImmutableMemtable>>* submitted) : submitted_(submitted) {}
  std::expected<void, VorelDBError> submit(std::shared_ptr<ImmutableMemtable> memtable) override {
    submitted_->push_back(std::move(memtable));
    return {};
  }

 private:
  std::vector<std::shared_ptr<ImmutableMemtable>>* submitted_;
};

struct TrackerFixture {
  explicit TrackerFixture(Settings settings) {
    inner->settings = settings;
    inner->rand = std::make_shared<DbRand>(7);
    inner->system_clock = clock;
    inner->state = std::make_shared<GuardedDbState>(DirtyObject<Manifest>{MonotonicId{1}, Manifest{}});
    inner->stats = DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Debug));
    auto [tx, rx] = SafeSender<ManifestWriterCommand>::unbounded_channel(closed.reader());
    writer_rx.emplace(std::move(rx));
    tracker.emplace(inner, std::make_unique<RecordingSink>(&submitted), ManifestWriter(std::move(tx)),
                    FlushTrackerStats::create(MetricsRecorderHelper(recorder, MetricLevel::Debug)));
  }

  // Freezes a memtable holding one row per key, touching `segments`.
  std::shared_ptr<ImmutableMemtable> freeze(std::vector<std::string> keys, SegmentSet segments = {}) {
    std::unique_lock lock(inner->state->mutex);
    for (const std::string& key : keys) {
      inner->state->state.memtable().put(
          RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string("v")), ++seq, 0, std::nullopt});
    }
    inner->state->state.memtable().record_touched_segments(segments);
    inner->state->state.freeze_memtable(0);
    return inner->state->state.state()->imm_memtable.front();
  }

  // Level-0 views in the tree of `prefix` ("" for the root).
  void add_l0(const std::string& prefix, std::vector<std::pair<std::string, std::string>> ranges) {
    std::unique_lock lock(inner->state->mutex);
    inner->state->state.modify([&](StateModifier& modifier) {
      ManifestCore& core = modifier.state.manifest.value.core;
      LsmTreeState* tree = prefix.empty() ? &core.tree_mut() : *core.maybe_insert_tree(Bytes::from_string(prefix));
      for (const auto& [first, last] : ranges) tree->l0.push_front(view(++view_ids, first, last));
    });
  }

  std::int64_t stalls(const char* type) const {
    return recorder->value("voreldb.db.l0_stall_count", {{"type", type}});
  }

  std::vector<ManifestWriterCommand> commands() { return writer_rx->drain(); }

  WatchableOnceCell<ClosedResult> closed;
  std::shared_ptr<quarn::base::ManualClock> clock =
      std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::seconds(1'700'000'000)));
  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<DbInner> inner = std::make_shared<DbInner>();
  std::vector<std::shared_ptr<ImmutableMemtable>> submitted;
  std::optional<quarn::runtime::Receiver<ManifestWriterCommand>> writer_rx;
  std::optional<FlushTracker> tracker;
  std::uint64_t seq = 0;
  std::uint64_t view_ids = 100;
};

Settings limits(std::uint64_t max_ssts, std::uint64_t max_per_key) {
  Settings settings;
  settings.l0_max_ssts = max_ssts;
  settings.l0_max_ssts_per_key = max_per_key;
  return settings;
}

TrackerMessage frozen_message() { return TrackerMessage{TrackerMessage::MemtableFrozen{}}; }

TEST(FlushTracker, AdmitsOldestFirstWithinTheLevel0Limits) {
  using Ranges = std::vector<std::pair<std::string, std::string>>;
  const Ranges six_disjoint = {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"}};
  struct Case {
    const char* name;
    Settings settings;
    Ranges l0;
    std::size_t frozen;
    std::size_t submitted;
    std::int64_t num_ssts_stalls;
    std::int64_t per_key_stalls;
  };
  const Case cases[] = {
      {"one goes beside six tables", limits(8, 8), six_disjoint, 1, 1, 0, 0},
      {"one in flight, the next still goes (1 + 6 < 8)", limits(8, 8), six_disjoint, 2, 2, 0, 0},
      {"two in flight, the third stalls (2 + 6 = 8)", limits(8, 8), six_disjoint, 3, 2, 1, 0},
      {"limit 1 with an empty level 0", limits(1, 8), {}, 2, 1, 1, 0},
      {"limit 1 with one table", limits(1, 8), {{"a", "z"}}, 1, 0, 1, 0},
      {"overlap stalls by key", limits(8, 3), {{"a", "m"}, {"c", "z"}}, 2, 1, 0, 1},
      {"disjoint tables leave the per-key limit alone", limits(8, 3), {{"a", "b"}, {"c", "d"}}, 2, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerFixture f(c.settings);
    f.add_l0("", c.l0);
    std::vector<std::shared_ptr<ImmutableMemtable>> frozen;
    for (std::size_t i = 0; i < c.frozen; ++i) frozen.push_back(f.freeze({"k" + std::to_string(i)}));
    ASSERT_TRUE(f.tracker->handle(frozen_message()));
    ASSERT_EQ(f.submitted.size(), c.submitted);
    for (std::size_t i = 0; i < c.submitted; ++i) EXPECT_EQ(f.submitted[i], frozen[i]) << "oldest first";
    EXPECT_EQ(f.stalls("num_ssts"), c.num_ssts_stalls);
    EXPECT_EQ(f.stalls("num_ssts_per_key"), c.per_key_stalls);
    EXPECT_EQ(f.tracker->tracked().size(), c.frozen);
  }
}

TEST(FlushTracker, SegmentedAdmissionCountsPerTouchedPrefix) {
  const Bytes a = Bytes::from_string("a/");
  const Bytes b = Bytes::from_string("b/");
  struct Case {
    const char* name;
    std::vector<SegmentSet> memtables;  // oldest first; empty = unsegmented
    std::size_t submitted;
  };
  // Segment "a/" holds one level-0 table; the limit is 2.
  const Case cases[] = {
      {"a new prefix counts only memtables in flight for it", {{a}, {b}, {b}}, 3},
      {"in flight for the same prefix stalls", {{a}, {a}}, 1},
      {"a stall keeps later memtables of other prefixes waiting", {{a}, {a}, {b}}, 1},
      {"an unsegmented memtable in flight counts against every segment", {{}, {b}, {b}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerFixture f(limits(2, 8));
    f.add_l0("a/", {{"a/1", "a/2"}});
    for (std::size_t i = 0; i < c.memtables.size(); ++i) {
      const SegmentSet& touched = c.memtables[i];
      const std::string prefix = touched.empty() ? "" : std::string(touched.begin()->as_string_view());
      f.freeze({prefix + "k" + std::to_string(i)}, touched);
    }
    ASSERT_TRUE(f.tracker->handle(frozen_message()));
    EXPECT_EQ(f.submitted.size(), c.submitted);
  }
}

TEST(FlushTracker, TracksEachMemtableOnceAndForgetsFlushedOnes) {
  TrackerFixture f(limits(8, 8));
  f.freeze({"a"});
  f.freeze({"b", "c"});
  ASSERT_TRUE(f.tracker->handle(frozen_message()));
  ASSERT_TRUE(f.tracker->handle(frozen_message()));
  ASSERT_EQ(f.tracker->tracked().size(), 2u);
  EXPECT_EQ(f.submitted.size(), 2u);
  EXPECT_EQ(f.tracker->tracked()[1].first_seq, 2u);
  EXPECT_EQ(f.tracker->tracked()[1].last_seq, 3u);

  // Below the oldest: nothing removed.
  ASSERT_TRUE(f.tracker->handle(TrackerMessage{TrackerMessage::L0Flushed{0}}));
  EXPECT_EQ(f.tracker->tracked().size(), 2u);

  // The manifest writer takes the memtable out of the state before it says so.
  {
    std::unique_lock lock(f.inner->state->mutex);
    f.inner->state->state.modify([](StateModifier& m) { m.state.imm_memtable.pop_back(); });
  }
  ASSERT_TRUE(f.tracker->handle(TrackerMessage{TrackerMessage::L0Flushed{1}}));
  ASSERT_EQ(f.tracker->tracked().size(), 1u);
  EXPECT_EQ(f.tracker->tracked().front().last_seq, 3u);
  EXPECT_EQ(f.recorder->value("voreldb.memtable_flush.memtable_freeze_count", {}), 2);
  EXPECT_EQ(f.recorder->value("voreldb.memtable_flush.l0_flush_count", {}), 2);
}

TEST(FlushTracker, UploadedIsForwardedAndFlushCarriesTheNewestBound) {
  struct Case {
    const char* name;
    bool freeze;
    bool wait_for_tracked;
    std::optional<std::uint64_t> bound;
  };
  const Case cases[] = {
      {"waits for the newest tracked memtable", true, true, 2},
      {"without waiting there is no bound", true, false, std::nullopt},
      {"nothing tracked, no bound", false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerFixture f(limits(8, 8));
    if (c.freeze) f.freeze({"a", "b"});
    auto [reply, reply_rx] = quarn::runtime::oneshot<std::expected<FlushResult, VorelDBError>>();
    ASSERT_TRUE(f.tracker->handle(TrackerMessage{TrackerMessage::FlushRequest{std::move(reply), c.wait_for_tracked}}));
    std::vector<ManifestWriterCommand> commands = f.commands();
    ASSERT_EQ(commands.size(), 1u);
    auto* flush = std::get_if<ManifestWriterCommand::Flush>(&commands[0].command);
    ASSERT_NE(flush, nullptr);
    EXPECT_EQ(flush->bound, c.bound);
  }

  TrackerFixture f(limits(8, 8));
  auto memtable = f.freeze({"a"});
  ASSERT_TRUE(f.tracker->handle(frozen_message()));
  ASSERT_TRUE(f.tracker->handle(TrackerMessage{TrackerMessage::Uploaded{UploadedMemtable{{}, memtable, 1, 1}}}));
  EXPECT_EQ(f.tracker->tracked().front().state, TrackedImmState::Uploaded);
  std::vector<ManifestWriterCommand> commands = f.commands();
  ASSERT_EQ(commands.size(), 1u);
  auto* uploaded = std::get_if<ManifestWriterCommand::Uploaded>(&commands[0].command);
  ASSERT_NE(uploaded, nullptr);
  EXPECT_TRUE(uploaded->upload.ssts.empty());
  EXPECT_EQ(uploaded->upload.memtable, memtable);
}

// Level-0 table ids are drawn when a memtable is admitted, oldest memtable
// first, one per touched segment, and never drawn again: uploads running in
// any order cannot give a later memtable an older table.
TEST(FlushTracker, TableIdsAreDrawnAtAdmissionInMemtableOrder) {
  TrackerFixture f(Settings{});
  auto first = f.freeze({"a"});
  auto second = f.freeze({"p1", "q1"}, {Bytes::from_string("p"), Bytes::from_string("q")});
  ASSERT_TRUE(f.tracker->handle(frozen_message()));
  ASSERT_EQ(first->l0_table_ids().size(), 1u);
  ASSERT_EQ(second->l0_table_ids().size(), 2u);
  const auto first_ids = first->l0_table_ids();
  f.clock->advance(std::chrono::seconds(1));
  auto third = f.freeze({"b"});
  ASSERT_TRUE(f.tracker->handle(frozen_message()));
  EXPECT_EQ(first->l0_table_ids(), first_ids);
  ASSERT_EQ(third->l0_table_ids().size(), 1u);
  EXPECT_EQ(first_ids[0].timestamp_ms(), 1'700'000'000'000u);
  EXPECT_EQ(third->l0_table_ids()[0].timestamp_ms(), 1'700'000'001'000u);
  EXPECT_NE(second->l0_table_ids()[0], second->l0_table_ids()[1]);
}

TEST(FlushTracker, CleanupAnswersQueuedRequestsWithTheDrainError) {
  struct Case {
    const char* name;
    ClosedResult result;
    VorelDBError::Code expected;
  };
  const Case cases[] = {
      {"orderly stop", ClosedResult{}, VorelDBError::Code::Closed},
      {"failed task", std::unexpected(VorelDBError(VorelDBError::Code::Fenced)), VorelDBError::Code::Fenced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerFixture f(limits(8, 8));
    auto [tx, rx] = quarn::runtime::unbounded_channel<TrackerMessage>();
    auto [flush, flush_rx] = quarn::runtime::oneshot<std::expected<FlushResult, VorelDBError>>();
    auto [refresh, refresh_rx] = quarn::runtime::oneshot<std::expected<void, VorelDBError>>();
    ASSERT_TRUE(tx.try_send(TrackerMessage{TrackerMessage::FlushRequest{std::move(flush), true}}));
    ASSERT_TRUE(tx.try_send(TrackerMessage{TrackerMessage::RefreshManifest{std::move(refresh)}}));
    f.freeze({"a"});
    ASSERT_TRUE(tx.try_send(frozen_message()));
    rx.close();
    MessageStream<TrackerMessage> stream(rx);
    ASSERT_TRUE(f.tracker->cleanup(stream, c.result));
    auto flushed = flush_rx.recv();
    ASSERT_TRUE(flushed && !*flushed);
    EXPECT_EQ(flushed->error().code(), c.expected);
    auto refreshed = refresh_rx.recv();
    ASSERT_TRUE(refreshed && !*refreshed);
    EXPECT_EQ(refreshed->error().code(), c.expected);
    EXPECT_EQ(f.submitted.size(), 1u) << "other messages are still handled";
  }
}

}  // namespace
}  // namespace voreldb
