#include "db/search/vector/layer0_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using testing_support::error_of;
using E = VectorParameterError;
using Mode = Layer0FilterMode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

VectorIndexConfig settings(std::uint64_t threshold = 64, float sampling = 0.8f,
                           float failure = 0.1f, bool adaptive = true) {
  VectorIndexConfig config;
  config.simhash_threshold = threshold;
  config.sampling_ratio = sampling;
  config.adaptive_failure_probability = failure;
  config.adaptive_enabled = adaptive;
  return config;
}

SearchParams params(Mode mode = Mode::Adaptive) {
  SearchParams p = *SearchParams::make(10);  // beam width 100
  p.filter_mode = mode;
  return p;
}

Layer0Policy policy(const VectorIndexConfig& config, const SearchParams& p) {
  auto built = Layer0Policy::try_new(config, p);
  EXPECT_TRUE(built.has_value());
  return *built;
}

UnitInterval unit(float v) { return *UnitInterval::try_new(v); }

TEST(Layer0Policy, BuildChecksInOrderAndReportsTheFirstFailure) {
  SearchParams with_nan_override = params();
  with_nan_override.failure_probability_override = kNaN;
  SearchParams with_one_override = params();
  with_one_override.failure_probability_override = 1.0f;
  struct Case {
    VectorIndexConfig config;
    SearchParams p;
    E error;
  };
  const std::vector<Case> cases = {
      {settings(65, kNaN, kNaN), params(), E::non_finite("unit interval")},
      {settings(65, 1.5f, 0.0f), params(), E::outside_closed_unit_interval("unit interval")},
      {settings(65, 0.5f, kNaN), params(), E::non_finite("failure probability")},
      {settings(65, 0.5f, kInf), params(), E::non_finite("failure probability")},
      {settings(65, 0.5f, 0.0f), params(), E::outside_open_unit_interval("failure probability")},
      {settings(65, 0.5f, 1.0f), params(), E::outside_open_unit_interval("failure probability")},
      {settings(64, 0.5f, 0.1f), with_nan_override, E::non_finite("failure probability")},
      {settings(64, 0.5f, 0.1f), with_one_override,
       E::outside_open_unit_interval("failure probability")},
      {settings(65, 0.5f, 0.1f), params(), E::above_maximum("collision threshold", 64, 65)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(Layer0Policy::try_new(c.config, c.p)), c.error) << c.error.to_string();
  }
  // The setting is checked even when an override replaces it.
  SearchParams overridden = params();
  overridden.sampling_ratio_override = unit(0.3f);
  EXPECT_EQ(error_of(Layer0Policy::try_new(settings(64, 2.0f), overridden)),
            E::outside_closed_unit_interval("unit interval"));
}

TEST(Layer0Policy, OverridesAndModeResolution) {
  SearchParams p = params();
  p.sampling_ratio_override = unit(0.3f);
  p.failure_probability_override = 0.25f;
  p.pre_sampling_override = unit(0.6f);
  const Layer0Policy overridden = policy(settings(40), p);
  EXPECT_EQ(overridden.sampling_ratio(), 0.3f);
  EXPECT_EQ(overridden.failure_probability(), 0.25f);
  EXPECT_EQ(overridden.collision_threshold(), 40u);
  EXPECT_EQ(overridden.pre_sampling(), unit(0.6f));

  struct Case {
    Mode requested;
    bool adaptive_enabled;
    Mode resolved;
    bool bypass;
  };
  const std::vector<Case> cases = {
      {Mode::Off, true, Mode::Off, false},
      {Mode::Fixed, true, Mode::Fixed, false},
      {Mode::Adaptive, true, Mode::Adaptive, true},
      {Mode::Adaptive, false, Mode::Fixed, true},
      {Mode::Off, false, Mode::Off, false},
  };
  for (const Case& c : cases) {
    const Layer0Policy built = policy(settings(64, 0.8f, 0.1f, c.adaptive_enabled), params(c.requested));
    EXPECT_EQ(built.filter_mode(), c.resolved);
    EXPECT_EQ(built.sampling_mode(), c.resolved);
    EXPECT_EQ(built.adaptive_bypass().has_value(), c.bypass);
  }
  EXPECT_EQ(policy(settings(), params()).adaptive_bypass(),
            (AdaptiveBypassPolicy{.rejection_ratio_floor = 0.12f,
                                  .min_batch = 24,
                                  .rounds = 4,
                                  .budget = 300}));
}

