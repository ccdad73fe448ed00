#include <gtest/gtest.h>

#include "base/clock.h"
#include "iter_test_util.h"
#include "voreldb/iter/filter_iterator.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/iter/retention_iterator.h"

namespace voreldb {
namespace {

using namespace iter_test;

TEST(FilterIterator, MaxSeqBound) {
  const Rows rows = {value_row("a", 11), value_row("a", 10), value_row("b", 3)};
  auto bounded = FilterIterator::new_with_max_seq(boxed(rows), 10);
  ASSERT_TRUE(bounded.init().has_value());
  EXPECT_EQ(key_seqs(drain(bounded).value()), (KS{{"a", 10}, {"b", 3}}));
  auto unbounded = FilterIterator::new_with_max_seq(boxed(rows), std::nullopt);
  EXPECT_EQ(key_seqs(drain(unbounded).value()), (KS{{"a", 11}, {"a", 10}, {"b", 3}}));
}

TEST(FilterIterator, ConsumesEveryRejectedRowInOneCall) {
  auto probe = std::make_shared<SourceProbe>();
  auto filter = FilterIterator::new_with_max_seq(
      boxed({value_row("a", 20), value_row("b", 21), value_row("c", 22)}, IterationOrder::Ascending, probe), 5);
  EXPECT_EQ(filter.next().value(), std::nullopt);
  EXPECT_EQ(probe->next_calls, 4);
}

struct RetentionCase {
  const char* name;
  Rows input;
  std::optional<std::uint64_t> min_seq;
  std::optional<std::chrono::nanoseconds> window;
  std::int64_t expiry_now = 0;
  bool drop_trailing_tombstones = false;
  Rows expected;
  std::uint64_t expired_values = 0;
  std::uint64_t expired_merges = 0;
};

RowEntry with_ts(RowEntry row, std::optional<std::int64_t> create_ts, std::optional<std::int64_t> expire_ts) {
  row.create_ts = create_ts;
  row.expire_ts = expire_ts;
  return row;
}

class RetentionTest : public ::testing::Test {
 protected:
  RetentionIterator make(Rows input, RetentionIterator::Options options) {
    options.system_clock = clock_;
    options.sequence_tracker = tracker_;
    options.metrics = RetentionMetrics{expired_values_, expired_merges_};
    return RetentionIterator(boxed(std::move(input)), std::move(options));
  }

  // Wall clock at 1000 s; the tracker knows seq 5 at 100 s and seq 8 at 990 s.
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>(
      quarn::base::SystemTime{std::chrono::seconds(1000)});
  std::shared_ptr<const SequenceTracker> tracker_ = std::make_shared<const SequenceTracker>(
      SequenceTracker::from_pairs({5, 8}, {100, 990}));
  std::shared_ptr<TestCounter> expired_values_ = std::make_shared<TestCounter>();
  std::shared_ptr<TestCounter> expired_merges_ = std::make_shared<TestCounter>();
};

TEST_F(RetentionTest, Cases) {
  using namespace std::chrono_literals;
  const std::vector<RetentionCase> cases = {
      {"operands then newest value",
       {merge_row("k", 9), merge_row("k", 8), value_row("k", 7), value_row("k", 5)},
       {}, {}, 0, false,
       {merge_row("k", 9), merge_row("k", 8), value_row("k", 7)}},
      {"min seq 6",
       {value_row("k", 9), value_row("k", 7), value_row("k", 5), value_row("k", 3), value_row("l", 1)},
       6, {}, 0, false,
       {value_row("k", 9), value_row("k", 7), value_row("k", 5), value_row("l", 1)}},
      {"expired value becomes tombstone",
       {with_ts(value_row("k", 7), 3, 50)},
       {}, {}, 100, false,
       {with_ts(tombstone_row("k", 7), 3, std::nullopt)}, 1, 0},
      {"expired operand dropped, walk goes on",
       {with_ts(merge_row("k", 9), {}, 100), value_row("k", 4), value_row("k", 2)},
       {}, {}, 100, false,
       {value_row("k", 4)}, 0, 1},
      {"lone tombstone dropped", {tombstone_row("k", 7), value_row("l", 1)}, {}, {}, 0, true, {value_row("l", 1)}},
      {"trailing tombstone dropped",
       {value_row("k", 9), tombstone_row("k", 7)},
       8, {}, 0, true,
       {value_row("k", 9)}},
      {"same seq replaced by the later row",
       {value_row("k", 7, "old"), value_row("k", 7, "new")},
       {}, {}, 0, false,
       {value_row("k", 7, "new")}},
      {"empty input", {}, {}, {}, 0, false, {}},
      // seq 9 is past every tracked number: recorded now, inside the window;
      // seq 7 rounds up to seq 8 (990 s, inside 20 s); seq 4 rounds up to seq
      // 5 (100 s, outside), so the walk stops there.
      {"window",
       {value_row("k", 9), value_row("k", 7), value_row("k", 4), value_row("k", 2)},
       {}, 20s, 0, false,
       {value_row("k", 9), value_row("k", 7), value_row("k", 4)}},
      {"window of zero keeps only the newest",
       {value_row("k", 9), value_row("k", 7)},
       {}, 0s, 0, false,
       {value_row("k", 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expired_values_->total = 0;
    expired_merges_->total = 0;
    auto it = make(c.input, {c.min_seq, c.window, c.expiry_now, nullptr, nullptr, std::nullopt,
                             c.drop_trailing_tombstones});
    ASSERT_TRUE(it.init().has_value());
    auto rows = drain(it);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, c.expected);
    EXPECT_EQ(it.next().value(), std::nullopt);
    EXPECT_EQ(expired_values_->total, c.expired_values);
    EXPECT_EQ(expired_merges_->total, c.expired_merges);
  }
}

TEST_F(RetentionTest, SeekDropsBufferedRows) {
  auto it = make({value_row("a", 3), value_row("b", 2), value_row("c", 1)}, {});
  ASSERT_TRUE(it.init().has_value());
  ASSERT_EQ(key_seqs({**it.next()}), (KS{{"a", 3}}));  // "b" is parked now
  ASSERT_TRUE(it.seek(b("c")).has_value());
  EXPECT_EQ(key_seqs(drain(it).value()), (KS{{"c", 1}}));
}

TEST_F(RetentionTest, InnerErrorPassesThrough) {
  auto source = std::make_unique<VecIterator>(Rows{value_row("a", 3), value_row("a", 2)});
  source->fail_at(1);
  RetentionIterator::Options options;
  options.system_clock = clock_;
  options.sequence_tracker = tracker_;
  options.retention_min_seq = 0;
  RetentionIterator it(std::move(source), options);
  EXPECT_EQ(error_of(it.next()).code(), VorelDBError::Code::EmptyBlock);
}

TEST_F(RetentionTest, BytesProcessedComesFromATrackedInner) {
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({value_row("ab", 1, "xyz")}));
  auto merge = std::make_unique<MergeIterator>(std::move(sources));
  RetentionIterator::Options options;
  options.system_clock = clock_;
  options.sequence_tracker = tracker_;
  RetentionIterator it(std::move(merge), options);
  ASSERT_TRUE(it.init().has_value());
  ASSERT_TRUE(drain(it).has_value());
  EXPECT_EQ(it.bytes_processed(), 5u);
}

}  // namespace
}  // namespace voreldb
