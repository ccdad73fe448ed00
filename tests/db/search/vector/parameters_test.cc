#include "db/search/vector/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "search/vector/test_util.h"

namespace quarn::db::search::vector {
namespace {

using testing::bits_of;

using E = VectorParameterError;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(VectorParameterError, DisplayAndDebug) {
  struct Case {
    E error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {E::zero("result count"), "result count must be non-zero",
       R"(Zero { parameter: "result count" })"},
      {E::below_minimum("layer-0 connections", 16, 8),
       "layer-0 connections must be at least 16, got 8",
       R"(BelowMinimum { parameter: "layer-0 connections", minimum: 16, actual: 8 })"},
      {E::above_maximum("collision threshold", 64, 65),
       "collision threshold must be at most 64, got 65",
       R"(AboveMaximum { parameter: "collision threshold", maximum: 64, actual: 65 })"},
      {E::arithmetic_overflow("layer-0 connections"), "layer-0 connections arithmetic overflow",
       R"(ArithmeticOverflow { parameter: "layer-0 connections" })"},
      {E::non_finite("layer multiplier"), "layer multiplier must be finite",
       R"(NonFinite { parameter: "layer multiplier" })"},
      {E::not_positive("layer multiplier"), "layer multiplier must be positive",
       R"(NotPositive { parameter: "layer multiplier" })"},
      {E::outside_open_unit_interval("failure probability"),
       "failure probability must be greater than zero and less than one",
       R"(OutsideOpenUnitInterval { parameter: "failure probability" })"},
      {E::outside_closed_unit_interval("unit interval"),
       "unit interval must be between zero and one inclusive",
       R"(OutsideClosedUnitInterval { parameter: "unit interval" })"},
      {E::negative_distance_score(), "distance score must be nonnegative", "NegativeDistanceScore"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Connections, CheckedDouble) {
  EXPECT_EQ(Connections::try_new(0, "connections").error(), E::zero("connections"));
  const auto below = Connections::try_new((std::uint64_t{1} << 63) - 1, "connections");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->checked_double(), std::numeric_limits<std::uint64_t>::max() - 1);
  const auto at = Connections::try_new(std::uint64_t{1} << 63, "connections");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->checked_double().error(), E::arithmetic_overflow("layer-0 connections"));
  EXPECT_EQ(Connections::try_new(16, "connections")->checked_double(), 32u);
}

TEST(UnitInterval, Bounds) {
  struct Case {
    float value;
    std::optional<E> error;
  };
  const std::vector<Case> cases = {
      {0.0f, std::nullopt},
      {1.0f, std::nullopt},
      {-0.0f, std::nullopt},
      {0.25f, std::nullopt},
      {1.0000001f, E::outside_closed_unit_interval("unit interval")},
      {-0.0000001f, E::outside_closed_unit_interval("unit interval")},
      {kNaN, E::non_finite("unit interval")},
      {kInf, E::non_finite("unit interval")},
      {-kInf, E::non_finite("unit interval")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto unit = UnitInterval::try_new(c.value);
    if (c.error) {
      ASSERT_FALSE(unit.has_value());
      EXPECT_EQ(unit.error(), *c.error);
    } else {
      ASSERT_TRUE(unit.has_value());
      EXPECT_EQ(unit->value(), c.value);
    }
  }
  EXPECT_EQ(bits_of(UnitInterval::try_new(-0.0f)->value()), 0u);
}

TEST(Candidate, RefusesInvalidScores) {
  struct Case {
    float distance;
    std::string detail;
  };
  const std::string prefix = "vector distance kernel emitted an invalid score: ";
  const std::vector<Case> cases = {
      {kInf, prefix + "distance score must be finite"},
      {kNaN, prefix + "distance score must be finite"},
      {-kInf, prefix + "distance score must be finite"},
      {-1e-30f, prefix + "distance score must be nonnegative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const auto candidate = Candidate::try_new(3, c.distance);
    ASSERT_FALSE(candidate.has_value());
    EXPECT_EQ(candidate.error(), QuarnDbError::storage_invariant_violated(c.detail));
    EXPECT_EQ(candidate.error().to_string(), "Storage invariant violated: " + c.detail);
  }
}

TEST(Candidate, OrderByDistanceThenNode) {
  const Candidate negative_zero = *Candidate::try_new(7, -0.0f);
  const Candidate positive_zero = *Candidate::try_new(5, 0.0f);
  EXPECT_EQ(bits_of(negative_zero.distance().value()), 0u);
  EXPECT_EQ(negative_zero.distance(), positive_zero.distance());
  EXPECT_LT(positive_zero, negative_zero);  // equal distance: smaller id first

  std::vector<Candidate> list = {*Candidate::try_new(1, 2.0f), *Candidate::try_new(9, 0.5f),
                                 *Candidate::try_new(4, 0.5f), *Candidate::try_new(2, 1e-30f),
                                 *Candidate::try_new(8, 2.0f)};
  std::ranges::stable_sort(list);
  std::vector<std::uint64_t> nodes;
  for (const Candidate& c : list) nodes.push_back(c.node());
  EXPECT_EQ(nodes, (std::vector<std::uint64_t>{2, 4, 9, 1, 8}));

  const Candidate a = *Candidate::try_new(4, 1.0f);
  const Candidate b = *Candidate::try_new(4, 1.0f);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_EQ(a, b);
}

TEST(DistanceScore, RefusesWhatCannotBeOrdered) {
  EXPECT_EQ(DistanceScore::try_new(kNaN).error(), E::non_finite("distance score"));
  EXPECT_EQ(DistanceScore::try_new(-1.0f).error(), E::negative_distance_score());
  EXPECT_EQ(DistanceScore::try_new(3.0f)->cmp(*DistanceScore::try_new(2.0f)),
            std::strong_ordering::greater);
}

TEST(SearchParams, BeamWidthAndDefaults) {
  EXPECT_EQ(SearchParams::make(0).error(), E::zero("result count"));
  struct Case {
    std::uint64_t k;
    std::uint64_t beam_width;
  };
  for (const Case& c : std::vector<Case>{{1, 100}, {100, 100}, {101, 101}, {5000, 5000}}) {
    SCOPED_TRACE(c.k);
    const auto params = SearchParams::make(c.k);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->k, c.k);
    EXPECT_EQ(params->beam_width, c.beam_width);
  }
  const SearchParams params = *SearchParams::make(10);
  EXPECT_FALSE(params.pre_sampling_override.has_value());
  EXPECT_FALSE(params.sampling_ratio_override.has_value());
  EXPECT_FALSE(params.failure_probability_override.has_value());
  EXPECT_EQ(params.filter_mode, Layer0FilterMode::Adaptive);
  EXPECT_EQ(params.bypass_min_batch, 24u);
  EXPECT_EQ(params.bypass_rounds, 4u);
  EXPECT_EQ(params.bypass_budget_factor, 3u);
  EXPECT_EQ(bits_of(params.bypass_rejection_floor), 0x3DF5C28Fu);  // the f32 nearest 0.12
  EXPECT_EQ(static_cast<int>(Layer0FilterMode::Fixed), 0);
  EXPECT_EQ(static_cast<int>(Layer0FilterMode::Adaptive), 1);
  EXPECT_EQ(static_cast<int>(Layer0FilterMode::Off), 2);
}

}  // namespace
}  // namespace quarn::db::search::vector
