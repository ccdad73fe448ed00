#include "planner/rules/access_filter_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../analysis/predicate_builders.h"
#include "access_builders.h"
#include "base/clock.h"
#include "planner/optimizer/driver.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using namespace analysis::builders;
using testing::Plans;
using Dir = ast::RangeIndexDirection;

template <class K>
class AccessFilterRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  using P = AccessPlan<K>;

  AccessFilterRulesTest() {
    X::add_equality(catalog_, "Person", "name");
    X::add_equality(catalog_, "Person", "a");
    X::add_equality(catalog_, "Person", "x");
    X::add_range(catalog_, "Person", "age", Dir::Asc);
    X::add_range(catalog_, "Person", "age", Dir::Desc);
    X::add_range(catalog_, "Person", "since", Dir::Desc);
  }

  AccessFilterRewrite index(const P& source, ast::Predicate predicate, std::uint64_t branches = 64) const {
    return index_access_filter(AccessFilter{X::path(source), std::move(predicate)}, catalog_, branches);
  }
  AccessFilterRewrite simplify(const P& source, ast::Predicate predicate) const {
    return simplify_access_filter(AccessFilter{X::path(source), std::move(predicate)});
  }

  // The pipeline of an index source under the kept predicate.
  static AccessFilterRewrite pipeline(const P& source, ast::Predicate kept) {
    return AccessFilterRewrite::Pipeline{*AccessPipeline::try_new(
        X::path(source), *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Filter{std::move(kept)}}))};
  }
  static P lookup(const std::string& property, testing::PV value) {
    return X::equality("Person", property, std::move(value));
  }
  static P string_lookup(const std::string& property, const std::string& value) {
    return lookup(property, testing::PV::string(value));
  }

  catalog::IndexCatalogSnapshot catalog_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessFilterRulesTest, Kinds);

std::string describe(const AccessFilterRewrite& rewrite) {
  if (const auto* unchanged = std::get_if<AccessFilterRewrite::Unchanged>(&rewrite.form())) {
    return "Unchanged" + (unchanged->reason ? "(" + *unchanged->reason + ")" : std::string());
  }
  return std::holds_alternative<AccessFilterRewrite::Path>(rewrite.form()) ? "Path" : "Pipeline";
}

bool same(const AccessFilterRewrite& a, const AccessFilterRewrite& b) {
  if (a.form().index() != b.form().index()) return false;
  if (const auto* path = std::get_if<AccessFilterRewrite::Path>(&a.form())) {
    return path->path == std::get<AccessFilterRewrite::Path>(b.form()).path;
  }
  if (const auto* pipe = std::get_if<AccessFilterRewrite::Pipeline>(&a.form())) {
    return pipe->pipeline == std::get<AccessFilterRewrite::Pipeline>(b.form()).pipeline;
  }
  return std::get<AccessFilterRewrite::Unchanged>(a.form()).reason ==
         std::get<AccessFilterRewrite::Unchanged>(b.form()).reason;
}

template <class K>
struct RewriteCase {
  const char* name;
  AccessPlan<K> source;
  ast::Predicate predicate;
  AccessFilterRewrite expected;
};

// Runs `rewrite` over the filter of each case.
template <class K, class Rewrite>
void expect_rewrites(const std::vector<RewriteCase<K>>& cases, Rewrite&& rewrite) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessFilterRewrite result = rewrite(c.source, c.predicate);
    EXPECT_TRUE(same(result, c.expected)) << describe(result);
  }
}

