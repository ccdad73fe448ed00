#include "voreldb/batch/write_batch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/error_of.h"

namespace voreldb {
namespace {

using quarn::base::as_bytes;
using quarn::base::Bytes;
using quarn::testing_support::error_of;

Bytes b(std::string_view text) { return Bytes::from_string(text); }

std::vector<std::string> drain_keys(RowEntryIterator& it) {
  std::vector<std::string> keys;
  while (true) {
    auto row = it.next();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) break;
    keys.emplace_back((*row)->key.as_string_view());
  }
  return keys;
}

TEST(WriteBatch, PutsAndDeletesReplaceTheKeysOperations) {
  WriteBatch batch;
  ASSERT_TRUE(batch.put_with_options(as_bytes("k"), as_bytes("v1")));
  ASSERT_TRUE(batch.del(as_bytes("k")));
  EXPECT_EQ(batch.op_count(), 1u);
  ASSERT_EQ(batch.ops().at(b("k")).size(), 1u);
  EXPECT_EQ(batch.ops().at(b("k"))[0].kind, WriteOp::Kind::Delete);
  EXPECT_EQ(batch.lookup_latest_for_key(as_bytes("k")), (LatestWrite{LatestWrite::Kind::Deleted, {}}));

  ASSERT_TRUE(batch.put_with_options(as_bytes("j"), as_bytes("v1")));
  ASSERT_TRUE(batch.put_with_options(as_bytes("j"), as_bytes("v2")));
  EXPECT_EQ(batch.op_count(), 2u);
  EXPECT_EQ(batch.lookup_latest_for_key(as_bytes("j")), (LatestWrite{LatestWrite::Kind::Value, b("v2")}));
  EXPECT_EQ(batch.lookup_latest_for_key(as_bytes("x")), std::nullopt);
  EXPECT_EQ(batch.keys(), (KeySet{b("j"), b("k")}));
  EXPECT_FALSE(batch.has_merge());
  EXPECT_TRUE(WriteBatch().keys().empty());
}

TEST(WriteBatch, MergeOperandsAppendAndAPutReplacesThem) {
  WriteBatch batch;
  ASSERT_TRUE(batch.merge_with_options(as_bytes("k"), as_bytes("a")));
  ASSERT_TRUE(batch.merge_with_options(as_bytes("k"), as_bytes("b")));
  EXPECT_TRUE(batch.has_merge());
  EXPECT_EQ(batch.op_count(), 2u);
  EXPECT_EQ(batch.lookup_latest_for_key(as_bytes("k")), (LatestWrite{LatestWrite::Kind::Merge, {}}));

  // Rows of one key come newest first.
  WriteBatchIterator it(batch, BytesRange::unbounded(), IterationOrder::Ascending, 9);
  auto first = it.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->value, ValueDeletable::merge(b("b")));
  EXPECT_EQ((*first)->seq, 9u);

  ASSERT_TRUE(batch.put_with_options(as_bytes("k"), as_bytes("v")));
  EXPECT_EQ(batch.op_count(), 1u);
}

