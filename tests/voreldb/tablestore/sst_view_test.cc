// Key ranges, table views and the sorted-run lookups.
#include "voreldb/tablestore/sst_view.h"

#include <gtest/gtest.h>

#include "../manifest/manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::as_bytes;

TEST(BytesRange, RefusesEmptyRangesAndIntersects) {
  EXPECT_EQ(error_of(BytesRange::make(inc("b"), inc("a"))), "Range must be non-empty");
  EXPECT_FALSE(BytesRange::make(inc("a"), exc("a")).has_value());
  EXPECT_FALSE(BytesRange::make(exc("a"), inc("a")).has_value());
  EXPECT_TRUE(BytesRange::make(inc("a"), inc("a")).has_value());
  EXPECT_TRUE(BytesRange::make(unb(), exc("")).has_value());  // no lower key check without a start key
  EXPECT_EQ(intersect(range(inc("a"), inc("m")), range(exc("c"), unb())), range(exc("c"), inc("m")));
  EXPECT_EQ(intersect(range(inc("a"), exc("c")), range(inc("c"), unb())), std::nullopt);
  EXPECT_TRUE(range(inc("a"), exc("c")).contains(as_bytes("b")));
  EXPECT_FALSE(range(inc("a"), exc("c")).contains(as_bytes("c")));
}

TEST(SsTableView, ProjectionRules) {
  // A visible range wider than the table keeps the physical range.
  auto wide = SsTableView::try_new_projected(ulid(1), table(1, "c", "f"), range(unb(), unb()));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->effective_range, range(inc("c"), inc("f")));
  struct Case {
    std::optional<std::string> first;
    BytesRange visible;
    std::string error;
  };
  const Case cases[] = {
      {"c", range(exc("c"), unb()), "Start bound of the visible range must be either Included or Unbounded."},
      {"c", range(inc("x"), unb()), "An intersection of visible and physical range must be non-empty."},
      {std::nullopt, range(unb(), unb()), "SST always has a first entry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto view = SsTableView::try_new_projected(ulid(1), table(1, c.first, "f"), c.visible);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), c.error);
  }
  // A table without a last key reaches to the end of the key space.
  auto open = SsTableView::try_new_projected(ulid(1), table(1, "c", std::nullopt), std::nullopt);
  EXPECT_EQ(open->effective_range, range(inc("c"), unb()));
  EXPECT_EQ(open->debug_string(), "SsTableView(SsTableId::Compacted(" + ulid(1).to_string() + "), None)");
}

TEST(SsTableView, EmptyTableMeetsNoRange) {
  const SsTableView empty = SsTableView::new_view(ulid(1), table(1, std::nullopt, std::nullopt));
  const SortedRun run{1, {empty}};
  EXPECT_FALSE(intersects(empty.effective_range, BytesRange::unbounded()));
  // The table info has no last key and the view no visible range: the
  // requested range passes unchanged.
  EXPECT_EQ(calculate_view_range(empty, range(inc("a"), inc("b"))), range(inc("a"), inc("b")));
  EXPECT_EQ(calculate_view_range(view(1, "c", "f"), range(inc("a"), inc("d"))), range(inc("c"), inc("d")));
  EXPECT_EQ(calculate_view_range(view(1, "c", "f"), range(inc("g"), unb())), std::nullopt);
}

// Views [a..c], [d..f], [g..i].
SortedRun gapped_run() { return SortedRun{1, {view(1, "a", "c"), view(2, "d", "f"), view(3, "g", "i")}}; }
// The first view ends at k, the second starts at k (k's versions are split).
SortedRun split_run() { return SortedRun{2, {view(1, "a", "k"), view(2, "k", "p"), view(3, "q", "z")}}; }

std::pair<std::size_t, std::size_t> covering(const SortedRun& run, BytesRange r) {
  return run.table_idx_covering_range(r);
}

TEST(SortedRun, RangeLookups) {
  struct Case {
    const char* name;
    SortedRun run;
    BytesRange range;
    std::pair<std::size_t, std::size_t> expected;
  };
  const Case cases[] = {
      {"key between c and d belongs to the first view", gapped_run(), range(inc("cz"), inc("cz")), {0, 1}},
      {"range from d reaching g", gapped_run(), range(inc("d"), inc("g")), {1, 3}},
      {"range from d stopping before g", gapped_run(), range(inc("d"), exc("g")), {1, 2}},
      {"ending excluded at the second view's start", gapped_run(), range(unb(), exc("d")), {0, 1}},
      {"ending included at the second view's start", gapped_run(), range(unb(), inc("d")), {0, 2}},
      {"everything", gapped_run(), BytesRange::unbounded(), {0, 3}},
      {"below the first view", gapped_run(), range(unb(), exc("a")), {0, 0}},
      {"above the last view's start", gapped_run(), range(inc("zz"), unb()), {2, 3}},
      {"range starting at a split key takes both views", split_run(), range(inc("k"), inc("l")), {0, 2}},
      {"range starting after the split key", split_run(), range(exc("k"), inc("l")), {1, 2}},
      {"empty run", SortedRun{}, BytesRange::unbounded(), {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covering(c.run, c.range), c.expected);
    const auto views = c.run.tables_covering_range(c.range);
    ASSERT_EQ(views.size(), c.expected.second - c.expected.first);
    for (std::size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i], &c.run.sst_views[c.expected.first + i]);
  }
}

TEST(SortedRun, PointLookups) {
  struct Case {
    const char* name;
    SortedRun run;
    std::string key;
    std::vector<std::uint64_t> tables;  // table numbers, in key order
  };
  const Case cases[] = {
      {"inside a view", gapped_run(), "e", {2}},
      {"in the gap: the earlier view", gapped_run(), "cz", {1}},
      {"below the first view", gapped_run(), "0", {}},
      {"after the last view", gapped_run(), "zz", {3}},
      {"a split key in both views", split_run(), "k", {1, 2}},
      {"empty run", SortedRun{}, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> got;
    for (const auto& v : c.run.tables_covering_point_key(as_bytes(c.key))) {
      for (std::uint64_t n = 1; n <= 3; ++n) {
        if (v.sst.id == SsTableId::compacted(ulid(n))) got.push_back(n);
      }
    }
    EXPECT_EQ(got, c.tables);
  }
  EXPECT_EQ(gapped_run().find_last_sst_with_range_covering_key(as_bytes("d")), 1u);
  EXPECT_EQ(gapped_run().find_last_sst_with_range_covering_key(as_bytes("0")), std::nullopt);
}

TEST(SortedRun, EndBoundsOverlapsAndMovingOut) {
  const SortedRun run = split_run();
  EXPECT_EQ(run.table_end_bound(0), inc("k"));  // k lies inside the first view
  EXPECT_EQ(run.table_end_bound(1), exc("q"));
  EXPECT_EQ(run.table_end_bound(2), unb());
  EXPECT_TRUE(run.overlaps_range(range(inc("z"), unb())));
  EXPECT_FALSE(run.overlaps_range(range(exc("z"), unb())));
  EXPECT_FALSE(SortedRun{}.overlaps_range(BytesRange::unbounded()));
  auto moved = SortedRun(run).into_tables_covering_range(range(inc("l"), inc("q")));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], run.sst_views[1]);
  EXPECT_EQ(moved[1], run.sst_views[2]);
}

TEST(SortedRunInvariants, IndexPastTheEndIsAProgramFault) {
  EXPECT_THROW((void)gapped_run().table_end_bound(3), quarn::base::ProgramFault);
}

}  // namespace
}  // namespace voreldb
