#include "orvane/query/term_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane/collector/top_score_collector.h"
#include "query/search_fixture.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using query_testing::ok;
using query_testing::SearchDoc;
using query_testing::SearchFixture;
using quarn::testing_support::error_of;

struct Hit {
  std::uint32_t doc;
  float score;
  friend bool operator==(const Hit&, const Hit&) = default;
};

std::vector<Hit> pruned(const Weight& weight, const SegmentReader& reader, float threshold) {
  std::vector<Hit> hits;
  ok(weight.for_each_pruning(threshold, reader, [&](std::uint32_t doc, float score) {
    hits.push_back({doc, score});
    return threshold;
  }));
  return hits;
}

std::vector<Hit> exhaustive(const Weight& weight, const SegmentReader& reader) {
  std::vector<Hit> hits;
  ok(weight.for_each(reader, [&](std::uint32_t doc, float score) { hits.push_back({doc, score}); }));
  return hits;
}

TEST(TermQuery, AbsentTermMatchesNothing) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "red fox"}, {.body = "blue fox"}});
  const Searcher searcher = fixture.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  for (const bool scores : {true, false}) {
    SCOPED_TRACE(scores);
    const ScoringMode mode =
        scores ? ScoringMode::with_scores(searcher, searcher) : ScoringMode::without_scores(searcher.schema());
    const auto weight = ok(fixture.query(fixture.body(), "zebra").weight(mode));
    EXPECT_EQ(ok(weight->count(reader)), 0u);
    EXPECT_TRUE(exhaustive(*weight, reader).empty());
    int batches = 0;
    ok(weight->for_each_no_score(reader, [&](std::span<const std::uint32_t>) { ++batches; }));
    EXPECT_EQ(batches, 0);
    if (scores) {
      EXPECT_TRUE(pruned(*weight, reader, 0.0f).empty());
    }
    const OrvaneError error = error_of(weight->explain(reader, 7));
    EXPECT_EQ(error.kind(), OrvaneError::Kind::InvalidArgument);
    EXPECT_EQ(error.text(), "Document #(7) does not match");
  }
}

TEST(TermQuery, TermInEveryDocumentWithoutScoresSkipsPostingsButNotDeletes) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "common a", .id = 1}, {.body = "common b", .id = 2}, {.body = "common c", .id = 3}});
  fixture.delete_id(2);
  const Searcher searcher = fixture.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const TermWeight weight = ok(fixture.query(fixture.body(), "common").specialized_weight(
      ScoringMode::without_scores(searcher.schema())));
  const TermScorerChoice choice = ok(weight.specialized_scorer(reader, 1.0f));
  ASSERT_TRUE(std::holds_alternative<TermScorerChoice::All>(choice.value));
  EXPECT_EQ(ok(weight.count(reader)), 2u);
  EXPECT_EQ(ok(fixture.query(fixture.body(), "common").count(searcher)), 2u);
  const OrvaneError error = error_of(weight.for_each_pruning(0.0f, reader, [](std::uint32_t, float s) { return s; }));
  EXPECT_EQ(error.kind(), OrvaneError::Kind::InvalidArgument);
  EXPECT_EQ(error.text(), "for each pruning should only be called if scoring is enabled");
  const Explanation all = ok(weight.explain(reader, 2));
  EXPECT_EQ(all.description(), "AllQuery");
  EXPECT_EQ(all.value(), 1.0f);
  EXPECT_EQ(error_of(weight.explain(reader, 3)).text(), "Document #(3) does not match");
}

TEST(TermQuery, ScoresAreBm25OfTheSearcherStatistics) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "fox fox red"}, {.body = "red"}, {.body = "fox jumps over the lazy dog"}});
  const Searcher searcher = fixture.searcher();
  const Term term = Term::from_field_text(fixture.body(), "fox");
  const auto weight = ok(fixture.query(fixture.body(), "fox").weight(ScoringMode::with_scores(searcher, searcher)));
  // 10 tokens over 3 documents; "fox" in 2 of them.
  const Bm25Weight bm25 = Bm25Weight::for_one_term(2, 3, 10.0f / 3.0f);
  const std::vector<Hit> expected{{0, bm25.term_score(3, 2)}, {2, bm25.term_score(6, 1)}};
  EXPECT_EQ(exhaustive(*weight, searcher.segment_reader(0)), expected);

  const Explanation explanation = ok(fixture.query(fixture.body(), "fox").explain(searcher, DocAddress{0, 2}));
  EXPECT_EQ(explanation.value(), expected[1].score);
  EXPECT_EQ(explanation.description(), "TermQuery, product of...");
  ASSERT_TRUE(explanation.context());
  EXPECT_EQ(*explanation.context(), std::vector<std::string>{"Term=" + term.debug()});
  EXPECT_EQ(error_of(fixture.query(fixture.body(), "fox").explain(searcher, DocAddress{0, 1})).text(),
            "Document #(1) does not match");
}

