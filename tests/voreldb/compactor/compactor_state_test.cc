// The compactor state: accepting, finishing and merging compactions against
// its manifest and compactions copies.
#include "voreldb/compactor/compactor_state.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "../manifest/manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::Bytes;
using quarn::base::LogCapture;
using quarn::base::Ulid;
using S = CompactionStatus;
using Level = quarn::base::LogLevel;

constexpr std::string_view kTarget = kCompactorStateLogTarget;

SsTableView l0_view(std::uint64_t n) { return SsTableView::new_view(ulid(500 + n), table(n, "a", "z")); }
SourceId l0_source(std::uint64_t n) { return SourceId::sst_view(ulid(500 + n)); }
SortedRun run(std::uint32_t id, std::uint64_t table_n) { return SortedRun{id, {view(table_n, "a", "z")}}; }

std::vector<std::uint32_t> run_ids(const LsmTreeState& tree) {
  std::vector<std::uint32_t> ids;
  for (const auto& r : tree.compacted) ids.push_back(r.id);
  return ids;
}
std::vector<Ulid> l0_ids(const LsmTreeState& tree) {
  std::vector<Ulid> ids;
  for (const auto& v : tree.l0) ids.push_back(v.id);
  return ids;
}

Compaction tiered(std::uint64_t id, std::vector<SourceId> sources, std::uint32_t destination,
                  std::string_view segment = "", S status = S::Submitted) {
  Compaction c = Compaction::new_compaction(
      ulid(id), TieredCompactionSpec{Bytes::from_string(std::string(segment)), std::move(sources), destination});
  c.status = status;
  return c;
}
Compaction drain(std::uint64_t id, std::vector<SourceId> sources, std::string_view segment = "x",
                 S status = S::Submitted) {
  Compaction c = Compaction::new_compaction(
      ulid(id), DrainSegmentSpec{Bytes::from_string(std::string(segment)), std::move(sources)});
  c.status = status;
  return c;
}

// Root tree: level 0 [c, a, b] (views 3, 1, 2, newest first), runs 9, 5, 3;
// segment "x": level 0 [x] (view 4), run 2.
Manifest sample(std::uint64_t epoch = 3) {
  Manifest m;
  m.compactor_epoch = epoch;
  LsmTreeState root;
  root.l0 = {l0_view(3), l0_view(1), l0_view(2)};
  root.compacted = {run(9, 20), run(5, 21), run(3, 22)};
  m.core.set_tree(root);
  LsmTreeState seg;
  seg.l0 = {l0_view(4)};
  seg.compacted = {run(2, 23)};
  m.core.segments.push_back(Segment{Bytes::from_string("x"), std::make_shared<LsmTreeState>(seg)});
  m.core.wal_object_store_uri = "s3://own-wal";
  return m;
}

CompactorState state_with(std::vector<Compaction> records, Manifest manifest = sample()) {
  Compactions compactions = Compactions{}.with_compactions(std::move(records));
  compactions.compactor_epoch = manifest.compactor_epoch;
  return CompactorState(DirtyObject<Manifest>{MonotonicId{4}, std::move(manifest)},
                        DirtyObject<Compactions>{MonotonicId{7}, std::move(compactions)});
}

const Compaction* record(const CompactorState& state, std::uint64_t id) {
  const auto& map = state.compactions().value.recent_compactions;
  const auto it = map.find(ulid(id));
  return it == map.end() ? nullptr : &it->second;
}

