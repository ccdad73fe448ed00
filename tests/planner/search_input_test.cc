#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/error/planner_error.h"
#include "planner/ir/input.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;
using ast::Expr;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

std::string refusal_text(const SearchQueryInputError& error) { return error.to_planner_error().message(); }

TEST(TextQueryInputPlan, AcceptsNonEmptyTextsAndPlansConstantsAsLiterals) {
  EXPECT_EQ(ast::canonical_json(*TextQueryInputPlan::create(PV::string("a"))), R"({"text":"a"})");
  EXPECT_EQ(ast::canonical_json(*TextQueryInputPlan::create(Expr::constant(PV::string("a")))), R"({"text":"a"})");
  EXPECT_EQ(ast::canonical_json(*TextQueryInputPlan::create(Expr::param("q"))), R"({"expr":{"param":"q"}})");
  for (ast::PropertyInput input : std::vector<ast::PropertyInput>{
           PV::string(""), PV::i64(5), PV::null(), Expr::constant(PV::string("")), Expr::constant(PV::i64(1))}) {
    auto refused = TextQueryInputPlan::create(input);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refusal_text(refused.error()), "text search query input must be non-empty string");
  }
  auto bad_expr = TextQueryInputPlan::create(Expr::param(""));
  ASSERT_FALSE(bad_expr.has_value());
  EXPECT_EQ(refusal_text(bad_expr.error()), "param name must not be empty");
}

TEST(VectorQueryInputPlan, AcceptsOnlyNonEmptyFiniteF32Arrays) {
  EXPECT_EQ(ast::canonical_json(*VectorQueryInputPlan::create(PV::f32_array({0.5f, 1.0f}))),
            R"({"vector":[0.5,1.0]})");
  EXPECT_EQ(ast::canonical_json(*VectorQueryInputPlan::create(Expr::constant(PV::f32_array({2.0f})))),
            R"({"vector":[2.0]})");
  EXPECT_EQ(ast::canonical_json(*VectorQueryInputPlan::create(Expr::param("v"))), R"({"expr":{"param":"v"}})");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (ast::PropertyInput input : std::vector<ast::PropertyInput>{
           PV::f32_array({}), PV::f32_array({1.0f, nan}), PV::f32_array({-inf}), PV::f64_array({1.0}),
           PV::i64_array({1}), PV::array({PV::f32(1.0f)}), PV::string("x"), Expr::constant(PV::f32_array({}))}) {
    auto refused = VectorQueryInputPlan::create(input);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refusal_text(refused.error()), "vector search query input must be non-empty finite f32 array");
  }
  EXPECT_EQ(*VectorQueryInputPlan::create(PV::f32_array({0.0f})), *VectorQueryInputPlan::create(PV::f32_array({-0.0f})));
}

TEST(SearchVector, RefusesEmptyAndNonFinite) {
  EXPECT_EQ(SearchVector::create({}).error(), SearchVectorError::Empty);
  EXPECT_EQ(SearchVector::create({1.0f, std::nanf("")}).error(), SearchVectorError::NonFinite);
  EXPECT_EQ(SearchVector::create({1.0f, 2.5f})->components(), (std::vector<float>{1.0f, 2.5f}));
}

TEST(SearchLimitPlan, LiteralIsPositive) {
  EXPECT_FALSE(SearchLimitPlan::literal(0).has_value());
  EXPECT_EQ(ast::canonical_json(*SearchLimitPlan::literal(3)), R"({"literal":3})");
  EXPECT_EQ(SearchLimitPlan::literal(3)->literal_count(), 3u);
  const SearchLimitPlan by_expr = SearchLimitPlan::expr(ExprPlan{Expr::param("k")});
  EXPECT_EQ(by_expr.literal_count(), std::nullopt);
  EXPECT_EQ(ast::canonical_json(by_expr), R"({"expr":{"param":"k"}})");
}

TEST(SearchIndexPlan, CanonicalFormsOfTheTenantRestrictions) {
  EXPECT_EQ(ast::canonical_json(SearchIndexPlan{name("vector:node:Doc:e"), SearchTenantPlan::Unscoped{}}),
            R"({"index_id":"vector:node:Doc:e","tenant":"unscoped"})");
  EXPECT_EQ(ast::canonical_json(SearchTenantPlan(SearchTenantPlan::Scoped{name("tenant")})),
            R"({"scoped":{"property":"tenant"}})");
  EXPECT_EQ(ast::canonical_json(SearchTenantPlan(SearchTenantPlan::ScopedValue{
                name("tenant"), PropertyInputPlan::Value{PV::string("acme")}})),
            R"({"scoped_value":{"property":"tenant","value":{"value":{"string":"acme"}}}})");
  EXPECT_EQ(ast::canonical_json(SearchTenantPlan(
                SearchTenantPlan::ScopedValue{name("tenant"), ExprPlan{Expr::param("t")}})),
            R"({"scoped_value":{"property":"tenant","value":{"expr":{"param":"t"}}}})");
}

TEST(PropertyInputPlan, LiteralsStayValuesExpressionsAreValidated) {
  EXPECT_EQ(*PropertyInputPlan::from_input(PV::i64(1)), PropertyInputPlan(PropertyInputPlan::Value{PV::i64(1)}));
  EXPECT_EQ(*PropertyInputPlan::from_input(Expr::param("p")), PropertyInputPlan(ExprPlan{Expr::param("p")}));
  auto refused = PropertyInputPlan::from_input(Expr::property(""));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(PlannerError(refused.error()).message(), "property name must not be empty");
}

}  // namespace
}  // namespace quarn::planner