TYPED_TEST(AccessFilterRulesTest, Simplification) {
  using X = typename TestFixture::X;
  using R = AccessFilterRewrite;
  const auto person = X::label_scan("Person");
  const std::vector<RewriteCase<TypeParam>> cases = {
      {"empty source", X::empty(), is_null("x"), R::Path{X::path(X::empty())}},
      {"always true", person, eq(ci(1), ci(1)), R::Path{X::path(person)}},
      {"impossible", person, all({gt(prop("age"), ci(3)), lt(prop("age"), ci(3))}), R::Path{X::path(X::empty())}},
      {"foreign label", person, label_is("City"), R::Path{X::path(X::empty())}},
      {"own label", person, label_is("Person"), R::Path{X::path(person)}},
      {"contradicting labels", X::all_scan(), all({label_is("A"), label_is("B")}), R::Path{X::path(X::empty())}},
      {"no label on the access", X::all_scan(), is_null("x"), R::Unchanged{}},
      {"scoped to the own label", person, all({label_is("Person"), is_null("x")}), R::Unchanged{}},
      {"unscoped", person, is_null("x"), R::Unchanged{}},
      {"empty label text", person, eq(prop("$label"), cs("")), R::Unchanged{}},
      // Numbers of different kinds are not known to differ: not always true.
      {"neq(1, 1.0)", X::all_scan(), neq(ci(1), cf(1.0)), R::Unchanged{}},
      // A row without x passes both inclusive bounds.
      {"x >= 5 and x <= 4", person, all({gte(x(), ci(5)), lte(x(), ci(4))}), R::Unchanged{}},
  };
  expect_rewrites(cases, [&](const auto& source, const auto& predicate) { return this->simplify(source, predicate); });
}

TYPED_TEST(AccessFilterRulesTest, IndexRewrite) {
  using X = typename TestFixture::X;
  using R = AccessFilterRewrite;
  using T = TestFixture;
  const auto person = X::label_scan("Person");
  const auto name_a = T::string_lookup("name", "a");
  const IndexRange after_m = testing::above(testing::string_bound("m"));
  const ast::Predicate name_is_a = eq(prop("name"), cs("a"));
  std::vector<ast::Predicate> many;
  for (int i = 0; i < 65; ++i) many.push_back(eq(prop("name"), cs(std::to_string(i))));
  const std::vector<RewriteCase<TypeParam>> cases = {
      {"lookup replaces the scan", person, name_is_a, T::pipeline(name_a, name_is_a)},
      {"lookup joins another source", T::string_lookup("a", "z"), name_is_a,
       T::pipeline(X::intersect({T::string_lookup("a", "z"), name_a}), name_is_a)},
      {"ascending range preferred", person, gt(prop("age"), cs("m")),
       T::pipeline(X::range("Person", "age", after_m, Dir::Asc), gt(prop("age"), cs("m")))},
      {"descending range alone", person, gt(prop("since"), cs("m")),
       T::pipeline(X::range("Person", "since", after_m, Dir::Desc), gt(prop("since"), cs("m")))},
      {"part of a conjunction", person, all({eq(prop("a"), cs("1")), eq(prop("b"), cs("2"))}),
       T::pipeline(T::string_lookup("a", "1"), all({eq(prop("a"), cs("1")), eq(prop("b"), cs("2"))}))},
      {"a disjunction", person, any({name_is_a, gt(prop("age"), cs("m"))}),
       T::pipeline(X::set_union({name_a, X::range("Person", "age", after_m)}), any({name_is_a, gt(prop("age"), cs("m"))}))},
      {"too many branches", person, any(many), R::Unchanged{}},
      {"no label anywhere", X::all_scan(), name_is_a, R::Unchanged{}},
      {"label from the predicate", X::all_scan(), all({label_is("Person"), name_is_a}),
       T::pipeline(name_a, all({label_is("Person"), name_is_a}))},
      {"always true", person, eq(ci(1), ci(1)), R::Unchanged{}},
      {"impossible", person, all({name_is_a, eq(prop("name"), cs("b"))}), R::Unchanged{}},
      {"already the source", name_a, name_is_a, R::Unchanged{}},
      {"already in the intersection", X::intersect({T::string_lookup("a", "z"), name_a}), name_is_a, R::Unchanged{}},
      {"already read, other conjuncts unindexed", name_a, all({name_is_a, eq(prop("b"), cs("2"))}), R::Unchanged{}},
      // Comparisons whose rows index texts cannot all find.
      {"numeric range", person, gt(prop("age"), ci(3)), R::Unchanged{}},
      {"inclusive bound", person, gte(prop("age"), cs("m")), R::Unchanged{}},
      {"between", person, between(prop("age"), cs("a"), cs("m")), R::Unchanged{}},
      {"float beyond 2^53", person, eq(prop("x"), cf(9007199254740992.0)), R::Unchanged{}},
      {"a parameter", person, eq(prop("name"), ast::Expr::param("p")), R::Unchanged{std::string(kParameterIndexReason)}},
      {"no index", person, eq(prop("zip"), cs("1")), R::Unchanged{}},
  };
  expect_rewrites(cases, [&](const auto& source, const auto& predicate) { return this->index(source, predicate); });
}

