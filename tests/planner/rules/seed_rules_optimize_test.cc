// The built-in rules through the optimizer: each root's group, the
// alternatives recorded for it and the cheapest one selection picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "access_builders.h"
#include "base/clock.h"
#include "rule_harness.h"
#include "planner/optimizer/driver.h"
#include "planner/optimizer/selection.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;
using X = testing::Plans<NodeAccessKind>;
using P = PureLogicalOp;

class SeedRulesOptimize : public ::testing::Test {
 protected:
  OptimizationResult optimize(LogicalExpr root) const {
    const RuleSchedule schedule = RuleSchedule::create(seeds_.registry(), builtin_feature_tests());
    auto result = optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec({std::move(root)}),
                                config_, clock_);
    EXPECT_TRUE(result.has_value());
    return *std::move(result);
  }

  static std::vector<LogicalExprKind> kinds(const OptimizationResult& result, MemoGroupId group) {
    std::vector<LogicalExprKind> out;
    for (const MemoExpr& e : result.memo.group(group)->expressions)
      out.push_back(e.expression.expr.kind());
    return out;
  }

  static std::vector<std::string> rules_of(const OptimizationResult& result, MemoGroupId group) {
    std::vector<std::string> out;
    if (const GroupAlternatives* alternatives = result.alternatives_of(group)) {
      for (const PhysicalAlternativeEntry& entry : alternatives->alternatives)
        out.emplace_back(entry.rule.text());
    }
    return out;
  }

  static const PhysicalAlternativeEntry& cheapest(const OptimizationResult& result) {
    SelectionSession session(result);
    auto selected = session.best_default_selection(result.root);
    EXPECT_TRUE(selected.has_value());
    return *selected->entry;
  }

  static LogicalExpr project_over_filtered_people() {
    return StreamProject{ast::Box<RootStream>(RootStream(AccessStream(AccessFilter{
                             X::path(X::label_scan("Person")), eq(prop("name"), cs("a"))}))),
                         ProjectionPlan::Unit::Id};
  }

  static LogicalExpr repeat_over(LogicalExpr input) {
    return RootRepeat{
        std::move(input),
        RepeatPlan<LogicalExpr>{LogicalExpr(P(P::Expand{ElementKind::Node})),
                                RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::None, 3}};
  }


  // The access expressions the root's group ends with.
  static std::vector<LogicalExpr> root_exprs(const OptimizationResult& result) {
    std::vector<LogicalExpr> out;
    for (const MemoExpr& e : result.memo.group(result.root)->expressions) out.push_back(e.expression.expr);
    return out;
  }
  static bool holds(const std::vector<LogicalExpr>& exprs, const LogicalExpr& wanted) {
    return std::find(exprs.begin(), exprs.end(), wanted) != exprs.end();
  }

  SeedRuleSet seeds_;
  OptimizerConfig config_;
  base::ManualClock clock_;
};

TEST_F(SeedRulesOptimize, PurePipeline) {
  const OptimizationResult result = optimize(PurePipeline{
      {P::Source{ElementKind::Node}, P::Filter{is_null("x")}, P::Limit{StreamBoundPlan(10)}}});
  EXPECT_EQ(result.stop, ExplorationStop::Exhausted);
  EXPECT_EQ(kinds(result, result.root),
            (std::vector<LogicalExprKind>{LogicalExprKind::PurePipeline}));
  EXPECT_EQ(rules_of(result, result.root), (std::vector<std::string>{"seed_pure_pipeline"}));
  const PhysicalAlternativeEntry& best = cheapest(result);
  EXPECT_EQ(best.alternative.cost().latency, 13010u);
  EXPECT_EQ(best.alternative.delivered().cardinality, (CardinalityBounds{0, 10}));
}

// Without an index the filtered scan is the only way; with an equality
// index the rewrite adds the lookup (the filter kept over it), which is
// cheaper: 2100 for the lookup, 10 for the filter, 1000 for the projection.
TEST_F(SeedRulesOptimize, ProjectionOverAFilteredScan) {
  const OptimizationResult plain = optimize(project_over_filtered_people());
  EXPECT_EQ(plain.stop, ExplorationStop::Exhausted);
  EXPECT_EQ(kinds(plain, plain.root),
            (std::vector<LogicalExprKind>{LogicalExprKind::StreamProject}));
  EXPECT_EQ(rules_of(plain, plain.root), (std::vector<std::string>{"seed_stream_project"}));
  EXPECT_EQ(cheapest(plain).alternative.cost().latency, 14000u);

  X::add_equality(config_.catalog, "Person", "name");
  const OptimizationResult indexed = optimize(project_over_filtered_people());
  EXPECT_EQ(indexed.stop, ExplorationStop::Exhausted);
  const MemoGroup* group = indexed.memo.group(indexed.root);
  ASSERT_EQ(group->expressions.size(), 2u);
  const auto* rewritten = group->expressions[1].expression.expr.get_if<StreamProject>();
  ASSERT_NE(rewritten, nullptr);
  EXPECT_EQ(rewritten->projection, ProjectionPlan(ProjectionPlan::Unit::Id));
  const auto* stream = std::get_if<AccessStream>(&rewritten->input->form());
  ASSERT_NE(stream, nullptr);
  const auto* pipeline = std::get_if<AccessPipeline>(stream);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->access(), X::path(X::equality("Person", "name", testing::PV::string("a"))));
  EXPECT_EQ(rules_of(indexed, indexed.root),
            (std::vector<std::string>{"seed_stream_project", "seed_stream_project"}));
  const PhysicalAlternativeEntry& best = cheapest(indexed);
  EXPECT_EQ(best.alternative.cost().latency, 3110u);
  EXPECT_EQ(best.expression, group->expressions[1].id);
}

