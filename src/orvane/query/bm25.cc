#include "orvane/query/bm25.h"

#include <algorithm>

#include <fmt/format.h>

#include <cmath>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/fieldnorm/fieldnorm_table.h"

namespace orvane {

namespace {

constexpr std::uint32_t kMaxTermFreqForBound = 2013265944;

std::shared_ptr<const Bm25Weight::NormCache> compute_norm_cache(float average_fieldnorm) {
  auto cache = std::make_shared<Bm25Weight::NormCache>();
  for (std::size_t id = 0; id < cache->size(); ++id) {
    const float length = static_cast<float>(kFieldNormTable[id]);
    (*cache)[id] = ((length * kBm25B) / average_fieldnorm + 0.25f) * kBm25K1;
  }
  return cache;
}

}  // namespace

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25StatisticsProvider& statistics,
                                         std::span<const Term> terms) {
  if (terms.empty()) quarn::base::program_fault("Bm25 requires at least one term");
  const Field field = terms.front().field();
  for (const Term& term : terms) {
    if (term.field() != field)
      quarn::base::program_fault("All terms must belong to the same field.");
  }
  const std::uint64_t total_num_tokens = QUARN_TRY(statistics.total_num_tokens(field));
  const std::uint64_t total_num_docs = QUARN_TRY(statistics.total_num_docs());
  const float average_fieldnorm =
      static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);
  if (terms.size() == 1) {
    const std::uint64_t doc_freq = QUARN_TRY(statistics.doc_freq(terms.front()));
    return for_one_term(doc_freq, total_num_docs, average_fieldnorm);
  }
  float idf_sum = 0.0f;
  for (const Term& term : terms) {
    const std::uint64_t doc_freq = QUARN_TRY(statistics.doc_freq(term));
    idf_sum += idf(doc_freq, total_num_docs);
  }
  return from_idf_explanation(Explanation("idf", idf_sum), average_fieldnorm);
}

Bm25Weight Bm25Weight::for_one_term(std::uint64_t doc_freq, std::uint64_t doc_count,
                                    float average_fieldnorm) {
  Explanation explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                          idf(doc_freq, doc_count));
  explanation.add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  explanation.add_const("N, total number of docs", static_cast<float>(doc_count));
  return from_idf_explanation(std::move(explanation), average_fieldnorm);
}

Bm25Weight Bm25Weight::from_idf_explanation(Explanation idf_explanation, float average_fieldnorm) {
  const float weight = idf_explanation.value() * (1.0f + kBm25K1);
  return Bm25Weight(std::move(idf_explanation), weight, compute_norm_cache(average_fieldnorm),
                    average_fieldnorm);
}

Bm25Weight Bm25Weight::block_bound_weight(float segment_average) const {
  if (segment_average == average_fieldnorm_) return *this;
  const float scale = std::min(1.0f, segment_average / average_fieldnorm_);
  auto cache = std::make_shared<NormCache>(*compute_norm_cache(segment_average));
  for (float& entry : *cache) entry *= scale;
  return Bm25Weight(std::nullopt, weight_, std::move(cache), average_fieldnorm_);
}

Bm25Weight Bm25Weight::boost_by(float boost) const {
  return Bm25Weight(idf_explanation_, weight_ * boost, cache_, average_fieldnorm_);
}

Explanation Bm25Weight::explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
  const float tf_factor = frequency_factor(fieldnorm_id, term_freq);
  Explanation tf_explanation("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf_factor);
  tf_explanation.add_const("freq, occurrences of term within document",
                           static_cast<float>(term_freq));
  tf_explanation.add_const("k1, term saturation parameter", kBm25K1);
  tf_explanation.add_const("b, length normalization parameter", kBm25B);
  tf_explanation.add_const("dl, length of field",
                           static_cast<float>(kFieldNormTable[fieldnorm_id]));
  tf_explanation.add_const("avgdl, average length of field", average_fieldnorm_);
  Explanation explanation("TermQuery, product of...", weight_ * tf_factor);
  explanation.add_const("(K1+1)", 1.0f + kBm25K1);
  if (idf_explanation_) explanation.add_detail(*idf_explanation_);
  explanation.add_detail(std::move(tf_explanation));
  return explanation;
}

float Bm25Weight::idf(std::uint64_t doc_freq, std::uint64_t doc_count) {
  if (doc_count < doc_freq)
    quarn::base::program_fault(fmt::format("{} >= {}", doc_count, doc_freq));
  const float others = static_cast<float>(doc_count - doc_freq);
  const float n = static_cast<float>(doc_freq);
  const float ratio = (others + 0.5f) / (n + 0.5f);
  // ln(1 + ratio) without first rounding 1 + ratio to f32: rounding it
  // first loses the low bits of small ratios (n close to N). Taken in double
  // and rounded once, so the f32 result is the nearest one on every libm
  // (log1pf may be an ulp off).
  return static_cast<float>(std::log1p(static_cast<double>(ratio)));
}

Bm25Weight Bm25Weight::for_one_term_without_explain(std::uint64_t doc_freq, std::uint64_t doc_count,
                                                    float average_fieldnorm) {
  const float weight = idf(doc_freq, doc_count) * (1.0f + kBm25K1);
  return Bm25Weight(std::nullopt, weight, compute_norm_cache(average_fieldnorm), average_fieldnorm);
}

float Bm25Weight::frequency_factor(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
  const float tf = static_cast<float>(term_freq);
  return tf / (tf + (*cache_)[fieldnorm_id]);
}

float Bm25Weight::term_score(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const {
  return weight_ * frequency_factor(fieldnorm_id, term_freq);
}

float Bm25Weight::score_upper_bound() const { return term_score(255, kMaxTermFreqForBound); }

}  // namespace orvane
