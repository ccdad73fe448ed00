// The writer's copy-on-write state: views across freezes, modifications that
// publish only on success, the remote-manifest merge, WAL ids from the
// working manifest, the level-0 overlap sweep and the touched segments.
#include "voreldb/db/db_state.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "../manifest/manifest_test_util.h"
#include "voreldb/db/wal_id_store.h"

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::Bytes;

RowEntry row(std::string_view k, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(k), ValueDeletable::value(Bytes::from_string("v")), seq, 0, std::nullopt};
}

DbState empty_state() { return DbState(DirtyObject<Manifest>{MonotonicId{3}, Manifest{}}); }

TEST(DbState, ViewsTakenBeforeAFreezeKeepTheOldMemtable) {
  DbState state = empty_state();
  state.memtable().put(row("a", 1));
  const DbStateView before = state.view();

  state.freeze_memtable(7);
  const DbStateView after = state.view();

  EXPECT_FALSE(before.memtable()->is_empty());
  EXPECT_TRUE(before.imm_memtable().empty());
  EXPECT_TRUE(after.memtable()->is_empty());
  ASSERT_EQ(after.imm_memtable().size(), 1u);
  EXPECT_EQ(after.imm_memtable().front()->table(), before.memtable());
  EXPECT_EQ(after.imm_memtable().front()->recent_flushed_wal_id(), 7u);

  // A second freeze puts the newer memtable in front.
  state.memtable().put(row("b", 2));
  state.freeze_memtable(9);
  ASSERT_EQ(state.view().imm_memtable().size(), 2u);
  EXPECT_EQ(state.view().imm_memtable().back()->recent_flushed_wal_id(), 7u);
  EXPECT_EQ(state.view().imm_memtable().front()->recent_flushed_wal_id(), 9u);
}

TEST(DbState, AFailedModificationPublishesNothing) {
  DbState state = empty_state();
  state.memtable().put(row("a", 1));
  state.freeze_memtable(1);
  const auto published = state.state();

  // Drops the frozen memtable, then fails before adding what replaces it.
  auto failed = state.modify([](StateModifier& modifier) -> std::expected<void, VorelDBError> {
    modifier.state.imm_memtable.pop_back();
    modifier.state.manifest.value.core.last_l0_seq = 99;
    return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(state.state(), published);
  EXPECT_EQ(state.view().imm_memtable().size(), 1u);

  auto succeeded = state.modify([](StateModifier& modifier) -> std::expected<int, VorelDBError> {
    modifier.state.manifest.value.core.last_l0_seq = 5;
    return 1;
  });
  ASSERT_TRUE(succeeded.has_value());
  EXPECT_NE(state.state(), published);
  EXPECT_EQ(state.view().core().last_l0_seq, 5u);
  EXPECT_EQ(published->manifest.value.core.last_l0_seq, 0u);
}

TEST(DbState, MergeRemoteManifestKeepsTheWritersLevel0AndTakesTheRest) {
  Manifest local;
  LsmTreeState tree;
  for (std::uint64_t n = 5; n >= 1; --n) tree.l0.push_back(view(n, "a", "z"));  // newest first
  local.core.set_tree(tree);
  local.core.last_l0_seq = 500;
  local.core.next_wal_sst_id = 60;
  local.core.replay_after_wal_id = 50;
  local.writer_epoch = 4;

  // The compactor consumed the two oldest views into a sorted run.
  Manifest remote;
  LsmTreeState compacted;
  compacted.l0.push_back(view(3, "a", "z"));
  compacted.last_compacted_l0_sst_view_id = ulid(1000 + 2);
  compacted.compacted.push_back(SortedRun{0, {view(9, "a", "z")}});
  remote.core.set_tree(compacted);
  remote.core.last_l0_seq = 100;
  remote.core.next_wal_sst_id = 10;
  Checkpoint checkpoint;
  checkpoint.id = quarn::base::Uuid::from_u64_pair(1, 2);
  checkpoint.manifest_id = 8;
  remote.core.checkpoints.push_back(checkpoint);
  remote.writer_epoch = 4;
  remote.compactor_epoch = 6;

  DbState state(DirtyObject<Manifest>{MonotonicId{8}, local});
  state.merge_remote_manifest(DirtyObject<Manifest>{MonotonicId{11}, remote});

  const COWDbState& merged = *state.state();
  EXPECT_EQ(merged.manifest.id.id, 11u);
  const LsmTreeState& result = merged.manifest.value.core.tree();
  ASSERT_EQ(result.l0.size(), 3u);
  EXPECT_EQ(result.l0[0].id, ulid(1005));
  EXPECT_EQ(result.l0[2].id, ulid(1003));
  EXPECT_EQ(result.compacted, compacted.compacted);
  EXPECT_EQ(merged.manifest.value.core.checkpoints, remote.core.checkpoints);
  EXPECT_EQ(merged.manifest.value.core.last_l0_seq, 500u);
  EXPECT_EQ(merged.manifest.value.core.next_wal_sst_id, 60u);
  EXPECT_EQ(merged.manifest.value.core.replay_after_wal_id, 50u);
  EXPECT_EQ(merged.manifest.value.compactor_epoch, 6u);
}

TEST(DbState, WalIdsAreConsecutiveAcrossThreads) {
  auto state = std::make_shared<GuardedDbState>(DirtyObject<Manifest>{MonotonicId{1}, Manifest{}});
  state->state.modify([](StateModifier& m) { m.state.manifest.value.core.next_wal_sst_id = 40; });
  DbStateWalIdStore ids(state);

  std::mutex mutex;
  std::vector<std::uint64_t> taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const std::uint64_t id = ids.next_wal_id();
        std::lock_guard lock(mutex);
        taken.push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], 40 + i);
  EXPECT_EQ(state->view().core().next_wal_sst_id, 240u);
}

