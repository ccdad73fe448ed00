// The Okapi BM25 weight of one query term: idf × (1 + k1) and a table of
// the length normalisation of every field-norm id, so that scoring one
// document is a look-up, an addition, a division and a multiplication. All
// arithmetic is 32-bit float in a fixed order; stored block-max data depends
// on it.
//
// Thread-safety: immutable; the norm cache is shared between copies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "orvane/error.h"
#include "orvane/query/explanation.h"
#include "orvane/schema/term.h"

namespace orvane {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;

// Collection statistics for BM25. Deleted documents count on both sides, so
// a document frequency never exceeds the document count.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  // Tokens indexed in the field over the whole collection.
  virtual Result<std::uint64_t> total_num_tokens(Field field) const = 0;
  virtual Result<std::uint64_t> total_num_docs() const = 0;
  virtual Result<std::uint64_t> doc_freq(const Term& term) const = 0;
};

class Bm25Weight {
 public:
  using NormCache = std::array<float, 256>;

  // ln((N - n + 0.5) / (n + 0.5) + 1) in f32; n > N is a program fault
  // ("{N} >= {n}").
  static float idf(std::uint64_t doc_freq, std::uint64_t doc_count);

  // One term, or several terms of one field scored as one unit (their idfs
  // added). An empty list or terms of several fields are program faults;
  // statistics errors are returned as they are.
  static Result<Bm25Weight> for_terms(const Bm25StatisticsProvider& statistics,
                                      std::span<const Term> terms);
  // With a detailed idf explanation.
  static Bm25Weight for_one_term(std::uint64_t doc_freq, std::uint64_t doc_count,
                                 float average_fieldnorm);
  // Weight = the explanation's value × (1 + k1).
  static Bm25Weight from_idf_explanation(Explanation idf_explanation, float average_fieldnorm);
  // Same weight and cache as for_one_term, without an explanation.
  static Bm25Weight for_one_term_without_explain(std::uint64_t doc_freq, std::uint64_t doc_count,
                                                 float average_fieldnorm);

  // A copy scoring `boost` times higher; shares the norm cache.
  Bm25Weight boost_by(float boost) const;
  // For block bounds of a segment whose block-max pairs were chosen under
  // `segment_average`: this weight, with a norm cache that is, entry by
  // entry, the segment's cache times min(1, segment_average / average) and
  // so never above this weight's own. Scores under it bound this weight's
  // scores, and the pair that maximised a segment score maximises it too.
  // This weight itself when the averages are equal.
  Bm25Weight block_bound_weight(float segment_average) const;

  float weight() const { return weight_; }
  const std::optional<Explanation>& idf_explanation() const { return idf_explanation_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const NormCache& norm_cache() const { return *cache_; }

  // tf / (tf + cache[id]).
  float frequency_factor(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;
  float term_score(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;
  // The largest score the weight gives: id 255 and the largest length.
  float score_upper_bound() const;
  // The explanation of term_score for the same arguments.
  Explanation explain(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;

 private:
  Bm25Weight(std::optional<Explanation> idf_explanation, float weight,
             std::shared_ptr<const NormCache> cache, float average_fieldnorm)
      : idf_explanation_(std::move(idf_explanation)),
        weight_(weight),
        cache_(std::move(cache)),
        average_fieldnorm_(average_fieldnorm) {}

  std::optional<Explanation> idf_explanation_;
  float weight_;
  std::shared_ptr<const NormCache> cache_;
  float average_fieldnorm_;
};

}  // namespace orvane
