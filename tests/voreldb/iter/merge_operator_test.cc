#include "voreldb/iter/merge_operator.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "iter_test_util.h"
#include "voreldb/iter/merge_iterator.h"

namespace voreldb {
namespace {

using namespace iter_test;
using quarn::base::Bytes;
using quarn::base::ByteView;

// Joins operands with '+' after the existing value, recording every batch.
class ConcatOperator final : public MergeOperator {
 public:
  struct Call {
    std::optional<std::string> existing;
    std::vector<std::string> operands;
  };

  std::expected<Bytes, MergeOperatorError> merge(ByteView, const std::optional<Bytes>& existing,
                                                 const Bytes& operand) const override {
    if (operand.as_string_view() == "fail") return std::unexpected(MergeOperatorError::callback("boom"));
    if (!existing) return operand;
    return Bytes::from_string(std::string(existing->as_string_view()) + "+" + std::string(operand.as_string_view()));
  }
  std::expected<Bytes, MergeOperatorError> merge_batch(ByteView key, const std::optional<Bytes>& existing,
                                                       std::span<const Bytes> operands) const override {
    Call call;
    if (existing) call.existing = std::string(existing->as_string_view());
    for (const auto& op : operands) call.operands.emplace_back(op.as_string_view());
    {
      std::lock_guard lock(mutex_);
      calls.push_back(call);
    }
    return MergeOperator::merge_batch(key, existing, operands);
  }

  mutable std::mutex mutex_;
  mutable std::vector<Call> calls;
};

struct Fixture {
  std::shared_ptr<ConcatOperator> op = std::make_shared<ConcatOperator>();
  std::shared_ptr<TestCounter> counter = std::make_shared<TestCounter>();

