#include "voreldb/reader/db_iterator.h"

#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "voreldb/reader/segment_iterator.h"

namespace voreldb {
namespace {

using namespace reader_test;

// Counts the calls a stack makes on a source.
class InitProbe final : public RowEntryIterator {
 public:
  InitProbe(Rows rows, std::shared_ptr<SourceProbe> probe, std::shared_ptr<int> inits)
      : inner_(std::move(rows), kAsc, std::move(probe)), inits_(std::move(inits)) {}
  VoidResult init() override {
    ++*inits_;
    return inner_.init();
  }
  RowResult next() override { return inner_.next(); }
  VoidResult seek(quarn::base::ByteView key) override { return inner_.seek(key); }
  VecIterator& inner() { return inner_; }

 private:
  VecIterator inner_;
  std::shared_ptr<int> inits_;
};

struct Source {
  std::shared_ptr<SourceProbe> probe = std::make_shared<SourceProbe>();
  std::shared_ptr<int> inits = std::make_shared<int>(0);
  BoxedRowEntryIterator make(Rows rows) const { return std::make_unique<InitProbe>(std::move(rows), probe, inits); }
};

std::vector<BoxedRowEntryIterator> list(BoxedRowEntryIterator a) {
  std::vector<BoxedRowEntryIterator> out;
  out.push_back(std::move(a));
  return out;
}

TEST(DbIterator, PointAndScanPaths) {
  struct Case {
    BytesRange range;
    bool point;
  };
  const Case cases[] = {
      {point("k"), true},
      {range_of(Bound::included(vec("a")), Bound::included(vec("b"))), false},
      {range_of(Bound::included(vec("k")), Bound::excluded(vec("k\x01"))), false},
      {range_of(Bound::excluded(vec("j")), Bound::included(vec("k"))), false},
      {range_of(Bound::included(vec("k")), Bound::unbounded()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.debug_string());
    EXPECT_EQ(is_point_range(c.range), c.point);
    // The point path leaves the table source alone when a memtable decides.
    Source table;
    auto it = DbIterator::create(c.range, std::nullopt, list(boxed({value_row("k", 5, "mem")})),
                                 table.make({value_row("k", 3, "table")}), std::nullopt, nullptr, kAsc)
                  .value();
    EXPECT_EQ(drain_pairs(it), (std::vector<std::pair<std::string, std::string>>{{"k", "mem"}}));
    EXPECT_EQ(*table.inits, c.point ? 0 : 1);
  }
}

TEST(DbIterator, PointReadsInPriorityOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::optional<WriteBatch> batch;
    Rows mem;
    Rows table;
    std::optional<std::uint64_t> max_seq;
    Pairs want;
    int table_inits;
  };
  WriteBatch deleting;
  ASSERT_TRUE(deleting.del(quarn::base::as_bytes("k")).has_value());
  WriteBatch putting;
  ASSERT_TRUE(putting.put_with_options(quarn::base::as_bytes("k"), quarn::base::as_bytes("own")).has_value());
  const Case cases[] = {
      {"bound 10 over rows 12 and 8", {}, {value_row("k", 12, "v12"), value_row("k", 8, "v8")}, {}, 10,
       {{"k", "v8"}}, 0},
      {"write-batch delete", deleting, {value_row("k", 5)}, {value_row("k", 3)}, {}, {}, 0},
      {"write batch above every bound", putting, {value_row("k", 5)}, {}, 1, {{"k", "own"}}, 0},
      {"memtable tombstone over a table value", {}, {tombstone_row("k", 5)}, {value_row("k", 3)}, {}, {}, 0},
      // The read ends at the deciding row: no second k, nothing behind it.
      {"value ends the read", {}, {value_row("k", 5, "new")}, {value_row("k", 3, "old")}, {}, {{"k", "new"}}, 0},
      {"only the table holds the key", {}, {value_row("k", 12)}, {value_row("k", 3, "t")}, 10, {{"k", "t"}}, 1},
      {"no rows anywhere", {}, {}, {}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source mem;
    Source table;
    std::optional<WriteBatchIterator> batch;
    if (c.batch) batch.emplace(*c.batch, point("k"), kAsc, std::numeric_limits<std::uint64_t>::max());
    auto it =
        DbIterator::create(point("k"), std::move(batch), list(mem.make(c.mem)), table.make(c.table), c.max_seq, nullptr, kAsc)
            .value();
    EXPECT_EQ(drain_pairs(it), c.want);
    EXPECT_EQ(*table.inits, c.table_inits);
    if (c.batch) {
      EXPECT_EQ(*mem.inits, 0);
    }
  }
}

TEST(DbIterator, MergeOperandsFoldAcrossSources) {
  auto merge = std::make_shared<ConcatMergeOperator>();
  for (const auto& range : {point("k"), range_of(Bound::included(vec("k")), Bound::unbounded())}) {
    SCOPED_TRACE(range.debug_string());
    auto it = DbIterator::create(range, std::nullopt, list(boxed({merge_row("k", 5, "c"), merge_row("k", 4, "b")})),
                                 boxed({value_row("k", 3, "a"), value_row("k", 2, "older")}), std::nullopt, merge,
                                 kAsc)
                  .value();
    EXPECT_EQ(drain_pairs(it), (std::vector<std::pair<std::string, std::string>>{{"k", "abc"}}));
  }
  // Without a merge operator the first operand fails the read, for good.
  auto it = DbIterator::create(point("k"), std::nullopt, list(boxed({merge_row("k", 5)})), boxed({}), std::nullopt,
                               nullptr, kAsc)
                .value();
  for (int i = 0; i < 2; ++i) {
    auto kv = it.next();
    ASSERT_FALSE(kv.has_value());
    EXPECT_EQ(kv.error().msg(), "merge operator missing. A merge operator is required to read merge operands");
  }
}

TEST(DbIterator, FirstFailureIsKept) {
  auto probe = std::make_shared<SourceProbe>();
  auto failing = std::make_unique<VecIterator>(
      Rows{value_row("a", 1), value_row("b", 1), value_row("c", 1), value_row("d", 1)}, kAsc, probe);
  failing->fail_at(3);
  auto it = DbIterator::create(BytesRange::unbounded(), std::nullopt, {}, std::move(failing), std::nullopt, nullptr,
                               kAsc)
                .value();
  int rows = 0;
  while (it.next().has_value()) ASSERT_LT(++rows, 4);
  EXPECT_EQ(rows, 2);
  const int calls = probe->next_calls;
  for (int i = 0; i < 3; ++i) {
    auto kv = it.next();
    ASSERT_FALSE(kv.has_value());
    EXPECT_EQ(kv.error().msg(), "empty block");
  }
  EXPECT_EQ(probe->next_calls, calls);
}

TEST(GetIterator, SeekOnlyToItsKey) {
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({value_row("k", 1, "v")}));
  GetIterator it(Bytes::from_string("k"), std::move(sources));
  EXPECT_TRUE(it.seek(quarn::base::as_bytes("k")).has_value());
  EXPECT_EQ(it.next().value()->value.bytes().as_string_view(), "v");
  EXPECT_EQ(error_of(it.seek(quarn::base::as_bytes("j"))).to_string(),
            "cannot seek to a key outside the iterator range. key=`[106]`, range=`BytesRange { inner: "
            "ComparableRange { start: Included(b\"k\"), end: Included(b\"k\") } }`");
}

TEST(DbIteratorRangeTracker, KeepsTheScannedRange) {
  const BytesRange range = range_of(Bound::included(vec("a")), Bound::excluded(vec("b")));
  EXPECT_EQ(DbIteratorRangeTracker(range).get_range(), range);
}

// ---- Segments ---------------------------------------------------------------------

struct SegmentFixture : ::testing::Test, ReaderFixture {
  std::vector<Segment> segments;