TEST(AdaptiveBypassPolicy, FromDeployed) {
  using P = AdaptiveBypassPolicy;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(P::from_deployed(Mode::Fixed, 100, 24, 4, 3, 0.12f), std::nullopt);
  EXPECT_EQ(P::from_deployed(Mode::Off, 100, 24, 4, 3, 0.12f), std::nullopt);
  EXPECT_EQ(P::from_deployed(Mode::Adaptive, 5, 24, 4, 3, 0.12f)->budget, 24u);
  EXPECT_EQ(P::from_deployed(Mode::Adaptive, 400, 24, 4, 3, 0.12f)->budget, 1200u);
  EXPECT_EQ(P::from_deployed(Mode::Adaptive, kMax / 2, 24, 4, 3, 0.12f)->budget, kMax);
  EXPECT_EQ(P::from_deployed(Mode::Adaptive, 100, 24, 0, 3, 0.12f)->rounds, 1u);
}

// A policy with the bypass on (min batch 24, budget 300, floor 0.12) and the
// given rounds.
Layer0Policy bypass_policy(std::uint64_t rounds = 4) {
  SearchParams p = params();
  p.bypass_rounds = rounds;
  return policy(settings(), p);
}

Layer0Observation observe(BypassState state, std::uint64_t batch_size = 24) {
  return {.bypass_state = state, .beam_width = 100, .result_count = 50, .batch_size = batch_size};
}

TEST(Layer0Policy, BypassTriggers) {
  const Layer0Policy p = bypass_policy();
  const auto monitoring = BypassState::monitoring();
  struct Case {
    std::uint64_t reads, examined, rejected, batches, batch_size;
    bool bypassed;
    std::uint8_t reason;
  };
  const std::vector<Case> cases = {
      {300, 0, 0, 0, 23, false, 0},     // budget reached, batch too small
      {300, 0, 0, 0, 24, true, 1},      // budget reached
      {299, 0, 0, 0, 24, false, 0},     // just below the budget
      {0, 0, 0, 8, 24, false, 0},       // nothing compared: ratio 1.0
      {0, 100, 5, 3, 24, false, 0},     // ratio 0.05 over 3 of 4 rounds
      {0, 100, 5, 4, 24, true, 2},      // ratio 0.05 over 4 rounds
      {0, 100, 12, 4, 24, false, 0},    // ratio 0.12 is not below the floor
      {300, 100, 5, 4, 24, true, 3},    // both
      {300, 100, 5, 4, 10, false, 0},   // both, batch too small
  };
  for (const Case& c : cases) {
    Layer0Observation o = observe(monitoring, c.batch_size);
    o.fingerprint_reads = c.reads;
    o.window_examined = c.examined;
    o.window_rejected = c.rejected;
    o.window_batches = c.batches;
    const Layer0Decision d = p.decide(o);
    SCOPED_TRACE(::testing::Message() << c.reads << " " << c.rejected << "/" << c.examined << " "
                                      << c.batches << " " << c.batch_size);
    EXPECT_EQ(d.bypassed, c.bypassed);
    EXPECT_EQ(d.bypass_reason, c.reason);
    EXPECT_EQ(d.next_bypass_state,
              c.bypassed ? BypassState::bypassing(3) : BypassState::monitoring());
    EXPECT_EQ(d.threshold.has_value(), !c.bypassed);
    EXPECT_EQ(d.filter_by_simhash, !c.bypassed);
    EXPECT_EQ(d.record_pass_ratio, !c.bypassed);
  }
  // CoolingDown(0) and (1) evaluate like Monitoring.
  for (const std::uint64_t r : {0u, 1u}) {
    Layer0Observation o = observe(BypassState::cooling_down(r));
    o.fingerprint_reads = 300;
    EXPECT_EQ(p.decide(o).bypass_reason, 1);
  }
}

