#include "orvane/query/term_query.h"

#include <fmt/format.h>

#include <string_view>

#include "base/debug_quote.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/index/segment_reader.h"

namespace orvane {

namespace {

// Block bounds of a segment scored under another average grow by this
// factor, far above the few ulps by which f32 rounding can move a score.
constexpr float kBlockBoundMargin = 1.0f + 0x1p-18f;

OrvaneError does_not_match(std::uint32_t doc) {
  return OrvaneError::invalid_argument(fmt::format("Document #({}) does not match", doc));
}

OrvaneError corrupt_postings() {
  return DataCorruption::comment_only("postings skip data disagrees with the blocks it describes");
}

}  // namespace

TermScorer::TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight similarity_weight,
                       Bm25Weight block_bound_weight, float block_bound_margin)
    : postings_(std::move(postings)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      similarity_weight_(std::move(similarity_weight)),
      block_bound_weight_(std::move(block_bound_weight)),
      block_bound_margin_(block_bound_margin) {}

SeekDangerOutcome TermScorer::seek_danger(std::uint32_t target) {
  if (target >= DOC_END) return SeekDangerOutcome::absent(target);
  if (doc() < target) seek(target);
  return doc() == target ? SeekDangerOutcome::present() : SeekDangerOutcome::absent(doc());
}

float TermScorer::score() {
  return similarity_weight_.term_score(fieldnorm_id(), term_freq());
}

float TermScorer::block_max_score() {
  BlockSegmentPostings& block = postings_.block_cursor();
  // A decoded last block is scored exactly, with the query's own weight.
  if (block.block_is_loaded() && block.skip_reader().block_info().kind == BlockInfo::Kind::VInt) {
    return block.block_max_score(fieldnorm_reader_, similarity_weight_);
  }
  return block.block_max_score(fieldnorm_reader_, block_bound_weight_) * block_bound_margin_;
}

bool TermScorer::block_matches_skip_data() const {
  const BlockSegmentPostings& block = postings_.block_cursor();
  const SkipReader& skip = block.skip_reader();
  if (skip.block_info().kind != BlockInfo::Kind::BitPacked) return true;
  const std::span<const std::uint32_t> docs = block.docs();
  const std::uint32_t previous = skip.last_doc_in_previous_block();
  return docs.back() == skip.last_doc_in_block() && docs.back() < DOC_END &&
         (docs.front() > previous || (previous == 0 && skip.byte_offset() == 0));
}

Result<void> TermScorer::for_each_pruning(float threshold, const Weight::PruningCallback& callback) {
  std::uint32_t doc = this->doc();
  for (;;) {
    while (block_max_score() < threshold) {
      const std::uint32_t last = last_doc_in_block();
      if (last == DOC_END) return {};
      // A last doc past DOC_END would wrap the loop around.
      if (last > DOC_END || last < doc) return std::unexpected(corrupt_postings());
      doc = last + 1;
      shallow_seek(doc);
    }
    doc = seek(doc);
    if (!block_matches_skip_data()) return std::unexpected(corrupt_postings());
    if (doc == DOC_END) return {};
    const std::uint32_t last = last_doc_in_block();
    for (;;) {
      const float score = this->score();
      if (score > threshold) threshold = callback(doc, score);
      if (doc == last) break;
      doc = advance();
      if (doc == DOC_END) return {};
      if (doc > last) return std::unexpected(corrupt_postings());
    }
    doc = doc + 1;
    shallow_seek(doc);
  }
}

std::unique_ptr<TermScorer> downcast_term_scorer(std::unique_ptr<Scorer>& scorer) {
  auto* term_scorer = dynamic_cast<TermScorer*>(scorer.get());
  if (term_scorer == nullptr) return nullptr;
  scorer.release();
  return std::unique_ptr<TermScorer>(term_scorer);
}

Result<TermScorerChoice> TermWeight::specialized_scorer(const SegmentReader& reader, float boost) const {
  const auto inverted = QUARN_TRY(reader.inverted_index(term_.field()));
  const std::optional<termdict::TermInfo> term_info = QUARN_TRY(inverted->get_term_info(term_));
  if (!term_info) return TermScorerChoice{TermScorerChoice::Empty{}};
  if (!scoring_enabled_ && term_info->doc_freq == reader.max_doc()) {
    return TermScorerChoice{TermScorerChoice::All{reader.max_doc()}};
  }
  SegmentPostings postings = QUARN_TRY(inverted->read_postings_from_terminfo(*term_info, index_record_option_));
  std::optional<FieldNormReader> fieldnorms;
  if (scoring_enabled_) fieldnorms = QUARN_TRY(reader.fieldnorms_readers().get_field(term_.field()));
  if (!fieldnorms) fieldnorms = FieldNormReader::constant(reader.max_doc(), 1);

  Bm25Weight weight = similarity_weight_.boost_by(boost);
  // The average under which the segment's writer chose its block-max pairs.
  const float segment_average =
      static_cast<float>(inverted->total_num_tokens()) / static_cast<float>(reader.max_doc());
  Bm25Weight bound = weight.block_bound_weight(segment_average);
  const float margin = segment_average == weight.average_fieldnorm() ? 1.0f : kBlockBoundMargin;
  return TermScorerChoice{std::make_unique<TermScorer>(std::move(postings), std::move(*fieldnorms),
                                                       std::move(weight), std::move(bound), margin)};
}

Result<std::unique_ptr<Scorer>> TermWeight::scorer(const SegmentReader& reader, float boost) const {
  TermScorerChoice choice = QUARN_TRY(specialized_scorer(reader, boost));
  if (auto* term = std::get_if<std::unique_ptr<TermScorer>>(&choice.value)) return std::move(*term);
  if (auto* all = std::get_if<TermScorerChoice::All>(&choice.value)) return std::make_unique<AllScorer>(all->max_doc);
  return std::make_unique<EmptyScorer>();
}

Result<Explanation> TermWeight::explain(const SegmentReader& reader, std::uint32_t doc) const {
  TermScorerChoice choice = QUARN_TRY(specialized_scorer(reader, 1.0f));
  if (auto* term = std::get_if<std::unique_ptr<TermScorer>>(&choice.value)) {
    TermScorer& scorer = **term;
    if (scorer.doc() > doc || scorer.seek(doc) != doc) return std::unexpected(does_not_match(doc));
    Explanation explanation = scorer.explain();
    explanation.add_context("Term=" + term_.debug());
    return explanation;
  }
  if (auto* all = std::get_if<TermScorerChoice::All>(&choice.value); all && doc < all->max_doc) {
    return Explanation("AllQuery", 1.0f);
  }
  return std::unexpected(does_not_match(doc));
}

Result<std::uint32_t> TermWeight::count(const SegmentReader& reader) const {
  if (reader.alive_bitset()) {
    std::unique_ptr<Scorer> scorer = QUARN_TRY(this->scorer(reader, 1.0f));
    return scorer->count(*reader.alive_bitset());
  }
  const auto inverted = QUARN_TRY(reader.inverted_index(term_.field()));
  const std::optional<termdict::TermInfo> term_info = QUARN_TRY(inverted->get_term_info(term_));
  return term_info ? term_info->doc_freq : 0;
}

Result<void> TermWeight::for_each(const SegmentReader& reader, const ScoredDocCallback& callback) const {
  TermScorerChoice choice = QUARN_TRY(specialized_scorer(reader, 1.0f));
  if (auto* term = std::get_if<std::unique_ptr<TermScorer>>(&choice.value)) {
    for_each_scorer(**term, callback);
  } else if (auto* all = std::get_if<TermScorerChoice::All>(&choice.value)) {
    for (std::uint32_t doc = 0; doc < all->max_doc; ++doc) callback(doc, 1.0f);
  }
  return {};
}

Result<void> TermWeight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  TermScorerChoice choice = QUARN_TRY(specialized_scorer(reader, 1.0f));
  if (auto* term = std::get_if<std::unique_ptr<TermScorer>>(&choice.value)) {
    for_each_docset_buffered(**term, callback);
  } else if (auto* all = std::get_if<TermScorerChoice::All>(&choice.value)) {
    AllScorer scorer(all->max_doc);
    for_each_docset_buffered(scorer, callback);
  }
  return {};
}

