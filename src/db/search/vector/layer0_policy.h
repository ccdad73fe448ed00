// The layer-0 policy of one query: per batch, whether to pre-sample, which
// SimHash collision threshold filters the batch, how survivors are sampled,
// and when the filter is bypassed because it reads too many fingerprints or
// rejects too few candidates.
//
// Everything here is pure f32 and integer arithmetic on values: no storage,
// no random draws, no allocation.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "db/search/vector/metadata.h"
#include "db/search/vector/parameters.h"

namespace quarn::db::search::vector {

// The bypass rule of the adaptive filter.
struct AdaptiveBypassPolicy {
  // A rejection ratio strictly below it counts as low.
  float rejection_ratio_floor = 0;
  // A bypass starts only on a batch of at least this many candidates.
  std::uint64_t min_batch = 0;
  // Filtered batches the window must hold before its ratio counts; also the
  // length of a bypass and of the cool-down after it. At least 1.
  std::uint64_t rounds = 1;
  // Fingerprint reads from storage after which a bypass may start.
  std::uint64_t budget = 0;

  // Present exactly when `filter_mode` (as requested) is Adaptive; budget =
  // max(min_batch, beam_width x budget_factor), saturating. Rounds of 0
  // count as 1.
  static std::optional<AdaptiveBypassPolicy> from_deployed(Layer0FilterMode filter_mode,
                                                           std::uint64_t beam_width,
                                                           std::uint64_t min_batch,
                                                           std::uint64_t rounds,
                                                           std::uint64_t budget_factor,
                                                           float rejection_ratio_floor);
  friend bool operator==(const AdaptiveBypassPolicy&, const AdaptiveBypassPolicy&) = default;
};

// The bypass state carried from one batch's decision to the next.
struct BypassState {
  enum class Kind : std::uint8_t { Monitoring, Bypassing, CoolingDown };
  Kind kind = Kind::Monitoring;
  // Bypassing: this batch and the bypassed batches still to come.
  // CoolingDown: batches before the triggers are evaluated again.
  std::uint64_t remaining = 0;

  static BypassState monitoring() { return {}; }
  static BypassState bypassing(std::uint64_t remaining) { return {Kind::Bypassing, remaining}; }
  static BypassState cooling_down(std::uint64_t remaining) {
    return {Kind::CoolingDown, remaining};
  }
  friend bool operator==(const BypassState&, const BypassState&) = default;
};

// What the search observed up to the current batch.
struct Layer0Observation {
  BypassState bypass_state;
  // Fingerprints read from storage so far in this query; cumulative.
  std::uint64_t fingerprint_reads = 0;
  // Candidates compared with the query fingerprint within the window, and
  // those of them the threshold rejected.
  std::uint64_t window_examined = 0;
  std::uint64_t window_rejected = 0;
  // Filtered batches recorded in the window.
  std::uint64_t window_batches = 0;
  std::uint64_t beam_width = 0;
  // Results held in the search's result set.
  std::uint64_t result_count = 0;
  // Candidates in this batch.
  std::uint64_t batch_size = 0;
  // Distance of the candidate being expanded.
  float current_distance = 0;
  // The largest distance of the running top-k set, or current_distance
  // while it is empty. Finite, not negative.
  float radius = 0;
  bool top_k_full = false;
};

// Similarity sampling of a batch's survivors.
struct SamplingDecision {
  enum class Kind : std::uint8_t { Off, Fixed, Adaptive };
  Kind kind = Kind::Off;
  float probability = 1.0f;  // Fixed and Adaptive

  static SamplingDecision off() { return {}; }
  static SamplingDecision fixed(float p) { return {Kind::Fixed, p}; }
  static SamplingDecision adaptive(float p) { return {Kind::Adaptive, p}; }

  // The probability of keeping a survivor whose fingerprint agrees with the
  // query's in `similarity` bits; adaptive sampling favours candidates in
  // proportion to how far they exceed `threshold`.
  float candidate_probability(std::uint32_t similarity,
                              std::optional<std::uint64_t> threshold) const;
  friend bool operator==(const SamplingDecision&, const SamplingDecision&) = default;
};

// The decision for one batch.
struct Layer0Decision {
  // Keep a candidate agreeing in at least this many bits; absent: no filter.
  std::optional<std::uint64_t> threshold;
  BypassState next_bypass_state;
  // Keep each candidate with this probability before fingerprints are read.
  std::optional<UnitInterval> pre_sampling;
  SamplingDecision sampling;
  // The batch's sampling probability (1.0 when sampling is off by mode);
  // kept when the small-batch rule switches `sampling` off.
  float sampling_ratio = 1.0f;
  bool filter_by_simhash = false;
  bool record_pass_ratio = false;
  bool bypassed = false;
  // 0 none, 1 budget reached, 2 rejection ratio low, 3 both; set only on the
  // batch that starts a bypass.
  std::uint8_t bypass_reason = 0;
};

class Layer0Policy {
 public:
  // From the index settings and the query's parameters; the first failing
  // check of the sampling ratio, the failure probability (setting, then
  // override) and the collision threshold.
  static std::expected<Layer0Policy, VectorParameterError> try_new(
      const VectorIndexConfig& settings, const SearchParams& params);

  Layer0Decision decide(const Layer0Observation& observation) const;

  const std::optional<UnitInterval>& pre_sampling() const { return pre_sampling_; }
  const std::optional<AdaptiveBypassPolicy>& adaptive_bypass() const { return adaptive_bypass_; }
  Layer0FilterMode filter_mode() const { return filter_mode_; }
  float failure_probability() const { return failure_probability_; }
  std::uint64_t collision_threshold() const { return collision_threshold_; }
  Layer0FilterMode sampling_mode() const { return sampling_mode_; }
  float sampling_ratio() const { return sampling_ratio_; }

 private:
  Layer0Policy() = default;

  std::optional<UnitInterval> pre_sampling_;
  std::optional<AdaptiveBypassPolicy> adaptive_bypass_;
  Layer0FilterMode filter_mode_ = Layer0FilterMode::Off;
  float failure_probability_ = 0.1f;
  std::uint64_t collision_threshold_ = 0;
  Layer0FilterMode sampling_mode_ = Layer0FilterMode::Off;
  float sampling_ratio_ = 1.0f;
};

}  // namespace quarn::db::search::vector
