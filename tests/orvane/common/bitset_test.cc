#include "orvane/common/bitset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/program_fault.h"
#include "orvane/fastfield/alive_bitset.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

Bytes serialized(const BitSet& set) {
  VecWriter out;
  EXPECT_TRUE(set.serialize(out));
  return out.take();
}

ReadOnlyBitSet open(const BitSet& set) { return ReadOnlyBitSet::open(OwnedBytes(serialized(set))).value(); }

TEST(BitSet, SerializedFormsTable) {
  struct Case {
    const char* name;
    BitSet set;
    Bytes bytes;
  };
  Bytes full65 = {65, 0, 0, 0};
  full65.insert(full65.end(), 8, 0xFF);
  full65.insert(full65.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  Bytes full64 = {64, 0, 0, 0};
  full64.insert(full64.end(), 8, 0xFF);
  BitSet sparse = BitSet::with_max_value(70);
  sparse.insert(0);
  sparse.insert(9);
  sparse.insert(69);
  const Case cases[] = {
      {"empty", BitSet::with_max_value_and_full(0), {0, 0, 0, 0}},
      {"full 3", BitSet::with_max_value_and_full(3), {3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"full 64", BitSet::with_max_value_and_full(64), full64},
      {"full 65", BitSet::with_max_value_and_full(65), full65},
      {"sparse", sparse, {70, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialized(c.set), c.bytes);
  }
  EXPECT_EQ(BitSet::with_max_value_and_full(65).len(), 65u);
  EXPECT_EQ(BitSet::with_max_value_and_full(0).num_buckets(), 0u);
}

TEST(BitSet, InsertRemoveAndBuckets) {
  BitSet set = BitSet::with_max_value(130);
  set.insert(5);
  set.insert(5);
  EXPECT_EQ(set.len(), 1u);
  set.remove(6);
  EXPECT_EQ(set.len(), 1u);
  set.insert(129);
  EXPECT_TRUE(set.contains(129));
  EXPECT_EQ(set.first_non_empty_bucket(0), 0u);
  EXPECT_EQ(set.first_non_empty_bucket(1), 2u);
  EXPECT_EQ(set.first_non_empty_bucket(3), std::nullopt);
  EXPECT_THROW((void)set.first_non_empty_bucket(4), quarn::base::ProgramFault);
  EXPECT_THROW(set.insert(192), quarn::base::ProgramFault);
  set.remove(5);
  EXPECT_EQ(set.len(), 1u);
  EXPECT_EQ(set.tinyset(2), TinySet::singleton(1));
}

TEST(BitSet, IntersectUpdateKeepsCommonElements) {
  BitSet set = BitSet::with_max_value_and_full(100);
  BitSet other = BitSet::with_max_value(100);
  other.insert(3);
  other.insert(99);
  set.intersect_update(open(other));
  EXPECT_EQ(set.len(), 2u);
  EXPECT_TRUE(set.contains(3));
  EXPECT_FALSE(set.contains(4));
}

TEST(ReadOnlyBitSet, IteratesOnlyBelowMaxValue) {
  // The last word has bits at and above max_value 3.
  Bytes bytes = {3, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  auto set = ReadOnlyBitSet::open(OwnedBytes(bytes));
  ASSERT_TRUE(set);
  EXPECT_THAT(set->to_vec(), ElementsAre(0, 1, 2));
  EXPECT_TRUE(set->contains(7));
  EXPECT_FALSE(set->contains(64));  // past the data: not alive
  EXPECT_EQ(set->len(), 8u);
}

TEST(ReadOnlyBitSet, CorruptPayloadsAreRefused) {
  const Bytes cases[] = {
      {},
      {1, 0, 0},
      {1, 0, 0, 0, 0xFF},             // word area not a multiple of 8
      {65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 65 needs two words
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    auto set = ReadOnlyBitSet::open(OwnedBytes(bytes));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), IoErrorKind::InvalidData);
  }
  EXPECT_FALSE(AliveBitSet::open(OwnedBytes(Bytes{1, 0})));
}

TEST(IntersectBitsets, AndsWordsAndChecksSizes) {
  BitSet a = BitSet::with_max_value(70);
  BitSet b = BitSet::with_max_value(70);
  for (std::uint32_t e : {1u, 5u, 66u}) a.insert(e);
  for (std::uint32_t e : {5u, 66u, 69u}) b.insert(e);
  EXPECT_THAT(intersect_bitsets(open(a), open(b)).to_vec(), ElementsAre(5, 66));
  EXPECT_THROW((void)intersect_bitsets(open(a), open(BitSet::with_max_value(71))), quarn::base::ProgramFault);
}

TEST(AliveBitSet, CountsAndIntersects) {
  BitSet deletes = BitSet::with_max_value_and_full(10);
  deletes.remove(2);
  deletes.remove(7);
  auto alive = AliveBitSet::open(OwnedBytes(serialized(deletes)));
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->num_alive_docs(), 8u);
  EXPECT_TRUE(alive->is_deleted(2));
  EXPECT_TRUE(alive->is_alive(3));
  BitSet more = BitSet::with_max_value_and_full(10);
  more.remove(3);
  auto other = AliveBitSet::open(OwnedBytes(serialized(more))).value();
  const AliveBitSet both = intersect_alive_bitsets(*alive, other);
  EXPECT_EQ(both.num_alive_docs(), 7u);
  EXPECT_EQ(both.max_value(), 10u);
  EXPECT_THROW((void)intersect_alive_bitsets(both, AliveBitSet::open(OwnedBytes(serialized(BitSet::with_max_value(11)))).value()),
               quarn::base::ProgramFault);
}

}  // namespace
}  // namespace orvane
