#include "planner/rules/stream_rules.h"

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
using testing::literal_range;
using testing::name;
using testing::not_applicable;
using testing::only_logical;
using testing::only_physical;
using testing::order_keys;
using testing::param_count;
using P = PureLogicalOp;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

P limit(std::uint64_t n) { return P::Limit{StreamBoundPlan(n)}; }
P skip(std::uint64_t n) { return P::Skip{StreamBoundPlan(n)}; }
P range(std::uint64_t s, std::uint64_t e) { return P::Range{literal_range(s, e)}; }
P order() { return P::Order{RequiredOrdering(order_keys("k"))}; }
P filter() { return P::Filter{is_null("x")}; }

TEST(StreamRules, ComposeStaticWindows) {
  const struct {
    const char* name;
    std::vector<P> ops;
    std::optional<std::vector<P>> expected;
  } cases[] = {
      {"skip 3, skip 4", {skip(3), skip(4)}, std::vector<P>{skip(7)}},
      {"range [2, 8), limit 3", {range(2, 8), limit(3)}, std::vector<P>{range(2, 5)}},
      {"limit 10, skip 20", {limit(10), skip(20)}, std::vector<P>{range(10, 10)}},
      {"skip 5, limit 10", {skip(5), limit(10)}, std::vector<P>{range(5, 15)}},
      {"limit 10, skip 5", {limit(10), skip(5)}, std::vector<P>{range(5, 10)}},
      {"limit 10, limit 5", {limit(10), limit(5)}, std::vector<P>{limit(5)}},
      {"limit 5, limit 10", {limit(5), limit(10)}, std::vector<P>{limit(5)}},
      {"range [2, 8), range [1, 100)", {range(2, 8), range(1, 100)}, std::vector<P>{range(3, 8)}},
      {"skip 0 then order", {skip(0), order()}, std::vector<P>{order()}},
      {"skip 0, limit 4, then skip 1", {skip(0), limit(4), skip(1)}, std::vector<P>{range(1, 4)}},
      {"windows on both sides of a filter",
       {skip(1), skip(1), filter(), limit(3), limit(2)},
       std::vector<P>{skip(2), filter(), limit(2)}},
      {"limit 5 alone", {limit(5)}, std::nullopt},
      {"skip 0 alone", {skip(0)}, std::nullopt},
      {"a filter between two limits", {limit(5), filter(), limit(3)}, std::nullopt},
      {"an expression count is no window", {P::Limit{param_count()}, limit(5)}, std::nullopt},
      {"skip of the largest count, then skip 1", {skip(kMax), skip(1)}, std::nullopt},
      {"skip of the largest count, then limit 1", {skip(kMax), limit(1)}, std::nullopt},
      {"skip 1, then limit of the largest count", {skip(1), limit(kMax)}, std::nullopt},
      {"no ops", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compose_static_stream_windows(c.ops), c.expected);
  }
}

TEST(StreamRules, CompositionRule) {
  const StreamCompositionRule rule;
  const RuleResult composed = apply_rule(rule, PurePipeline{{skip(5), limit(10)}});
  ASSERT_NE(only_logical(composed), nullptr);
  EXPECT_EQ(*only_logical(composed), LogicalExpr(PurePipeline{{range(5, 15)}}));
  EXPECT_TRUE(not_applicable(apply_rule(rule, PurePipeline{{limit(5)}})));
  EXPECT_TRUE(not_applicable(apply_rule(rule, LogicalExpr(limit(5)))));
}

TEST(StreamRules, StreamImplementation) {
  const StreamImplementationRule rule;
  const RuleResult limited_result = apply_rule(rule, LogicalExpr(limit(10)));
  const PhysicalAlternative* limited = only_physical(limited_result);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->expr(), PhysicalExpr(PhysicalStreamOp::Limit));
  EXPECT_EQ(limited->delivered().cardinality, (CardinalityBounds{0, 10}));
  EXPECT_EQ(limited->cost(), (CostVector{.latency = 10, .rows_processed = 10}));
  const RuleResult expanded_result = apply_rule(rule, LogicalExpr(P(P::Expand{ElementKind::Edge})));
  const PhysicalAlternative* expanded = only_physical(expanded_result);
  ASSERT_NE(expanded, nullptr);
  EXPECT_EQ(expanded->expr(), PhysicalExpr(PhysicalStreamOp::Expand));
  EXPECT_EQ(expanded->delivered().element, ElementKind::Edge);
  // A filter and an order belong to their own rules.
  EXPECT_TRUE(not_applicable(apply_rule(rule, LogicalExpr(filter()))));
  EXPECT_TRUE(not_applicable(apply_rule(rule, LogicalExpr(order()))));
  EXPECT_TRUE(not_applicable(apply_rule(rule, PurePipeline{{limit(1)}})));
}

// Each terminal is a pipeline ending in its own op, over the access ops.
TEST(StreamRules, TerminalImplementations) {
  using X = testing::Plans<NodeAccessKind>;
  auto over_scan = [] {
    return ast::Box<RootStream>(RootStream(AccessStream(X::path(X::label_scan("L")))));
  };
  const StreamProjectImplementationRule project;
  const StreamReservedImplementationRule reserved;
  const StreamAggregateImplementationRule aggregate;
  const StreamVariableWriteImplementationRule variable_write;
  const struct {
    const char* name;
    const OptimizerRule& rule;
    LogicalExpr expr;
    PhysicalStreamOp last;
    std::uint64_t time;
  } cases[] = {
      {"project", project, StreamProject{over_scan(), ProjectionPlan::Unit::Id},
       PhysicalStreamOp::Project, 13000},
      {"reserved", reserved, StreamReserved{over_scan(), ReservedOp::Unit::Path},
       PhysicalStreamOp::Reserved, 13000},
      {"aggregate", aggregate, StreamAggregate{over_scan(), AggregatePlan::Group{name("p")}},
       PhysicalStreamOp::Aggregate, 14100},
      {"variable write", variable_write,
       StreamVariableWrite{over_scan(),
                           StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, "s"}},
       PhysicalStreamOp::Variable, 13000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleResult alternative_result = apply_rule(c.rule, c.expr);
    const PhysicalAlternative* alternative = only_physical(alternative_result);
    ASSERT_NE(alternative, nullptr);
    const auto* pipeline = alternative->expr().get_if<PhysicalPipeline>();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_EQ(pipeline->ops.size(), 2u);
    EXPECT_EQ(pipeline->ops[0], PhysicalPipelineOp(PhysicalElementAccess{
                                    ElementKind::Node, PhysicalAccess::LabelScan{}}));
    EXPECT_EQ(pipeline->ops[1], PhysicalPipelineOp(c.last));
    EXPECT_EQ(alternative->cost().latency, c.time);
    EXPECT_TRUE(not_applicable(apply_rule(c.rule, LogicalExpr(limit(1)))));
  }
}

}  // namespace
}  // namespace quarn::planner::rules
