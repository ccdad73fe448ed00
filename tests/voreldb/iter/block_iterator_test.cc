#include "voreldb/iter/block_iterator.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "iter_test_util.h"

namespace voreldb {
namespace {

using namespace iter_test;

// A block of `rows` (sorted by key, newest first within a key).
SharedBlock build_block(const Rows& rows, std::uint16_t version, std::size_t restart_interval = 2) {
  BlockBuilder builder = version == 1 ? BlockBuilder(BlockBuilderV1(60000))
                                      : BlockBuilder(BlockBuilderV2(60000, restart_interval));
  for (const auto& row : rows) EXPECT_TRUE(builder.add(row).value_or(false));
  auto block = std::move(builder).build();
  EXPECT_TRUE(block.has_value());
  // Through the stored form, as the table store hands blocks out.
  auto decoded = Block::decode(block->encode());
  EXPECT_TRUE(decoded.has_value());
  return std::make_shared<const Block>(std::move(*decoded));
}

DataBlockIterator open(const SharedBlock& block, std::uint16_t version, IterationOrder order) {
  auto it = DataBlockIterator::make(block, version, order);
  EXPECT_TRUE(it.has_value());
  return std::move(*it);
}

// What a seek must leave: ascending, every row from the first at or above
// the key; descending, every row from the last at or below it, backwards.
Rows reference_after_seek(const Rows& sorted, std::string_view key, IterationOrder order) {
  Rows out;
  const auto k = b(key);
  if (order == kAsc) {
    for (const auto& row : sorted) {
      if (row.key >= k) out.push_back(row);
    }
  } else {
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
      if (it->key <= k) out.push_back(*it);
    }
  }
  return out;
}

TEST(DataBlockIterator, RefusesUnknownVersions) {
  const auto block = build_block({value_row("a", 1)}, 1);
  for (std::uint16_t version : {0, 3}) {
    const auto it = DataBlockIterator::make(block, version, kAsc);
    const auto& error = error_of(it);
    EXPECT_EQ(error.to_string(), "unsupported SST format version. supported_versions=`[1, 2]`, actual_version=`" +
                                     std::to_string(version) + "`");
  }
}

const Rows kRows = {value_row("b", 9), value_row("b", 8), value_row("b", 7), value_row("d", 5),
                    value_row("f", 4), tombstone_row("f", 3), merge_row("h", 2)};

TEST(DataBlockIterator, SeeksInBothFormatsAndOrders) {
  struct Case {
    std::string_view key;
    IterationOrder order;
    KS expected_first_two;
  };
  const Case cases[] = {
      {"b", kAsc, {{"b", 9}, {"b", 8}}},   {"c", kAsc, {{"d", 5}, {"f", 4}}},
      {"a", kAsc, {{"b", 9}, {"b", 8}}},   {"z", kAsc, {}},
      {"b", kDesc, {{"b", 7}, {"b", 8}}},  {"e", kDesc, {{"d", 5}, {"b", 7}}},
      {"a", kDesc, {}},                    {"z", kDesc, {{"h", 2}, {"f", 3}}},
      {"f", kDesc, {{"f", 3}, {"f", 4}}},
  };
  for (std::uint16_t version : {1, 2}) {
    for (std::size_t restart : {1, 2, 16}) {
      const auto block = build_block(kRows, version, restart);
      for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "v" << version << " restart " << restart << " key " << c.key
                                          << (c.order == kAsc ? " asc" : " desc"));
        auto it = open(block, version, c.order);
        ASSERT_TRUE(it.seek(b(c.key)).has_value());
        auto rows = drain(it).value();
        auto ks = key_seqs(rows);
        ks.resize(std::min<std::size_t>(ks.size(), 2));
        EXPECT_EQ(ks, c.expected_first_two);
        EXPECT_EQ(rows, reference_after_seek(kRows, c.key, c.order));
        EXPECT_EQ(it.next().value(), std::nullopt);
      }
    }
  }
}

TEST(DataBlockIterator, SeekBackwardsStartsAgain) {
  for (std::uint16_t version : {1, 2}) {
    const auto block = build_block(kRows, version);
    auto it = open(block, version, kAsc);
    ASSERT_TRUE(it.seek(b("f")).has_value());
    ASSERT_TRUE(it.next().has_value());
    ASSERT_TRUE(it.seek(b("c")).has_value());
    EXPECT_EQ((*it.next())->key, b("d"));
  }
}

TEST(DataBlockIterator, FullScanWithoutInit) {
  for (std::uint16_t version : {1, 2}) {
    const auto block = build_block(kRows, version);
    auto asc = open(block, version, kAsc);
    EXPECT_EQ(drain(asc).value(), kRows);
    auto desc = open(block, version, kDesc);
    EXPECT_EQ(drain(desc).value(), Rows(kRows.rbegin(), kRows.rend()));
  }
}

