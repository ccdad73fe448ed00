#include "voreldb/iter/merge_iterator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "iter_test_util.h"

namespace voreldb {
namespace {

using namespace iter_test;

MergeIterator merge_of(std::vector<Rows> sources, IterationOrder order = IterationOrder::Ascending) {
  std::vector<BoxedRowEntryIterator> boxes;
  for (auto& rows : sources) boxes.push_back(boxed(std::move(rows), order));
  return MergeIterator(std::move(boxes), order);
}

KS run(MergeIterator& merge) {
  EXPECT_TRUE(merge.init().has_value());
  auto rows = drain(merge);
  EXPECT_TRUE(rows.has_value());
  return key_seqs(rows.value_or(Rows{}));
}

TEST(MergeIterator, KeyAndSeqCases) {
  struct Case {
    const char* name;
    std::vector<Rows> sources;
    IterationOrder order;
    bool dedup;
    KS expected;
  };
  const std::vector<Case> cases = {
      {"no sources", {}, IterationOrder::Ascending, true, {}},
      {"dedup on",
       {{value_row("a", 5), value_row("c", 1)}, {value_row("a", 9), value_row("b", 2)}},
       IterationOrder::Ascending,
       true,
       {{"a", 9}, {"b", 2}, {"c", 1}}},
      {"dedup off",
       {{value_row("a", 5), value_row("c", 1)}, {value_row("a", 9), value_row("b", 2)}},
       IterationOrder::Ascending,
       false,
       {{"a", 9}, {"a", 5}, {"b", 2}, {"c", 1}}},
      {"operands above a value",
       {{merge_row("k", 9), merge_row("k", 6), value_row("l", 1)},
        {merge_row("k", 8), value_row("k", 7), value_row("k", 5)}},
       IterationOrder::Ascending,
       true,
       {{"k", 9}, {"k", 8}, {"k", 7}, {"l", 1}}},
      {"tombstone hides older value",
       {{tombstone_row("k", 4)}, {value_row("k", 3)}},
       IterationOrder::Ascending,
       true,
       {{"k", 4}}},
      {"descending",
       {{value_row("c", 1), value_row("a", 1)}, {value_row("b", 1)}},
       IterationOrder::Descending,
       true,
       {{"c", 1}, {"b", 1}, {"a", 1}}},
      {"equal rows deduplicated", {{value_row("k", 7)}, {value_row("k", 7)}}, IterationOrder::Ascending, true,
       {{"k", 7}}},
      {"equal rows both kept", {{value_row("k", 7)}, {value_row("k", 7)}}, IterationOrder::Ascending, false,
       {{"k", 7}, {"k", 7}}},
      {"empty source", {{}, {value_row("a", 1)}}, IterationOrder::Ascending, true, {{"a", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merge = merge_of(c.sources, c.order).with_dedup(c.dedup);
    EXPECT_EQ(run(merge), c.expected);
  }
}

TEST(MergeIterator, EqualKeyAndSeqComeOutInInputOrder) {
  auto merge = merge_of({{value_row("k", 7, "first")}, {value_row("k", 7, "second")}});
  merge.set_dedup(false);
  ASSERT_TRUE(merge.init().has_value());
  EXPECT_EQ((*merge.next())->value.bytes(), b("first"));
  EXPECT_EQ((*merge.next())->value.bytes(), b("second"));
}

TEST(MergeIterator, RefusesNextAndSeekBeforeInit) {
  auto merge = merge_of({{value_row("a", 1)}});
  EXPECT_EQ(error_of(merge.next()).to_string(), "iterator not initialized");
  EXPECT_EQ(error_of(merge.seek(b("a"))).code(), VorelDBError::Code::IteratorNotInitialized);
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.init().has_value());  // a second init does nothing
  EXPECT_EQ(key_seqs(drain(merge).value()), (KS{{"a", 1}}));
}

TEST(MergeIterator, BytesProcessedCountsDroppedRowsAndTombstoneKeys) {
  // "k" + "vv" handed out, "k" + "v" dropped by dedup, "t" tombstone key only.
  auto merge = merge_of({{value_row("k", 9, "vv"), tombstone_row("t", 1)}, {value_row("k", 3, "v")}});
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(drain(merge).has_value());
  EXPECT_EQ(merge.bytes_processed(), 3u + 2u + 1u);
}

TEST(MergeIterator, BytesProcessedSkipsRowsDroppedBySeek) {
  auto merge = merge_of({{value_row("a", 1, "xx"), value_row("c", 1, "y")}});
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.seek(b("b")).has_value());
  EXPECT_EQ(key_seqs(drain(merge).value()), (KS{{"c", 1}}));
  EXPECT_EQ(merge.bytes_processed(), 2u);
}

TEST(MergeIterator, SeekLeavesSourcesAtOrPastTheTargetAlone) {
  auto probe_a = std::make_shared<SourceProbe>();
  auto probe_b = std::make_shared<SourceProbe>();
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({value_row("c", 1), value_row("e", 1)}, IterationOrder::Ascending, probe_a));
  sources.push_back(boxed({value_row("d", 1)}, IterationOrder::Ascending, probe_b));
  MergeIterator merge(std::move(sources));
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.seek(b("b")).has_value());
  EXPECT_EQ(probe_a->seek_calls + probe_b->seek_calls, 0);
  ASSERT_TRUE(merge.seek(b("d")).has_value());
  EXPECT_EQ(probe_a->seek_calls, 1);
  EXPECT_EQ(probe_b->seek_calls, 0);
  EXPECT_EQ(key_seqs(drain(merge).value()), (KS{{"d", 1}, {"e", 1}}));
  ASSERT_TRUE(merge.seek(b("z")).has_value());
  EXPECT_EQ(merge.next().value(), std::nullopt);
  EXPECT_FALSE(probe_a->exhausted_then_called);
  EXPECT_FALSE(probe_b->exhausted_then_called);
}

TEST(MergeIterator, SourceWithoutRowsTakesNoPartInSeeks) {
  auto probe = std::make_shared<SourceProbe>();
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({}, kAsc, probe));
  sources.push_back(boxed({value_row("a", 1), value_row("c", 1)}));
  MergeIterator merge(std::move(sources));
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.seek(b("b")).has_value());
  EXPECT_EQ(key_seqs(drain(merge).value()), (KS{{"c", 1}}));
  EXPECT_EQ(probe->next_calls, 1);
  EXPECT_EQ(probe->seek_calls, 0);
}

