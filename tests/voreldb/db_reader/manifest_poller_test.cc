// The reader's "manifest_poller" on a manual clock: WAL polls, moves to new
// checkpoints, refreshes and re-establishment of its checkpoint.
#include "voreldb/db_reader/manifest_poller.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "support/error_of.h"
#include "reader_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using reader_testing::kPollInterval;
using reader_testing::kStart;
using reader_testing::value_row;
using namespace std::chrono_literals;
namespace os = quarn::objstore;
using quarn::base::Bytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ManifestPollerTest : reader_testing::ReaderFixture {};

TEST_F(ManifestPollerTest, APollWithNothingNewWritesNothing) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const SharedCheckpointState before = state(*reader);
  const int written = puts.load();
  poll();
  EXPECT_EQ(puts.load(), written);
  EXPECT_EQ(state(*reader), before);
}

TEST_F(ManifestPollerTest, ANewWalTableLandsInANewFrontMemtable) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const SharedCheckpointState before = state(*reader);
  const std::uint64_t version = latest_id();

  write_wal(2, {value_row("b", "2", 2), value_row("a", "3", 3)});
  // Not replayed yet: invisible.
  EXPECT_EQ(get(*reader, "b"), std::nullopt);
  poll();
  const SharedCheckpointState after = state(*reader);
  EXPECT_EQ(after->checkpoint, before->checkpoint);
  EXPECT_EQ(after->manifest, before->manifest);
  ASSERT_EQ(after->imm_memtables.size(), 2u);
  EXPECT_EQ(after->imm_memtables.back(), before->imm_memtables.front());
  EXPECT_EQ(after->imm_memtables.front()->recent_flushed_wal_id(), 2u);
  EXPECT_EQ(after->last_wal_id, 2u);
  EXPECT_EQ(after->last_seq, 3u);
  EXPECT_EQ(reader->inner()->oracle->last_seq(), 3u);
  EXPECT_EQ(reader->status().durable_seq, 3u);
  EXPECT_EQ(latest_id(), version);
  EXPECT_EQ(scan_all(*reader), (Pairs{{"a", "3"}, {"b", "2"}}));
}

TEST_F(ManifestPollerTest, OnlyAChangeOfTheTablesMovesTheCheckpoint) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> edit;
    bool moves;
  };
  const Case cases[] = {
      {"next WAL id", [](Manifest& m) { m.core.next_wal_sst_id += 5; }, false},
      {"replay after WAL id", [](Manifest& m) { m.core.replay_after_wal_id += 1; }, false},
      {"checkpoint list",
       [](Manifest& m) {
         Checkpoint other;
         other.id = quarn::base::Uuid::from_u64_pair(1, 2);
         other.manifest_id = 1;
         m.core.checkpoints.push_back(other);
       },
       false},
      {"epochs", [](Manifest& m) { m.writer_epoch += 1; }, false},
      {"lower last_l0_seq", [](Manifest& m) { m.core.last_l0_seq = 1; }, false},
      {"higher last_l0_seq", [](Manifest& m) { m.core.last_l0_seq = 5; }, true},
      {"sorted runs", [](Manifest& m) { m.core.tree_mut().compacted.push_back(SortedRun{7, {}}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory = os::InMemoryStore::create();
    hooks = std::make_shared<writer_testing::HookStore>(memory);
    manifests = writer_testing::make_manifest_store(hooks, stop.get_token());
    tables = writer_testing::make_table_store(hooks);
    create_db([](ManifestCore& core) { core.last_l0_seq = 2; });
    auto reader = open();
    ASSERT_TRUE(reader.has_value()) << reader.error();
    const Checkpoint old_checkpoint = state(*reader)->checkpoint;

    edit_manifest(c.edit);
    const std::uint64_t edited = latest_id();
    poll();
    const Checkpoint current = state(*reader)->checkpoint;
    if (!c.moves) {
      EXPECT_EQ(current, old_checkpoint);
      EXPECT_EQ(latest_id(), edited);
    } else {
      // One update removed the old checkpoint and added one pinning it.
      EXPECT_NE(current.id, old_checkpoint.id);
      EXPECT_EQ(current.manifest_id, edited + 1);
      EXPECT_EQ(latest_id(), edited + 1);
      const auto ids = checkpoint_ids();
      EXPECT_EQ(std::count(ids.begin(), ids.end(), old_checkpoint.id), 0);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), current.id), 1);
      EXPECT_EQ(reader->status().current_manifest.id, edited + 1);
    }
    ASSERT_TRUE(reader->close().has_value());
  }
}

