#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "access_builders.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_pipeline.h"
#include "planner/rules/seed_rules.h"
#include "rule_harness.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;  // NOLINT: predicate builders
using testing::Plans;
using Op = StreamPipelineOp;

Op filter(ast::Predicate p) { return Op::Filter{std::move(p)}; }
Op limit(std::uint64_t n) { return Op::Limit{StreamBoundPlan(n)}; }
Op distinct() { return Op::Distinct{}; }
Op window(std::uint64_t start, std::uint64_t end) {
  return Op::Window{AccessWindowRange{start, end}};
}
Op order_by(const std::string& property) { return Op::Order{testing::order_keys(property)}; }
Op expand_edges() {
  return Op::Expand{ExpandPlan{ExpandDirection::Out, ExpandOutput::Edges, ExpandLabelPlan::any()}};
}
Op select(const std::string& v) {
  return Op::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Select, v}};
}
Op store(const std::string& v) {
  return Op::VariableWrite{StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, v}};
}

const ast::Predicate a = eq(prop("a"), ci(1));
const ast::Predicate b = eq(prop("b"), ci(2));
const ast::Predicate c3 = eq(prop("c"), ci(3));

template <class K>
class AccessPipelineRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  using P = AccessPlan<K>;

  static LogicalExpr pipe(P source, std::vector<Op> ops) {
    return *AccessPipeline::try_new(X::path(std::move(source)),
                                    *AtLeast<Op, 1>::try_from_vec(std::move(ops)));
  }
  RuleResult run(const OptimizerRule& rule, const LogicalExpr& expr) {
    return rule.apply(RuleContext{expr, config_.rule_limits, config_.stats, config_.cost_profile,
                                  config_.catalog});
  }
  // The one logical expression the rule answers, or nothing.
  std::optional<LogicalExpr> rewrite(const OptimizerRule& rule, const LogicalExpr& expr) {
    const RuleResult result = run(rule, expr);
    if (const LogicalExpr* only = testing::only_logical(result)) return *only;
    EXPECT_TRUE(testing::not_applicable(result));
    return std::nullopt;
  }

  OptimizerConfig config_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessPipelineRulesTest, Kinds);

TYPED_TEST(AccessPipelineRulesTest, SimplificationTable) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  const auto scan = X::label_scan("L");
  const auto e = X::empty();
  const struct {
    const char* name;
    LogicalExpr input;
    std::optional<LogicalExpr> expected;
  } cases[] = {
      {"two filters merge", T::pipe(scan, {filter(a), filter(b), limit(10)}),
       T::pipe(scan, {filter(all({a, b})), limit(10)})},
      {"one pair per application", T::pipe(scan, {filter(a), filter(b), filter(c3)}),
       T::pipe(scan, {filter(all({a, b})), filter(c3)})},
      {"second application nests left", T::pipe(scan, {filter(all({a, b})), filter(c3)}),
       T::pipe(scan, {filter(all({all({a, b}), c3}))})},
      {"distinct over point ids", T::pipe(X::point_ids({1, 2, 3}), {distinct()}),
       X::path(X::point_ids({1, 2, 3}))},
      {"distinct over one id", T::pipe(X::point_ids({4}), {distinct(), limit(5)}),
       T::pipe(X::point_ids({4}), {limit(5)})},
      {"second of two distincts", T::pipe(scan, {distinct(), distinct(), limit(5)}),
       T::pipe(scan, {distinct(), limit(5)})},
      {"distinct not first", T::pipe(X::point_ids({1, 2}), {limit(5), distinct()}), std::nullopt},
      {"inner distinct pair", T::pipe(scan, {window(1, 5), distinct(), distinct(), window(0, 3)}),
       T::pipe(scan, {window(1, 5), distinct(), window(0, 3)})},
      {"lone distinct", T::pipe(scan, {window(1, 5), distinct(), window(0, 3)}), std::nullopt},
      {"empty through an expansion to edges", T::pipe(e, {filter(a), expand_edges(), limit(3)}),
       LogicalExpr(AccessPath::edge(EdgeAccessPlan::Empty{}))},
      {"empty with a variable write", T::pipe(e, {store("x")}), std::nullopt},
      {"empty with a select", T::pipe(e, {select("x")}), std::nullopt},
      {"empty with a write still merges filters", T::pipe(e, {filter(a), filter(b), store("x")}),
       T::pipe(e, {filter(all({a, b})), store("x")})},
      {"nothing to do", T::pipe(scan, {filter(a), limit(10)}), std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(this->rewrite(AccessPipelineSimplificationRule(), cs.input), cs.expected);
    // The implementation waits for the simplification.
    const RuleResult implemented = this->run(AccessPipelineImplementationRule(), cs.input);
    EXPECT_EQ(testing::only_physical(implemented) != nullptr, !cs.expected.has_value());
  }
}

TYPED_TEST(AccessPipelineRulesTest, OrderTable) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  const auto asc = ast::RangeIndexDirection::Asc;
  const auto desc = ast::RangeIndexDirection::Desc;
  X::add_range(this->config_.catalog, "L", "age", asc);
  const auto age_range = [](ast::RangeIndexDirection direction) {
    return X::range("L", "age", testing::above(testing::string_bound("m")), direction);
  };
  const struct {
    const char* name;
    LogicalExpr input;
    std::optional<LogicalExpr> expected;
  } cases[] = {
      {"read through the index of the order's direction",
       T::pipe(age_range(desc), {filter(a), order_by("age"), limit(10)}),
       T::pipe(age_range(asc), {filter(a), limit(10)})},
      {"range already in order", T::pipe(age_range(asc), {order_by("age"), limit(10)}),
       T::pipe(age_range(asc), {limit(10)})},
      {"only op", T::pipe(X::point_ids({3}), {order_by("age")}), X::path(X::point_ids({3}))},
      {"order behind a limit", T::pipe(age_range(asc), {limit(10), order_by("age")}), std::nullopt},
      // Reading a range index would drop the elements without the property.
      {"label scan keeps its order",
       T::pipe(X::label_scan("L"), {filter(a), order_by("age"), limit(10)}), std::nullopt},
      {"only filters", T::pipe(age_range(asc), {filter(a)}), std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(this->rewrite(AccessPipelineOrderRule(), cs.input), cs.expected);
  }
}

TYPED_TEST(AccessPipelineRulesTest, FilterPushdownTable) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  X::add_equality(this->config_.catalog, "L", "x");
  const ast::Predicate x_is_a = eq(prop("x"), cs("a"));
  const ast::Predicate impossible = eq(ci(1), ci(2));
  const struct {
    const char* name;
    LogicalExpr input;
    std::optional<LogicalExpr> expected;
  } cases[] = {
      {"indexed filter keeps its residual", T::pipe(X::label_scan("L"), {filter(x_is_a), limit(5)}),
       T::pipe(X::equality("L", "x", PV::string("a")), {filter(x_is_a), limit(5)})},
      {"impossible filter empties the access",
       T::pipe(X::label_scan("L"), {filter(impossible), limit(5)}),
       T::pipe(X::empty(), {limit(5)})},
      {"impossible filter alone", T::pipe(X::label_scan("L"), {filter(impossible)}),
       X::path(X::empty())},
      {"filter not first", T::pipe(X::label_scan("L"), {limit(5), filter(x_is_a)}), std::nullopt},
      {"no index", T::pipe(X::label_scan("M"), {filter(x_is_a)}), std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(this->rewrite(AccessPipelineFilterRule(), cs.input), cs.expected);
  }
}

}  // namespace
}  // namespace quarn::planner::rules