  MergeOperatorIterator over(Rows rows, bool across_expire = true, std::optional<std::uint64_t> max_seq = {}) {
    return MergeOperatorIterator(instrument_merge_operator(op, counter), boxed(std::move(rows)), across_expire,
                                 max_seq);
  }
};

RowEntry ts(RowEntry row, std::optional<std::int64_t> create_ts, std::optional<std::int64_t> expire_ts) {
  row.create_ts = create_ts;
  row.expire_ts = expire_ts;
  return row;
}

TEST(MergeOperatorIterator, SingleOperandIsFoldedTwice) {
  Fixture f;
  auto it = f.over({ts(merge_row("k", 5, "x"), 3, 99)});
  auto rows = drain(it).value();
  EXPECT_EQ(rows, (Rows{ts(merge_row("k", 5, "x"), 3, 99)}));
  ASSERT_EQ(f.op->calls.size(), 2u);
  EXPECT_EQ(f.op->calls[0].existing, std::nullopt);
  EXPECT_EQ(f.op->calls[0].operands, std::vector<std::string>{"x"});
  EXPECT_EQ(f.op->calls[1].existing, std::nullopt);
  EXPECT_EQ(f.op->calls[1].operands, std::vector<std::string>{"x"});
}

TEST(MergeOperatorIterator, BaseRows) {
  struct Case {
    const char* name;
    Rows input;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"over a tombstone", {merge_row("k", 5, "b"), merge_row("k", 4, "a"), tombstone_row("k", 3)},
       {value_row("k", 5, "a+b")}},
      {"over a value", {merge_row("k", 5, "b"), value_row("k", 4, "v"), value_row("k", 2, "old")},
       {value_row("k", 5, "v+b"), value_row("k", 2, "old")}},
      {"next key read ahead", {merge_row("j", 5, "b"), merge_row("k", 4, "a"), value_row("k", 3, "v")},
       {merge_row("j", 5, "b"), value_row("k", 4, "v+a")}},
      {"values pass through", {value_row("a", 9), tombstone_row("b", 8), value_row("b", 7)},
       {value_row("a", 9), tombstone_row("b", 8), value_row("b", 7)}},
      {"timestamps over every folded row",
       {ts(merge_row("k", 9, "c"), 5, 70), ts(merge_row("k", 8, "b"), std::nullopt, 60), ts(value_row("k", 7, "a"), 6, std::nullopt)},
       {ts(value_row("k", 9, "a+b+c"), 6, 60)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto it = f.over(c.input);
    auto rows = drain(it);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, c.expected);
  }
}

TEST(MergeOperatorIterator, TwoHundredFiftyOperandsFoldInBatchesOfAHundred) {
  Fixture f;
  Rows rows;
  for (int i = 250; i >= 1; --i) rows.push_back(merge_row("k", 1000 + i, std::to_string(i)));
  rows.push_back(value_row("k", 10, "base"));
  auto it = f.over(rows);
  auto out = drain(it).value();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(f.op->calls.size(), 4u);
  auto expect_batch = [&](std::size_t call, int oldest, int newest) {
    std::vector<std::string> ops;
    for (int i = oldest; i <= newest; ++i) ops.push_back(std::to_string(i));
    EXPECT_EQ(f.op->calls[call].existing, std::nullopt);
    EXPECT_EQ(f.op->calls[call].operands, ops);
  };
  expect_batch(0, 151, 250);
  expect_batch(1, 51, 150);
  expect_batch(2, 1, 50);
  EXPECT_EQ(f.op->calls[3].existing, "base");
  ASSERT_EQ(f.op->calls[3].operands.size(), 3u);
  EXPECT_EQ(f.op->calls[3].operands[0].substr(0, 2), "1+");
  EXPECT_EQ(f.op->calls[3].operands[2].substr(0, 4), "151+");
  EXPECT_EQ(f.counter->total, 253u);
  EXPECT_EQ(out[0].seq, 1250u);
  EXPECT_EQ(out[0].value.kind(), ValueDeletable::Kind::Value);
}

TEST(MergeOperatorIterator, ExpireTsBoundaryEndsTheFold) {
  Fixture f;
  auto it = f.over({ts(merge_row("k", 9, "b"), {}, 50), ts(merge_row("k", 8, "a"), {}, 40), value_row("k", 7, "v")},
                   /*across_expire=*/false);
  auto rows = drain(it).value();
  // Each expire_ts change ends a fold: the value below has none.
  EXPECT_EQ(rows, (Rows{ts(merge_row("k", 9, "b"), {}, 50), ts(merge_row("k", 8, "a"), {}, 40), value_row("k", 7, "v")}));
}

TEST(MergeOperatorIterator, OperandAboveMaxMergeSeqPassesUnmerged) {
  Fixture f;
  auto it = f.over({merge_row("k", 9, "c"), merge_row("k", 5, "b"), value_row("k", 4, "v")}, true, 6);
  EXPECT_EQ(drain(it).value(), (Rows{merge_row("k", 9, "c"), value_row("k", 5, "v+b")}));
}

TEST(MergeOperatorIterator, NewerRowInTheFoldIsAnError) {
  Fixture f;
  auto it = f.over({merge_row("k", 5, "b"), merge_row("k", 8, "a")});
  EXPECT_EQ(error_of(it.next()).to_string(),
            "invalid sequence number ordering during merge. expected sequence numbers in descending order, but "
            "found 5 followed by 8");
}

TEST(MergeOperatorIterator, OperatorFailureIsAMergeOperatorError) {
  Fixture f;
  auto it = f.over({merge_row("k", 5, "fail")});
  const auto result = it.next();
  const auto& error = error_of(result);
  ASSERT_EQ(error.code(), VorelDBError::Code::MergeOperatorError);
  EXPECT_EQ(error.to_string(), "merge operator error");
  EXPECT_EQ(error.get_if<error_data::MergeOperatorError>()->error, MergeOperatorError::callback("boom"));
  EXPECT_EQ(f.counter->total, 0u);
}

TEST(MergeOperatorIterator, SeekDiscardsTheReadAheadRow) {
  Fixture f;
  auto it = f.over({merge_row("a", 5, "x"), value_row("b", 4), value_row("c", 3)});
  EXPECT_EQ((*it.next())->key, b("a"));  // "b" was read ahead
  ASSERT_TRUE(it.seek(b("c")).has_value());
  EXPECT_EQ(key_seqs(drain(it).value()), (KS{{"c", 3}}));
}

TEST(MergeOperator, DefaultBatchRefusesAnEmptyBatchWithoutValue) {
  ConcatOperator op;
  EXPECT_EQ(error_of(op.MergeOperator::merge_batch(b("k"), std::nullopt, {})).to_string(),
            "merge_batch called with empty operands and no existing value");
  EXPECT_EQ(op.MergeOperator::merge_batch(b("k"), b("v"), {}).value(), b("v"));
}

TEST(MergeOperatorRequiredIterator, FailsOnTheFirstOperand) {
  MergeOperatorRequiredIterator it(boxed({value_row("a", 3), tombstone_row("b", 2), merge_row("c", 1)}));
  EXPECT_EQ((*it.next())->key, b("a"));
  EXPECT_EQ((*it.next())->key, b("b"));
  EXPECT_EQ(error_of(it.next()).to_string(),
            "merge operator missing. A merge operator is required to read merge operands");
}

TEST(MergeOperatorIterator, BytesProcessedForwardsFromTheMerge) {
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({merge_row("k", 2, "ab"), value_row("k", 1, "c")}));
  Fixture f;
  MergeOperatorIterator it(f.op, std::make_unique<MergeIterator>(std::move(sources)), true);
  ASSERT_TRUE(it.init().has_value());
  ASSERT_TRUE(drain(it).has_value());
  EXPECT_EQ(it.bytes_processed(), 3u + 2u);
}

// Random operand chains against a fold in a plain loop.
TEST(MergeOperatorIterator, RandomChainsEqualAPlainFold) {
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    Rows rows;
    std::vector<std::string> expected;
    std::uint64_t seq = 10000;
    const int keys = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < keys; ++k) {
      const std::string key(1, static_cast<char>('a' + k));
      const int n = static_cast<int>(rng() % 320);
      const int base = static_cast<int>(rng() % 3);  // 0 none, 1 value, 2 tombstone
      std::vector<std::string> ops;
      for (int i = 0; i < n; ++i) ops.push_back(std::to_string(rng() % 10));
      // Newest first in the stream: the last operand of `ops` is the newest.
      for (int i = n - 1; i >= 0; --i) rows.push_back(merge_row(key, seq--, ops[i]));
      std::optional<std::string> acc;
      if (base == 1) {
        rows.push_back(value_row(key, seq--, "v"));
        acc = "v";
      } else if (base == 2) {
        rows.push_back(tombstone_row(key, seq--));
      }
      for (const auto& op : ops) acc = acc ? *acc + "+" + op : op;
      if (acc) {
        expected.push_back(key + "=" + *acc);
      } else if (base == 2) {
        expected.push_back(key + "=<tombstone>");
      }
    }
    Fixture f;
    auto it = f.over(rows);
    auto out = drain(it);
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> got;
    for (const auto& row : *out) {
      got.push_back(std::string(row.key.as_string_view()) + "=" +
                    (row.value.is_tombstone() ? "<tombstone>" : std::string(row.value.bytes().as_string_view())));
    }
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace voreldb
