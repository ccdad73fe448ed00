#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_builders.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using testing::Plans;
using testing::PV;

template <class K>
class AccessPathRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;

  // The rule's one new plan, or nothing.
  std::optional<AccessPlan<K>> subsume(AccessPlan<K> plan) {
    return X::rewritten_plan(AccessSubsumptionRule(), std::move(plan), config_);
  }

  OptimizerConfig config_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessPathRulesTest, Kinds);

TYPED_TEST(AccessPathRulesTest, SubsumptionTable) {
  using X = typename TestFixture::X;
  const auto lookup = X::equality("L", "p", PV::i64(1));
  const auto wide = X::range("L", "p", testing::i64_between(1, 10));
  const auto narrow = X::range("L", "p", testing::i64_between(2, 5), ast::RangeIndexDirection::Desc);
  const auto param_lookup = typename AccessPlan<TypeParam>::EqualityIndex{
      X::equality_meta("L", "p"), *catalog::ScopedPropertyKey::try_new("L", "p"), IndexValue::Param{"v"}};
  const struct {
    const char* name;
    AccessPlan<TypeParam> plan;
    std::optional<AccessPlan<TypeParam>> expected;
  } cases[] = {
      {"scan over its lookup", X::set_union({X::label_scan("L"), lookup}), X::label_scan("L")},
      {"lookup within its scan", X::intersect({X::label_scan("L"), lookup}), lookup},
      {"all scan in a union", X::set_union({X::point_ids({1}), X::all_scan()}), X::all_scan()},
      {"all scan in an intersection", X::intersect({X::all_scan(), X::point_ids({1})}), X::point_ids({1})},
      {"equal union members", X::set_union({X::point_ids({1}), X::point_ids({1}), X::label_scan("M")}),
       X::set_union({X::point_ids({1}), X::label_scan("M")})},
      {"equal intersection members", X::intersect({lookup, lookup}), lookup},
      {"all equal", X::set_union({lookup, lookup, lookup}), lookup},
      {"wider range in a union", X::set_union({narrow, wide}), wide},
      {"narrower range in an intersection", X::intersect({wide, narrow}), narrow},
      {"range and a parameter lookup", X::set_union({wide, param_lookup}), std::nullopt},
      {"unrelated", X::set_union({X::label_scan("L"), X::label_scan("M")}), std::nullopt},
      {"no set", X::label_scan("L"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->subsume(c.plan), c.expected);
  }
}

TYPED_TEST(AccessPathRulesTest, SourceBuildersAndWrappers) {
  using X = typename TestFixture::X;
  using P = AccessPlan<TypeParam>;
  EXPECT_EQ(union_from_sources<TypeParam>({}), P(X::empty()));
  EXPECT_EQ(intersection_from_sources<TypeParam>(X::sources({X::label_scan("L")})), P(X::label_scan("L")));
  EXPECT_EQ(union_from_sources<TypeParam>(X::sources({X::label_scan("L"), X::label_scan("M")})),
            P(X::set_union({X::label_scan("L"), X::label_scan("M")})));

  std::vector<AccessSourcePlan<TypeParam>> list =
      X::sources({X::point_ids({2}), X::label_scan("L"), X::point_ids({2}), X::label_scan("M"), X::label_scan("L")});
  bool changed = false;
  dedupe_sources(list, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(list, X::sources({X::point_ids({2}), X::label_scan("L"), X::label_scan("M")}));
  changed = false;
  dedupe_sources(list, changed);
  EXPECT_FALSE(changed);

  const P filtered = typename P::ScanThenFilter{X::source(X::label_scan("L")), ast::Predicate::IsNull{"x"}};
  EXPECT_EQ(access_path_from_plan(filtered), std::nullopt);
  EXPECT_EQ(access_path_from_plan(P(X::label_scan("L"))), X::path(X::label_scan("L")));
  EXPECT_EQ(empty_access_path_like(X::path(X::label_scan("L"))), X::path(X::empty()));
}

TYPED_TEST(AccessPathRulesTest, SeedAccessPathImplementsThePath) {
  using X = typename TestFixture::X;
  const LogicalExpr expr = X::path(X::label_scan("L"));
  const auto& c = this->config_;
  const RuleResult result =
      AccessPathImplementationRule().apply(RuleContext{expr, c.rule_limits, c.stats, c.cost_profile, c.catalog});
  const auto* physical = std::get_if<RuleResult::PhysicalAlternatives>(&result.form());
  ASSERT_NE(physical, nullptr);
  ASSERT_EQ(physical->alternatives.size(), 1u);
  const PhysicalAlternative& alternative = physical->alternatives.front();
  const ElementKind element = X::kNode ? ElementKind::Node : ElementKind::Edge;
  EXPECT_EQ(alternative.expr(), PhysicalExpr(PhysicalElementAccess{element, PhysicalAccess::LabelScan{}}));
  EXPECT_EQ(alternative.cost().latency, 12000u);
  EXPECT_EQ(alternative.delivered().key_locality, KeyLocality::Close);
  EXPECT_EQ(alternative.digest(), PhysicalAlternative::digest_of(alternative.expr(), alternative.delivered()));

  const LogicalExpr other = VariableSource{"v"};
  EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(
      AccessPathImplementationRule()
          .apply(RuleContext{other, c.rule_limits, c.stats, c.cost_profile, c.catalog})
          .form()));
}

}  // namespace
}  // namespace quarn::planner::rules
