#include "orvane/query/simple_scorers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fastfield/alive_helpers.h"
#include "orvane/common/bitset.h"
#include "orvane/fastfield/alive_bitset.h"

namespace orvane {
namespace {

std::vector<std::uint32_t> drain(DocSet& docs) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t doc = docs.doc(); doc != DOC_END; doc = docs.advance()) out.push_back(doc);
  return out;
}

BitSet bitset_of(std::uint32_t max_value, const std::vector<std::uint32_t>& members) {
  BitSet bits = BitSet::with_max_value(max_value);
  for (std::uint32_t doc : members) bits.insert(doc);
  return bits;
}

TEST(DocSetConstants, EndIsTheLargestSignedThirtyTwoBitValue) {
  EXPECT_EQ(DOC_END, 2147483647u);
  EXPECT_EQ(DOC_BUFFER_LEN, 64u);
}

TEST(EmptyScorer, EveryOperationReportsTheEnd) {
  EmptyScorer empty;
  DocBuffer buffer{};
  const AliveBitSet alive = testing::alive_without(8, {});
  EXPECT_EQ(empty.doc(), DOC_END);
  EXPECT_EQ(empty.advance(), DOC_END);
  EXPECT_EQ(empty.seek(3), DOC_END);
  EXPECT_EQ(empty.seek_danger(5), SeekDangerOutcome::absent(DOC_END));
  EXPECT_EQ(empty.seek_danger(DOC_END), SeekDangerOutcome::absent(DOC_END));
  EXPECT_EQ(empty.fill_buffer(buffer), 0u);
  EXPECT_EQ(empty.size_hint(), 0u);
  EXPECT_EQ(empty.cost(), 0u);
  EXPECT_EQ(empty.count(alive), 0u);
  EXPECT_EQ(empty.count_including_deleted(), 0u);
  EXPECT_EQ(empty.score(), 0.0f);
}

TEST(AllScorer, WalksEveryDocumentAndScoresOne) {
  struct Case {
    std::uint32_t max_doc;
    std::vector<std::uint32_t> docs;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {0}}, Case{3, {0, 1, 2}}}) {
    AllScorer all(c.max_doc);
    EXPECT_EQ(all.size_hint(), c.max_doc);
    EXPECT_EQ(all.cost(), c.max_doc);
    if (c.max_doc > 0) {
      EXPECT_EQ(all.score(), 1.0f);
    }
    EXPECT_EQ(drain(all), c.docs) << c.max_doc;
    EXPECT_EQ(all.advance(), DOC_END);
  }
}

TEST(AllScorer, FillBufferWritesWholeBuffersThenTheTail) {
  struct Case {
    std::uint32_t max_doc;
    std::uint32_t start;
    std::vector<std::size_t> fills;  // successive fill_buffer results
  };
  for (const Case& c : {Case{3, 0, {3, 0}}, Case{100, 0, {64, 36, 0}}, Case{64, 0, {64, 0}},
                        Case{65, 0, {64, 1, 0}}, Case{128, 0, {64, 64, 0}}, Case{10, 9, {1, 0}}}) {
    AllScorer all(c.max_doc);
    all.seek(c.start);
    std::uint32_t expected_doc = c.start;
    for (std::size_t want : c.fills) {
      DocBuffer buffer{};
      ASSERT_EQ(all.fill_buffer(buffer), want) << c.max_doc;
      for (std::size_t i = 0; i < want; ++i) EXPECT_EQ(buffer[i], expected_doc++);
      EXPECT_EQ(all.doc(), expected_doc < c.max_doc ? expected_doc : DOC_END);
    }
  }
}

TEST(AllScorer, CountsAndSeeks) {
  AllScorer three(3);
  three.advance();
  EXPECT_EQ(three.count_including_deleted(), 2u);
  EXPECT_EQ(three.doc(), DOC_END);
  EXPECT_EQ(three.count_including_deleted(), 0u);

  AllScorer ten(10);
  ten.seek(2);
  EXPECT_EQ(ten.seek_danger(1), SeekDangerOutcome::absent(2));
  EXPECT_EQ(ten.doc(), 2u);
  EXPECT_EQ(ten.seek_danger(5), SeekDangerOutcome::present());
  EXPECT_EQ(ten.doc(), 5u);
  EXPECT_EQ(ten.seek_danger(12), SeekDangerOutcome::absent(DOC_END));
  EXPECT_EQ(ten.seek(DOC_END), DOC_END);

  AllScorer with_deletes(10);
  EXPECT_EQ(with_deletes.count(testing::alive_without(10, {0, 4, 9})), 7u);
  EXPECT_EQ(with_deletes.doc(), DOC_END);
}

TEST(BitSetDocSet, WalksAndSeeksTheSetBits) {
  struct Case {
    std::uint32_t max_value;
    std::vector<std::uint32_t> members;
  };
  for (const Case& c : {Case{0, {}}, Case{256, {}}, Case{256, {3, 64, 200}}, Case{64, {0, 63}},
                        Case{1000, {1, 2, 127, 128, 129, 999}}}) {
    BitSetDocSet docs(bitset_of(c.max_value, c.members));
    EXPECT_EQ(docs.size_hint(), c.members.size());
    EXPECT_EQ(docs.cost(), c.members.size());
    EXPECT_EQ(drain(docs), c.members) << c.max_value;
  }
  BitSetDocSet docs(bitset_of(256, {3, 64, 200}));
  EXPECT_EQ(docs.doc(), 3u);
  EXPECT_EQ(docs.seek(65), 200u);
  EXPECT_EQ(docs.seek(200), 200u);
  EXPECT_EQ(docs.seek(300), DOC_END);
}