// Runs batches with the budget reached from the start and returns which
// batches were bypassed and which evaluated the triggers (reason set).
std::vector<char> run_batches(const Layer0Policy& p, int batches) {
  std::vector<char> trace;
  BypassState state = BypassState::monitoring();
  for (int i = 0; i < batches; ++i) {
    Layer0Observation o = observe(state, i == 0 ? 24 : 10);  // only batch 1 can trigger
    o.fingerprint_reads = 1000;
    const Layer0Decision d = p.decide(o);
    trace.push_back(d.bypass_reason != 0 ? 'T' : (d.bypassed ? 'B' : '-'));
    state = d.next_bypass_state;
  }
  return trace;
}

TEST(Layer0Policy, BypassRunsAndCoolDowns) {
  // Rounds 4: batches 1 to 4 bypassed, 5 to 7 filtered without evaluation.
  {
    const Layer0Policy p = bypass_policy(4);
    BypassState state = BypassState::monitoring();
    std::vector<BypassState> states;
    for (int i = 0; i < 8; ++i) {
      Layer0Observation o = observe(state, 24);
      o.fingerprint_reads = 1000;
      const Layer0Decision d = p.decide(o);
      EXPECT_EQ(d.bypassed, i < 4 || i == 7) << "batch " << i + 1;
      EXPECT_EQ(d.bypass_reason, (i == 0 || i == 7) ? 1 : 0) << "batch " << i + 1;
      state = d.next_bypass_state;
      states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<BypassState>{
                          BypassState::bypassing(3), BypassState::bypassing(2),
                          BypassState::bypassing(1), BypassState::cooling_down(4),
                          BypassState::cooling_down(3), BypassState::cooling_down(2),
                          BypassState::cooling_down(1), BypassState::bypassing(3)}));
  }
  EXPECT_EQ(run_batches(bypass_policy(4), 9),
            (std::vector<char>{'T', 'B', 'B', 'B', '-', '-', '-', '-', '-'}));
  // Rounds 1: the triggering batch alone; the next batch evaluates.
  const Layer0Policy one = bypass_policy(1);
  Layer0Observation o = observe(BypassState::monitoring());
  o.fingerprint_reads = 1000;
  const Layer0Decision first = one.decide(o);
  EXPECT_TRUE(first.bypassed);
  EXPECT_EQ(first.next_bypass_state, BypassState::cooling_down(1));
  o.bypass_state = first.next_bypass_state;
  EXPECT_EQ(one.decide(o).bypass_reason, 1);

  // Without the bypass block nothing is ever bypassed.
  const Layer0Policy fixed = policy(settings(), params(Mode::Fixed));
  o.bypass_state = BypassState::bypassing(3);
  const Layer0Decision d = fixed.decide(o);
  EXPECT_FALSE(d.bypassed);
  EXPECT_EQ(d.bypass_reason, 0);
  EXPECT_EQ(d.next_bypass_state, BypassState::monitoring());
}