// Each equality looks up every kind of number that can equal it.
TYPED_TEST(AccessFilterRulesTest, NumericEqualityLooksUpEveryKind) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  using PV = testing::PV;
  const auto person = X::label_scan("Person");
  const struct {
    const char* name;
    PV literal;
    std::vector<PV> lookups;
  } cases[] = {
      {"i64 5", PV::i64(5), {PV::i64(5), PV::f64(5.0)}},
      {"i64 0", PV::i64(0), {PV::i64(0), PV::f64(0.0), PV::f64(-0.0)}},
      {"f64 -0.0", PV::f64(-0.0), {PV::i64(0), PV::f64(0.0), PV::f64(-0.0)}},
      {"i64 2^53+1", PV::i64(9007199254740993), {PV::i64(9007199254740993), PV::f64(9007199254740992.0)}},
      {"f64 2.0", PV::f64(2.0), {PV::i64(2), PV::f64(2.0)}},
      {"f64 -(2^53-1)", PV::f64(-9007199254740991.0), {PV::i64(-9007199254740991), PV::f64(-9007199254740991.0)}},
      {"f64 2.5", PV::f64(2.5), {PV::f64(2.5)}},
      {"f32 1.5", PV::f32(1.5f), {PV::f64(1.5)}},
      {"f64 inf", PV::f64(INFINITY), {PV::f64(INFINITY)}},
      {"string", PV::string("5"), {PV::string("5")}},
      {"bool", PV::boolean(true), {PV::boolean(true)}},
      {"date_time", PV::date_time(5), {PV::date_time(5)}},
      {"i64 array", PV::i64_array({1, 2}), {PV::i64_array({1, 2})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AccessPlan<TypeParam>> lookups;
    for (const PV& v : c.lookups) lookups.push_back(T::lookup("x", v));
    const ast::Predicate predicate = eq(prop("x"), ast::Expr::constant(c.literal));
    const AccessPlan<TypeParam> source = lookups.size() == 1 ? lookups.front() : X::set_union(lookups);
    const AccessFilterRewrite result = this->index(person, predicate);
    EXPECT_TRUE(same(result, T::pipeline(source, predicate))) << describe(result);
  }
  for (double refused : {9007199254740992.0, -9007199254740992.0, 1e300}) {
    EXPECT_EQ(equality_lookup_literals(testing::literal(PV::f64(refused))).error(),
              IndexSourceRefusal::UnsafeComparison);
  }
}

TYPED_TEST(AccessFilterRulesTest, RulesAnswerThroughTheOptimizerInterface) {
  using X = typename TestFixture::X;
  OptimizerConfig config;
  config.catalog = this->catalog_;
  auto apply = [&](const OptimizerRule& rule, const LogicalExpr& expr) {
    return rule.apply(RuleContext{expr, config.rule_limits, config.stats, config.cost_profile, config.catalog});
  };
  const LogicalExpr indexed = AccessFilter{X::path(X::label_scan("Person")), eq(prop("name"), cs("a"))};
  const RuleResult index = apply(AccessFilterIndexRule(), indexed);
  const auto* rewritten = std::get_if<RuleResult::LogicalAlternatives>(&index.form());
  ASSERT_NE(rewritten, nullptr);
  ASSERT_EQ(rewritten->exprs.size(), 1u);
  EXPECT_NE(rewritten->exprs.front().get_if<AccessPipeline>(), nullptr);

  const LogicalExpr parameter = AccessFilter{X::path(X::label_scan("Person")), eq(prop("name"), ast::Expr::param("p"))};
  const RuleResult declined = apply(AccessFilterIndexRule(), parameter);
  const auto* reason = std::get_if<RuleResult::Declined>(&declined.form());
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->reason, kParameterIndexReason);

  EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(
      apply(AccessFilterSimplificationRule(), indexed).form()));
  const LogicalExpr other = X::path(X::label_scan("Person"));
  const AccessFilterSimplificationRule simplification;
  const AccessFilterIndexRule index_rule;
  const AccessFilterImplementationRule implementation;
  for (const OptimizerRule* rule : {static_cast<const OptimizerRule*>(&simplification),
                                    static_cast<const OptimizerRule*>(&index_rule),
                                    static_cast<const OptimizerRule*>(&implementation)}) {
    EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(apply(*rule, other).form()));
  }

  // The implementation: a filter over the access, none over the empty plan.
  const RuleResult implemented = apply(AccessFilterImplementationRule(), indexed);
  const auto* physical = std::get_if<RuleResult::PhysicalAlternatives>(&implemented.form());
  ASSERT_NE(physical, nullptr);
  ASSERT_EQ(physical->alternatives.size(), 1u);
  const auto* pipeline = physical->alternatives.front().expr().template get_if<PhysicalPipeline>();
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->ops.size(), 2u);
  EXPECT_EQ(physical->alternatives.front().cost().latency, 13000u);
  const LogicalExpr over_empty = AccessFilter{X::path(X::empty()), is_null("x")};
  EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(
      apply(AccessFilterImplementationRule(), over_empty).form()));
}

}  // namespace
}  // namespace quarn::planner::rules

