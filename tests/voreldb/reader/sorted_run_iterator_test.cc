#include "voreldb/reader/sorted_run_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "reader_test_util.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/reader/peeking_iterator.h"

namespace voreldb {
namespace {

using namespace reader_test;

SstIteratorOptions options_of(IterationOrder order) {
  SstIteratorOptions options;
  options.order = order;
  options.cache_blocks = false;
  return options;
}

// Three tables; k05 straddles the first two, the first holding its newest
// version.
struct RunFixture : ::testing::Test, ReaderFixture {
  const Rows all = {value_row("k01", 1), value_row("k03", 1), value_row("k05", 9, "new"),
                    value_row("k05", 5, "mid"), tombstone_row("k05", 3), value_row("k07", 1),
                    value_row("k09", 1), value_row("k11", 1)};
  SortedRun run;

  RunFixture() : ReaderFixture(quarn::objstore::InMemoryStore::create(), 4096) {
    run.id = 1;
    run.sst_views = {write_table({all[0], all[1], all[2]}), write_table({all[3], all[4], all[5]}),
                     write_table({all[6], all[7]})};
  }

  // The rows of `range` in the order a reader expects: keys in the given
  // direction, each key's rows newest first.
  Rows expected(const BytesRange& range, IterationOrder order) const {
    Rows out;
    for (const auto& row : all) {
      if (range.contains(row.key)) out.push_back(row);
    }
    if (order == kDesc) {
      std::stable_sort(out.begin(), out.end(), [](const RowEntry& a, const RowEntry& b) { return b.key < a.key; });
    }
    return out;
  }

  SortedRunIterator make(const BytesRange& range, IterationOrder order) {
    auto it = SortedRunIterator::new_owned_initialized_with_stats(range, run, tables, options_of(order), nullptr);
    EXPECT_TRUE(it.has_value());
    return std::move(*it);
  }
};

TEST_F(RunFixture, RowsOfRangesInBothDirections) {
  const BytesRange ranges[] = {
      BytesRange::unbounded(),
      range_of(Bound::included(vec("k03")), Bound::excluded(vec("k09"))),
      range_of(Bound::excluded(vec("k05")), Bound::unbounded()),
      range_of(Bound::unbounded(), Bound::included(vec("k05"))),
      range_of(Bound::included(vec("k06")), Bound::included(vec("k08"))),
      range_of(Bound::included(vec("k08")), Bound::excluded(vec("k09"))),
      range_of(Bound::included(vec("x")), Bound::unbounded()),
  };
  for (const auto& range : ranges) {
    for (auto order : {kAsc, kDesc}) {
      SCOPED_TRACE(range.debug_string() + (order == kAsc ? " ascending" : " descending"));
      auto owned = make(range, order);
      EXPECT_EQ(drain(owned).value(), expected(range, order));
      auto borrowed = SortedRunIterator::new_borrowed(range, run, tables, options_of(order)).value();
      ASSERT_TRUE(borrowed.init().has_value());
      EXPECT_EQ(drain(borrowed).value(), expected(range, order));
    }
  }
}

TEST_F(RunFixture, SeeksMoveForwardThroughTables) {
  struct Case {
    IterationOrder order;
    std::vector<std::string> reads_before;  // keys taken before the seek
    std::string target;
    KS after;  // (key, seq) of the next rows after the seek, up to three
  };
  const Case cases[] = {
      // Equal to the second table's start: the straddling key comes whole.
      {kAsc, {}, "k05", {{"k05", 9}, {"k05", 5}, {"k05", 3}}},
      {kAsc, {"k01"}, "k08", {{"k09", 1}, {"k11", 1}}},
      {kAsc, {}, "k10", {{"k11", 1}}},
      {kAsc, {}, "z", {}},
      {kDesc, {}, "k05", {{"k05", 9}, {"k05", 5}, {"k05", 3}}},
      {kDesc, {"k11"}, "k08", {{"k07", 1}, {"k05", 9}, {"k05", 5}}},
      {kDesc, {}, "k04", {{"k03", 1}, {"k01", 1}}},
      {kDesc, {}, "k00", {}},
      // The row read ahead past the seek target is kept.
      {kDesc, {"k11", "k09"}, "k08", {{"k07", 1}, {"k05", 9}, {"k05", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.order == kAsc ? " ascending" : " descending"));
    auto it = make(BytesRange::unbounded(), c.order);
    for (const auto& key : c.reads_before) EXPECT_EQ(it.next().value()->key.as_string_view(), key);
    ASSERT_TRUE(it.seek(quarn::base::as_bytes(c.target)).has_value());
    Rows got;
    for (std::size_t i = 0; i < 3; ++i) {
      auto row = it.next().value();
      if (!row) break;
      got.push_back(*row);
    }
    EXPECT_EQ(key_seqs(got), c.after);
  }
}

TEST_F(RunFixture, NoIntersectingTableAndUninitialisedUse) {
  auto it = SortedRunIterator::new_owned(range_of(Bound::included(vec("x")), Bound::unbounded()), run, tables,
                                         options_of(kAsc), nullptr)
                .value();
  EXPECT_FALSE(it.has_current());
  EXPECT_EQ(error_of(it.next()).to_string(), "iterator not initialized");
  EXPECT_EQ(error_of(it.seek(quarn::base::as_bytes("k"))).to_string(), "iterator not initialized");
  ASSERT_TRUE(it.init().has_value());
  ASSERT_TRUE(it.init().has_value());
  EXPECT_EQ(it.next().value(), std::nullopt);
  EXPECT_TRUE(it.seek(quarn::base::as_bytes("y")).has_value());
}

TEST(PeekingIterator, PeekHoldsOneResult) {
  auto probe = std::make_shared<SourceProbe>();
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({value_row("a", 1), value_row("b", 1), value_row("c", 1)}, kAsc, probe));
  auto merge = std::make_unique<MergeIterator>(std::move(sources));
  ASSERT_TRUE(merge->init().has_value());
  PeekingIterator it(std::move(merge));
  EXPECT_EQ(it.peek().value()->key.as_string_view(), "a");
  const int calls = probe->next_calls;
  EXPECT_EQ(it.peek().value()->key.as_string_view(), "a");
  EXPECT_EQ(it.next().value()->key.as_string_view(), "a");
  EXPECT_EQ(probe->next_calls, calls);
  // A seek drops the held row.
  EXPECT_EQ(it.peek().value()->key.as_string_view(), "b");
  ASSERT_TRUE(it.seek(quarn::base::as_bytes("c")).has_value());
  EXPECT_EQ(it.next().value()->key.as_string_view(), "c");
  // The end is held too, then asked for again.
  EXPECT_EQ(it.peek().value(), nullptr);
  EXPECT_EQ(it.next().value(), std::nullopt);
  EXPECT_EQ(it.next().value(), std::nullopt);
}

}  // namespace
}  // namespace voreldb
