#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/indexer/segment_manager.h"
#include "postings/log_capture.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using postings_testing::LogCapture;
using quarn::testing_support::error_of;

constexpr std::string_view kNotAllText =
    "Merge operation sent for segments that are not all uncommitted or committed.";
constexpr std::string_view kNotFoundText =
    "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and can "
    "happen after a rollback for instance.";

class SegmentManagerTest : public ::testing::Test {
 protected:
  SegmentMeta meta(std::uint32_t max_doc, std::uint32_t deleted = 0) {
    std::optional<DeleteMeta> deletes;
    if (deleted > 0) deletes = DeleteMeta{deleted, 3};
    return inventory_.new_segment_meta(InnerSegmentMeta{SegmentId::generate_random(), max_doc, deletes});
  }
  SegmentEntry entry(const SegmentMeta& meta) { return SegmentEntry(meta, queue_.cursor(), std::nullopt); }

  static std::vector<SegmentId> ids_of(const std::vector<SegmentEntry>& entries) {
    std::vector<SegmentId> ids;
    for (const SegmentEntry& entry : entries) ids.push_back(entry.segment_id());
    return ids;
  }
  static std::vector<SegmentId> sorted_ids(const std::vector<SegmentMeta>& metas) {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : metas) ids.push_back(meta.id());
    std::ranges::sort(ids);
    return ids;
  }
  static std::vector<SegmentId> sorted(std::vector<SegmentId> ids) {
    std::ranges::sort(ids);
    return ids;
  }

  SegmentMetaInventory inventory_;
  DeleteQueue queue_;
};

TEST_F(SegmentManagerTest, FromSegmentsCommitsEveryMetaAndALaterOneWins) {
  const SegmentMeta a = meta(10);
  const SegmentMeta b = meta(20);
  const SegmentMeta a_again = a.with_delete_meta(4, 9);
  SegmentManager manager = SegmentManager::from_segments(std::vector{a, b, a_again}, queue_.cursor());
  const std::vector<SegmentEntry> entries = manager.segment_entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const SegmentEntry& e : entries) EXPECT_FALSE(e.alive_bitset());
  const std::vector<SegmentMeta> committed = manager.committed_segment_metas();
  ASSERT_EQ(sorted_ids(committed), sorted(std::vector{a.id(), b.id()}));
  const auto found = std::ranges::find_if(committed, [&](const SegmentMeta& m) { return m.id() == a.id(); });
  EXPECT_EQ(found->num_deleted_docs(), 4u);
}