TEST(BlockIteratorV2, EqualKeysOnConsecutiveRestarts) {
  // Restart interval 2: regions [a k] [k k] [k k] [m]; restarts 1 and 2 both
  // start with "k".
  const Rows rows = {value_row("a", 1), value_row("k", 9), value_row("k", 8), value_row("k", 7),
                     value_row("k", 6), value_row("k", 5), value_row("m", 1)};
  const auto block = build_block(rows, 2, 2);
  auto desc = open(block, 2, kDesc);
  ASSERT_TRUE(desc.seek(b("k")).has_value());
  EXPECT_EQ(key_seqs(drain(desc).value()), (KS{{"k", 5}, {"k", 6}, {"k", 7}, {"k", 8}, {"k", 9}, {"a", 1}}));
  auto asc = open(block, 2, kAsc);
  ASSERT_TRUE(asc.seek(b("k")).has_value());
  EXPECT_EQ((*asc.next())->seq, 9u);
}

TEST(BlockIteratorV2, EmptyBlock) {
  const auto block = std::make_shared<const Block>();
  for (auto order : {kAsc, kDesc}) {
    auto it = open(block, 2, order);
    EXPECT_EQ(it.next().value(), std::nullopt);
    ASSERT_TRUE(it.seek(b("k")).has_value());
    EXPECT_EQ(it.next().value(), std::nullopt);
  }
}

// Breaches of the block layout are data errors, never reads outside the
// block.
TEST(DataBlockIterator, BrokenBlocksAreDataErrors) {
  // V1 first row sharing one byte of a key before it.
  auto v1 = build_block({value_row("ab", 1)}, 1);
  std::vector<std::uint8_t> data = v1->data().to_vector();
  data[1] = 1;
  auto bad_first = std::make_shared<const Block>(quarn::base::Bytes(data), v1->offsets());
  EXPECT_EQ(error_of(DataBlockIterator::make(bad_first, 1, kAsc)).code(), VorelDBError::Code::EmptyBlock);

  // V2 restart row with shared bytes.
  auto v2 = build_block({value_row("ab", 1)}, 2);
  data = v2->data().to_vector();
  data[0] = 1;
  auto bad_restart = std::make_shared<const Block>(quarn::base::Bytes(data), v2->offsets());
  EXPECT_EQ(error_of(DataBlockIterator::make(bad_restart, 2, kAsc)).code(), VorelDBError::Code::EmptyBlock);

  // A row cut short.
  for (std::uint16_t version : {1, 2}) {
    auto whole = build_block({value_row("ab", 1), value_row("ac", 1)}, version, 16);
    auto cut = std::make_shared<const Block>(whole->data().slice(0, whole->data().size() - 3), whole->offsets());
    for (auto order : {kAsc, kDesc}) {
      auto it = DataBlockIterator::make(cut, version, order);
      ASSERT_TRUE(it.has_value());
      auto rows = drain(*it);
      EXPECT_FALSE(rows.has_value());
    }
  }

  // A V1 offset outside the rows.
  auto offsets = v1->offsets();
  offsets[0] = 0xFFFF;
  auto bad_offset = std::make_shared<const Block>(v1->data(), offsets);
  auto it = DataBlockIterator::make(bad_offset, 1, kAsc);
  ASSERT_TRUE(it.has_value());
  EXPECT_EQ(error_of(it->next()).code(), VorelDBError::Code::EmptyBlock);
}

// Random blocks against a sorted reference: full scans both ways and random
// seeks.
TEST(DataBlockIterator, RandomBlocksMatchTheReference) {
  std::mt19937 rng(42);
  for (int round = 0; round < 150; ++round) {
    const std::uint16_t version = 1 + round % 2;
    const std::size_t restart = 1 + rng() % 5;
    Rows rows;
    std::set<std::string> keys;
    const int n_keys = 1 + static_cast<int>(rng() % 30);
    while (static_cast<int>(keys.size()) < n_keys) {
      std::string key(1 + rng() % 4, 'a');
      for (auto& c : key) c = static_cast<char>('a' + rng() % 4);
      keys.insert(key);
    }
    std::uint64_t seq = 1000;
    for (const auto& key : keys) {
      const int versions = 1 + static_cast<int>(rng() % 4);
      for (int v = 0; v < versions; ++v) rows.push_back(value_row(key, seq--, std::string(rng() % 5, 'x')));
    }
    const auto block = build_block(rows, version, restart);
    for (auto order : {kAsc, kDesc}) {
      auto it = open(block, version, order);
      ASSERT_EQ(drain(it).value(), reference_after_seek(rows, order == kAsc ? "" : "zzzzz", order));
      for (int s = 0; s < 5; ++s) {
        std::string target(1 + rng() % 4, 'a');
        for (auto& c : target) c = static_cast<char>('a' + rng() % 5);
        ASSERT_TRUE(it.seek(b(target)).has_value());
        ASSERT_EQ(drain(it).value(), reference_after_seek(rows, target, order))
            << "round " << round << " target " << target;
      }
    }
  }
}

}  // namespace
}  // namespace voreldb
