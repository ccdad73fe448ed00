#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "access_builders.h"
#include "planner/rules/root_stream_access.h"
#include "planner/rules/seed_rules.h"
#include "rule_harness.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;
using testing::apply_rule;
using testing::expect_alternative;
using testing::name;
using testing::not_applicable;
using testing::only_logical;
using testing::only_physical;
using testing::order_keys;
using X = testing::Plans<NodeAccessKind>;
using S = StreamPipelineOp;

ast::Box<RootStream> boxed(AccessStream stream) {
  return ast::Box<RootStream>(RootStream(std::move(stream)));
}

AccessPipeline access_pipeline(AccessPath path, std::vector<S> ops) {
  return *AccessPipeline::try_new(std::move(path), *AtLeast<S, 1>::try_from_vec(std::move(ops)));
}

LogicalExpr repeat_over(LogicalExpr input) {
  return RootRepeat{
      std::move(input),
      RepeatPlan<LogicalExpr>{LogicalExpr(PureLogicalOp(PureLogicalOp::Expand{ElementKind::Node})),
                              RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::None, 4}};
}

LogicalExpr branch_over(LogicalExpr input) {
  return RootBranch::make(
      std::move(input), BranchPlan<LogicalExpr>::Optional{
                            LogicalExpr(PureLogicalOp(PureLogicalOp::Expand{ElementKind::Node}))});
}

// People by name: the catalog has an equality index on Person.name.
class RootRulesTest : public ::testing::Test {
 protected:
  RootRulesTest() { X::add_equality(config_.catalog, "Person", "name"); }

  static AccessPath people() { return X::path(X::label_scan("Person")); }
  static AccessPath by_name(const std::string& value) {
    return X::path(X::equality("Person", "name", testing::PV::string(value)));
  }
  static ast::Predicate named(const std::string& value) { return eq(prop("name"), cs(value)); }

  std::optional<RootStream> rewrite(const AccessStream& stream) const {
    return rewrite_root_stream(RootStream(stream), config_.catalog,
                               config_.rule_limits.max_index_branches);
  }

  OptimizerConfig config_;
};

