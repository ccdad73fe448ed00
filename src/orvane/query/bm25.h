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

namespace orvane {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;

class Bm25Weight {
 public:
  using NormCache = std::array<float, 256>;

  // ln((N - n + 0.5) / (n + 0.5) + 1) in f32; n > N is a program fault
  // ("{N} >= {n}").
  static float idf(std::uint64_t doc_freq, std::uint64_t doc_count);

  static Bm25Weight for_one_term_without_explain(std::uint64_t doc_freq, std::uint64_t doc_count,
                                                 float average_fieldnorm);

  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const NormCache& norm_cache() const { return *cache_; }

  // tf / (tf + cache[id]).
  float frequency_factor(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;
  float term_score(std::uint8_t fieldnorm_id, std::uint32_t term_freq) const;
  // The largest score the weight gives: id 255 and the largest length.
  float score_upper_bound() const;

 private:
  Bm25Weight(float weight, std::shared_ptr<const NormCache> cache, float average_fieldnorm)
      : weight_(weight), cache_(std::move(cache)), average_fieldnorm_(average_fieldnorm) {}

  float weight_;
  std::shared_ptr<const NormCache> cache_;
  float average_fieldnorm_;
};

}  // namespace orvane
