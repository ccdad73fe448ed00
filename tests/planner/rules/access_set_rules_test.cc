#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "access_builders.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_sets.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using testing::Plans;
using testing::PV;

template <class K>
class AccessSetRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  using P = AccessPlan<K>;

  // The one new plan `rule` answers for the path over `plan`, or nothing
  // when it is not applicable.
  std::optional<P> rewrite(const OptimizerRule& rule, P plan) {
    return X::rewritten_plan(rule, std::move(plan), config_);
  }
  std::optional<P> canonical(P plan) {
    return rewrite(AccessSetSimplificationRule(), std::move(plan));
  }
  std::optional<P> contradiction(P plan) {
    return rewrite(AccessContradictionRule(), std::move(plan));
  }

  static P eq(std::int64_t v, const std::string& property = "p") {
    return X::equality("L", property, PV::i64(v));
  }
  static P str_eq(const std::string& v) { return X::equality("L", "p", PV::string(v)); }
  static P param_eq() {
    return typename P::EqualityIndex{X::equality_meta("L", "p"),
                                     *catalog::ScopedPropertyKey::try_new("L", "p"),
                                     IndexValue::Param{"v"}};
  }
  // Strings below "c" (exclusive) on L.p.
  static P below_c(ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
    return X::range("L", "p", IndexRange::Upper{IndexBound::exclusive(testing::string_bound("c"))},
                    direction);
  }

  OptimizerConfig config_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessSetRulesTest, Kinds);