// Over the empty access only the collapse answers, and the empty path is
// implemented in the repeat's group; over a scan only the repeat's own
// implementation.
TEST_F(SeedRulesOptimize, RepeatOverEmptyAndOverAScan) {
  const OptimizationResult empty = optimize(repeat_over(X::path(X::empty())));
  EXPECT_EQ(empty.stop, ExplorationStop::Exhausted);
  EXPECT_EQ(kinds(empty, empty.root), (std::vector<LogicalExprKind>{LogicalExprKind::RootRepeat,
                                                                    LogicalExprKind::AccessPath}));
  EXPECT_EQ(rules_of(empty, empty.root), (std::vector<std::string>{"seed_access_path"}));
  const PhysicalAlternativeEntry& best = cheapest(empty);
  EXPECT_EQ(best.alternative.delivered().cardinality, (CardinalityBounds{0, 0}));

  const OptimizationResult scan = optimize(repeat_over(X::path(X::label_scan("L"))));
  EXPECT_EQ(scan.stop, ExplorationStop::Exhausted);
  EXPECT_EQ(kinds(scan, scan.root), (std::vector<LogicalExprKind>{LogicalExprKind::RootRepeat}));
  EXPECT_EQ(rules_of(scan, scan.root), (std::vector<std::string>{"seed_root_repeat"}));
  EXPECT_EQ(cheapest(scan).alternative.expr(), PhysicalExpr(PhysicalControlKind::Repeat));
}

// Two literal lookups joined by `or` become a union under the kept filter.
TEST_F(SeedRulesOptimize, DisjunctionOfLookupsBecomesAUnion) {
  X::add_equality(config_.catalog, "Person", "name");
  const ast::Predicate either = any({eq(prop("name"), cs("a")), eq(prop("name"), cs("b"))});
  const OptimizationResult result = optimize(AccessFilter{X::path(X::label_scan("Person")), either});
  EXPECT_EQ(result.stop, ExplorationStop::Exhausted);
  const LogicalExpr expected = *AccessPipeline::try_new(
      X::path(X::set_union({X::equality("Person", "name", testing::PV::string("a")),
                            X::equality("Person", "name", testing::PV::string("b"))})),
      *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Filter{either}}));
  EXPECT_TRUE(holds(root_exprs(result), expected));
}

TEST_F(SeedRulesOptimize, IntersectionOfDifferentLookupsIsEmpty) {
  const OptimizationResult result = optimize(X::path(X::intersect(
      {X::equality("Person", "name", testing::PV::string("a")), X::equality("Person", "name", testing::PV::string("b"))})));
  EXPECT_TRUE(holds(root_exprs(result), LogicalExpr(X::path(X::empty()))));
  EXPECT_EQ(cheapest(result).alternative.delivered().cardinality, (CardinalityBounds{0, 0}));
}

// With both directions indexed, the descending order is read from the
// descending index and no sort is left.
TEST_F(SeedRulesOptimize, DescendingOrderReadThroughTheDescendingIndex) {
  X::add_range(config_.catalog, "Person", "name", ast::RangeIndexDirection::Asc);
  X::add_range(config_.catalog, "Person", "name", ast::RangeIndexDirection::Desc);
  const ast::Predicate above_m = gt(prop("name"), cs("m"));
  const OptimizationResult result = optimize(*AccessPipeline::try_new(
      X::path(X::label_scan("Person")),
      *AtLeast<StreamPipelineOp, 1>::try_from_vec(
          {StreamPipelineOp::Filter{above_m},
           StreamPipelineOp::Order{testing::order_keys("name", ast::Order::Desc)}})));
  const auto descending = X::range("Person", "name", testing::above(testing::string_bound("m")),
                                   ast::RangeIndexDirection::Desc);
  const LogicalExpr expected = *AccessPipeline::try_new(
      X::path(descending), *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Filter{above_m}}));
  EXPECT_TRUE(holds(root_exprs(result), expected));
  const PhysicalAlternativeEntry& best = cheapest(result);
  ASSERT_NE(result.memo.expression(best.expression), nullptr);
  EXPECT_EQ(result.memo.expression(best.expression)->expression.expr, expected);
}

// Ids whose element is missing give no row, so the window stays over the
// rows instead of cutting the id list.
TEST_F(SeedRulesOptimize, WindowOverPointIdsIsNeverSliced) {
  const LogicalExpr window = AccessWindow{X::path(X::point_ids({10, 20, 30, 40})), AccessWindowRange{1, 3}};
  const OptimizationResult result = optimize(window);
  EXPECT_EQ(root_exprs(result), std::vector<LogicalExpr>{window});
  EXPECT_EQ(rules_of(result, result.root), (std::vector<std::string>{"seed_access_window"}));
}

// Range lookups are built only for literals whose index order is their
// value order: a numeric or parameter bound keeps the scan.
TEST_F(SeedRulesOptimize, NoRangeLookupForNumbersOrParameters) {
  X::add_range(config_.catalog, "Person", "age", ast::RangeIndexDirection::Asc);
  for (const ast::Predicate& predicate : {gt(prop("age"), ci(5)), gt(prop("age"), Expr::param("a"))}) {
    const OptimizationResult result = optimize(AccessFilter{X::path(X::label_scan("Person")), predicate});
    for (const LogicalExpr& expr : root_exprs(result)) {
      const AccessPath* path = expr.get_if<AccessPath>();
      if (const auto* pipeline = expr.get_if<AccessPipeline>()) path = &pipeline->access();
      if (const auto* filter = expr.get_if<AccessFilter>()) path = &filter->access;
      if (path == nullptr) continue;
      EXPECT_NE(access_source_kind(*path), AccessSourceKind::RangeIndex);
    }
  }
}

}  // namespace
}  // namespace quarn::planner::rules
