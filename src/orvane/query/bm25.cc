#include "orvane/query/bm25.h"

#include <cmath>

#include <fmt/format.h>

#include "base/program_fault.h"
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

float Bm25Weight::idf(std::uint64_t doc_freq, std::uint64_t doc_count) {
  if (doc_count < doc_freq) quarn::base::program_fault(fmt::format("{} >= {}", doc_count, doc_freq));
  const float others = static_cast<float>(doc_count - doc_freq);
  const float n = static_cast<float>(doc_freq);
  const float ratio = (others + 0.5f) / (n + 0.5f);
  // ln(1 + ratio) without first rounding 1 + ratio to f32: rounding it
  // first loses the low bits of small ratios (n close to N).
  return std::log1p(ratio);
}

Bm25Weight Bm25Weight::for_one_term_without_explain(std::uint64_t doc_freq, std::uint64_t doc_count,
                                                    float average_fieldnorm) {
  const float weight = idf(doc_freq, doc_count) * (1.0f + kBm25K1);
  return Bm25Weight(weight, compute_norm_cache(average_fieldnorm), average_fieldnorm);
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