TEST_F(ManifestPollerTest, ARebuildKeepsCutsAndDropsMemtables) {
  create_db();
  write_wal(1, {value_row("a", "1", 1), value_row("b", "2", 2)});
  write_wal(2, {value_row("c", "3", 3), value_row("d", "4", 4)});
  write_wal(3, {value_row("e", "5", 5), value_row("f", "6", 6)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const SharedCheckpointState before = state(*reader);
  ASSERT_EQ(before->imm_memtables.size(), 3u);

  // Level 0 now holds everything up to 3: WAL 1 is wholly covered, WAL 2
  // in part, WAL 3 not at all.
  edit_manifest([](Manifest& m) {
    m.core.last_l0_seq = 3;
    m.core.replay_after_wal_id = 1;
  });
  poll();
  const SharedCheckpointState after = state(*reader);
  ASSERT_EQ(after->imm_memtables.size(), 2u);
  EXPECT_EQ(after->imm_memtables.front(), before->imm_memtables.front());
  const auto& cut = after->imm_memtables.back();
  EXPECT_NE(cut, before->imm_memtables[1]);
  EXPECT_EQ(cut->recent_flushed_wal_id(), 2u);
  EXPECT_EQ(cut->table()->first_seq(), 4u);
  EXPECT_EQ(cut->table()->last_seq(), 4u);
  EXPECT_EQ(after->last_wal_id, 3u);
  EXPECT_EQ(after->last_seq, 6u);
  EXPECT_EQ(after->manifest.core.last_l0_seq, 3u);
  EXPECT_EQ(reader->inner()->oracle->last_seq(), 6u);
  // The rows at or below 3 now belong to level 0 (which this test left
  // empty), the others still come from the memtables.
  EXPECT_EQ(scan_all(*reader), (Pairs{{"d", "4"}, {"e", "5"}, {"f", "6"}}));

  // A move to a version with every memtable covered and nothing new to
  // replay: the oracle keeps its value.
  edit_manifest([](Manifest& m) {
    m.core.last_l0_seq = 6;
    m.core.replay_after_wal_id = 3;
  });
  poll();
  EXPECT_TRUE(state(*reader)->imm_memtables.empty());
  EXPECT_EQ(state(*reader)->last_seq, 6u);
  EXPECT_EQ(reader->inner()->oracle->last_seq(), 6u);
}

TEST_F(ManifestPollerTest, TheOracleNeverGoesDown) {
  create_db();
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  DbReaderOracle& oracle = *reader->inner()->oracle;
  oracle.raise_last_seq(10);
  oracle.raise_last_seq(4);
  EXPECT_EQ(oracle.last_seq(), 10u);
  // Publishing a state that reached less leaves the bound where it was.
  CheckpointState lower = *state(*reader);
  lower.last_seq = 3;
  reader->inner()->publish(std::move(lower), false);
  EXPECT_EQ(oracle.last_seq(), 10u);
  EXPECT_EQ(oracle.last_committed_seq(), 10u);
  EXPECT_EQ(oracle.last_remote_persisted_seq(), 10u);
}

TEST_F(ManifestPollerTest, TheCheckpointIsRefreshedJustAfterItsHalfLife) {
  create_db();
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const Checkpoint opened = state(*reader)->checkpoint;
  ASSERT_EQ(opened.expire_time, kStart + 20s);

  // At exactly expiry minus half the lifetime nothing happens.
  const int written = puts.load();
  poll();
  EXPECT_EQ(clock->now(), kStart + 10s);
  EXPECT_EQ(state(*reader)->checkpoint, opened);
  EXPECT_EQ(puts.load(), written);

  // One nanosecond later the expiry moves a whole lifetime past now.
  clock->advance(1ns);
  quarn::base::LogCapture logs;
  auto stored = StoredManifest::load(manifests, clock);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(reader->inner()->maybe_refresh_checkpoint(*stored).has_value());
  const Checkpoint refreshed = state(*reader)->checkpoint;
  EXPECT_EQ(refreshed.id, opened.id);
  EXPECT_EQ(refreshed.expire_time, kStart + 30s + 1ns);
  // The stored form keeps less than nanoseconds.
  EXPECT_EQ(latest().core.find_checkpoint(opened.id)->expire_time, kStart + 30s);
  EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db_reader",
                            "refreshed checkpoint [checkpoint_id=" + opened.id.to_string() +
                                ", expire_time=Some(2026-01-01T00:00:30.000000001Z)]"));
}

TEST_F(ManifestPollerTest, RefreshTimesSaturate) {
  struct Case {
    quarn::base::SystemTime expire;
    WideDuration lifetime;
    quarn::base::SystemTime refresh;
  };
  const auto min = quarn::base::SystemTime::min();
  const Case cases[] = {
      {kStart + 20s, WideDuration::seconds(20), kStart + 10s},
      // The odd second's half goes to the nanoseconds.
      {kStart + 3s, WideDuration(3, 1), kStart + 1s + 500'000'000ns},
      {kStart, WideDuration(UINT64_MAX, 999'999'999), min},
      {min + 5s, WideDuration::seconds(20), min},
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_time(c.expire, c.lifetime), c.refresh);
}

