#include "orvane/query/weight.h"

#include "base/try.h"
#include "orvane/core/searcher.h"
#include "orvane/index/segment_reader.h"

namespace orvane {

ScoringMode ScoringMode::with_scores(const Searcher& searcher, const Bm25StatisticsProvider& statistics) {
  return ScoringMode(&searcher.schema(), &searcher, &statistics);
}

void for_each_scorer(Scorer& scorer, const Weight::ScoredDocCallback& callback) {
  for (std::uint32_t doc = scorer.doc(); doc != DOC_END; doc = scorer.advance()) callback(doc, scorer.score());
}

void for_each_docset_buffered(DocSet& docs, const Weight::DocBatchCallback& callback) {
  DocBuffer buffer;
  for (;;) {
    const std::size_t filled = docs.fill_buffer(buffer);
    callback(std::span<const std::uint32_t>(buffer.data(), filled));
    if (filled < DOC_BUFFER_LEN) return;
  }
}

void for_each_pruning_scorer(Scorer& scorer, float threshold, const Weight::PruningCallback& callback) {
  for (std::uint32_t doc = scorer.doc(); doc != DOC_END; doc = scorer.advance()) {
    const float score = scorer.score();
    if (score > threshold) threshold = callback(doc, score);
  }
}

Result<std::uint32_t> Weight::count(const SegmentReader& reader) const {
  std::unique_ptr<Scorer> scorer = QUARN_TRY(this->scorer(reader, 1.0f));
  if (reader.alive_bitset()) return scorer->count(*reader.alive_bitset());
  return scorer->count_including_deleted();
}

Result<void> Weight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  std::unique_ptr<Scorer> scorer = QUARN_TRY(this->scorer(reader, 1.0f));
  for_each_scorer(*scorer, callback);
  return {};
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  std::unique_ptr<Scorer> scorer = QUARN_TRY(this->scorer(reader, 1.0f));
  for_each_docset_buffered(*scorer, callback);
  return {};
}

Result<void> Weight::for_each_pruning(float threshold, const SegmentReader& reader,
                                      const PruningCallback& callback) const {
  std::unique_ptr<Scorer> scorer = QUARN_TRY(this->scorer(reader, 1.0f));
  for_each_pruning_scorer(*scorer, threshold, callback);
  return {};
}

Result<Explanation> Query::explain(const Searcher& searcher, const DocAddress& address) const {
  const std::unique_ptr<Weight> weight = QUARN_TRY(this->weight(ScoringMode::with_scores(searcher, searcher)));
  return weight->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

Result<std::uint64_t> Query::count(const Searcher& searcher) const {
  const std::unique_ptr<Weight> weight = QUARN_TRY(this->weight(ScoringMode::without_scores(searcher.schema(), &searcher)));
  std::uint64_t total = 0;
  for (const SegmentReader& reader : searcher.segment_readers()) {
    const std::uint32_t count = QUARN_TRY(weight->count(reader));
    total += count;
  }
  return total;
}

}  // namespace orvane
