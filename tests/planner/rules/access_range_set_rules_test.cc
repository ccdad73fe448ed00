#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_builders.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_range_sets.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using testing::i64_between;
using testing::i64_bound;
using testing::Plans;
using testing::PV;

template <class K>
class AccessRangeSetRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  using P = AccessPlan<K>;

  std::optional<P> rewrite(const OptimizerRule& rule, P plan) {
    return X::rewritten_plan(rule, std::move(plan), config_);
  }

  static P eq(std::int64_t v, const std::string& property = "p") {
    return X::equality("L", property, PV::i64(v));
  }
  static P param_eq() {
    return typename P::EqualityIndex{X::equality_meta("L", "p"),
                                     *catalog::ScopedPropertyKey::try_new("L", "p"),
                                     IndexValue::Param{"v"}};
  }
  static P at_least(std::int64_t v,
                    ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
    return X::range("L", "p", IndexRange::Lower{IndexBound::inclusive(i64_bound(v))}, direction);
  }
  static P between(std::int64_t lo, std::int64_t hi,
                   ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
    return X::range("L", "p", i64_between(lo, hi), direction);
  }

  OptimizerConfig config_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessRangeSetRulesTest, Kinds);

TYPED_TEST(AccessRangeSetRulesTest, EqualityRangeUnionTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const auto desc = ast::RangeIndexDirection::Desc;
  const struct {
    const char* name;
    P plan;
    std::optional<P> expected;
  } cases[] = {
      {"covered literal dropped", X::set_union({T::at_least(5), T::eq(7), T::eq(3)}),
       X::set_union({T::at_least(5), T::eq(3)})},
      {"descending range covers too", X::set_union({T::eq(7), T::at_least(5, desc), T::eq(3)}),
       X::set_union({T::at_least(5, desc), T::eq(3)})},
      {"one member left unwraps", X::set_union({T::at_least(5), T::eq(7)}), T::at_least(5)},
      {"parameter never dropped", X::set_union({T::at_least(5), T::param_eq()}), std::nullopt},
      {"other property", X::set_union({T::at_least(5), T::eq(7, "q")}), std::nullopt},
      {"string against an integer range",
       X::set_union({T::at_least(5), X::equality("L", "p", PV::string("7"))}), std::nullopt},
      {"literal outside", X::set_union({T::at_least(5), T::eq(4)}), std::nullopt},
      {"intersection untouched", X::intersect({T::at_least(5), T::eq(7)}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->rewrite(AccessEqualityRangeUnionRule(), c.plan), c.expected);
    EXPECT_EQ(access_path_has_equality_range_union_candidate(X::path(c.plan)),
              c.expected.has_value());
  }
}

TYPED_TEST(AccessRangeSetRulesTest, EqualityRangeIntersectionTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const P m = X::label_scan("M");
  const P five_six = X::set_union({T::eq(5), T::eq(6)});
  const struct {
    const char* name;
    P plan;
    std::optional<P> expected;
  } cases[] = {
      {"single surviving literal",
       X::intersect({T::between(1, 10), X::set_union({T::eq(5), T::eq(20)})}), T::eq(5)},
      {"union keeps its earlier position", X::intersect({five_six, m, T::between(1, 10)}),
       X::intersect({five_six, m})},
      {"range first gives its position", X::intersect({T::between(1, 10), m, five_six}),
       X::intersect({five_six, m})},
      {"no literal inside", X::intersect({T::between(1, 10), X::set_union({T::eq(20), T::eq(30)})}),
       X::empty()},
      {"all inside keeps the union whole",
       X::intersect({T::between(1, 10), X::set_union({T::eq(2), T::eq(3)}), m}),
       X::intersect({X::set_union({T::eq(2), T::eq(3)}), m})},
      {"string against an integer range",
       X::intersect(
           {T::between(1, 10), X::set_union({T::eq(5), X::equality("L", "p", PV::string("x"))})}),
       std::nullopt},
      {"parameter member",
       X::intersect({T::between(1, 10), X::set_union({T::eq(5), T::param_eq()})}), std::nullopt},
      {"members on different properties",
       X::intersect({T::between(1, 10), X::set_union({T::eq(5), T::eq(6, "q")})}), std::nullopt},
      {"no range", X::intersect({m, five_six}), std::nullopt},
      {"second range accepts after the first is rejected",
       X::intersect({X::range("L", "p",
                              IndexRange::Lower{IndexBound::inclusive(testing::string_bound("a"))}),
                     T::between(1, 10), five_six}),
       X::intersect({X::range("L", "p",
                              IndexRange::Lower{IndexBound::inclusive(testing::string_bound("a"))}),
                     five_six})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->rewrite(AccessEqualityRangeIntersectionRule(), c.plan), c.expected);
    EXPECT_EQ(has_equality_range_intersection_candidate(c.plan), c.expected.has_value());
  }
}

TYPED_TEST(AccessRangeSetRulesTest, RangeIntersectionTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const auto desc = ast::RangeIndexDirection::Desc;
  const P above_one = X::range("L", "p", IndexRange::Lower{IndexBound::exclusive(i64_bound(1))});
  const P below_ten = X::range("L", "p", IndexRange::Upper{IndexBound::exclusive(i64_bound(10))});
  const P one_to_ten = X::range("L", "p",
                                *IndexBetweenRange::create(IndexBound::exclusive(i64_bound(1)),
                                                           IndexBound::exclusive(i64_bound(10))));
  const P m = X::label_scan("M");
  const struct {
    const char* name;
    P plan;
    std::optional<P> expected;
  } cases[] = {
      {"two bounds become one range", X::intersect({above_one, below_ten}), one_to_ten},
      {"opposite directions never merge", X::intersect({T::between(1, 5, desc), T::between(2, 8)}),
       std::nullopt},
      {"disjoint ranges stay", X::intersect({T::between(1, 2), T::between(5, 6)}), std::nullopt},
      {"three ranges in the first position",
       X::intersect({m, T::between(1, 9), T::between(2, 8), T::between(3, 10)}),
       X::intersect({m, T::between(3, 8)})},
      {"other property", X::intersect({T::between(1, 5), X::range("L", "q", i64_between(2, 8))}),
       std::nullopt},
      {"no set", T::between(1, 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->rewrite(AccessRangeIntersectionRule(), c.plan), c.expected);
    EXPECT_EQ(access_path_has_range_intersection_candidate(X::path(c.plan)),
              c.expected.has_value());
  }
}

TYPED_TEST(AccessRangeSetRulesTest, MergedRangeKeepsTheFirstIndex) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  const auto merged = merge_range_sources(T::between(1, 9), T::between(4, 12));
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, T::between(4, 9));
  EXPECT_FALSE(merge_range_sources(T::between(1, 9), T::eq(4)).has_value());
  EXPECT_FALSE(
      merge_range_sources(T::between(1, 9), X::range("M", "p", i64_between(4, 12))).has_value());
}

}  // namespace
}  // namespace quarn::planner::rules