namespace quarn::planner::rules {
namespace {

// The seed rule set through the optimizer: the index rule adds the index
// pipeline to the filter's group, the implementation rules cost the filter
// and the pipeline, and a parameter equality is declined with its reason
// counted.
TEST(AccessFilterRulesThroughTheOptimizer, SeedRulesExploreAFilteredScan) {
  using X = Plans<NodeAccessKind>;
  const SeedRuleSet seeds;
  const RuleSchedule schedule = RuleSchedule::create(seeds.registry(), builtin_feature_tests());
  OptimizerConfig config;
  X::add_equality(config.catalog, "Person", "name");
  base::ManualClock clock;
  auto optimize = [&](ast::Predicate predicate) {
    const LogicalExpr root = AccessFilter{X::path(X::label_scan("Person")), std::move(predicate)};
    return optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec({root}), config, clock);
  };

  const auto literal = optimize(eq(prop("name"), cs("a")));
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->stop, ExplorationStop::Exhausted);
  const MemoGroup* group = literal->memo.group(literal->root);
  ASSERT_NE(group, nullptr);
  std::vector<LogicalExprKind> kinds;
  for (const MemoExpr& e : group->expressions) kinds.push_back(e.expression.expr.kind());
  EXPECT_EQ(kinds, (std::vector<LogicalExprKind>{LogicalExprKind::AccessFilter, LogicalExprKind::AccessPipeline}));
  const GroupAlternatives* alternatives = literal->alternatives_of(literal->root);
  ASSERT_NE(alternatives, nullptr);
  ASSERT_EQ(alternatives->alternatives.size(), 2u);
  EXPECT_EQ(alternatives->alternatives.front().rule, RuleId(KnownRuleId::SeedAccessFilter));
  EXPECT_EQ(alternatives->alternatives.back().rule, RuleId(KnownRuleId::SeedAccessPipeline));
  EXPECT_EQ(alternatives->alternatives.front().alternative.cost().latency, 13000u);
  EXPECT_EQ(literal->stats.declined, 0u);

  const auto parameter = optimize(eq(prop("name"), ast::Expr::param("p")));
  ASSERT_TRUE(parameter.has_value());
  EXPECT_EQ(parameter->memo.group(parameter->root)->expressions.size(), 1u);
  EXPECT_EQ(parameter->stats.declined, 1u);
}

}  // namespace
}  // namespace quarn::planner::rules
