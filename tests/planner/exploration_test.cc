#include "planner/optimizer/driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "optimizer_fixtures.h"

namespace quarn::planner {
namespace {

using testing::ScriptedRule;
using testing::text;
using testing::variable;

LogicalExpr repeat(LogicalExpr input, LogicalExpr body) {
  return RootRepeat{std::move(input), RepeatPlan<LogicalExpr>{std::move(body), RepeatStopPlan::MaxDepthOnly{},
                                                              RepeatEmitPlan::Unit::None, 2}};
}

// A pure filter comparing a property with NaN: never equal to itself.
LogicalExpr nan_filter() {
  return PureLogicalOp(PureLogicalOp::Filter{ast::Predicate(ast::Predicate::Eq{
      ast::Expr(ast::Expr::Property{"x"}),
      ast::Expr(ast::Expr::Constant{ast::PropertyValue::f64(std::numeric_limits<double>::quiet_NaN())})})});
}

RuleResult one_alternative(const RuleContext&) {
  return RuleResult::PhysicalAlternatives{{testing::alternative(10)}};
}

class Exploration : public ::testing::Test {
 protected:
  // Adds a rule for every expression kind.
  ScriptedRule& rule(const std::string& name, ScriptedRule::Apply apply) {
    rules_.push_back(std::make_unique<ScriptedRule>(text(name), RuleApplicability::any(), std::move(apply)));
    return *rules_.back();
  }

  std::expected<OptimizationResult, MemoError> run(std::vector<LogicalExpr> roots) {
    std::vector<const OptimizerRule*> pointers;
    for (const auto& r : rules_) pointers.push_back(r.get());
    const RuleSchedule schedule =
        RuleSchedule::create(*OptimizerRuleRegistry::try_from_rules(std::move(pointers)), RuleFeatureTests::none());
    return optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec(std::move(roots)), config_, clock_);
  }

  static std::vector<std::uint64_t> roots_of(const OptimizationResult& result) {
    std::vector<std::uint64_t> out;
    for (MemoGroupId g : result.roots) out.push_back(g.value());
    return out;
  }

  base::ManualClock clock_;
  OptimizerConfig config_;
  std::vector<std::unique_ptr<ScriptedRule>> rules_;
};

TEST_F(Exploration, UnrewrittenRootExploresEachExpressionOnceAndEnds) {
  const ScriptedRule& seed = rule("seed", one_alternative);
  const auto result = run({repeat(variable("a"), variable("b"))});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stop, ExplorationStop::Exhausted);
  EXPECT_FALSE(result->stats.stopped_early);
  EXPECT_EQ(seed.calls, 3);
  EXPECT_EQ(result->stats.rule_applications, 3u);
  EXPECT_EQ(result->stats.memo_groups, 3u);
  EXPECT_EQ(result->stats.memo_expressions, 3u);
  EXPECT_EQ(result->stats.physical_alternatives, 3u);
  EXPECT_EQ(roots_of(*result), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(result->root, MemoGroupId(3));
  // The repeat's own 10 and its two children's.
  EXPECT_EQ(result->stats.root_cost.latency, 30u);
  ASSERT_EQ(result->group_alternatives.size(), 3u);
  EXPECT_EQ(result->group_alternatives[0].alternatives[0].rule, RuleId(text("seed")));
  EXPECT_EQ(result->group_alternatives[2].alternatives[0].expression, MemoExpressionId(3));
}

TEST_F(Exploration, LimitsEndTheRunWithTheirStopCodes) {
  auto many_alternatives = [](const RuleContext&) -> RuleResult {
    std::vector<PhysicalAlternative> alternatives;
    for (std::uint64_t i = 0; i < 33; ++i) alternatives.push_back(testing::alternative(1, i));
    return RuleResult::PhysicalAlternatives{std::move(alternatives)};
  };
  const struct {
    const char* name;
    OptimizerLimits limits;
    bool many;
    std::vector<LogicalExpr> roots;
    ExplorationStop stop;
    std::uint64_t applications;
    std::uint64_t groups;
    std::vector<std::uint64_t> root_groups;
    std::uint64_t alternatives;
  } cases[] = {
      {"time budget 0", {.time_budget_micros = 0}, false, {repeat(variable("a"), variable("b"))},
       ExplorationStop::TimeBudget, 0, 3, {3}, 0},
      {"application limit 0", {.max_rule_applications = 0}, false, {variable("a")},
       ExplorationStop::RuleApplicationLimit, 0, 1, {1}, 0},
      {"application limit 2", {.max_rule_applications = 2}, false, {repeat(variable("a"), variable("b"))},
       ExplorationStop::RuleApplicationLimit, 2, 3, {3}, 2},
      {"33rd alternative of a group", {}, true, {variable("a")}, ExplorationStop::AlternativesPerGroupLimit, 1, 1, {1},
       32},
      {"first of three roots passes the group limit", {.max_memo_groups = 1}, false,
       {repeat(variable("a"), variable("b")), variable("c"), variable("d")}, ExplorationStop::GroupLimit, 0, 3, {3},
       0},
      {"a second root due at the group limit", {.max_memo_groups = 3}, false,
       {repeat(variable("a"), variable("b")), variable("c"), variable("d")}, ExplorationStop::GroupLimit, 0, 3, {3},
       0},
      {"first root passes the expression limit", {.max_memo_expressions = 2}, false,
       {repeat(variable("a"), variable("b"))}, ExplorationStop::ExpressionLimit, 0, 3, {3}, 0},
      {"equal roots share a group", {}, false, {variable("a"), variable("b"), variable("a")},
       ExplorationStop::Exhausted, 2, 2, {1, 2, 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rules_.clear();
    config_.limits = c.limits;
    rule("seed", c.many ? ScriptedRule::Apply(many_alternatives) : ScriptedRule::Apply(one_alternative));
    const auto result = run(c.roots);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stop, c.stop);
    EXPECT_EQ(result->stats.stopped_early, c.stop != ExplorationStop::Exhausted);
    EXPECT_EQ(result->stats.rule_applications, c.applications);
    EXPECT_EQ(result->stats.memo_groups, c.groups);
    EXPECT_EQ(roots_of(*result), c.root_groups);
    EXPECT_EQ(result->stats.physical_alternatives, c.alternatives);
  }
}

TEST_F(Exploration, RewritesJoinTheTaskGroupUnlessAlreadyThere) {
  // a -> b (stored in a's group although b has a group of its own), b -> b
  // (its own input: dropped), and the copy of b in group 1 -> b again
  // (already there: dropped).
  const ScriptedRule& rewrite = rule("rewrite", [](const RuleContext&) -> RuleResult {
    return RuleResult::LogicalAlternatives{{variable("b")}};
  });
  const auto result = run({variable("a"), variable("b")});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stop, ExplorationStop::Exhausted);
  EXPECT_EQ(result->stats.memo_groups, 2u);
  EXPECT_EQ(result->stats.memo_expressions, 3u);
  EXPECT_EQ(rewrite.calls, 3);
  const MemoGroup* first = result->memo.group(MemoGroupId(1));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->expressions.size(), 2u);
  EXPECT_EQ(first->expressions[1].expression.expr, variable("b"));
  // No alternatives were recorded: every root fails and the cost is neutral.
  EXPECT_TRUE(result->group_alternatives.empty());
  EXPECT_EQ(result->stats.root_cost, CostVector::neutral());
}