TEST_F(ManifestPollerTest, ACheckpointDeletedBehindTheReadersBackIsReestablished) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const Checkpoint opened = state(*reader)->checkpoint;
  {
    auto stored = StoredManifest::load(manifests, clock);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->delete_checkpoint(opened.id).has_value());
  }
  quarn::base::LogCapture logs;
  poll();  // at the half-life: not yet due
  EXPECT_EQ(state(*reader)->checkpoint, opened);
  poll();
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::db_reader",
                            "reader checkpoint missing, re-establishing [checkpoint_id=" + opened.id.to_string() +
                                "]"));
  const Checkpoint current = state(*reader)->checkpoint;
  EXPECT_NE(current.id, opened.id);
  EXPECT_EQ(current.manifest_id, latest_id());
  EXPECT_EQ(checkpoint_ids(), std::vector<quarn::base::Uuid>{current.id});
  EXPECT_EQ(get(*reader, "a"), "1");
  ASSERT_TRUE(reader->close().has_value());
  EXPECT_TRUE(checkpoint_ids().empty());
}

TEST_F(ManifestPollerTest, AMoveWhoseRebuildFailsKeepsTheOldStateAndCleansUp) {
  create_db();
  write_wal(1, {value_row("a", "1", 1)});
  auto reader = open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  const SharedCheckpointState before = state(*reader);
  edit_manifest([](Manifest& m) { m.core.last_l0_seq = 5; });
  // The checkpoint moves, then the rebuild's WAL lookup fails.
  hooks->set_before_get([](const os::Path& path) -> std::optional<os::Error> {
    if (!writer_testing::is_wal_path(path)) return std::nullopt;
    return os::Error::generic("Hook", "no access", path.str());
  });
  auto watched = reader->inner()->status_manager->subscribe();
  clock->advance(kPollInterval);
  ASSERT_TRUE(watched.wait_for([](const DbStatus& s) { return s.close_reason.has_value(); }).has_value());
  hooks->set_before_get(nullptr);
  EXPECT_EQ(state(*reader), before);
  EXPECT_EQ(error_of(reader->get(quarn::base::as_bytes("a"))).msg(), "object store error");
  // Neither the old nor the new checkpoint is left behind.
  EXPECT_EQ(error_of(reader->close()).msg(), "object store error");
  EXPECT_TRUE(checkpoint_ids().empty());
}

TEST_F(ManifestPollerTest, AnEnormousPollIntervalMeansHardlyEverNotAlways) {
  create_db();
  // A monotonic time well past zero, as on a machine that has been up a while.
  clock->advance(24h * 1000);
  ReaderOptions reader_options = options();
  reader_options.manifest_poll_interval = WideDuration(std::uint64_t{1} << 62, 0);
  reader_options.checkpoint_lifetime = WideDuration(UINT64_MAX, 0);
  auto reader = open(reader_options);  // returns once the first poll parked
  ASSERT_TRUE(reader.has_value()) << reader.error();
  write_wal(1, {value_row("a", "1", 1)});
  // The task wakes now and then to look around, then parks again; a poll
  // would have replayed the new table before it parked.
  clock->advance(24h * 365);
  clock->wait_for_waiters(1);
  EXPECT_EQ(get(*reader, "a"), std::nullopt);
  EXPECT_EQ(state(*reader)->checkpoint.expire_time, quarn::base::SystemTime::max());
}

TEST_F(ManifestPollerTest, TablesChangedComparesOnlyTheTables) {
  ManifestCore base;
  base.last_l0_seq = 4;
  Segment segment{Bytes::from_string("s"), std::make_shared<LsmTreeState>()};
  base.segments.push_back(segment);
  struct Case {
    const char* name;
    std::function<void(ManifestCore&)> edit;
    bool changed;
  };
  const Case cases[] = {
      {"nothing", [](ManifestCore&) {}, false},
      {"root last compacted view",
       [](ManifestCore& c) { c.tree_mut().last_compacted_l0_sst_view_id = quarn::base::Ulid(3, 4); }, true},
      {"lower last_l0_seq", [](ManifestCore& c) { c.last_l0_seq = 3; }, false},
      {"higher last_l0_seq", [](ManifestCore& c) { c.last_l0_seq = 5; }, true},
      {"root last compacted table id",
       [](ManifestCore& c) { c.tree_mut().last_compacted_l0_sst_id = quarn::base::Ulid(1, 1); },
       false},
      {"segment prefix", [](ManifestCore& c) { c.segments[0].prefix = Bytes::from_string("t"); }, true},
      {"segment count", [](ManifestCore& c) { c.segments.clear(); }, true},
      {"segment runs",
       [](ManifestCore& c) {
         auto tree = std::make_shared<LsmTreeState>();
         tree->compacted.push_back(SortedRun{1, {}});
         c.segments[0].tree = tree;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestCore next = base;
    c.edit(next);
    EXPECT_EQ(tables_changed(base, next), c.changed);
  }
}

}  // namespace
}  // namespace voreldb
