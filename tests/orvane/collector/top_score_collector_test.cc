#include "orvane/collector/top_score_collector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/program_fault.h"
#include "query/search_fixture.h"

namespace orvane {
namespace {

using query_testing::ok;
using query_testing::SearchDoc;
using query_testing::SearchFixture;

std::vector<std::uint32_t> docs_of(const std::vector<ComparableDoc<std::uint32_t>>& hits) {
  std::vector<std::uint32_t> docs;
  for (const auto& hit : hits) docs.push_back(hit.doc);
  return docs;
}

TEST(TopNComputer, EqualScoresKeepTheSmallestDocAndDropTiesAtTheThreshold) {
  TopNComputer<std::uint32_t> computer(1);
  computer.push(5.0f, 10);
  computer.push(5.0f, 20);
  computer.push(5.0f, 1);
  EXPECT_EQ(computer.threshold(), 5.0f);
  computer.push(5.0f, 0);  // would win the tie, but does not beat the threshold
  EXPECT_EQ(docs_of(std::move(computer).into_sorted_vec()), std::vector<std::uint32_t>{1});
}

TEST(TopNComputer, CutsOnlyWhenTheBufferFills) {
  TopNComputer<std::uint32_t> computer(2);
  for (std::uint32_t doc = 0; doc < 4; ++doc) computer.push(static_cast<float>(doc), doc);
  EXPECT_FALSE(computer.threshold());
  computer.push(10.0f, 9);
  EXPECT_EQ(computer.threshold(), 1.0f);
  computer.push(std::numeric_limits<float>::quiet_NaN(), 7);  // never beats a threshold
  EXPECT_EQ(docs_of(std::move(computer).into_sorted_vec()), (std::vector<std::uint32_t>{9, 3}));
}

TEST(TopDocs, MergeOrdersByScoreThenSegmentThenDoc) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t offset;
    std::vector<std::vector<ScoredAddress>> fruits;
    std::vector<ScoredAddress> expected;
  };
  const Case cases[] = {
      {"ties across segments",
       2,
       0,
       {{{1.0f, {0, 7}}}, {{1.0f, {1, 2}}, {3.0f, {1, 5}}}},
       {{3.0f, {1, 5}}, {1.0f, {0, 7}}}},
      // A per-segment list is unsorted: offered in list order, the cut at
      // the third offer sets the threshold to 4.0 and doc 1, which ties it
      // but wins on its id, would be dropped.
      {"a tie at the threshold after a cut",
       1,
       0,
       {{{4.0f, {0, 9}}, {4.0f, {0, 8}}, {4.0f, {0, 7}}, {4.0f, {0, 1}}}},
       {{4.0f, {0, 1}}}},
      {"offset past the hits", 5, 3, {{{1.0f, {0, 1}}, {2.0f, {0, 2}}}}, {}},
      {"offset inside the hits", 1, 1, {{{1.0f, {0, 1}}, {2.0f, {0, 2}}}}, {{1.0f, {0, 1}}}},
      {"a limit near the largest size", std::numeric_limits<std::size_t>::max() - 1, 0,
       {{{1.0f, {0, 1}}}, {{2.0f, {1, 0}}}}, {{2.0f, {1, 0}}, {1.0f, {0, 1}}}},
      {"an offset that saturates the limit", std::numeric_limits<std::size_t>::max(), 5, {{{1.0f, {0, 1}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TopDocs top = TopDocs::with_limit(c.limit).and_offset(c.offset);
    EXPECT_EQ(ok(top.merge_fruits(c.fruits)), c.expected);
  }
}

TEST(TopDocs, ZeroLimitIsAProgramFault) {
  EXPECT_THROW(TopDocs::with_limit(0), quarn::base::ProgramFault);
}

TEST(TopDocs, SearchSkipsDeletedBestHitsAndBreaksTiesBySegment) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "gold gold gold", .id = 1}, {.body = "gold", .id = 2}, {.body = "lead", .id = 3}});
  fixture.add_segment({{.body = "gold", .id = 4}, {.body = "gold gold gold", .id = 5}});
  fixture.delete_id(5);
  const Searcher searcher = fixture.searcher();
  const auto hits = ok(searcher.search(fixture.query(fixture.body(), "gold"), TopDocs::with_limit(10)));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].second, (DocAddress{0, 0}));
  // Equal scores: the smaller segment ordinal first.
  EXPECT_EQ(hits[1].second, (DocAddress{0, 1}));
  EXPECT_EQ(hits[2].second, (DocAddress{1, 0}));
  EXPECT_EQ(hits[1].first, hits[2].first);
  EXPECT_GT(hits[0].first, hits[1].first);

  const auto first = ok(searcher.search(fixture.query(fixture.body(), "gold"), TopDocs::with_limit(1)));
  EXPECT_EQ(first, std::vector<ScoredAddress>{hits[0]});
}

TEST(Searcher, StatisticsCountDeletedDocumentsButNumDocsDoesNot) {
  SearchFixture fixture;
  {
    const Searcher empty = fixture.searcher();
    EXPECT_EQ(empty.num_docs(), 0u);
    EXPECT_EQ(ok(empty.total_num_docs()), 0u);
    EXPECT_EQ(ok(empty.doc_freq(Term::from_field_text(fixture.body(), "a"))), 0u);
    EXPECT_EQ(ok(fixture.query(fixture.body(), "a").count(empty)), 0u);
    EXPECT_TRUE(ok(empty.search(fixture.query(fixture.body(), "a"), TopDocs::with_limit(3))).empty());
  }
  fixture.add_segment({{.body = "a b", .id = 1}, {.body = "a", .id = 2}});
  fixture.add_segment({{.body = "c", .id = 3}});
  fixture.delete_id(2);
  const Searcher searcher = fixture.searcher();
  EXPECT_EQ(searcher.num_docs(), 2u);
  EXPECT_EQ(ok(searcher.total_num_docs()), 3u);
  EXPECT_EQ(ok(searcher.total_num_tokens(fixture.body())), 4u);
  EXPECT_EQ(ok(searcher.doc_freq(Term::from_field_text(fixture.body(), "a"))), 2u);
  EXPECT_EQ(ok(fixture.query(fixture.body(), "a").count(searcher)), 1u);
}

}  // namespace
}  // namespace orvane