TEST_F(Exploration, RewriteChildrenOpenGroupsThatAreExploredToo) {
  const ScriptedRule& rewrite = rule("rewrite", [](const RuleContext& context) -> RuleResult {
    if (context.expr == variable("a")) return RuleResult::LogicalAlternatives{{repeat(variable("c"), variable("a"))}};
    return RuleResult::NotApplicable{};
  });
  const auto result = run({variable("a")});
  ASSERT_TRUE(result);
  // Group 1 gains repeat(c, a); c opens group 2 and a (memoised before as
  // the root) keeps group 1; c and the repeat are explored.
  EXPECT_EQ(result->stats.memo_groups, 2u);
  EXPECT_EQ(result->stats.memo_expressions, 3u);
  EXPECT_EQ(rewrite.calls, 3);
  EXPECT_EQ(result->memo.expression(MemoExpressionId(3))->expression.children.groups,
            (std::vector<MemoGroupId>{MemoGroupId(2), MemoGroupId(1)}));
}

TEST_F(Exploration, ExpressionsThatNeverEqualThemselvesEndAtALimit) {
  const struct {
    OptimizerLimits limits;
    ExplorationStop stop;
    std::uint64_t expressions;
    std::uint64_t applications;
  } cases[] = {
      {{.max_memo_expressions = 50}, ExplorationStop::ExpressionLimit, 50, 50},
      {{.max_rule_applications = 100}, ExplorationStop::RuleApplicationLimit, 101, 100},
  };
  for (const auto& c : cases) {
    rules_.clear();
    config_.limits = c.limits;
    rule("nan", [](const RuleContext&) -> RuleResult { return RuleResult::LogicalAlternatives{{nan_filter()}}; });
    const auto result = run({variable("a")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stop, c.stop);
    EXPECT_EQ(result->stats.memo_expressions, c.expressions);
    EXPECT_EQ(result->stats.rule_applications, c.applications);
  }
}

TEST_F(Exploration, TheTimeBudgetIsCheckedBeforeEachTask) {
  config_.limits.time_budget_micros = 50000;
  rule("slow", [this](const RuleContext&) -> RuleResult {
    clock_.advance(std::chrono::microseconds(50000));
    return RuleResult::Declined{"nothing to do"};
  });
  const auto result = run({repeat(variable("a"), variable("b"))});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stop, ExplorationStop::TimeBudget);
  EXPECT_EQ(result->stats.rule_applications, 1u);
  EXPECT_EQ(result->stats.declined, 1u);
  EXPECT_EQ(result->stats.elapsed_micros, 50000u);
}

TEST_F(Exploration, RulesReadTheConfiguration) {
  config_.rule_limits.max_index_branches = 7;
  config_.cost_profile.seek_latency = 1234;
  std::vector<std::string> seen;
  rule("reader", [&](const RuleContext& context) -> RuleResult {
    seen.push_back(std::to_string(context.limits.max_index_branches) + " " +
                   std::to_string(context.cost_profile.seek_latency) + " " +
                   (&context.stats == &config_.stats && &context.catalog == &config_.catalog ? "same" : "copy"));
    return RuleResult::NotApplicable{};
  });
  ASSERT_TRUE(run({variable("a")}));
  EXPECT_EQ(seen, (std::vector<std::string>{"7 1234 same"}));
}

}  // namespace
}  // namespace quarn::planner