Result<void> TermWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                          const PruningCallback& callback) const {
  TermScorerChoice choice = QUARN_TRY(specialized_scorer(reader, 1.0f));
  if (auto* term = std::get_if<std::unique_ptr<TermScorer>>(&choice.value)) {
    return (*term)->for_each_pruning(threshold, callback);
  }
  if (std::holds_alternative<TermScorerChoice::All>(choice.value)) {
    return std::unexpected(
        OrvaneError::invalid_argument("for each pruning should only be called if scoring is enabled"));
  }
  return {};
}

std::string TermQuery::debug() const { return "TermQuery(" + term_.debug() + ")"; }

Result<TermWeight> TermQuery::specialized_weight(const ScoringMode& mode) const {
  const FieldEntry& entry = mode.schema().get_field_entry(term_.field());
  if (!entry.is_indexed()) {
    return std::unexpected(
        OrvaneError::schema_error(fmt::format("Field {} is not indexed.", quarn::base::debug_quoted(entry.name()))));
  }
  if (mode.is_scoring_enabled()) {
    const Bm25Weight weight = QUARN_TRY(Bm25Weight::for_terms(*mode.statistics_provider(), std::span(&term_, 1)));
    return TermWeight(term_, index_record_option_, weight, true);
  }
  return TermWeight(term_, IndexRecordOption::Basic,
                    Bm25Weight::from_idf_explanation(Explanation("<no score>", 1.0f), 1.0f), false);
}

Result<std::unique_ptr<Weight>> TermQuery::weight(const ScoringMode& mode) const {
  const FieldEntry& entry = mode.schema().get_field_entry(term_.field());
  if (!entry.is_indexed() && entry.is_fast()) {
    // A fast-only field: the term must carry a known type code. Matching it
    // through the column needs range queries; until then it is reported as
    // not indexed below.
    constexpr std::string_view kTypeCodes = "bdfhijopsu";
    const auto& bytes = term_.serialized_term();
    if (bytes.empty() || kTypeCodes.find(static_cast<char>(bytes.front())) == std::string_view::npos) {
      quarn::base::program_fault("The term has an invalid type code");
    }
  }
  TermWeight weight = QUARN_TRY(specialized_weight(mode));
  return std::make_unique<TermWeight>(std::move(weight));
}

}  // namespace orvane
