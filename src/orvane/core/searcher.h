// A point-in-time view of a text index: the segment readers of one
// committed state, opened together, with the schema and the document
// stores. It supplies BM25 collection statistics and runs a query with a
// collector over its segments.
//
// A segment's position in `segment_readers()` is its ordinal, the first half
// of every `DocAddress` the searcher produces.
//
// A collector is any type with
//   bool requires_scoring() const;
//   Result<Fruit> collect_segment(const Weight&, std::uint32_t ordinal,
//                                 const SegmentReader&) const;
//   Result<Output> merge_fruits(std::vector<Fruit>) const;
//
// Thread-safety: immutable; copies share one inner state and may be used
// from any number of threads.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/try.h"
#include "orvane/core/executor.h"
#include "orvane/error.h"
#include "orvane/index/doc_address.h"
#include "orvane/index/index.h"
#include "orvane/index/segment_id.h"
#include "orvane/index/segment_reader.h"
#include "orvane/query/bm25.h"
#include "orvane/query/weight.h"
#include "orvane/store/store_reader.h"

namespace orvane {

// The segments a searcher was opened on (id -> delete opstamp) and its
// number, unique per reader.
struct SearcherGeneration {
  std::map<SegmentId, std::optional<std::uint64_t>> segments;
  std::uint64_t generation_id = 0;

  static std::map<SegmentId, std::optional<std::uint64_t>> segments_of(const std::vector<SegmentReader>& readers);
};

class SearcherInner {
 public:
  // Opens each segment's document store with a cache of `doc_store_cache_blocks`
  // blocks. A generation naming other segments is a program fault.
  static IoResult<SearcherInner> create(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                                        std::shared_ptr<const SearcherGeneration> generation,
                                        std::size_t doc_store_cache_blocks);

 private:
  friend class Searcher;
  SearcherInner(Schema schema, Index index, std::vector<SegmentReader> segment_readers,
                std::vector<StoreReader> store_readers, std::shared_ptr<const SearcherGeneration> generation)
      : schema_(std::move(schema)), index_(std::move(index)), segment_readers_(std::move(segment_readers)),
        store_readers_(std::move(store_readers)), generation_(std::move(generation)) {}

  Schema schema_;
  Index index_;
  std::vector<SegmentReader> segment_readers_;
  std::vector<StoreReader> store_readers_;
  std::shared_ptr<const SearcherGeneration> generation_;
};

class Searcher final : public Bm25StatisticsProvider {
 public:
  explicit Searcher(std::shared_ptr<const SearcherInner> inner) : inner_(std::move(inner)) {}

  const Schema& schema() const { return inner_->schema_; }
  const Index& index() const { return inner_->index_; }
  const std::vector<SegmentReader>& segment_readers() const { return inner_->segment_readers_; }
  // REQUIRES: ordinal < segment_readers().size() (a program fault otherwise).
  const SegmentReader& segment_reader(std::uint32_t ordinal) const;
  const std::vector<StoreReader>& store_readers() const { return inner_->store_readers_; }
  const SearcherGeneration& generation() const { return *inner_->generation_; }

  // Alive documents over all segments.
  std::uint64_t num_docs() const;

  // Bm25StatisticsProvider; deleted documents count on both sides.
  Result<std::uint64_t> total_num_tokens(Field field) const override;
  Result<std::uint64_t> total_num_docs() const override;
  Result<std::uint64_t> doc_freq(const Term& term) const override;

  template <class Collector>
  auto search(const Query& query, const Collector& collector) const {
    return search_with_statistics_provider(query, collector, *this);
  }
  // Compiles the query with scores from `statistics`, collects each segment
  // in order and merges the fruits in segment order.
  template <class Collector>
  auto search_with_statistics_provider(const Query& query, const Collector& collector,
                                       const Bm25StatisticsProvider& statistics) const
      -> decltype(collector.merge_fruits({}));

  const std::shared_ptr<const SearcherInner>& inner() const { return inner_; }
  friend bool operator==(const Searcher& a, const Searcher& b) { return a.inner_ == b.inner_; }

 private:
  std::shared_ptr<const SearcherInner> inner_;
};

template <class Collector>
auto Searcher::search_with_statistics_provider(const Query& query, const Collector& collector,
                                               const Bm25StatisticsProvider& statistics) const
    -> decltype(collector.merge_fruits({})) {
  const ScoringMode mode = collector.requires_scoring() ? ScoringMode::with_scores(*this, statistics)
                                                        : ScoringMode::without_scores(schema(), this);
  const std::unique_ptr<Weight> weight = QUARN_TRY(query.weight(mode));
  std::vector<std::uint32_t> ordinals(segment_readers().size());
  for (std::uint32_t i = 0; i < ordinals.size(); ++i) ordinals[i] = i;
  // Searches visit their segments one after the other on the calling thread.
  auto fruits = QUARN_TRY(Executor::single_thread().map(
      [&](std::uint32_t ordinal) { return collector.collect_segment(*weight, ordinal, segment_readers()[ordinal]); },
      std::move(ordinals)));
  return collector.merge_fruits(std::move(fruits));
}

}  // namespace orvane
