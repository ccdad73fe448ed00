#include "db/search/vector/layer0_policy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/program_fault.h"
#include "base/try.h"

namespace quarn::db::search::vector {

namespace {

constexpr std::uint64_t kSimHashBits = 64;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return UINT64_MAX;
  return product;
}

// The failure probability must lie strictly between 0 and 1: NaN would
// reach the float-to-integer conversion of the adaptive threshold.
std::expected<float, VectorParameterError> check_failure_probability(float value) {
  constexpr std::string_view kParameter = "failure probability";
  if (!std::isfinite(value)) return std::unexpected(VectorParameterError::non_finite(kParameter));
  if (value <= 0.0f || value >= 1.0f) {
    return std::unexpected(VectorParameterError::outside_open_unit_interval(kParameter));
  }
  return value;
}

// f32 results of the transcendental functions, rounded from double so they
// are the same on every platform's libm.
float ln_f32(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float acos_f32(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }

std::uint64_t small_batch_limit(std::uint64_t beam_width) {
  return std::max<std::uint64_t>(beam_width / 4, 8);
}

}  // namespace

std::optional<AdaptiveBypassPolicy> AdaptiveBypassPolicy::from_deployed(
    Layer0FilterMode filter_mode, std::uint64_t beam_width, std::uint64_t min_batch,
    std::uint64_t rounds, std::uint64_t budget_factor, float rejection_ratio_floor) {
  if (filter_mode != Layer0FilterMode::Adaptive) return std::nullopt;
  return AdaptiveBypassPolicy{
      .rejection_ratio_floor = rejection_ratio_floor,
      .min_batch = min_batch,
      // A bypass counts its rounds down; zero would never end.
      .rounds = std::max<std::uint64_t>(rounds, 1),
      .budget = std::max(min_batch, saturating_mul(beam_width, budget_factor)),
  };
}

float SamplingDecision::candidate_probability(std::uint32_t similarity,
                                              std::optional<std::uint64_t> threshold) const {
  switch (kind) {
    case Kind::Off:
      return 1.0f;
    case Kind::Fixed:
      return probability;
    case Kind::Adaptive:
      break;
  }
  const float p = probability;
  if (p <= 0.0f || p >= 1.0f) return p;
  const float h = static_cast<float>(std::min<std::uint32_t>(similarity, kSimHashBits)) / 64.0f;
  const float t = static_cast<float>(std::min<std::uint64_t>(threshold.value_or(0), kSimHashBits)) /
                  64.0f;
  const float q = p + (1.0f - p) * std::max(h - t, 0.0f);
  base::check_invariant(!std::isnan(q), "candidate probability is a number");
  return std::clamp(q, p, 1.0f);
}

std::expected<Layer0Policy, VectorParameterError> Layer0Policy::try_new(
    const VectorIndexConfig& settings, const SearchParams& params) {
  Layer0Policy policy;
  const UnitInterval setting_ratio = QUARN_TRY(UnitInterval::try_new(settings.sampling_ratio));
  policy.sampling_ratio_ = params.sampling_ratio_override.value_or(setting_ratio).value();

  const float setting_failure =
      QUARN_TRY(check_failure_probability(settings.adaptive_failure_probability));
  policy.failure_probability_ = setting_failure;
  if (params.failure_probability_override) {
    policy.failure_probability_ =
        QUARN_TRY(check_failure_probability(*params.failure_probability_override));
  }

  if (settings.simhash_threshold > kSimHashBits) {
    return std::unexpected(VectorParameterError::above_maximum(
        "collision threshold", kSimHashBits, settings.simhash_threshold));
  }
  policy.collision_threshold_ = settings.simhash_threshold;

  Layer0FilterMode mode = params.filter_mode;
  if (mode == Layer0FilterMode::Adaptive && !settings.adaptive_enabled) {
    mode = Layer0FilterMode::Fixed;
  }
  policy.filter_mode_ = mode;
  policy.sampling_mode_ = mode;
  policy.pre_sampling_ = params.pre_sampling_override;
  policy.adaptive_bypass_ = AdaptiveBypassPolicy::from_deployed(
      params.filter_mode, params.beam_width, params.bypass_min_batch, params.bypass_rounds,
      params.bypass_budget_factor, params.bypass_rejection_floor);
  return policy;
}

Layer0Decision Layer0Policy::decide(const Layer0Observation& o) const {
  Layer0Decision d;

  // Step 1: bypass.
  if (adaptive_bypass_) {
    const AdaptiveBypassPolicy& bypass = *adaptive_bypass_;
    const BypassState state = o.bypass_state;
    if (state.kind == BypassState::Kind::Bypassing) {
      d.bypassed = true;
      d.next_bypass_state = state.remaining <= 1 ? BypassState::cooling_down(bypass.rounds)
                                                 : BypassState::bypassing(state.remaining - 1);
    } else if (state.kind == BypassState::Kind::CoolingDown && state.remaining >= 2) {
      d.next_bypass_state = BypassState::cooling_down(state.remaining - 1);
    } else {
      const float rejection_ratio = o.window_examined == 0
                                        ? 1.0f
                                        : static_cast<float>(o.window_rejected) /
                                              static_cast<float>(o.window_examined);
      const bool budget_reached = o.fingerprint_reads >= bypass.budget;
      const bool ratio_low =
          o.window_batches >= bypass.rounds && rejection_ratio < bypass.rejection_ratio_floor;
      const std::uint8_t reason = (budget_reached ? 1 : 0) | (ratio_low ? 2 : 0);
      if (reason != 0 && o.batch_size >= bypass.min_batch) {
        d.bypassed = true;
        d.bypass_reason = reason;
        d.next_bypass_state = bypass.rounds == 1 ? BypassState::cooling_down(1)
                                                 : BypassState::bypassing(bypass.rounds - 1);
      }
    }
  }

  // Step 2: sampling probability.
  switch (sampling_mode_) {
    case Layer0FilterMode::Off:
      d.sampling = SamplingDecision::off();
      d.sampling_ratio = 1.0f;
      break;
    case Layer0FilterMode::Fixed:
      d.sampling = SamplingDecision::fixed(sampling_ratio_);
      d.sampling_ratio = sampling_ratio_;
      break;
    case Layer0FilterMode::Adaptive: {
      const float p0 = sampling_ratio_;
      float p = p0;
      if (p0 >= 1.0f) {
        p = p0;
      } else if (o.result_count < std::max<std::uint64_t>(o.beam_width / 3, 8)) {
        p = 1.0f;  // warm-up
      } else if (o.radius <= 0.000001f) {
        p = p0;
      } else {
        const float r = std::clamp(o.current_distance / o.radius, 0.0f, 1.0f);
        const float grown = p0 + (1.0f - p0) * std::clamp(1.0f - r, 0.0f, 1.0f);
        p = std::min(std::clamp(grown, p0, 1.0f), std::max(p0, 0.9f));
      }
      base::check_invariant(std::isfinite(p) && p >= 0.0f && p <= 1.0f,
                            "adaptive sampling remains in the closed unit interval");
      if (p == 0.0f) p = 0.0f;  // no negative zero
      d.sampling = SamplingDecision::adaptive(p);
      d.sampling_ratio = p;
      break;
    }
  }

  // Step 3: small batches are not sampled.
  const std::uint64_t small_limit = small_batch_limit(o.beam_width);
  if (d.sampling_ratio > 0.0f && d.sampling_ratio < 1.0f && o.batch_size <= small_limit) {
    d.sampling = SamplingDecision::off();
  }

  // Step 4: pre-sampling.
  const float base = pre_sampling_ ? pre_sampling_->value() : d.sampling_ratio;
  if (!(base >= 1.0f) && o.batch_size > small_limit) {
    float v = 0.0f;
    if (base > 0.0f) {
      v = std::clamp(0.65f * base, 0.25f, 0.9f);
      const std::uint64_t large_limit =
          std::max<std::uint64_t>(saturating_mul(o.beam_width, 2), 32);
      if (o.batch_size > large_limit) v = std::max(0.8f * v, 0.2f);
    }
    auto probability = UnitInterval::try_new(v);
    base::check_invariant(probability.has_value(),
                          "pre-sampling remains in the closed unit interval");
    d.pre_sampling = *probability;
  }

  // Step 5: threshold.
  if (d.bypassed || filter_mode_ == Layer0FilterMode::Off) return d;
  d.filter_by_simhash = true;
  d.record_pass_ratio = true;
  if (filter_mode_ == Layer0FilterMode::Fixed) {
    d.threshold = collision_threshold_;
    return d;
  }
  if (collision_threshold_ == 0) {
    d.threshold = 0;
  } else if (!o.top_k_full) {
    d.threshold = 1;
  } else {
    const float s = std::clamp(o.radius, 0.0f, 1.0f);
    const float x = std::clamp(1.0f - 2.0f * s, -1.0f, 1.0f);
    const float a = acos_f32(x) / -std::numbers::pi_v<float> + 1.0f;
    const float margin = std::sqrt(ln_f32(1.0f / failure_probability_) * 64.0f * 0.5f);
    float v = std::floor(64.0f * a - margin);
    // Clamped as a float before the conversion; NaN becomes 1.
    v = v >= 1.0f ? std::min(v, 64.0f) : 1.0f;
    d.threshold = std::min<std::uint64_t>(collision_threshold_, static_cast<std::uint64_t>(v));
  }
  base::check_invariant(*d.threshold <= kSimHashBits,
                        "adaptive threshold is clamped to the SimHash bit width");
  return d;
}

}  // namespace quarn::db::search::vector