TEST(Layer0Policy, AdaptiveSamplingProbability) {
  struct Case {
    float p0;
    std::uint64_t beam_width, result_count;
    float radius, current;
    float expected;
  };
  const std::vector<Case> cases = {
      {0.8f, 100, 32, 0.2f, 0.1f, 1.0f},       // warm-up
      {0.8f, 100, 40, 0.2f, 0.1f, 0.9f},
      {0.8f, 100, 40, 0.2f, 0.0f, 0.9f},
      {0.8f, 100, 40, 0.2f, 0.2f, 0.8f},
      {0.8f, 100, 40, 0.2f, 0.5f, 0.8f},
      {0.5f, 100, 40, 0.2f, 0.05f, 0.875f},
      {0.8f, 100, 40, 0.000001f, 0.0f, 0.8f},
      {1.0f, 100, 0, 0.2f, 0.1f, 1.0f},
      {0.8f, 400, 132, 0.2f, 0.2f, 1.0f},      // warm-up while fewer than 133
      {0.8f, 400, 133, 0.2f, 0.2f, 0.8f},
      {0.0f, 100, 40, 0.2f, 0.0f, 0.9f},  // grows to the 0.9 cap
      {0.0f, 100, 40, 0.000001f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SearchParams p = params();
    p.sampling_ratio_override = unit(c.p0);
    const Layer0Policy built = policy(settings(), p);
    const Layer0Decision d =
        built.decide({.bypass_state = {}, .beam_width = c.beam_width, .result_count = c.result_count,
                      .batch_size = 1000, .current_distance = c.current, .radius = c.radius});
    SCOPED_TRACE(::testing::Message() << c.p0 << " " << c.result_count << " " << c.current);
    EXPECT_EQ(d.sampling_ratio, c.expected);
    EXPECT_EQ(d.sampling, SamplingDecision::adaptive(c.expected));
  }
}

TEST(Layer0Policy, SmallBatchesAndPreSampling) {
  struct Case {
    Mode mode;
    float ratio;
    std::optional<float> pre_sampling_override;
    std::uint64_t beam_width, batch_size;
    SamplingDecision sampling;
    float sampling_ratio;
    std::optional<float> pre_sampling;
  };
  const auto fixed = SamplingDecision::fixed;
  const auto off = SamplingDecision::off();
  const std::vector<Case> cases = {
      {Mode::Fixed, 0.8f, {}, 100, 25, off, 0.8f, {}},
      {Mode::Fixed, 0.8f, {}, 100, 26, fixed(0.8f), 0.8f, 0.52f},
      {Mode::Fixed, 0.8f, {}, 100, 200, fixed(0.8f), 0.8f, 0.52f},
      {Mode::Fixed, 0.8f, {}, 100, 201, fixed(0.8f), 0.8f, 0.416f},
      {Mode::Fixed, 0.3f, {}, 100, 26, fixed(0.3f), 0.3f, 0.25f},
      {Mode::Fixed, 0.3f, {}, 100, 201, fixed(0.3f), 0.3f, 0.2f},
      {Mode::Fixed, 0.0f, {}, 100, 26, fixed(0.0f), 0.0f, 0.0f},
      {Mode::Fixed, 1.0f, {}, 100, 26, fixed(1.0f), 1.0f, {}},
      {Mode::Fixed, 1.0f, 0.8f, 100, 26, fixed(1.0f), 1.0f, 0.52f},
      {Mode::Fixed, 0.8f, 1.0f, 100, 26, fixed(0.8f), 0.8f, {}},
      {Mode::Off, 0.8f, {}, 100, 26, off, 1.0f, {}},
      {Mode::Off, 0.8f, 0.0f, 100, 26, off, 1.0f, 0.0f},
      {Mode::Fixed, 0.8f, {}, 400, 100, off, 0.8f, {}},
      {Mode::Fixed, 0.8f, {}, 400, 101, fixed(0.8f), 0.8f, 0.52f},
      {Mode::Fixed, 0.8f, {}, 400, 800, fixed(0.8f), 0.8f, 0.52f},
      {Mode::Fixed, 0.8f, {}, 400, 801, fixed(0.8f), 0.8f, 0.416f},
      {Mode::Fixed, 0.8f, {}, 10, 8, off, 0.8f, {}},  // small-batch floor 8
      {Mode::Fixed, 0.8f, {}, 10, 33, fixed(0.8f), 0.8f, 0.416f},  // large floor 32
  };
  for (const Case& c : cases) {
    SearchParams p = params(c.mode);
    if (c.pre_sampling_override) p.pre_sampling_override = unit(*c.pre_sampling_override);
    const Layer0Policy built = policy(settings(64, c.ratio), p);
    const Layer0Decision d = built.decide({.bypass_state = {}, .beam_width = c.beam_width, .batch_size = c.batch_size});
    SCOPED_TRACE(::testing::Message() << c.ratio << " beam " << c.beam_width << " batch "
                                      << c.batch_size);
    EXPECT_EQ(d.sampling, c.sampling);
    EXPECT_EQ(d.sampling_ratio, c.sampling_ratio);
    EXPECT_EQ(d.pre_sampling.has_value(), c.pre_sampling.has_value());
    if (d.pre_sampling && c.pre_sampling) {
      // The decimal figures are the f32 results within rounding.
      EXPECT_FLOAT_EQ(d.pre_sampling->value(), *c.pre_sampling);
    }
  }
}

TEST(Layer0Policy, AdaptiveThreshold) {
  struct Case {
    std::uint64_t collision_threshold;
    float failure;
    bool top_k_full;
    float radius;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {64, 0.1f, true, 0.0f, 55},     {64, 0.1f, true, 0.05f, 46},  {64, 0.1f, true, 0.1f, 42},
      {64, 0.1f, true, 0.2f, 36},     {64, 0.1f, true, 0.3f, 31},   {64, 0.1f, true, 0.5f, 23},
      {64, 0.1f, true, 1.0f, 1},      {64, 0.1f, true, 7.5f, 1},    {43, 0.1f, true, 0.0f, 43},
      {64, 0.000001f, true, 0.0f, 42}, {64, 0.1f, false, 0.0f, 1},  {0, 0.1f, true, 0.0f, 0},
      {0, 0.1f, false, 0.0f, 0},
  };
  for (const Case& c : cases) {
    const Layer0Policy built = policy(settings(c.collision_threshold, 0.8f, c.failure), params());
    const Layer0Decision d =
        built.decide({.bypass_state = {}, .beam_width = 100, .radius = c.radius, .top_k_full = c.top_k_full});
    SCOPED_TRACE(::testing::Message() << c.collision_threshold << " " << c.failure << " "
                                      << c.top_k_full << " " << c.radius);
    EXPECT_EQ(d.threshold, c.expected);
    EXPECT_TRUE(d.filter_by_simhash);
    EXPECT_TRUE(d.record_pass_ratio);
  }
  // Fixed mode uses the setting; Off has no threshold.
  const Layer0Decision fixed = policy(settings(17), params(Mode::Fixed)).decide({.bypass_state = {}, .beam_width = 100});
  EXPECT_EQ(fixed.threshold, 17u);
  const Layer0Decision off = policy(settings(17), params(Mode::Off)).decide({.bypass_state = {}, .beam_width = 100});
  EXPECT_EQ(off.threshold, std::nullopt);
  EXPECT_FALSE(off.filter_by_simhash);
  EXPECT_FALSE(off.record_pass_ratio);
}

TEST(Layer0Policy, ABypassedBatchStillComputesItsSampling) {
  const Layer0Policy p = policy(settings(64, 0.8f, 0.1f, false), params());  // resolved Fixed
  Layer0Observation o = observe(BypassState::bypassing(2), 26);
  const Layer0Decision d = p.decide(o);
  EXPECT_TRUE(d.bypassed);
  EXPECT_EQ(d.threshold, std::nullopt);
  EXPECT_FALSE(d.filter_by_simhash);
  EXPECT_EQ(d.sampling, SamplingDecision::fixed(0.8f));
  ASSERT_TRUE(d.pre_sampling.has_value());
  EXPECT_EQ(d.pre_sampling->value(), 0.52f);
}

TEST(SamplingDecision, CandidateProbability) {
  struct Case {
    SamplingDecision sampling;
    std::uint32_t similarity;
    std::optional<std::uint64_t> threshold;
    float expected;
  };
  const auto adaptive = SamplingDecision::adaptive;
  const std::vector<Case> cases = {
      {adaptive(0.8f), 43, 43, 0.8f},
      {adaptive(0.8f), 50, 43, 0.821875f},
      {adaptive(0.8f), 64, 43, 0.865625f},
      {adaptive(0.8f), 200, 43, 0.865625f},
      {adaptive(0.8f), 10, 43, 0.8f},
      {adaptive(0.5f), 32, {}, 0.75f},
      {adaptive(0.8f), 64, {}, 1.0f},
      {adaptive(0.0f), 64, {}, 0.0f},
      {adaptive(1.0f), 0, 60, 1.0f},
      {SamplingDecision::fixed(0.3f), 64, {}, 0.3f},
      {SamplingDecision::off(), 0, 64, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.sampling.candidate_probability(c.similarity, c.threshold), c.expected)
        << c.similarity;
  }
}

}  // namespace
}  // namespace quarn::db::search::vector
