#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_builders.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_unary.h"
#include "planner/rules/seed_rules.h"
#include "rule_harness.h"

namespace quarn::planner::rules {
namespace {

using testing::Plans;
using testing::PV;

template <class K>
class AccessUnaryRulesTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  using P = AccessPlan<K>;

  RuleResult run(const OptimizerRule& rule, LogicalExpr expr) {
    return rule.apply(RuleContext{expr, config_.rule_limits, config_.stats, config_.cost_profile,
                                  config_.catalog});
  }

  static P search(SearchLimitPlan k) {
    return typename P::VectorSearch{
        typename K::SearchKey{testing::name("Doc"), testing::name("v")},
        SearchIndexPlan{testing::name("vector"), SearchTenantPlan::Unscoped{}},
        *VectorQueryInputPlan::create(PV::f32_array({1.0f, 2.0f})), std::move(k)};
  }
  static P search(std::uint64_t k) { return search(*SearchLimitPlan::literal(k)); }
  static P search_by_param() {
    return search(SearchLimitPlan::expr(ExprPlan{ast::Expr::param("k")}));
  }
  static AccessWindow window(P plan, std::uint64_t start, std::optional<std::uint64_t> end) {
    return AccessWindow{X::path(std::move(plan)), AccessWindowRange{start, end}};
  }
  static P age_range(ast::RangeIndexDirection direction) {
    return X::range("L", "age", testing::above(testing::string_bound("m")), direction);
  }

