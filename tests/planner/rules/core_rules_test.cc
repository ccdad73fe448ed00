#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "access_builders.h"
#include "planner/rules/seed_rules.h"
#include "rule_harness.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;
using testing::apply_rule;
using testing::changed;
using testing::expect_alternative;
using testing::expect_rewrite;
using testing::name;
using testing::not_applicable;
using testing::only_logical;
using testing::only_physical;
using testing::order_keys;
using testing::param_count;
using P = PureLogicalOp;

LogicalExpr pure(P op) { return LogicalExpr(std::move(op)); }
LogicalExpr pipeline(std::vector<P> ops) { return LogicalExpr(PurePipeline{std::move(ops)}); }
P filter(ast::Predicate predicate) { return P::Filter{std::move(predicate)}; }
P limit(std::uint64_t n) { return P::Limit{StreamBoundPlan(n)}; }
P skip(std::uint64_t n) { return P::Skip{StreamBoundPlan(n)}; }

TEST(CoreRules, StaticPredicateSimplification) {
  const StaticPredicateSimplificationRule rule;
  const struct {
    const char* name;
    LogicalExpr expr;
    std::optional<LogicalExpr> expected;
  } cases[] = {
      {"always true", pure(filter(eq(ci(1), ci(1)))), pure(P::NoOp{})},
      {"one property equal to two literals", pure(filter(all({eq(x(), ci(1)), eq(x(), ci(2))}))),
       pure(P::Empty{})},
      {"depends on data", pure(filter(eq(x(), ci(1)))), std::nullopt},
      // A comparison of a property with itself is not decided in advance:
      // the run time answers it per row.
      {"property against itself", pure(filter(eq(x(), x()))), std::nullopt},
      {"not a filter", pure(limit(3)), std::nullopt},
      {"not pure", pipeline({filter(eq(ci(1), ci(1)))}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rewrite(apply_rule(rule, c.expr), c.expected);
  }
}

TEST(CoreRules, FilterMergeKeepsTheChainOrderWithoutFlattening) {
  const FilterMergeRule rule;
  const ast::Predicate a = eq(x(), ci(1));
  const ast::Predicate b = is_null("y");
  const ast::Predicate nested = all({gt(prop("z"), ci(0)), lt(prop("z"), ci(9))});
  const LogicalExpr chain =
      FilterChain{{PredicatePlan{a}, PredicatePlan{b}, PredicatePlan{nested}}};
  expect_rewrite(apply_rule(rule, chain), pure(filter(all({a, b, nested}))));
  // An empty chain has no conjunction to build.
  EXPECT_TRUE(not_applicable(apply_rule(rule, FilterChain{})));
  EXPECT_TRUE(not_applicable(apply_rule(rule, pure(filter(a)))));
}

TEST(CoreRules, FilterPushdownPutsTheFilterFirst) {
  const FilterPushdownRule rule;
  const ast::Predicate p = eq(x(), ci(1));
  const struct {
    const char* name;
    FilterPushdownOp op;
    P pushed;
  } cases[] = {
      {"distinct", FilterPushdownOp{FilterPushdownOp::Distinct{}}, P::Distinct{}},
      {"order", FilterPushdownOp{FilterPushdownOp::Order{RequiredOrdering(order_keys("k"))}},
       P::Order{RequiredOrdering(order_keys("k"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rewrite(apply_rule(rule, FilterPushdown{c.op, p}), pipeline({filter(p), c.pushed}));
  }
  EXPECT_TRUE(not_applicable(apply_rule(rule, pure(filter(p)))));
}

TEST(CoreRules, PurePipelineSimplification) {
  const PurePipelineSimplificationRule rule;
  const ast::Predicate p = eq(x(), ci(1));
  const struct {
    const char* name;
    std::vector<P> ops;
    std::optional<LogicalExpr> expected;
  } cases[] = {
      {"no_op dropped", {P::NoOp{}, limit(5)}, pipeline({limit(5)})},
      {"only skip 0", {skip(0)}, pure(P::NoOp{})},
      {"three distincts", {P::Distinct{}, P::Distinct{}, P::Distinct{}}, pipeline({P::Distinct{}})},
      {"distinct, no_op, distinct",
       {P::Distinct{}, P::NoOp{}, P::Distinct{}},
       pipeline({P::Distinct{}})},
      {"distinct apart", {P::Distinct{}, filter(p), P::Distinct{}}, std::nullopt},
      {"empty anywhere", {limit(5), P::Empty{}}, pure(P::Empty{})},
      {"skip by expression", {P::Skip{param_count()}}, std::nullopt},
      {"skip 1 kept", {skip(1), limit(2)}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rewrite(apply_rule(rule, pipeline(c.ops)), c.expected);
  }
}

// The seven implementation rules with the default profile.
TEST(CoreRules, ImplementationsWithTheDefaultProfile) {
  const OrderImplementationRule order;
  const FilterImplementationRule filter_rule;
  const SourceAccessImplementationRule source;
  const BarrierImplementationRule barrier;
  const VariableSourceImplementationRule variable;
  const SimplifiedPredicateImplementationRule simplified;
  const PipelineImplementationRule pure_pipeline;
  const DeliveredProperties barrier_rows = changed({}, [](auto& d) {
    d.materialization = MaterializationKind::Materialized;
    d.effect = EffectKind::Barrier;
  });
  DeliveredProperties one_barrier_row = barrier_rows;
  one_barrier_row.cardinality = {1, 1};
  const testing::ImplementationCase cases[] = {
      {"order",
       order,
       pure(P::Order{RequiredOrdering(order_keys("k"))}),
       PhysicalExpr::Sort{},
       changed({},
               [](auto& d) {
                 d.ordering = order_keys("k");
                 d.materialization = MaterializationKind::Materialized;
               }),
       {.latency = 2100, .rows_processed = 1000, .bytes = 256000, .peak_memory = 256000}},
      {"filter",
       filter_rule,
       pure(filter(eq(x(), ci(1)))),
       PhysicalExpr::ResidualFilter{},
       {},
       {.latency = 1000, .rows_processed = 1000}},
      {"edge source",
       source,
       pure(P::Source{ElementKind::Edge}),
       PhysicalElementAccess{
           ElementKind::Edge,
           KvReadPlan::RangeScan{ElementKeyspace::EdgeEndpoints, KvKeyBound::Unbounded{},
                                 KvKeyBound::Unbounded{}, std::nullopt}},
       changed({}, [](auto& d) { d.element = ElementKind::Edge; }),
       {.latency = 12000, .scans = 1, .rows_scanned = 1000, .bytes = 256000}},
      {"node source",
       source,
       pure(P::Source{ElementKind::Node}),
       PhysicalElementAccess{
           ElementKind::Node,
           KvReadPlan::RangeScan{ElementKeyspace::NodeProperty, KvKeyBound::Unbounded{},
                                 KvKeyBound::Unbounded{}, std::nullopt}},
       changed({}, [](auto& d) { d.element = ElementKind::Node; }),
       {.latency = 12000, .scans = 1, .rows_scanned = 1000, .bytes = 256000}},
      {"index statement barrier",
       barrier,
       LogicalExpr(BarrierKind::IndexDdl),
       PhysicalExpr::Barrier{},
       one_barrier_row,
       {.latency = 50, .rows_processed = 1}},
      {"mutation barrier",
       barrier,
       LogicalExpr(BarrierKind::Mutation),
       PhysicalExpr::Barrier{},
       barrier_rows,
       {.latency = 50, .rows_processed = 1}},
      {"variable source",
       variable,
       LogicalExpr(VariableSource{"v"}),
       PhysicalStreamOp::Variable,
       {},
       {.latency = 5, .rows_processed = 1}},
      {"no_op", simplified, pure(P::NoOp{}), PhysicalExpr::NoOp{}, {}, CostVector::neutral()},
      {"empty", simplified, pure(P::Empty{}), PhysicalExpr::Empty{},
       changed({},
               [](auto& d) {
                 d.cardinality = {0, 0};
               }),
       CostVector::neutral()},
      {"pure pipeline",
       pure_pipeline,
       pipeline({P::Source{ElementKind::Node}, filter(eq(x(), ci(1))), limit(10)}),
       PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(
           {PhysicalElementAccess{
                ElementKind::Node,
                KvReadPlan::RangeScan{ElementKeyspace::NodeProperty, KvKeyBound::Unbounded{},
                                      KvKeyBound::Unbounded{}, std::nullopt}},
            PhysicalPipelineOp::ResidualFilter{}, PhysicalStreamOp::Limit})},
       changed({},
               [](auto& d) {
                 d.element = ElementKind::Node;
                 d.cardinality = {0, 10};
               }),
       {.latency = 13010,
        .scans = 1,
        .rows_scanned = 1000,
        .rows_processed = 1010,
        .bytes = 256000}},
  };
  testing::expect_implementations(cases);
}

TEST(CoreRules, ImplementationsAnswerOnlyTheirOwnExpressions) {
  const OrderImplementationRule order;
  const FilterImplementationRule filter_rule;
  const SourceAccessImplementationRule source;
  const BarrierImplementationRule barrier;
  const VariableSourceImplementationRule variable;
  const SimplifiedPredicateImplementationRule simplified;
  const PipelineImplementationRule pure_pipeline;
  const struct {
    const char* name;
    const OptimizerRule& rule;
    LogicalExpr expr;
  } cases[] = {
      {"order on a filter", order, pure(filter(eq(x(), ci(1))))},
      {"filter on a limit", filter_rule, pure(limit(1))},
      {"source on a variable source", source, LogicalExpr(VariableSource{"v"})},
      {"barrier on a pipeline", barrier, pipeline({limit(1)})},
      {"variable source on a barrier", variable, LogicalExpr(BarrierKind::StateWrite)},
      {"simplified on a filter", simplified, pure(filter(eq(x(), ci(1))))},
      {"pipeline on one op", pure_pipeline, pure(limit(1))},
      // A pipeline of no ops has no physical pipeline to run.
      {"pipeline of no ops", pure_pipeline, pipeline({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(not_applicable(apply_rule(c.rule, c.expr)));
  }
}

// The digest covers the expression and what it delivers, never the cost;
// a profile of largest values saturates instead of wrapping.
TEST(CoreRules, DigestsIgnoreCostsAndCostsSaturate) {
  OptimizerConfig largest;
  largest.cost_profile = testing::largest_profile();
  const OrderImplementationRule order;
  const LogicalExpr expr = pure(P::Order{RequiredOrdering(order_keys("k"))});
  const RuleResult cheap = apply_rule(order, expr);
  const RuleResult saturated = apply_rule(order, expr, largest);
  ASSERT_NE(only_physical(cheap), nullptr);
  ASSERT_NE(only_physical(saturated), nullptr);
  EXPECT_NE(only_physical(cheap)->cost(), only_physical(saturated)->cost());
  EXPECT_EQ(only_physical(cheap)->digest(), only_physical(saturated)->digest());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const CostVector& cost = only_physical(saturated)->cost();
  EXPECT_EQ(cost.latency, kMax);
  EXPECT_EQ(cost.bytes, kMax);
  EXPECT_EQ(cost.peak_memory, kMax);
  EXPECT_EQ(cost.rows_processed, kMax);

  const PipelineImplementationRule pure_pipeline;
  const RuleResult long_pipeline =
      apply_rule(pure_pipeline,
                 pipeline({P::Source{ElementKind::Node}, P::Distinct{},
                           P::Order{RequiredOrdering(order_keys("k"))}}),
                 largest);
  ASSERT_NE(only_physical(long_pipeline), nullptr);
  EXPECT_EQ(only_physical(long_pipeline)->cost().latency, kMax);
  EXPECT_EQ(only_physical(long_pipeline)->cost().rows_scanned, kMax);

  // Different deliveries of the same operator are different alternatives.
  const PhysicalExpr sort = PhysicalExpr::Sort{};
  DeliveredProperties ordered;
  ordered.ordering = order_keys("k");
  EXPECT_NE(PhysicalAlternative::digest_of(sort, ordered),
            PhysicalAlternative::digest_of(sort, DeliveredProperties{}));
}

}  // namespace
}  // namespace quarn::planner::rules
