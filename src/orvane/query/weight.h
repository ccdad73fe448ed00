// The three stages of evaluating a text query.
//
// A `Query` is a reusable description; `Query::weight` compiles it once per
// search (collection statistics, schema) into a `Weight`; `Weight::scorer`
// opens, for one segment, a `Scorer`: a cursor over the matching documents
// that also scores its current one. `Weight` gives shared forms of its
// counting and visiting operations in terms of `scorer`; weights override
// them where they know better.
//
// Exact types of boxed queries and scorers are recovered with dynamic_cast.
//
// Thread-safety: queries and weights are immutable and shared by every
// segment search of one search, possibly on several threads at once; a
// scorer belongs to the one segment search that opened it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "orvane/error.h"
#include "orvane/query/doc_set.h"
#include "orvane/query/explanation.h"
#include "orvane/schema/schema.h"
#include "orvane/schema/term.h"

namespace orvane {

class Bm25StatisticsProvider;
class Searcher;
class SegmentReader;
struct DocAddress;

// Whether scores are wanted. With scores, the schema is the searcher's and
// BM25 statistics come from the provider; without, only the schema (and
// possibly a searcher) is known.
class ScoringMode {
 public:
  // REQUIRES: both outlive the mode and every weight compiled with it.
  static ScoringMode with_scores(const Searcher& searcher, const Bm25StatisticsProvider& statistics);
  static ScoringMode without_scores(const Schema& schema, const Searcher* searcher = nullptr) {
    return ScoringMode(&schema, searcher, nullptr);
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  const Schema& schema() const { return *schema_; }
  // Null without scores unless one was given.
  const Searcher* searcher() const { return searcher_; }
  // Null without scores.
  const Bm25StatisticsProvider* statistics_provider() const { return statistics_; }

 private:
  ScoringMode(const Schema* schema, const Searcher* searcher, const Bm25StatisticsProvider* statistics)
      : schema_(schema), searcher_(searcher), statistics_(statistics) {}
  const Schema* schema_;
  const Searcher* searcher_;
  const Bm25StatisticsProvider* statistics_;
};

class Weight {
 public:
  // Receives one batch of matching document ids, in increasing order.
  using DocBatchCallback = std::function<void(std::span<const std::uint32_t>)>;
  using ScoredDocCallback = std::function<void(std::uint32_t doc, float score)>;
  // Receives a document that beat the threshold; answers the new threshold.
  using PruningCallback = std::function<float(std::uint32_t doc, float score)>;

  virtual ~Weight() = default;

  virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, float boost) const = 0;
  virtual Result<Explanation> explain(const SegmentReader& reader, std::uint32_t doc) const = 0;
  // The matching documents that are alive.
  virtual Result<std::uint32_t> count(const SegmentReader& reader) const;
  // Every matching document with its score, deleted ones included.
  virtual Result<void> for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const;
  // Successive batches of at most DOC_BUFFER_LEN matching ids, without
  // scores. The shared form calls back at least once, possibly with an
  // empty batch; a weight that knows nothing matches may not call at all.
  // Deleted documents may be reported.
  virtual Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const;
  // Calls back only for documents scoring strictly above the threshold,
  // which each call replaces. Deleted documents may be reported.
  virtual Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                        const PruningCallback& callback) const;
};

// The shared loops of `Weight`, over an already opened scorer.
void for_each_scorer(Scorer& scorer, const Weight::ScoredDocCallback& callback);
void for_each_docset_buffered(DocSet& docs, const Weight::DocBatchCallback& callback);
void for_each_pruning_scorer(Scorer& scorer, float threshold, const Weight::PruningCallback& callback);

class Query {
 public:
  // Receives each term of the query and whether its positions are needed.
  using TermVisitor = std::function<void(const Term& term, bool needs_positions)>;

  virtual ~Query() = default;

  virtual std::unique_ptr<Query> box_clone() const = 0;
  virtual std::string debug() const = 0;
  // Compiles the query for `mode`; fails when it does not fit the schema.
  virtual Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const = 0;
  // Compiled with scores against `searcher`; the weight's explanation of
  // the addressed document. An ordinal outside the searcher is a program
  // fault.
  virtual Result<Explanation> explain(const Searcher& searcher, const DocAddress& address) const;
  // The alive matching documents over the searcher's segments.
  virtual Result<std::uint64_t> count(const Searcher& searcher) const;
  virtual void query_terms(const TermVisitor& /*visitor*/) const {}
};

}  // namespace orvane