TEST(WriteBatch, SizeLimitsRefuseWithExactTextsAndLeaveTheBatchUnchanged) {
  struct Case {
    std::size_t key_size;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {65535, nullptr},
      {65536, "key size must be <= u16::MAX"},
      {0, "key cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_size);
    const std::string key(c.key_size, 'k');
    for (int op = 0; op < 3; ++op) {
      WriteBatch batch;
      WriteBatchResult result = op == 0   ? batch.put_with_options(as_bytes(key), as_bytes(""))
                                : op == 1 ? batch.del(as_bytes(key))
                                          : batch.merge_with_options(as_bytes(key), as_bytes("m"));
      if (c.error == nullptr) {
        EXPECT_TRUE(result.has_value());
        EXPECT_EQ(batch.op_count(), 1u);
      } else {
        EXPECT_EQ(error_of(result), c.error);
        EXPECT_EQ(batch.op_count(), 0u);
        EXPECT_TRUE(batch.ops().empty());
        EXPECT_FALSE(batch.has_merge());
      }
    }
  }
}

TEST(WriteBatchIterator, SeeksForwardInEitherOrder) {
  WriteBatch batch;
  for (auto key : {"a", "b", "c"}) ASSERT_TRUE(batch.put_with_options(as_bytes(key), as_bytes("v")));
  struct Case {
    IterationOrder order;
    const char* target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {IterationOrder::Ascending, "bb", {"c"}},
      {IterationOrder::Descending, "bb", {"b", "a"}},
      {IterationOrder::Ascending, "d", {}},
      {IterationOrder::Descending, "0", {}},
      {IterationOrder::Ascending, "", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    WriteBatchIterator it(batch, BytesRange::unbounded(), c.order, 1);
    ASSERT_TRUE(it.init());
    ASSERT_TRUE(it.seek(as_bytes(c.target)));
    EXPECT_EQ(drain_keys(it), c.expected);
    auto after = it.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
  }

  // A seek behind the held row does not move back.
  WriteBatchIterator it(batch, BytesRange::unbounded(), IterationOrder::Ascending, 1);
  ASSERT_TRUE(it.seek(as_bytes("b")));
  ASSERT_TRUE(it.seek(as_bytes("a")));
  EXPECT_EQ(drain_keys(it), (std::vector<std::string>{"b", "c"}));
}

TEST(WriteBatchIterator, SelectsTheRangeAndIgnoresLaterWrites) {
  WriteBatch batch;
  for (auto key : {"a", "b", "c", "d"}) ASSERT_TRUE(batch.put_with_options(as_bytes(key), as_bytes("v")));
  auto range = BytesRange::make(BytesRange::Bound::excluded({'a'}), BytesRange::Bound::included({'c'}));
  ASSERT_TRUE(range);
  WriteBatchIterator it(batch, *range, IterationOrder::Descending, 1);
  ASSERT_TRUE(batch.put_with_options(as_bytes("bb"), as_bytes("v")));
  EXPECT_EQ(drain_keys(it), (std::vector<std::string>{"c", "b"}));
}

TEST(WriteOpToRowEntry, ComputesTimestampsFromTheTtl) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    WriteOp op;
    std::optional<std::int64_t> now;
    std::optional<std::uint64_t> default_ttl;
    std::optional<std::int64_t> expire_ts;
  };
  const Case cases[] = {
      {"after 1000", WriteOp::put(b("v"), {Ttl::expire_after(1000)}), 5000, std::nullopt, 6000},
      {"after without now", WriteOp::put(b("v"), {Ttl::expire_after(1000)}), std::nullopt, std::nullopt, std::nullopt},
      {"default without default ttl", WriteOp::put(b("v"), {}), 5000, std::nullopt, std::nullopt},
      {"default ttl", WriteOp::put(b("v"), {}), 5000, 10, 5010},
      {"default ttl past i64", WriteOp::put(b("v"), {}), 5000, std::uint64_t{1} << 63, std::nullopt},
      {"no expiry", WriteOp::put(b("v"), {Ttl::no_expiry()}), 5000, 10, std::nullopt},
      {"expire at", WriteOp::put(b("v"), {Ttl::expire_at(-3)}), 5000, 10, -3},
      {"sum overflows", WriteOp::put(b("v"), {Ttl::expire_after(static_cast<std::uint64_t>(kMax))}), 1, std::nullopt,
       std::nullopt},
      {"sum reaches i64::MAX", WriteOp::put(b("v"), {Ttl::expire_after(static_cast<std::uint64_t>(kMax))}), 0,
       std::nullopt, kMax},
      {"merge after", WriteOp::merge(b("m"), {Ttl::expire_after(5)}), 1, std::nullopt, 6},
      {"delete", WriteOp::del(), 5000, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowEntry row = write_op_to_row_entry(b("k"), c.op, 42, c.now, c.default_ttl);
    EXPECT_EQ(row.key, b("k"));
    EXPECT_EQ(row.seq, 42u);
    EXPECT_EQ(row.create_ts, c.now);
    EXPECT_EQ(row.expire_ts, c.expire_ts);
    switch (c.op.kind) {
      case WriteOp::Kind::Put: EXPECT_EQ(row.value, ValueDeletable::value(c.op.value)); break;
      case WriteOp::Kind::Merge: EXPECT_EQ(row.value, ValueDeletable::merge(c.op.value)); break;
      case WriteOp::Kind::Delete: EXPECT_TRUE(row.value.is_tombstone()); break;
    }
  }
}

}  // namespace
}  // namespace voreldb
