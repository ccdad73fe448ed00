// The one-term query: `TermQuery` compiles into a `TermWeight`, which opens
// a `TermScorer` per segment over the term's block postings and scores each
// document with BM25.
//
// Single-term top-k runs the block-max loop: whole blocks whose score bound
// cannot beat the threshold are skipped without decoding. A segment's stored
// block-max pairs were chosen under that segment's own average field length;
// a searcher over several segments scores with the collection's average, so
// each scorer bounds its blocks with a weight whose norm cache lies below
// both (`Bm25Weight::block_bound_weight`) and a small margin against f32
// rounding when the averages differ.
//
// Thread-safety: TermQuery and TermWeight are immutable and shared; a
// TermScorer belongs to one segment search.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/postings/segment_postings.h"
#include "orvane/query/bm25.h"
#include "orvane/query/simple_scorers.h"
#include "orvane/query/weight.h"
#include "orvane/schema/field_options.h"
#include "orvane/schema/term.h"

namespace orvane {

class TermScorer final : public Scorer {
 public:
  // `block_bound_weight` bounds the stored block-max pairs (see above);
  // `block_bound_margin` multiplies those bounds (1 when exact).
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight similarity_weight,
             Bm25Weight block_bound_weight, float block_bound_margin);

  std::uint32_t advance() override { return postings_.advance(); }
  std::uint32_t seek(std::uint32_t target) override { return postings_.seek(target); }
  SeekDangerOutcome seek_danger(std::uint32_t target) override;
  std::uint32_t doc() const override { return postings_.doc(); }
  std::uint32_t size_hint() const override { return postings_.size_hint(); }
  std::uint64_t cost() const override { return postings_.size_hint(); }
  float score() override;

  std::uint32_t term_freq() const { return postings_.term_freq(); }
  std::uint8_t fieldnorm_id() const { return fieldnorm_reader_.fieldnorm_id(doc()); }
  Explanation explain() const { return similarity_weight_.explain(fieldnorm_id(), term_freq()); }
  // The last document of the current block (DOC_END for the last block).
  std::uint32_t last_doc_in_block() const { return postings_.block_cursor().skip_reader().last_doc_in_block(); }
  // An upper bound of the scores of the current block, decoded or not.
  float block_max_score();
  // Moves the skip data to the block that may hold `target` without
  // decoding it.
  void shallow_seek(std::uint32_t target) { postings_.block_cursor().shallow_seek(target); }
  // Whether the decoded current block agrees with its skip entry.
  bool block_matches_skip_data() const;

  const Bm25Weight& similarity_weight() const { return similarity_weight_; }

  // The single-term block-max loop; DataCorruption when the skip data
  // disagrees with the blocks.
  Result<void> for_each_pruning(float threshold, const Weight::PruningCallback& callback);

 private:
  SegmentPostings postings_;
  FieldNormReader fieldnorm_reader_;
  Bm25Weight similarity_weight_;
  Bm25Weight block_bound_weight_;
  float block_bound_margin_;
};

// What opening a term in one segment gives.
struct TermScorerChoice {
  struct Empty {};
  // Every document of the segment matches (without scores).
  struct All {
    std::uint32_t max_doc = 0;
  };
  std::variant<std::unique_ptr<TermScorer>, Empty, All> value;
};

class TermWeight final : public Weight {
 public:
  TermWeight(Term term, IndexRecordOption index_record_option, Bm25Weight similarity_weight, bool scoring_enabled)
      : term_(std::move(term)), index_record_option_(index_record_option),
        similarity_weight_(std::move(similarity_weight)), scoring_enabled_(scoring_enabled) {}

  Result<TermScorerChoice> specialized_scorer(const SegmentReader& reader, float boost) const;

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, float boost) const override;
  Result<Explanation> explain(const SegmentReader& reader, std::uint32_t doc) const override;
  Result<std::uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& reader,
                                const PruningCallback& callback) const override;

  const Term& term() const { return term_; }
  IndexRecordOption index_record_option() const { return index_record_option_; }
  const Bm25Weight& similarity_weight() const { return similarity_weight_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  Term term_;
  IndexRecordOption index_record_option_;
  Bm25Weight similarity_weight_;
  bool scoring_enabled_;
};

class TermQuery final : public Query {
 public:
  TermQuery(Term term, IndexRecordOption index_record_option)
      : term_(std::move(term)), index_record_option_(index_record_option) {}

  // SchemaError "Field {:?} is not indexed." for a field without postings.
  Result<TermWeight> specialized_weight(const ScoringMode& mode) const;

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermQuery>(*this); }
  // "TermQuery(<the term's debug form>)".
  std::string debug() const override;
  Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  void query_terms(const TermVisitor& visitor) const override { visitor(term_, false); }

  const Term& term() const { return term_; }
  IndexRecordOption index_record_option() const { return index_record_option_; }

 private:
  Term term_;
  IndexRecordOption index_record_option_;
};

// The box itself, as its exact type, when it holds a TermScorer; otherwise
// `scorer` keeps it and null is returned.
std::unique_ptr<TermScorer> downcast_term_scorer(std::unique_ptr<Scorer>& scorer);

}  // namespace orvane
