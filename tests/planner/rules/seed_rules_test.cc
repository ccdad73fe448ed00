#include "planner/rules/seed_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace quarn::planner::rules {
namespace {

// The registry, position by position: the rule's text and whether it
// implements.
const struct {
  const char* text;
  bool implementation;
} kRegistry[] = {
    {"static_predicate_simplification", false},
    {"filter_merge", false},
    {"filter_pushdown", false},
    {"pure_pipeline_simplification", false},
    {"access_filter_simplification", false},
    {"access_filter_index", false},
    {"seed_access_filter", true},
    {"access_set_simplification", false},
    {"access_range_intersection", false},
    {"access_equality_range_intersection", false},
    {"access_equality_range_union", false},
    {"access_contradiction", false},
    {"access_subsumption", false},
    {"access_window", false},
    {"seed_access_window", true},
    {"access_order_range_direction", false},
    {"access_order", false},
    {"seed_access_order", true},
    {"access_distinct", false},
    {"seed_access_distinct", true},
    {"access_pipeline_filter", false},
    {"access_pipeline_order", false},
    {"access_pipeline_simplification", false},
    {"seed_access_pipeline", true},
    {"seed_root_pipeline", true},
    {"seed_root_mutation", true},
    {"seed_root_index_ddl", true},
    {"seed_root_shortest_path", true},
    {"root_control_flow_empty", false},
    {"root_stream_access_rewrite", false},
    {"seed_root_branch", true},
    {"seed_root_repeat", true},
    {"seed_stream_reserved", true},
    {"seed_stream_project", true},
    {"seed_stream_aggregate", true},
    {"seed_stream_variable_write", true},
    {"stream_window_composition", false},
    {"seed_pure_pipeline", true},
    {"seed_access_path", true},
    {"seed_variable_source", true},
    {"seed_simplified_predicate", true},
    {"seed_source_access", true},
    {"seed_filter", true},
    {"seed_stream", true},
    {"seed_order", true},
    {"seed_barrier", true},
};

bool same_applicability(const RuleApplicability& a, const RuleApplicability& b) {
  if (a.form().index() != b.form().index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.form());
        if constexpr (std::is_same_v<T, RuleApplicability::AnyLogicalExpr>) {
          return true;
        } else if constexpr (std::is_same_v<T, RuleApplicability::Feature>) {
          return x == y;
        } else {
          return x.kinds == y.kinds;
        }
      },
      a.form());
}

TEST(SeedRuleSet, RegistryListsTheRulesInOrder) {
  const SeedRuleSet set;
  const OptimizerRuleRegistry registry = set.registry();
  ASSERT_EQ(registry.rules().size(), std::size(kRegistry));
  std::size_t implementations = 0;
  for (std::size_t i = 0; i < std::size(kRegistry); ++i) {
    SCOPED_TRACE(i);
    const RuleMetadata& metadata = registry.rules()[i]->metadata();
    ASSERT_NE(metadata.id.known(), nullptr);
    EXPECT_EQ(*metadata.id.known(), registry_order()[i]);
    EXPECT_EQ(metadata.id.to_non_empty_string().value(), kRegistry[i].text);
    EXPECT_EQ(metadata.kind == RuleKind::Implementation, kRegistry[i].implementation);
    EXPECT_TRUE(same_applicability(metadata.applicability, for_known_rule(*metadata.id.known())));
    implementations += kRegistry[i].implementation ? 1 : 0;
  }
  EXPECT_EQ(implementations, 24u);
  // The registry borrows the set's own objects.
  EXPECT_EQ(registry.rules(), set.rules());
}

TEST(SeedRuleSet, RemovingOrRepeatingARuleFailsTheCheck) {
  const SeedRuleSet set;
  for (std::size_t i = 0; i < kSeedRuleCount; ++i) {
    SCOPED_TRACE(i);
    std::vector<const OptimizerRule*> rules = set.rules();
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(i));
    auto without = OptimizerRuleRegistry::try_from_known_rules(rules);
    ASSERT_FALSE(without.has_value());
    const auto* missing = std::get_if<OptimizerRuleRegistryError::MissingKnownRuleId>(&without.error().form());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->id, registry_order()[i]);

    rules = set.rules();
    rules.push_back(rules[i]);
    auto twice = OptimizerRuleRegistry::try_from_known_rules(rules);
    ASSERT_FALSE(twice.has_value());
    const auto* duplicate = std::get_if<OptimizerRuleRegistryError::DuplicateRuleId>(&twice.error().form());
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->id, RuleId(registry_order()[i]));
  }
}

// The seed filter is offered after static simplification, which leaves a
// filter that depends on data alone.
TEST(SeedRuleSet, ScheduleOffersThePureFilterRulesInRegistryOrder) {
  const SeedRuleSet set;
  const RuleSchedule schedule = RuleSchedule::create(set.registry(), builtin_feature_tests());
  const LogicalExpr filter = PureLogicalOp(PureLogicalOp::Filter{ast::Predicate::IsNull{"x"}});
  RuleCandidates candidates = schedule.rules_for_expr(filter);
  std::vector<std::string> offered;
  std::vector<std::size_t> answers;
  const OptimizerConfig config;
  while (const OptimizerRule* rule = candidates.next()) {
    offered.emplace_back(rule->metadata().id.text());
    const RuleResult result =
        rule->apply(RuleContext{filter, config.rule_limits, config.stats, config.cost_profile, config.catalog});
    answers.push_back(result.form().index());
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"static_predicate_simplification", "seed_filter"}));
  EXPECT_EQ(answers, (std::vector<std::size_t>{2, 1}));  // NotApplicable, then PhysicalAlternatives
}

}  // namespace
}  // namespace quarn::planner::rules