  SegmentFixture() {
    for (const char* prefix : {"aa", "ab", "ac"}) {
      auto tree = std::make_shared<LsmTreeState>();
      const std::string p = prefix;
      tree->l0.push_front(write_table({value_row(p + "1", 1), value_row(p + "5", 1), value_row(p + "9", 1)}));
      segments.push_back(Segment{Bytes::from_string(p), tree});
    }
  }

  SegmentScanContext context(const BytesRange& range, IterationOrder order) const {
    SegmentScanContext c;
    c.range = range;
    c.sst_iter_options.order = order;
    c.table_store = tables;
    c.stats = stats;
    c.build_parallelism = 2;
    return c;
  }
};

TEST_F(SegmentFixture, SeekAcrossSegmentsBothWays) {
  struct Case {
    IterationOrder order;
    std::string target;
    std::vector<std::string> queued_after_seek;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {kAsc, "ab5", {"ab", "ac"}, {"ab5", "ab9", "ac1", "ac5", "ac9"}},
      {kAsc, "ab", {"ab", "ac"}, {"ab1", "ab5", "ab9", "ac1", "ac5", "ac9"}},
      {kAsc, "b", {}, {}},
      {kDesc, "ab5", {"ab", "aa"}, {"ab5", "ab1", "aa9", "aa5", "aa1"}},
      {kDesc, "a", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.order == kAsc ? " ascending" : " descending"));
    SegmentMergeIterator it(segments, context(BytesRange::unbounded(), c.order));
    ASSERT_TRUE(it.init().has_value());
    ASSERT_TRUE(it.seek(quarn::base::as_bytes(c.target)).has_value());
    std::vector<std::string> queued;
    for (const auto& [prefix, open] : it.queued()) queued.emplace_back(prefix.as_string_view());
    EXPECT_EQ(queued, c.queued_after_seek);
    std::vector<std::string> keys;
    const Rows rows = drain(it).value();
    for (const auto& row : rows) keys.emplace_back(row.key.as_string_view());
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(SegmentFixture, ReadOrderAndTableSourceKinds) {
  SegmentMergeIterator desc(segments, context(BytesRange::unbounded(), kDesc));
  EXPECT_EQ(error_of(desc.next()).to_string(), "iterator not initialized");
  ASSERT_TRUE(desc.init().has_value());
  const Rows rows = drain(desc).value();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().key.as_string_view(), "ac9");

  auto point_iter = build_segment_iter(std::span(segments).subspan(1, 1), context(point("ab5"), kAsc), 3).value();
  EXPECT_NE(dynamic_cast<GetIterator*>(point_iter.get()), nullptr);
  const Rows point_rows = drain(*point_iter).value();
  EXPECT_EQ(key_seqs(point_rows), (KS{{"ab5", 1}}));
  auto empty = build_segment_iter({}, context(point("b"), kAsc), std::nullopt).value();
  EXPECT_NE(dynamic_cast<EmptyIterator*>(empty.get()), nullptr);
  auto scan = build_segment_iter({}, context(BytesRange::unbounded(), kAsc), std::nullopt).value();
  ASSERT_NE(dynamic_cast<SegmentMergeIterator*>(scan.get()), nullptr);
  ASSERT_TRUE(scan->init().has_value());
  EXPECT_EQ(scan->next().value(), std::nullopt);
}

}  // namespace
}  // namespace voreldb