TEST_F(SegmentManagerTest, StartMerge) {
  const SegmentMeta c1 = meta(10), c2 = meta(11), u1 = meta(12), u2 = meta(13);
  const SegmentId unknown = SegmentId::generate_random();
  SegmentManager manager = SegmentManager::from_segments(std::vector{c1, c2}, queue_.cursor());
  manager.add_segment(entry(u1));
  manager.add_segment(entry(u2));
  struct Case {
    std::string name;
    std::vector<SegmentId> ids;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"all uncommitted, in list order", {u2.id(), u1.id()}, true},
      {"all committed", {c2.id(), c1.id()}, true},
      {"empty list", {}, true},
      {"one in neither register", {u1.id(), unknown}, false},
      {"committed and uncommitted", {c1.id(), u1.id()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = manager.start_merge(c.ids);
    if (c.ok) {
      ASSERT_TRUE(entries);
      EXPECT_EQ(ids_of(*entries), c.ids);
    } else {
      EXPECT_EQ(error_of(entries).kind(), OrvaneError::Kind::InvalidArgument);
      EXPECT_EQ(error_of(entries).text(), kNotAllText);
    }
  }
  // Starting a merge records nothing.
  EXPECT_EQ(manager.segment_entries().size(), 4u);
}

TEST_F(SegmentManagerTest, EndMergeReplacesTheSourcesInTheirRegister) {
  struct Case {
    std::string name;
    bool commit_while_merging;
    bool with_merged_entry;
    SegmentsStatus status;
  };
  const std::vector<Case> cases = {
      {"uncommitted sources", false, true, SegmentsStatus::Uncommitted},
      {"sources committed while the merge ran", true, true, SegmentsStatus::Committed},
      {"no merged entry only removes the sources", false, false, SegmentsStatus::Uncommitted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentMeta a = meta(10), b = meta(11), other = meta(12), merged = meta(21);
    SegmentManager manager = SegmentManager::from_segments({}, queue_.cursor());
    manager.add_segment(entry(a));
    manager.add_segment(entry(b));
    manager.add_segment(entry(other));
    const std::vector<SegmentId> sources = {a.id(), b.id()};
    auto started = manager.start_merge(sources);
    ASSERT_TRUE(started);
    if (c.commit_while_merging) manager.commit(manager.segment_entries());

    std::optional<SegmentEntry> result;
    if (c.with_merged_entry) result = entry(merged);
    auto status = manager.end_merge(sources, result);
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(*status, c.status);
    std::vector<SegmentId> expected = {other.id()};
    if (c.with_merged_entry) expected.push_back(merged.id());
    const auto [committed, uncommitted] = manager.get_mergeable_segments({});
    const auto& holder = c.status == SegmentsStatus::Committed ? committed : uncommitted;
    EXPECT_EQ(sorted_ids(holder), sorted(expected));
    EXPECT_TRUE((c.status == SegmentsStatus::Committed ? uncommitted : committed).empty());
  }
}

TEST_F(SegmentManagerTest, EndingAMergeTwiceFailsWithTwoWarnings) {
  const SegmentMeta a = meta(10), b = meta(11);
  SegmentManager manager = SegmentManager::from_segments(std::vector{b}, queue_.cursor());
  manager.add_segment(entry(a));
  ASSERT_TRUE(manager.end_merge(std::vector{a.id()}, std::nullopt));
  LogCapture log;
  auto again = manager.end_merge(std::vector{a.id()}, entry(meta(5)));
  EXPECT_EQ(error_of(again).kind(), OrvaneError::Kind::InvalidArgument);
  EXPECT_EQ(error_of(again).text(), kNotFoundText);
  const std::string ids = "[" + a.id().debug() + "]";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning segment_ids: " + ids + ", committed_ids: [" + b.id().debug() + "], uncommitted_ids []",
                "warning couldn't find segment in SegmentManager"}));
  // Nothing changed; the merged entry was dropped.
  EXPECT_EQ(ids_of(manager.segment_entries()), std::vector{b.id()});
}

TEST_F(SegmentManagerTest, SegmentsWithoutLivingDocumentsLeaveAtTheSaveOfTheMetas) {
  const SegmentMeta alive = meta(10, 3), all_deleted = meta(4, 4), no_docs = meta(0);
  const SegmentMeta uncommitted_empty = meta(6, 6);
  SegmentManager manager = SegmentManager::from_segments(std::vector{alive, all_deleted, no_docs}, queue_.cursor());
  manager.add_segment(entry(uncommitted_empty));
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), std::vector{alive.id()});
  // The uncommitted one stays until the commit that moves it.
  EXPECT_EQ(manager.segment_entries().size(), 2u);
  manager.commit(manager.segment_entries());
  EXPECT_EQ(manager.segment_entries().size(), 2u);
  EXPECT_EQ(sorted_ids(manager.committed_segment_metas()), std::vector{alive.id()});
  EXPECT_EQ(manager.segment_entries().size(), 1u);
}

TEST_F(SegmentManagerTest, EntriesListUncommittedFirstAndMergeableExcludesMergingOnes) {
  const SegmentMeta c1 = meta(10), c2 = meta(11), u1 = meta(12), u2 = meta(13);
  SegmentManager manager = SegmentManager::from_segments(std::vector{c1, c2}, queue_.cursor());
  manager.add_segment(entry(u1));
  manager.add_segment(entry(u2));
  const std::vector<SegmentId> listed = ids_of(manager.segment_entries());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(sorted({listed[0], listed[1]}), sorted({u1.id(), u2.id()}));
  EXPECT_EQ(sorted({listed[2], listed[3]}), sorted({c1.id(), c2.id()}));

  const auto [committed, uncommitted] = manager.get_mergeable_segments({c1.id(), u2.id()});
  EXPECT_EQ(sorted_ids(committed), std::vector{c2.id()});
  EXPECT_EQ(sorted_ids(uncommitted), std::vector{u1.id()});

  // A commit empties both registers before adding the given entries.
  manager.commit({entry(u1)});
  const auto [after_committed, after_uncommitted] = manager.get_mergeable_segments({});
  EXPECT_EQ(sorted_ids(after_committed), std::vector{u1.id()});
  EXPECT_TRUE(after_uncommitted.empty());
}

}  // namespace
}  // namespace orvane