// A view whose effective range is exactly `effective`.
SsTableView covering(std::uint64_t n, BytesRange effective) {
  SsTableView v = view(n, "a", "z");
  v.effective_range = std::move(effective);
  return v;
}

TEST(MaxL0Overlap, CountsViewsSharingAKeyPosition) {
  struct Case {
    const char* name;
    std::vector<SsTableView> views;
    std::size_t expected;
  };
  const Case cases[] = {
      {"empty queue", {}, 0},
      {"touching at an included key", {view(1, "a", "c"), view(2, "c", "e")}, 2},
      {"excluded end before the next start", {covering(1, range(inc("a"), exc("c"))), view(2, "c", "e")}, 1},
      {"excluded start after the previous end", {view(1, "a", "c"), covering(2, range(exc("c"), inc("e")))}, 1},
      {"disjoint", {view(1, "a", "b"), view(2, "c", "d"), view(3, "e", "f")}, 1},
      {"unbounded start", {covering(1, range(unb(), inc("b"))), view(2, "a", "a"), view(3, "c", "d")}, 2},
      {"nested", {view(1, "a", "z"), view(2, "b", "c"), view(3, "b", "b")}, 3},
      {"unbounded end reaches later starts",
       {SsTableView::new_view(ulid(9), table(9, "b", std::nullopt)), view(2, "x", "y"), view(3, "a", "a")},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(max_l0_overlap(std::deque<SsTableView>(c.views.begin(), c.views.end())), c.expected);
  }
}

TEST(CollectTouchedSegments, UnionOfMemtablesOnlyWithAnExtractor) {
  DbState state = empty_state();
  state.memtable().put(row("a1", 1));
  state.memtable().record_touched_segments({Bytes::from_string("a")});
  state.freeze_memtable(0);
  state.memtable().record_touched_segments({Bytes::from_string("b")});

  EXPECT_TRUE(collect_touched_segments(state.view()).empty());

  state.modify([](StateModifier& m) { m.state.manifest.value.core.segment_extractor_name = "first-byte"; });
  EXPECT_EQ(collect_touched_segments(state.view()), (SegmentSet{Bytes::from_string("a"), Bytes::from_string("b")}));
}

}  // namespace
}  // namespace voreldb