// Every seek target against a brute-force scan of the member list.
TEST(BitSetDocSet, SeekAgreesWithALinearScan) {
  const std::vector<std::uint32_t> members{0, 5, 63, 64, 65, 130, 191, 192, 320, 511};
  for (std::uint32_t first = 0; first <= 512; ++first) {
    for (std::uint32_t second = first; second <= 512; second += 37) {
      BitSetDocSet docs(bitset_of(512, members));
      auto next_at_or_after = [&](std::uint32_t target) {
        for (std::uint32_t m : members) {
          if (m >= target) return m;
        }
        return DOC_END;
      };
      const std::uint32_t at_first = docs.seek(std::max(first, docs.doc()));
      EXPECT_EQ(at_first, next_at_or_after(first)) << first;
      if (at_first == DOC_END) continue;
      EXPECT_EQ(docs.seek(std::max(second, at_first)), next_at_or_after(std::max(second, at_first)))
          << first << " " << second;
    }
  }
}

TEST(BitSetDocSet, DefaultFillBufferAndCounts) {
  std::vector<std::uint32_t> members;
  for (std::uint32_t doc = 1; doc < 300; doc += 3) members.push_back(doc);  // 100 members
  BitSetDocSet docs(bitset_of(300, members));
  DocBuffer buffer{};
  ASSERT_EQ(docs.fill_buffer(buffer), 64u);
  EXPECT_EQ(std::vector<std::uint32_t>(buffer.begin(), buffer.end()),
            std::vector<std::uint32_t>(members.begin(), members.begin() + 64));
  EXPECT_EQ(docs.doc(), members[64]);
  EXPECT_EQ(docs.fill_buffer(buffer), 36u);
  EXPECT_EQ(buffer[35], members.back());
  EXPECT_EQ(docs.fill_buffer(buffer), 0u);

  BitSetDocSet counted(bitset_of(300, members));
  // 1 and 4 are members and deleted; 5 and 299 are not members.
  EXPECT_EQ(counted.count(testing::alive_without(300, {1, 4, 5, 299})), 98u);
  EXPECT_EQ(counted.doc(), DOC_END);
  BitSetDocSet all_counted(bitset_of(300, members));
  EXPECT_EQ(all_counted.count_including_deleted(), 100u);
}

TEST(ConstAndBoostScorers, ForwardTheCursorAndScoreTheirOwnWay) {
  ConstScorer<BitSetDocSet> constant(BitSetDocSet(bitset_of(256, {3, 64, 200})), 2.5f);
  EXPECT_EQ(constant.size_hint(), 3u);
  std::vector<std::uint32_t> docs;
  for (std::uint32_t doc = constant.doc(); doc != DOC_END; doc = constant.advance()) {
    docs.push_back(doc);
    EXPECT_EQ(constant.score(), 2.5f);
  }
  EXPECT_EQ(docs, (std::vector<std::uint32_t>{3, 64, 200}));

  // ConstScorer and BoostScorer of AllScorer behave alike, including the
  // wrapped cursor's own fill_buffer and count forms.
  ConstScorer<AllScorer> const_all(AllScorer(100), 3.0f);
  BoostScorer<AllScorer> boost_all(AllScorer(100), 3.0f);
  for (Scorer* scorer : std::vector<Scorer*>{&const_all, &boost_all}) {
    EXPECT_EQ(scorer->score(), 3.0f);
    EXPECT_EQ(scorer->seek_danger(7), SeekDangerOutcome::present());
    DocBuffer buffer{};
    EXPECT_EQ(scorer->fill_buffer(buffer), 64u);
    EXPECT_EQ(buffer[0], 7u);
    EXPECT_EQ(scorer->doc(), 71u);
    EXPECT_EQ(scorer->count_including_deleted(), 29u);
    EXPECT_EQ(scorer->doc(), DOC_END);
  }
}

TEST(ScorerTypes, BoxedScorersComeBackOnlyAsTheirExactType) {
  std::vector<std::unique_ptr<Scorer>> boxed;
  boxed.push_back(std::make_unique<EmptyScorer>());
  boxed.push_back(std::make_unique<AllScorer>(4));
  boxed.push_back(std::make_unique<ConstScorer<AllScorer>>(AllScorer(4), 1.0f));
  boxed.push_back(std::make_unique<BoostScorer<AllScorer>>(AllScorer(4), 1.0f));
  struct Expect {
    bool empty, all, const_all, boost_all;
  };
  const Expect expected[] = {{true, false, false, false},
                             {false, true, false, false},
                             {false, false, true, false},
                             {false, false, false, true}};
  for (std::size_t i = 0; i < boxed.size(); ++i) {
    Scorer* scorer = boxed[i].get();
    EXPECT_EQ(dynamic_cast<EmptyScorer*>(scorer) != nullptr, expected[i].empty) << i;
    EXPECT_EQ(dynamic_cast<AllScorer*>(scorer) != nullptr, expected[i].all) << i;
    EXPECT_EQ(dynamic_cast<ConstScorer<AllScorer>*>(scorer) != nullptr, expected[i].const_all) << i;
    EXPECT_EQ(dynamic_cast<BoostScorer<AllScorer>*>(scorer) != nullptr, expected[i].boost_all) << i;
  }
}

}  // namespace
}  // namespace orvane