TEST(CompactorState, DisplayForms) {
  Compaction with_ctx = tiered(1, {SourceId::sorted_run(3)}, 3);
  with_ctx.ctx = CompactionContext{std::nullopt,
                                   {Subcompaction::new_subcompaction(range(unb(), exc("d"))),
                                    Subcompaction{range(inc("d"), exc("m")), {table(1, "d", "e")}},
                                    Subcompaction::new_subcompaction(range(inc("m"), unb()))}};
  Compaction empty_ctx = tiered(1, {SourceId::sorted_run(3)}, 3);
  empty_ctx.ctx = CompactionContext{};
  const auto processed = [](std::uint64_t bytes) {
    Compaction c = tiered(1, {l0_source(1), SourceId::sorted_run(3)}, 3, "ab");
    c.bytes_processed = bytes;
    return c;
  };
  const struct {
    const char* name;
    Compaction record;
    std::string text;
  } cases[] = {
      {"tiered root", tiered(1, {l0_source(1), SourceId::sorted_run(7)}, 7), R"(["l0", "7"] -> SR(7))"},
      {"tiered segment", tiered(1, {l0_source(1)}, 12, "a\x01"), R"([seg=b"a\x01"] ["l0"] -> SR(12))"},
      {"drain root", drain(1, {SourceId::sorted_run(4)}, ""), R"([seg=b""] drain ["4"])"},
      {"drain segment", drain(1, {l0_source(1), SourceId::sorted_run(4)}), R"([seg=b"x"] drain ["l0", "4"])"},
      {"999 bytes", processed(999), R"([seg=b"ab"] ["l0", "3"] -> SR(3) (999 B processed))"},
      {"1500 bytes", processed(1500), R"([seg=b"ab"] ["l0", "3"] -> SR(3) (1.50 KB processed))"},
      {"nothing processed", processed(0), R"([seg=b"ab"] ["l0", "3"] -> SR(3))"},
      {"one of three with output", with_ctx, R"(["3"] -> SR(3) [1/3 subcompactions with output])"},
      {"no subcompactions", empty_ctx, R"(["3"] -> SR(3))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.display(), c.text);
  }
  EXPECT_EQ(tiered(1, {SourceId::sorted_run(3)}, 3, "a").spec.debug_string(),
            R"(Tiered(TieredCompactionSpec { segment: b"a", sources: [SortedRun(3)], destination: 3 }))");
}

TEST(CompactorState, NewRequiresEqualEpochs) {
  Compactions compactions;
  compactions.compactor_epoch = 2;
  EXPECT_THROW(CompactorState(DirtyObject<Manifest>{MonotonicId{1}, sample(3)},
                              DirtyObject<Compactions>{MonotonicId{1}, compactions}),
               quarn::base::ProgramFault);
}

TEST(CompactorState, AddCompactionConflicts) {
  const struct {
    const char* name;
    std::vector<Compaction> present;
    Compaction added;
    bool accepted;
  } cases[] = {
      {"same destination, other segment", {tiered(1, {SourceId::sorted_run(5)}, 5, "")},
       tiered(2, {SourceId::sorted_run(5)}, 5, "x"), false},
      {"other destination", {tiered(1, {SourceId::sorted_run(5)}, 5)}, tiered(2, {SourceId::sorted_run(3)}, 3), true},
      {"same destination, finished record", {tiered(1, {SourceId::sorted_run(5)}, 5, "", S::Completed)},
       tiered(2, {SourceId::sorted_run(5)}, 5), true},
      {"same destination, Compacted record", {tiered(1, {SourceId::sorted_run(5)}, 5, "", S::Compacted)},
       tiered(2, {SourceId::sorted_run(5)}, 5), false},
      {"second drain of a segment", {drain(1, {l0_source(4)}, "x", S::Running)}, drain(2, {SourceId::sorted_run(2)}, "x"),
       false},
      {"drain of another segment", {drain(1, {l0_source(4)}, "x")}, drain(2, {l0_source(1)}, "y"), true},
      {"drain beside a tiered record of its segment", {tiered(1, {l0_source(4)}, 10, "x")}, drain(2, {l0_source(4)}, "x"),
       true},
      {"same id, same destination", {tiered(1, {SourceId::sorted_run(5)}, 5)}, tiered(1, {SourceId::sorted_run(5)}, 5),
       false},
      {"same id, other destination", {tiered(1, {SourceId::sorted_run(5)}, 5)}, tiered(1, {SourceId::sorted_run(3)}, 3),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactorState state = state_with(c.present);
    const auto before = state.compactions().value;
    LogCapture capture;
    const auto added = state.add_compaction(c.added);
    EXPECT_EQ(added.has_value(), c.accepted);
    if (c.accepted) {
      const auto it = state.compactions().value.recent_compactions.find(c.added.id);
      ASSERT_NE(it, state.compactions().value.recent_compactions.end());
      EXPECT_EQ(it->second, c.added);
      EXPECT_TRUE(capture.contains(Level::info, kTarget,
                                   "accepted submitted compaction [compaction=" + c.added.display() + "]"));
    } else {
      EXPECT_EQ(error_of(added).code(), VorelDBError::Code::InvalidCompaction);
      EXPECT_EQ(error_of(added).to_string(), "invalid compaction");
      EXPECT_EQ(state.compactions().value, before);
    }
  }
}

TEST(CompactorState, FinishTieredCompaction) {
  CompactorState state = state_with({tiered(1, {l0_source(1), l0_source(2), SourceId::sorted_run(5)}, 5)});
  LogCapture capture;
  state.finish_compaction(ulid(1), run(5, 30));
  const LsmTreeState& tree = state.manifest().value.core.tree();
  EXPECT_EQ(l0_ids(tree), std::vector<Ulid>{ulid(503)});
  EXPECT_EQ(run_ids(tree), (std::vector<std::uint32_t>{9, 5, 3}));
  EXPECT_EQ(tree.compacted[1], run(5, 30));
  EXPECT_EQ(tree.last_compacted_l0_sst_view_id, ulid(501));
  EXPECT_EQ(tree.last_compacted_l0_sst_id, ulid(1));
  EXPECT_EQ(record(state, 1)->status, S::Completed);
  EXPECT_TRUE(capture.contains(Level::info, kTarget, R"(finished compaction [spec=["l0", "l0", "5"] -> SR(5)])"));
  // The segment's tree is untouched.
  EXPECT_EQ(*state.manifest().value.core.tree_for_segment(Bytes::from_string("x").view()),
            *sample().core.tree_for_segment(Bytes::from_string("x").view()));
}

TEST(CompactorState, FinishPlacesOutputAmongRuns) {
  const struct {
    const char* name;
    std::vector<SourceId> sources;
    std::uint32_t destination;
    std::vector<std::uint32_t> runs;
    std::optional<Ulid> view_mark;
    std::optional<Ulid> table_mark;
  } cases[] = {
      {"level 0 into a new newest run", {l0_source(1), l0_source(2)}, 10, {10, 9, 5, 3}, ulid(501), ulid(1)},
      {"runs into the oldest", {SourceId::sorted_run(9), SourceId::sorted_run(5), SourceId::sorted_run(3)}, 3, {3},
       std::nullopt, std::nullopt},
      {"middle runs", {SourceId::sorted_run(9), SourceId::sorted_run(5)}, 5, {5, 3}, std::nullopt, std::nullopt},
      {"output below every run", {SourceId::sorted_run(3)}, 1, {9, 5, 1}, std::nullopt, std::nullopt},
      {"first source a view not in level 0", {l0_source(99)}, 10, {10, 9, 5, 3}, ulid(599), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactorState state = state_with({tiered(1, c.sources, c.destination)});
    state.finish_compaction(ulid(1), run(c.destination, 40));
    const LsmTreeState& tree = state.manifest().value.core.tree();
    EXPECT_EQ(run_ids(tree), c.runs);
    EXPECT_EQ(tree.last_compacted_l0_sst_view_id, c.view_mark);
    EXPECT_EQ(tree.last_compacted_l0_sst_id, c.table_mark);
    EXPECT_EQ(record(state, 1)->status, S::Completed);
  }
}

TEST(CompactorState, FinishIgnoresStatusAndKeepsOneFinishedRecord) {
  for (const S status : {S::Submitted, S::Scheduled, S::Running, S::Compacted, S::Completed, S::Failed}) {
    SCOPED_TRACE(std::string(debug_name(status)));
    CompactorState state = state_with({tiered(1, {SourceId::sorted_run(3)}, 3, "", S::Completed),
                                       tiered(2, {SourceId::sorted_run(9)}, 9, "", S::Running),
                                       tiered(3, {SourceId::sorted_run(5)}, 5, "", status)});
    state.finish_compaction(ulid(3), run(5, 40));
    EXPECT_EQ(record(state, 3)->status, S::Completed);
    EXPECT_EQ(record(state, 1), nullptr);
    EXPECT_EQ(record(state, 2)->status, S::Running);
    EXPECT_EQ(state.manifest().value.core.tree().compacted[1], run(5, 40));
  }
}

TEST(CompactorState, FinishFailuresLeaveTheManifest) {
  Manifest unordered = sample();
  unordered.core.tree_mut().compacted = {run(5, 20), run(9, 21)};
  Manifest wal_view = sample();
  wal_view.core.tree_mut().l0[1].sst.id = SsTableId::wal(12);
  const struct {
    const char* name;
    Manifest manifest;
    Compaction record;
    bool drain;
    std::string log;
  } cases[] = {
      {"segment missing", sample(), tiered(1, {l0_source(1)}, 10, "zz"), false,
       "finish_compaction: target segment missing [segment=b\"zz\", compaction_id=" + ulid(1).to_string() + "]"},
      {"drain segment missing", sample(), drain(1, {l0_source(1)}, "zz"), true,
       "finish_drain_compaction: target segment missing [segment=b\"zz\", compaction_id=" + ulid(1).to_string() +
           "]"},
      {"stored runs not descending", unordered, tiered(1, {SourceId::sorted_run(5)}, 5), false,
       "finish_compaction: sorted run ids not strictly descending"},
      {"WAL table under the first level-0 source", wal_view, tiered(1, {l0_source(1)}, 10), false,
       "found WAL id under a level-0 view"},
      {"drain over a WAL table", wal_view, drain(1, {l0_source(1)}, ""), true, "found WAL id under a level-0 view"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compaction planned = c.record;
    planned.ctx = CompactionContext{};
    CompactorState state = state_with({planned, tiered(0, {}, 0, "", S::Completed)}, c.manifest);
    LogCapture capture;
    if (c.drain) {
      state.finish_drain_compaction(ulid(1));
    } else {
      state.finish_compaction(ulid(1), run(c.record.spec.destination().value_or(0), 40));
    }
    EXPECT_EQ(state.manifest().value, c.manifest);
    EXPECT_EQ(record(state, 1)->status, S::Failed);
    EXPECT_EQ(record(state, 1)->ctx, std::nullopt);
    EXPECT_EQ(record(state, 0), nullptr);  // the older finished record is pruned
    EXPECT_TRUE(capture.contains(Level::err, kTarget, c.log));
  }
}

TEST(CompactorState, FinishOfAMissingRecordOrTheWrongKind) {
  CompactorState state = state_with({drain(1, {l0_source(4)}), tiered(2, {SourceId::sorted_run(3)}, 3)});
  const auto before = state.manifest().value;
  LogCapture capture;
  state.finish_compaction(ulid(9), run(3, 40));
  state.finish_drain_compaction(ulid(9));
  EXPECT_EQ(state.manifest().value, before);
  EXPECT_EQ(state.compactions().value.recent_compactions.size(), 2u);
  EXPECT_TRUE(capture.contains(Level::err, kTarget, "compaction not found [compaction_id=" + ulid(9).to_string() + "]"));
  EXPECT_THROW(state.finish_compaction(ulid(1), run(3, 40)), quarn::base::ProgramFault);
  EXPECT_THROW(state.finish_drain_compaction(ulid(2)), quarn::base::ProgramFault);
  CompactorState empty = state_with({tiered(3, {}, 4)});
  EXPECT_THROW(empty.finish_compaction(ulid(3), run(4, 40)), quarn::base::ProgramFault);
}

TEST(CompactorState, FinishDrainCompaction) {
  Manifest manifest = sample();
  ExternalDb parent;
  parent.path = "parent/db";
  parent.sst_ids = {SsTableId::compacted(ulid(4)), SsTableId::compacted(ulid(23)), SsTableId::compacted(ulid(1))};
  manifest.external_dbs.push_back(parent);
  CompactorState state = state_with({drain(1, {l0_source(4), SourceId::sorted_run(2)})}, manifest);
  LogCapture capture;
  state.finish_drain_compaction(ulid(1));
  const LsmTreeState& tree = *state.manifest().value.core.tree_for_segment(Bytes::from_string("x").view());
  EXPECT_TRUE(tree.is_empty());
  EXPECT_EQ(tree.last_compacted_l0_sst_view_id, ulid(504));
  EXPECT_EQ(tree.last_compacted_l0_sst_id, ulid(4));
  EXPECT_EQ(state.manifest().value.external_dbs[0].sst_ids, std::vector<SsTableId>{SsTableId::compacted(ulid(1))});
  EXPECT_EQ(record(state, 1)->status, S::Completed);
  EXPECT_TRUE(capture.contains(Level::info, kTarget, R"(finished drain compaction [spec=[seg=b"x"] drain ["l0", "2"]])"));
  // Run sources only: the watermarks stay.
  CompactorState runs_only = state_with({drain(2, {SourceId::sorted_run(9)}, "")});
  runs_only.finish_drain_compaction(ulid(2));
  EXPECT_EQ(run_ids(runs_only.manifest().value.core.tree()), (std::vector<std::uint32_t>{5, 3}));
  EXPECT_EQ(runs_only.manifest().value.core.tree().last_compacted_l0_sst_view_id, std::nullopt);
}

TEST(CompactorState, MergeRemoteCompactionsAcceptanceTable) {
  constexpr S kAll[] = {S::Submitted, S::Scheduled, S::Running, S::Compacted, S::Completed, S::Failed};
  const auto accepted = [](S local, S remote) {
    switch (local) {
      case S::Submitted: return remote == S::Compacted;
      case S::Scheduled: return remote == S::Running || remote == S::Compacted;
      case S::Running: return remote == S::Scheduled || remote == S::Running || remote == S::Compacted;
      case S::Compacted: return remote == S::Compacted;
      default: return false;
    }
  };
  quarn::base::set_log_level(kTarget, Level::debug);
  for (const S local : kAll) {
    for (const S remote : kAll) {
      SCOPED_TRACE(std::string(debug_name(local)) + " <- " + std::string(debug_name(remote)));
      CompactorState state = state_with({tiered(1, {SourceId::sorted_run(5)}, 5, "", local)});
      Compaction theirs = tiered(1, {SourceId::sorted_run(5)}, 5, "", remote);
      theirs.worker = WorkerSpec{"w1", 77};
      if (remote != S::Failed) theirs.ctx = CompactionContext{9, {}};
      theirs.bytes_processed = 10;
      Compactions file = Compactions{}.with_compactions({theirs});
      file.compactor_epoch = 3;
      LogCapture capture;
      state.merge_remote_compactions(DirtyObject<Compactions>{MonotonicId{8}, file});
      EXPECT_EQ(state.compactions().id, MonotonicId{8});
      EXPECT_EQ(state.compactions().value.compactor_epoch, 3u);
      const Compaction& now = *record(state, 1);
      if (accepted(local, remote)) {
        EXPECT_EQ(now, theirs);
      } else {
        EXPECT_EQ(now, tiered(1, {SourceId::sorted_run(5)}, 5, "", local));
        EXPECT_TRUE(capture.contains(Level::debug, kTarget,
                                     "ignoring remote compaction update [id=" + ulid(1).to_string() +
                                         ", local_status=" + std::string(debug_name(local)) +
                                         ", remote_status=" + std::string(debug_name(remote)) + "]"));
      }
    }
  }
  quarn::base::clear_log_level(kTarget);
}

TEST(CompactorState, MergeRemoteCompactionsUnknownAndLocalOnlyRecords) {
  CompactorState state = state_with({tiered(1, {SourceId::sorted_run(5)}, 5, "", S::Submitted),
                                     tiered(2, {SourceId::sorted_run(3)}, 3, "", S::Failed)});
  std::vector<Compaction> remote;
  for (const auto& [n, status] : std::vector<std::pair<std::uint64_t, S>>{
           {10, S::Submitted}, {11, S::Scheduled}, {12, S::Running}, {13, S::Compacted}, {14, S::Completed}}) {
    remote.push_back(tiered(n, {SourceId::sorted_run(static_cast<std::uint32_t>(n))}, static_cast<std::uint32_t>(n),
                            "", status));
  }
  Compactions file = Compactions{}.with_compactions(remote);
  file.compactor_epoch = 3;
  LogCapture capture;
  state.merge_remote_compactions(DirtyObject<Compactions>{MonotonicId{9}, file});
  std::vector<Ulid> ids;
  for (const auto& [id, c] : state.compactions().value.recent_compactions) ids.push_back(id);
  // Local-only 1 survives; 11 and 12 are skipped; of the finished records
  // (2 and 14) only the newest stays.
  EXPECT_EQ(ids, (std::vector<Ulid>{ulid(1), ulid(10), ulid(13), ulid(14)}));
  for (const std::uint64_t n : {11, 12}) {
    EXPECT_TRUE(capture.contains(Level::err, kTarget,
                                 "skipping remote active compaction absent from local state [compaction=Compaction { id: " +
                                     ulid(n).to_string()));
  }
}

TEST(CompactorState, MergeRemoteManifest) {
  CompactorState state = state_with({});
  // The compactor consumed view 1 (and everything older) of the root tree.
  state.finish_compaction(ulid(0), run(1, 1));  // no record: nothing happens
  ASSERT_TRUE(state.add_compaction(tiered(1, {l0_source(1), l0_source(2)}, 10)).has_value());
  state.finish_compaction(ulid(1), run(10, 40));
  Manifest remote = sample(3);
  remote.writer_epoch = 8;
  remote.core.tree_mut().l0.push_front(l0_view(7));  // a new flush
  remote.core.wal_object_store_uri = "s3://remote-wal";
  remote.core.next_wal_sst_id = 99;
  LsmTreeState fresh;
  fresh.l0 = {l0_view(8)};
  remote.core.segments.push_back(Segment{Bytes::from_string("y"), std::make_shared<LsmTreeState>(fresh)});
  ASSERT_TRUE(state.merge_remote_manifest(DirtyObject<Manifest>{MonotonicId{12}, remote}).has_value());
  const Manifest& merged = state.manifest().value;
  EXPECT_EQ(state.manifest().id, MonotonicId{12});
  EXPECT_EQ(merged.writer_epoch, 8u);
  EXPECT_EQ(merged.core.next_wal_sst_id, 99u);
  EXPECT_EQ(merged.core.wal_object_store_uri, "s3://own-wal");
  EXPECT_EQ(l0_ids(merged.core.tree()), (std::vector<Ulid>{ulid(507), ulid(503)}));
  EXPECT_EQ(run_ids(merged.core.tree()), (std::vector<std::uint32_t>{10, 9, 5, 3}));
  ASSERT_EQ(merged.core.segments.size(), 2u);
  EXPECT_EQ(l0_ids(*merged.core.segments[1].tree), std::vector<Ulid>{ulid(508)});
}

TEST(CompactorState, MergeRemoteManifestRefusesBrokenStoredManifests) {
  Manifest wal_view = sample();
  wal_view.core.tree_mut().l0.push_front(l0_view(9));
  wal_view.core.tree_mut().l0.front().sst.id = SsTableId::wal(3);
  Manifest unordered = sample();
  unordered.core.tree_for_segment_mut(Bytes::from_string("x").view())->compacted = {run(2, 1), run(2, 2)};
  Manifest lost_segment = sample();
  lost_segment.core.segments.clear();
  const struct {
    const char* name;
    Manifest remote;
    std::string log;
  } cases[] = {
      {"WAL table under level 0", wal_view, "write-ahead-log table under a level-0 view"},
      {"runs not descending", unordered, "sorted run ids not strictly descending [segment=b\"x\", runs=[2, 2]]"},
      {"compactor-only segment with data", lost_segment, "compactor-only segment with data [prefix=b\"x\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactorState state = state_with({});
    LogCapture capture;
    const auto merged = state.merge_remote_manifest(DirtyObject<Manifest>{MonotonicId{12}, c.remote});
    EXPECT_EQ(error_of(merged).code(), VorelDBError::Code::InvalidDBState);
    EXPECT_EQ(state.manifest().id, MonotonicId{4});
    EXPECT_EQ(state.manifest().value, sample());
    EXPECT_TRUE(capture.contains(Level::err, kTarget, c.log));
  }
  // An empty compactor-only segment is dropped quietly.
  Manifest own = sample();
  own.core.segments.push_back(Segment{Bytes::from_string("z"), std::make_shared<LsmTreeState>()});
  CompactorState state = state_with({}, own);
  ASSERT_TRUE(state.merge_remote_manifest(DirtyObject<Manifest>{MonotonicId{12}, sample()}).has_value());
  EXPECT_EQ(state.manifest().value.core.segments.size(), 1u);
}

TEST(Subcompaction, OutputTablesOnlyGrow) {
  const struct {
    const char* name;
    std::vector<SsTableHandle> next;
    bool accepted;
  } cases[] = {
      {"the same list", {table(1, "a", "b"), table(2, "c", "d")}, true},
      {"tables appended", {table(1, "a", "b"), table(2, "c", "d"), table(3, "e", "f")}, true},
      {"a shorter list", {table(1, "a", "b")}, false},
      {"an earlier table changed", {table(1, "a", "b"), table(4, "c", "d"), table(3, "e", "f")}, false},
      {"an empty list", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subcompaction sub = Subcompaction::new_subcompaction(range(unb(), unb()));
    sub.set_output_ssts({table(1, "a", "b"), table(2, "c", "d")});
    if (c.accepted) {
      sub.set_output_ssts(c.next);
      EXPECT_EQ(sub.output_ssts, c.next);
    } else {
      EXPECT_THROW(sub.set_output_ssts(c.next), quarn::base::ProgramFault);
    }
  }
}

TEST(Compaction, SortedRunsAndLevelZeroViewsOfTheSpec) {
  const Manifest m = sample();
  const Compaction root = tiered(1, {l0_source(2), l0_source(77), SourceId::sorted_run(3), SourceId::sorted_run(4),
                                     SourceId::sorted_run(9), l0_source(3)},
                                 3);
  std::vector<std::uint32_t> ids;
  for (const auto& r : root.get_sorted_runs(m.core)) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 9}));
  std::vector<Ulid> views;
  for (const auto& v : root.get_l0_sst_views(m.core)) views.push_back(v.id);
  EXPECT_EQ(views, (std::vector<Ulid>{ulid(502), ulid(503)}));
  const Compaction missing = tiered(2, {SourceId::sorted_run(2), l0_source(4)}, 2, "nope");
  EXPECT_TRUE(missing.get_sorted_runs(m.core).empty());
  EXPECT_TRUE(missing.get_l0_sst_views(m.core).empty());
  const Compaction seg = drain(3, {l0_source(4), SourceId::sorted_run(2)}, "x");
  EXPECT_EQ(seg.get_sorted_runs(m.core).size(), 1u);
  EXPECT_EQ(seg.get_l0_sst_views(m.core).size(), 1u);
}

}  // namespace
}  // namespace voreldb