TEST(MergeIterator, SeekAboveEveryRowEndsTheMerge) {
  auto merge = merge_of({{value_row("a", 1)}, {value_row("b", 1)}});
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.seek(b("z")).has_value());
  EXPECT_EQ(merge.next().value(), std::nullopt);
}

TEST(MergeIterator, DescendingSeekMovesOnlySourcesAboveTheTarget) {
  auto probe = std::make_shared<SourceProbe>();
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(boxed({value_row("e", 1), value_row("b", 1)}, IterationOrder::Descending));
  sources.push_back(boxed({value_row("c", 1), value_row("a", 1)}, IterationOrder::Descending, probe));
  MergeIterator merge(std::move(sources), IterationOrder::Descending);
  ASSERT_TRUE(merge.init().has_value());
  ASSERT_TRUE(merge.seek(b("d")).has_value());
  EXPECT_EQ(probe->seek_calls, 0);
  EXPECT_EQ(key_seqs(drain(merge).value()), (KS{{"c", 1}, {"b", 1}, {"a", 1}}));
}

TEST(MergeIterator, SourceErrorsPassThrough) {
  auto failing = std::make_unique<VecIterator>(Rows{value_row("a", 1), value_row("b", 1)});
  failing->fail_at(1);
  std::vector<BoxedRowEntryIterator> sources;
  sources.push_back(std::move(failing));
  MergeIterator merge(std::move(sources));
  ASSERT_TRUE(merge.init().has_value());
  EXPECT_EQ(error_of(merge.next()).code(), VorelDBError::Code::EmptyBlock);
}

// Random sources against the sorted union, with the dedup rule applied by a
// simple walk.
TEST(MergeIterator, RandomSourcesEqualTheSortedUnion) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    const bool descending = round % 2 == 1;
    const bool dedup = round % 4 < 2;
    const auto order = descending ? IterationOrder::Descending : IterationOrder::Ascending;
    const int n_sources = 1 + static_cast<int>(rng() % 6);
    std::vector<Rows> sources(n_sources);
    Rows all;
    std::uint64_t seq = 1;
    for (int i = 0; i < 40; ++i) {
      const std::string key(1, static_cast<char>('a' + rng() % 8));
      const int kind = static_cast<int>(rng() % 3);
      RowEntry row = kind == 0 ? value_row(key, seq) : kind == 1 ? merge_row(key, seq) : tombstone_row(key, seq);
      ++seq;
      sources[rng() % n_sources].push_back(row);
      all.push_back(row);
    }
    auto by_order = [descending](const RowEntry& x, const RowEntry& y) {
      if (x.key != y.key) return descending ? y.key < x.key : x.key < y.key;
      return x.seq > y.seq;
    };
    for (auto& s : sources) std::sort(s.begin(), s.end(), by_order);
    std::sort(all.begin(), all.end(), by_order);
    Rows expected;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (dedup && !expected.empty() && expected.back().key == all[i].key &&
          expected.back().value.kind() != ValueDeletable::Kind::Merge) {
        continue;
      }
      expected.push_back(all[i]);
    }
    auto merge = merge_of(sources, order);
    merge.set_dedup(dedup);
    ASSERT_TRUE(merge.init().has_value());
    auto got = drain(merge);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(key_seqs(*got), key_seqs(expected)) << "round " << round;
  }
}

}  // namespace
}  // namespace voreldb