TEST(TermQuery, FieldWithoutFieldNormsScoresAsLengthOne) {
  SearchFixture fixture;
  fixture.add_segment({{.plain = "word"}, {.plain = "word and many other words here"}, {.plain = "other"}});
  const Searcher searcher = fixture.searcher();
  const auto weight = ok(fixture.query(fixture.plain(), "word").weight(ScoringMode::with_scores(searcher, searcher)));
  const Bm25Weight bm25 = Bm25Weight::for_one_term(2, 3, 8.0f / 3.0f);
  const std::vector<Hit> expected{{0, bm25.term_score(1, 1)}, {1, bm25.term_score(1, 1)}};
  EXPECT_EQ(exhaustive(*weight, searcher.segment_reader(0)), expected);
}

TEST(TermQuery, PruningCallsBackOnlyAboveTheThreshold) {
  SearchFixture fixture;
  // 200 equal documents: one full block and a last block.
  fixture.add_segment(std::vector<SearchDoc>(200, SearchDoc{.body = "same words"}));
  const Searcher searcher = fixture.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const auto weight = ok(fixture.query(fixture.body(), "same").weight(ScoringMode::with_scores(searcher, searcher)));
  const std::vector<Hit> all = exhaustive(*weight, reader);
  ASSERT_EQ(all.size(), 200u);
  const float score = all.front().score;
  EXPECT_TRUE(pruned(*weight, reader, score).empty());
  EXPECT_EQ(pruned(*weight, reader, std::nextafter(score, 0.0f)), all);
}

TEST(TermQuery, NotIndexedFieldIsASchemaError) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "a", .id = 5}});
  const Searcher searcher = fixture.searcher();
  const TermQuery query(Term::from_field_u64(fixture.num(), 5), IndexRecordOption::Basic);
  for (const ScoringMode& mode :
       {ScoringMode::with_scores(searcher, searcher), ScoringMode::without_scores(searcher.schema())}) {
    const OrvaneError error = error_of(query.weight(mode));
    EXPECT_EQ(error.kind(), OrvaneError::Kind::SchemaError);
    EXPECT_EQ(error.text(), "Field \"num\" is not indexed.");
  }
}

TEST(TermScorer, SeekDangerPastTheEndLeavesTheCursor) {
  SearchFixture fixture;
  fixture.add_segment({{.body = "x"}, {.body = "y"}, {.body = "x"}});
  const Searcher searcher = fixture.searcher();
  const auto weight = ok(fixture.query(fixture.body(), "x").weight(ScoringMode::with_scores(searcher, searcher)));
  std::unique_ptr<Scorer> scorer = ok(weight->scorer(searcher.segment_reader(0), 1.0f));
  EXPECT_EQ(scorer->seek_danger(DOC_END), SeekDangerOutcome::absent(DOC_END));
  EXPECT_EQ(scorer->doc(), 0u);
  EXPECT_EQ(scorer->seek_danger(1), SeekDangerOutcome::absent(2));
  EXPECT_EQ(scorer->seek_danger(2), SeekDangerOutcome::present());

  std::unique_ptr<TermScorer> term = downcast_term_scorer(scorer);
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(scorer, nullptr);
  std::unique_ptr<Scorer> empty = std::make_unique<EmptyScorer>();
  Scorer* const before = empty.get();
  EXPECT_EQ(downcast_term_scorer(empty), nullptr);
  EXPECT_EQ(empty.get(), before);
}

TEST(TermQuery, DebugFormAndTerms) {
  const TermQuery query(Term::from_field_text(Field::from_field_id(0), "fox"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(query.debug(), "TermQuery(" + Term::from_field_text(Field::from_field_id(0), "fox").debug() + ")");
  std::vector<std::pair<Term, bool>> seen;
  query.box_clone()->query_terms([&](const Term& term, bool positions) { seen.emplace_back(term, positions); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, query.term());
  EXPECT_FALSE(seen[0].second);
}

}  // namespace
}  // namespace orvane
