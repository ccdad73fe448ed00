#include "planner/planning/context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "planner/rules/access_filter_atoms.h"

namespace quarn::planner {
namespace {

using catalog::ElementKind;
using catalog::IndexUniqueness;
using catalog::ScopedPropertyKey;

NonEmptyString label(const char* text) { return *NonEmptyString::try_new(text); }

// The 22 cost constants by position, with the values every query gets.
TEST(PlannerContext, DefaultCostProfileByPosition) {
  struct Entry {
    std::uint64_t StorageCostProfile::*field;
    std::uint64_t value;
  };
  const std::vector<Entry> entries = {
      {&StorageCostProfile::parallel_width, 16},          {&StorageCostProfile::max_multi_get_batch, 256},
      {&StorageCostProfile::point_read_batch, 16},        {&StorageCostProfile::point_read_latency, 5000},
      {&StorageCostProfile::per_key_read_cost, 50},       {&StorageCostProfile::multi_get_latency, 750},
      {&StorageCostProfile::per_key_multi_get_cost, 75},  {&StorageCostProfile::seek_latency, 2000},
      {&StorageCostProfile::per_row_scan_cost, 10},       {&StorageCostProfile::per_row_predicate_cost, 1},
      {&StorageCostProfile::per_row_stream_cost, 1},      {&StorageCostProfile::materialize_latency, 100},
      {&StorageCostProfile::per_row_materialize_cost, 2}, {&StorageCostProfile::barrier_cost, 50},
      {&StorageCostProfile::source_latency, 5},           {&StorageCostProfile::for_each_overhead, 25},
      {&StorageCostProfile::parallel_branch_overhead, 25}, {&StorageCostProfile::row_read_bytes, 256},
      {&StorageCostProfile::row_buffer_bytes, 256},       {&StorageCostProfile::default_rows, 1000},
      {&StorageCostProfile::default_equality_rows, 10},   {&StorageCostProfile::default_unique_rows, 1},
  };
  ASSERT_EQ(entries.size(), 22u);
  // The profile is the 22 entries in order and nothing else.
  ASSERT_EQ(sizeof(StorageCostProfile), 22 * sizeof(std::uint64_t));
  const PlannerContext context;
  const auto* raw = reinterpret_cast<const std::uint64_t*>(&context.cost_profile);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(context.cost_profile.*entries[i].field, entries[i].value);
    EXPECT_EQ(raw[i], entries[i].value);
  }
}

TEST(PlannerContext, DefaultLimitsAndBranches) {
  const PlannerContext context;
  EXPECT_EQ(context.limits.max_memo_groups, 10000u);
  EXPECT_EQ(context.limits.max_memo_expressions, 100000u);
  EXPECT_EQ(context.limits.max_rule_applications, 250000u);
  EXPECT_EQ(context.limits.max_alternatives_per_group, 32u);
  EXPECT_EQ(context.limits.time_budget_micros, 50000u);
  EXPECT_EQ(context.max_index_branches, 64u);
  EXPECT_TRUE(context.stats == StatsSnapshot{});
  EXPECT_TRUE(context.feedback == RuntimeFeedbackSnapshot{});
}

TEST(PlannerContext, ConfigCopiesEverythingAndOverlaysFeedback) {
  PlannerContext context;
  const ScopedPropertyKey email = *ScopedPropertyKey::try_new("Person", "email");
  context.catalog.node_equality_indexes.emplace(
      email, catalog::NodeEqualityIndexMeta{catalog::node_equality_index_id(email), IndexUniqueness::Unique});
  context.stats.node_label_rows[label("Person")] = 40;
  context.stats.node_label_rows[label("City")] = 9;
  context.feedback.node_label_rows[label("Person")] = {3};  // replaces the statistic
  context.feedback.node_label_rows[label("Doc")] = {12};    // a key the statistics lack is added
  context.cost_profile.seek_latency = 7;
  context.limits.max_memo_groups = 5;
  context.max_index_branches = 0;
  context.params.properties.emplace(label("p"), ast::PropertyValue::i64(1));

  const OptimizerConfig config = derive_optimizer_config(context);
  EXPECT_TRUE(config.catalog == context.catalog);
  EXPECT_EQ(config.cost_profile, context.cost_profile);
  EXPECT_EQ(config.limits.max_memo_groups, 5u);
  EXPECT_EQ(config.rule_limits.max_index_branches, 0u);
  EXPECT_EQ(config.stats.node_label_rows.size(), 3u);
  EXPECT_EQ(config.stats.node_label_rows.at(label("Person")), 3u);
  EXPECT_EQ(config.stats.node_label_rows.at(label("City")), 9u);
  EXPECT_EQ(config.stats.node_label_rows.at(label("Doc")), 12u);
  // The context itself is left as it was.
  EXPECT_EQ(context.stats.node_label_rows.at(label("Person")), 40u);
}

// With the empty statistics every estimate falls back to the profile.
TEST(PlannerContext, EmptyStatisticsFallBackToTheProfile) {
  const OptimizerConfig config = derive_optimizer_config(PlannerContext{});
  const ScopedPropertyKey key = *ScopedPropertyKey::try_new("Person", "name");
  EXPECT_EQ(estimate_label_scan_rows(config.stats, config.cost_profile, ElementKind::Node, label("Person")), 1000u);
  EXPECT_EQ(estimate_equality_rows(config.stats, config.cost_profile, ElementKind::Node, key,
                                   IndexUniqueness::NonUnique),
            10u);
  EXPECT_EQ(estimate_equality_rows(config.stats, config.cost_profile, ElementKind::Node, key,
                                   IndexUniqueness::Unique),
            1u);
}

// An `or` of n equalities over two properties needs n branches.
ast::Predicate branches(std::size_t n) {
  using namespace analysis::builders;
  std::vector<ast::Predicate> members;
  for (std::size_t i = 0; i < n; ++i) {
    members.push_back(eq(prop(i % 2 == 0 ? "a" : "b"), cs("v" + std::to_string(i))));
  }
  return any(std::move(members));
}

TEST(PlannerContext, MaxIndexBranchesReachesTheIndexPlan) {
  using rules::AccessFilterIndexPlanRejection;
  struct Case {
    std::uint64_t max_index_branches;
    std::size_t branches;
    bool planned;
    AccessFilterIndexPlanRejection rejection;
  };
  const std::vector<Case> cases = {
      {64, 64, true, {}},
      {64, 65, false, AccessFilterIndexPlanRejection::TooManyBranches},
      {0, 2, false, AccessFilterIndexPlanRejection::BranchingDisabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_index_branches << " / " << c.branches);
    PlannerContext context;
    context.max_index_branches = c.max_index_branches;
    const OptimizerConfig config = derive_optimizer_config(context);
    const auto plan =
        rules::access_filter_index_plan(branches(c.branches), "Person", config.rule_limits.max_index_branches);
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!c.planned) {
      EXPECT_EQ(plan.error(), c.rejection);
    }
  }
}

}  // namespace
}  // namespace quarn::planner