  OptimizerConfig config_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessUnaryRulesTest, Kinds);

TYPED_TEST(AccessUnaryRulesTest, WindowTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const std::optional<std::uint64_t> none;
  const P ids = X::point_ids({10, 20, 30, 40});
  // The access alone, the window over a new access, or no rewrite.
  struct Expected {
    std::optional<P> access;
    std::optional<AccessWindow> window;
  };
  const struct {
    const char* name;
    AccessWindow input;
    Expected expected;
  } cases[] = {
      {"identity window", T::window(X::label_scan("L"), 0, none), {X::label_scan("L"), {}}},
      {"empty window", T::window(X::label_scan("L"), 3, 3), {X::empty(), {}}},
      {"start past the point ids", T::window(X::point_ids({1, 2, 3}), 5, none), {X::empty(), {}}},
      {"end past the point ids keeps them", T::window(ids, 0, 10), {ids, {}}},
      // Ids whose element is missing give no row, so positions cannot be cut
      // out of the literal list.
      {"point ids are never sliced", T::window(ids, 1, 3), {{}, {}}},
      {"prefix of point ids is never sliced", T::window(ids, 0, 2), {{}, {}}},
      {"prefix of a search lowers k", T::window(T::search(50), 0, 10), {T::search(10), {}}},
      {"offset window over a search keeps the window",
       T::window(T::search(50), 5, 10),
       {{}, T::window(T::search(10), 5, 10)}},
      {"search yields fewer than the end", T::window(T::search(8), 0, 10), {T::search(8), {}}},
      {"offset window over a small search", T::window(T::search(8), 5, 10), {{}, {}}},
      {"k from an expression", T::window(T::search_by_param(), 0, 10), {{}, {}}},
      {"k from an expression with an offset", T::window(T::search_by_param(), 5, 10), {{}, {}}},
      {"label scan", T::window(X::label_scan("L"), 2, 5), {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleResult explored = this->run(AccessWindowRule(), c.input);
    const RuleResult implemented = this->run(AccessWindowImplementationRule(), c.input);
    if (c.expected.access) {
      ASSERT_NE(testing::only_logical(explored), nullptr);
      EXPECT_EQ(*testing::only_logical(explored), LogicalExpr(X::path(*c.expected.access)));
      EXPECT_TRUE(testing::not_applicable(implemented));
    } else if (c.expected.window) {
      ASSERT_NE(testing::only_logical(explored), nullptr);
      EXPECT_EQ(*testing::only_logical(explored), LogicalExpr(*c.expected.window));
      EXPECT_NE(testing::only_physical(implemented), nullptr);
    } else {
      EXPECT_TRUE(testing::not_applicable(explored));
      EXPECT_NE(testing::only_physical(implemented), nullptr);
    }
  }
}

TYPED_TEST(AccessUnaryRulesTest, OrderTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  using T = TestFixture;
  const auto asc = ast::RangeIndexDirection::Asc;
  const auto desc = ast::RangeIndexDirection::Desc;
  X::add_range(this->config_.catalog, "L", "age", asc);
  const OrderKeys by_age = testing::order_keys("age");
  const OrderKeys by_age_desc = testing::order_keys("age", ast::Order::Desc);
  const OrderKeys two_keys = *OrderKeys::create(
      *AtLeast<OrderKey, 1>::try_from_vec({OrderKey{testing::name("age"), ast::Order::Desc},
                                           OrderKey{testing::name("name"), ast::Order::Asc}}));
  enum class Outcome { Removed, ReadThroughAscending, Implemented };
  const struct {
    const char* name;
    P access;
    OrderKeys ordering;
    Outcome outcome;
  } cases[] = {
      {"single point id", X::point_ids({7}), by_age, Outcome::Removed},
      {"range in the order's direction", T::age_range(asc), by_age, Outcome::Removed},
      {"descending range read ascending", T::age_range(desc), by_age,
       Outcome::ReadThroughAscending},
      {"no descending index in the catalog", T::age_range(asc), by_age_desc, Outcome::Implemented},
      {"two keys", T::age_range(desc), two_keys, Outcome::Implemented},
      {"other property", X::range("L", "name", testing::above(testing::string_bound("m")), desc),
       by_age, Outcome::Implemented},
      {"label scan", X::label_scan("L"), by_age, Outcome::Implemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessOrder order{X::path(c.access), c.ordering};
    const RuleResult removed = this->run(AccessOrderRule(), order);
    const RuleResult direction = this->run(AccessOrderRangeDirectionRule(), order);
    const RuleResult implemented = this->run(AccessOrderImplementationRule(), order);
    EXPECT_EQ(testing::not_applicable(removed), c.outcome != Outcome::Removed);
    if (c.outcome == Outcome::Removed) {
      EXPECT_EQ(*testing::only_logical(removed), LogicalExpr(X::path(c.access)));
    }
    if (c.outcome == Outcome::ReadThroughAscending) {
      ASSERT_NE(testing::only_logical(direction), nullptr);
      EXPECT_EQ(*testing::only_logical(direction), LogicalExpr(X::path(T::age_range(asc))));
    } else {
      EXPECT_TRUE(testing::not_applicable(direction));
    }
    EXPECT_EQ(testing::only_physical(implemented) != nullptr, c.outcome == Outcome::Implemented);
  }
}

TYPED_TEST(AccessUnaryRulesTest, RangeDirectionRefusals) {
  using X = typename TestFixture::X;
  using T = TestFixture;
  const auto asc = ast::RangeIndexDirection::Asc;
  const auto desc = ast::RangeIndexDirection::Desc;
  const catalog::IndexCatalogSnapshot empty_catalog;
  const OrderKeys two_keys = *OrderKeys::create(
      *AtLeast<OrderKey, 1>::try_from_vec({OrderKey{testing::name("age"), ast::Order::Asc},
                                           OrderKey{testing::name("name"), ast::Order::Asc}}));
  const struct {
    const char* name;
    AccessPlan<TypeParam> source;
    OrderKeys ordering;
    RangeDirectionRefusal refusal;
  } cases[] = {
      {"two keys on a scan", X::label_scan("L"), two_keys, RangeDirectionRefusal::NotOneKey},
      {"scan", X::label_scan("L"), testing::order_keys("age"),
       RangeDirectionRefusal::NotRangeIndex},
      {"other property", T::age_range(desc), testing::order_keys("name"),
       RangeDirectionRefusal::OtherProperty},
      {"same direction", T::age_range(asc), testing::order_keys("age"),
       RangeDirectionRefusal::SameDirection},
      {"no index", T::age_range(desc), testing::order_keys("age"), RangeDirectionRefusal::NoIndex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rewritten =
        rewrite_access_order_range_direction(c.source, c.ordering, empty_catalog);
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error(), c.refusal);
  }
}

TYPED_TEST(AccessUnaryRulesTest, DistinctTable) {
  using X = typename TestFixture::X;
  using P = typename TestFixture::P;
  const struct {
    const char* name;
    P access;
    bool removed;
  } cases[] = {
      {"many point ids", X::point_ids({1, 2, 3, 4}), true},
      {"empty", X::empty(), true},
      {"label scan", X::label_scan("L"), false},
      {"non-unique lookup", X::equality("L", "p", PV::i64(1)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessDistinct distinct{X::path(c.access)};
    const RuleResult removed = this->run(AccessDistinctRule(), distinct);
    const RuleResult implemented = this->run(AccessDistinctImplementationRule(), distinct);
    if (c.removed) {
      ASSERT_NE(testing::only_logical(removed), nullptr);
      EXPECT_EQ(*testing::only_logical(removed), LogicalExpr(X::path(c.access)));
      EXPECT_TRUE(testing::not_applicable(implemented));
    } else {
      EXPECT_TRUE(testing::not_applicable(removed));
      EXPECT_NE(testing::only_physical(implemented), nullptr);
    }
  }
}

TEST(AccessUnaryRulesTest, OtherExpressionsAreNotApplicable) {
  const LogicalExpr expr = VariableSource{"v"};
  OptimizerConfig config;
  const RuleContext context{expr, config.rule_limits, config.stats, config.cost_profile,
                            config.catalog};
  const AccessOrderRule order;
  const AccessOrderRangeDirectionRule direction;
  const AccessOrderImplementationRule order_implementation;
  const AccessDistinctRule distinct;
  const AccessDistinctImplementationRule distinct_implementation;
  const AccessWindowRule window;
  const AccessWindowImplementationRule window_implementation;
  const std::vector<const OptimizerRule*> rules = {&order,
                                                   &direction,
                                                   &order_implementation,
                                                   &distinct,
                                                   &distinct_implementation,
                                                   &window,
                                                   &window_implementation};
  for (const OptimizerRule* rule : rules) {
    EXPECT_TRUE(testing::not_applicable(rule->apply(context)));
  }
}

}  // namespace
}  // namespace quarn::planner::rules