TYPED_TEST(AccessSetRulesTest, CanonicalisationTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  const P a = X::label_scan("A");
  const P b = X::label_scan("B");
  const P c = X::point_ids({1, 2});
  const P e = X::empty();
  const struct {
    const char* name;
    P plan;
    std::optional<P> expected;
  } cases[] = {
      {"union with empty unwraps", X::set_union({a, e}), a},
      {"union of empties", X::set_union({e, e, e}), e},
      {"nested unions spliced in order, duplicate dropped",
       X::set_union({a, X::set_union({b, X::set_union({c, a})})}), X::set_union({a, b, c})},
      {"nested intersection spliced", X::intersect({a, X::intersect({b, c})}),
       X::intersect({a, b, c})},
      {"equal intersection members", X::intersect({a, a}), a},
      {"empty member ends a non-canonical intersection", X::intersect({X::set_union({a, a}), e}),
       e},
      {"empty member found in a nested intersection is kept",
       X::intersect({a, X::intersect({b, e})}), X::intersect({a, b, e})},
      {"duplicates after splicing keep the first", X::set_union({b, X::set_union({a, b}), c, a}),
       X::set_union({b, a, c})},
      {"canonical union", X::set_union({a, b}), std::nullopt},
      {"canonical intersection", X::intersect({a, b, c}), std::nullopt},
      {"union nested in an intersection stays", X::intersect({a, X::set_union({b, c})}),
       std::nullopt},
      {"no set", a, std::nullopt},
      {"empty plan", e, std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(this->canonical(cs.plan), cs.expected);
    // What the rule answers, the schedule offers it for, and the reverse.
    EXPECT_EQ(X::path(cs.plan).has_set_canonicalization_candidate(), cs.expected.has_value());
  }
}

TYPED_TEST(AccessSetRulesTest, CanonicalFormIsAFixedPoint) {
  using X = typename TestFixture::X;
  const auto nested =
      X::intersect({X::label_scan("A"), X::intersect({X::label_scan("B"), X::empty()})});
  const auto once = this->canonical(nested);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(this->canonical(*once), X::empty());
  EXPECT_EQ(this->contradiction(nested), X::empty());
}

TYPED_TEST(AccessSetRulesTest, ContradictionTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const P e = X::empty();
  const auto desc = ast::RangeIndexDirection::Desc;
  const struct {
    const char* name;
    P plan;
    bool empty;
  } cases[] = {
      {"two literals on one property", X::intersect({T::eq(5), T::eq(6)}), true},
      {"same literal twice", X::intersect({T::eq(5), T::eq(5), X::label_scan("L")}), false},
      {"literal and a parameter", X::intersect({T::eq(5), T::param_eq()}), false},
      {"different properties", X::intersect({T::eq(5), T::eq(6, "q")}), false},
      {"different labels", X::intersect({T::eq(5), X::equality("M", "p", PV::i64(6))}), false},
      {"integer 1 and float 1.0 differ by kind",
       X::intersect({T::eq(1), X::equality("L", "p", PV::f64(1.0))}), true},
      {"float zero and negative zero are equal",
       X::intersect({X::equality("L", "p", PV::f64(0.0)), X::equality("L", "p", PV::f64(-0.0))}),
       false},
      {"literal above the range", X::intersect({T::str_eq("k"), T::below_c()}), true},
      {"range first", X::intersect({T::below_c(), T::str_eq("k")}), true},
      {"descending range", X::intersect({T::str_eq("k"), T::below_c(desc)}), true},
      {"literal inside the range", X::intersect({T::str_eq("a"), T::below_c()}), false},
      {"bound itself is excluded", X::intersect({T::str_eq("c"), T::below_c()}), true},
      {"literal of another kind than the range", X::intersect({T::eq(10), T::below_c()}), false},
      {"two ranges", X::intersect({T::below_c(), T::below_c(desc)}), false},
      {"every union member contradicts",
       X::intersect({X::set_union({T::eq(1), T::eq(2)}), T::eq(3)}), true},
      {"one union member agrees", X::intersect({X::set_union({T::eq(1), T::eq(3)}), T::eq(3)}),
       false},
      {"union on the right", X::intersect({T::eq(3), X::set_union({T::eq(1), T::str_eq("x")})}),
       true},
      {"nested intersection member contradicts",
       X::intersect({X::intersect({X::label_scan("L"), T::eq(1)}), T::eq(2)}), true},
      {"nested contradictory intersection",
       X::intersect({X::label_scan("L"), X::intersect({T::eq(1), T::eq(2)})}), true},
      {"empty member", X::intersect({X::label_scan("L"), e}), true},
      {"union of empties as a member", X::intersect({X::label_scan("L"), X::set_union({e, e})}),
       true},
      {"scans and point ids", X::intersect({X::label_scan("L"), X::all_scan(), X::point_ids({1})}),
       false},
      {"a union is never emptied",
       X::set_union({X::intersect({T::eq(1), T::eq(2)}), X::intersect({T::eq(3), T::eq(4)})}),
       false},
      {"no set", T::eq(1), false},
  };
  const auto member_test = builtin_feature_tests();
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(this->contradiction(cs.plan), cs.empty ? std::optional<P>(e) : std::nullopt);
    // The schedule's member test agrees with the rule.
    bool offered = false;
    if (const auto* set = cs.plan.template get_if<typename P::Intersect>()) {
      for (std::size_t i = 0; i < set->members.size(); ++i) {
        if constexpr (X::kNode) {
          offered =
              offered || member_test.node_static_contradiction_member(set->members.slice(), i);
        } else {
          offered =
              offered || member_test.edge_static_contradiction_member(set->members.slice(), i);
        }
      }
    }
    EXPECT_EQ(offered, cs.empty);
  }
}

TYPED_TEST(AccessSetRulesTest, LeafTestsAreOneSided) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  // The range test reads its arguments as (equality, range) only.
  EXPECT_TRUE(literal_equality_range_conflict(T::str_eq("k"), T::below_c()));
  EXPECT_FALSE(literal_equality_range_conflict(T::below_c(), T::str_eq("k")));
  EXPECT_FALSE(literal_equalities_conflict(T::param_eq(), T::eq(1)));
  // A member is tested against later members only.
  const std::vector<AccessSourcePlan<TypeParam>> members =
      X::sources({T::eq(1), X::label_scan("L"), T::eq(2)});
  const std::span<const AccessSourcePlan<TypeParam>> view(members);
  EXPECT_TRUE(has_static_contradiction<TypeParam>(view, 0));
  EXPECT_FALSE(has_static_contradiction<TypeParam>(view, 1));
  EXPECT_FALSE(has_static_contradiction<TypeParam>(view, 2));
}

TEST(AccessSetRulesTest, OtherExpressionsAreNotApplicable) {
  const LogicalExpr expr = VariableSource{"v"};
  OptimizerConfig config;
  const RuleContext context{expr, config.rule_limits, config.stats, config.cost_profile,
                            config.catalog};
  EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(
      AccessSetSimplificationRule().apply(context).form()));
  EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(
      AccessContradictionRule().apply(context).form()));
}

}  // namespace
}  // namespace quarn::planner::rules