// The root stream rewrites: the index keeps the filter over its lookup,
// and the ops after the filter follow in their order.
TEST_F(RootRulesTest, RewriteRootStream) {
  const struct {
    const char* name;
    AccessStream stream;
    std::optional<AccessStream> expected;
  } cases[] = {
      {"filter an index answers", AccessFilter{people(), named("a")},
       access_pipeline(by_name("a"), {S::Filter{named("a")}})},
      {"pipeline of filter, order, limit",
       access_pipeline(people(), {S::Filter{named("a")}, S::Order{order_keys("age")},
                                  S::Limit{StreamBoundPlan(3)}}),
       access_pipeline(by_name("a"), {S::Filter{named("a")}, S::Order{order_keys("age")},
                                      S::Limit{StreamBoundPlan(3)}})},
      {"filter after an order",
       access_pipeline(people(), {S::Order{order_keys("age")}, S::Filter{named("a")}}),
       std::nullopt},
      {"filter that always holds", AccessFilter{people(), eq(ci(1), ci(1))},
       AccessStream(people())},
      {"filter that always holds, then a limit",
       access_pipeline(people(), {S::Filter{eq(ci(1), ci(1))}, S::Limit{StreamBoundPlan(3)}}),
       access_pipeline(people(), {S::Limit{StreamBoundPlan(3)}})},
      {"filter that never holds", AccessFilter{people(), all({named("a"), named("b")})},
       AccessStream(X::path(X::empty()))},
      {"no index for the property", AccessFilter{people(), eq(prop("age"), ci(3))}, std::nullopt},
      {"a parameter is never looked up",
       AccessFilter{people(), eq(prop("name"), ast::Expr::param("p"))}, std::nullopt},
      {"plain path", AccessStream(people()), std::nullopt},
      {"window", AccessWindow{people(), AccessWindowRange{0, 5}}, std::nullopt},
      {"order", AccessOrder{people(), order_keys("age")}, std::nullopt},
      {"distinct", AccessDistinct{people()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RootStream> rewritten = rewrite(c.stream);
    if (!c.expected) {
      EXPECT_FALSE(rewritten.has_value());
      continue;
    }
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, RootStream(*c.expected));
  }
  EXPECT_FALSE(
      rewrite_root_stream(RootStream(VariableSource{"v"}), config_.catalog, 64).has_value());
}

TEST_F(RootRulesTest, AccessStreamWithOps) {
  EXPECT_FALSE(access_stream_with_ops(people(), {}).has_value());
  // A window that keeps every row is no pipeline op.
  EXPECT_FALSE(access_stream_with_ops(people(), {S::Window{AccessWindowRange{0, std::nullopt}}})
                   .has_value());
  EXPECT_EQ(access_stream_with_ops(people(), {S::Distinct{}}),
            AccessStream(access_pipeline(people(), {S::Distinct{}})));
}

// The rule rebuilds each of the five kinds around the rewritten stream,
// with its own payload unchanged.
TEST_F(RootRulesTest, RewriteRuleRebuildsEveryRootKind) {
  const RootStreamAccessRewriteRule rule;
  const AccessStream filtered = AccessFilter{people(), named("a")};
  const AccessStream indexed = access_pipeline(by_name("a"), {S::Filter{named("a")}});
  const std::vector<S> ops = {S::Limit{StreamBoundPlan(2)}};
  auto root_pipeline = [&](const AccessStream& stream) {
    return LogicalExpr(
        *RootPipeline::try_new(RootStream(stream), *AtLeast<S, 1>::try_from_vec(ops)));
  };
  const StreamVariableWriteOp write{StreamVariableWriteOp::Kind::As, "a"};
  const struct {
    const char* name;
    LogicalExpr expr;
    LogicalExpr expected;
  } cases[] = {
      {"root pipeline", root_pipeline(filtered), root_pipeline(indexed)},
      {"project", StreamProject{boxed(filtered), ProjectionPlan::Unit::Id},
       StreamProject{boxed(indexed), ProjectionPlan::Unit::Id}},
      {"reserved", StreamReserved{boxed(filtered), ReservedOp::Unit::Fold},
       StreamReserved{boxed(indexed), ReservedOp::Unit::Fold}},
      {"aggregate", StreamAggregate{boxed(filtered), AggregatePlan::Group{name("age")}},
       StreamAggregate{boxed(indexed), AggregatePlan::Group{name("age")}}},
      {"variable write", StreamVariableWrite{boxed(filtered), write},
       StreamVariableWrite{boxed(indexed), write}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleResult result = apply_rule(rule, c.expr, config_);
    ASSERT_NE(only_logical(result), nullptr);
    EXPECT_EQ(*only_logical(result), c.expected);
  }
  EXPECT_TRUE(not_applicable(
      apply_rule(rule, StreamProject{boxed(people()), ProjectionPlan::Unit::Id}, config_)));
  EXPECT_TRUE(
      not_applicable(apply_rule(rule, LogicalExpr(AccessFilter{people(), named("a")}), config_)));
}

// Over the empty access only the collapse answers; over any other input
// only the implementations.
TEST_F(RootRulesTest, EmptyControlFlow) {
  const RootControlFlowEmptyRule empty_rule;
  const RootBranchImplementationRule branch_rule;
  const RootRepeatImplementationRule repeat_rule;
  const LogicalExpr empty_nodes = X::path(X::empty());
  const LogicalExpr empty_edges =
      testing::Plans<EdgeAccessKind>::path(testing::Plans<EdgeAccessKind>::empty());
  for (const LogicalExpr& input : {empty_nodes, empty_edges}) {
    for (const LogicalExpr& root : {repeat_over(input), branch_over(input)}) {
      const RuleResult collapsed = apply_rule(empty_rule, root);
      ASSERT_NE(only_logical(collapsed), nullptr);
      EXPECT_EQ(*only_logical(collapsed), input);
      EXPECT_TRUE(not_applicable(apply_rule(branch_rule, root)));
      EXPECT_TRUE(not_applicable(apply_rule(repeat_rule, root)));
    }
  }
  const LogicalExpr scan = people();
  EXPECT_TRUE(not_applicable(apply_rule(empty_rule, repeat_over(scan))));
  EXPECT_TRUE(not_applicable(apply_rule(empty_rule, branch_over(scan))));
  EXPECT_NE(only_physical(apply_rule(repeat_rule, repeat_over(scan))), nullptr);
  EXPECT_NE(only_physical(apply_rule(branch_rule, branch_over(scan))), nullptr);
  // An empty input that is not an access path is no collapse.
  EXPECT_TRUE(not_applicable(
      apply_rule(empty_rule, repeat_over(LogicalExpr(PureLogicalOp(PureLogicalOp::Empty{}))))));
  EXPECT_TRUE(not_applicable(apply_rule(empty_rule, empty_nodes)));
}

TEST_F(RootRulesTest, Implementations) {
  const RootMutationImplementationRule mutation;
  const RootIndexDdlImplementationRule index_ddl;
  const RootShortestPathImplementationRule shortest_path;
  const RootBranchImplementationRule branch;
  const RootRepeatImplementationRule repeat;
  DeliveredProperties barrier;
  barrier.materialization = MaterializationKind::Materialized;
  barrier.effect = EffectKind::Barrier;
  DeliveredProperties one_row = barrier;
  one_row.cardinality = {1, 1};
  const CostVector once{.latency = 50, .rows_processed = 1};
  const testing::ImplementationCase cases[] = {
      {"mutation", mutation,
       RootMutation{MutationPlan<LogicalExpr>::Drop{ast::Box<LogicalExpr>(LogicalExpr(people()))}},
       PhysicalExpr::Barrier{}, barrier, once},
      {"index statement", index_ddl,
       RootIndexDdl{IndexDdlPlan::GetOperation{
           *IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000")}},
       PhysicalExpr::Barrier{}, one_row, once},
      {"shortest path", shortest_path,
       RootShortestPath{ShortestPathPlan{ast::NodeRef::ids({1}), ast::NodeRef::ids({2}),
                                         std::nullopt, ast::ShortestPathDirection::Out, 3}},
       PhysicalExpr::ShortestPath{}, barrier, once},
      {"branch", branch, branch_over(people()), PhysicalControlKind::Branch, barrier, once},
      {"repeat",
       repeat,
       repeat_over(people()),
       PhysicalControlKind::Repeat,
       barrier,
       {.latency = 1000, .rows_processed = 1000}},
  };
  testing::expect_implementations(cases);
  for (const auto& c : cases)
    EXPECT_TRUE(not_applicable(apply_rule(c.rule, LogicalExpr(BarrierKind::Mutation))));
}

// A root pipeline alternative is the pipeline of its contract.
TEST_F(RootRulesTest, RootPipelineImplementation) {
  const RootPipelineImplementationRule rule;
  const LogicalExpr root = *RootPipeline::try_new(
      RootStream(AccessStream(people())),
      *AtLeast<S, 1>::try_from_vec({S::Filter{named("a")}, S::Limit{StreamBoundPlan(5)}}));
  const RuleResult alternative_result = apply_rule(rule, root, config_);
  const PhysicalAlternative* alternative = only_physical(alternative_result);
  ASSERT_NE(alternative, nullptr);
  const auto* pipeline = alternative->expr().get_if<PhysicalPipeline>();
  ASSERT_NE(pipeline, nullptr);
  ASSERT_EQ(pipeline->ops.size(), 3u);
  EXPECT_EQ(pipeline->ops[0], PhysicalPipelineOp(PhysicalElementAccess{
                                  ElementKind::Node, PhysicalAccess::LabelScan{}}));
  EXPECT_EQ(pipeline->ops[1], PhysicalPipelineOp(PhysicalPipelineOp::ResidualFilter{}));
  EXPECT_EQ(pipeline->ops[2], PhysicalPipelineOp(PhysicalStreamOp::Limit));
  EXPECT_EQ(alternative->cost().latency, 12000u + 1000 + 5);
  EXPECT_EQ(alternative->delivered().cardinality, (CardinalityBounds{0, 5}));
  EXPECT_TRUE(not_applicable(apply_rule(rule, LogicalExpr(people()))));
}

}  // namespace
}  // namespace quarn::planner::rules
