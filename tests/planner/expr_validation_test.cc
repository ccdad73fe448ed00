#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/ir/expr.h"

namespace quarn::planner {
namespace {

using ast::Expr;
using ast::Predicate;
using ast::PropertyValue;
using ast::WhenThen;

Predicate empty_and() { return Predicate::And{{}}; }
Predicate empty_or() { return Predicate::Or{{}}; }
Predicate eq(Expr l, Expr r) { return Predicate::Eq{std::move(l), std::move(r)}; }
Predicate is_null(std::string property) { return Predicate::IsNull{std::move(property)}; }

ExprPlanError name_error(NameField field) { return ExprPlanError::EmptyName{field}; }
ExprPlanError set_error(PredicateSetOp op) { return ExprPlanError::EmptyPredicateSet{op}; }

struct ExprCase {
  const char* what;
  Expr expr;
  std::optional<ExprPlanError> error;
};

TEST(ValidateExpr, FirstErrorInWalkOrder) {
  std::vector<WhenThen> arms;
  arms.push_back(WhenThen{empty_and(), Expr::property("")});
  std::vector<WhenThen> good_arms;
  good_arms.push_back(WhenThen{eq(Expr::id(), Expr::constant(PropertyValue::i64(1))), Expr::param("p")});
  std::vector<ExprCase> cases;
  cases.push_back({"left operand first", Expr::add(Expr::property(""), Expr::param("")), name_error(NameField::Property)});
  cases.push_back({"right operand", Expr::mul(Expr::property("a"), Expr::param("")), name_error(NameField::Param)});
  cases.push_back({"arm predicate before its value", Expr::case_of(std::move(arms), Expr::param("")),
                   set_error(PredicateSetOp::And)});
  cases.push_back({"else after the arms", Expr::case_of(std::move(good_arms), Expr::property("")),
                   name_error(NameField::Property)});
  cases.push_back({"neg", Expr::neg(Expr::param("")), name_error(NameField::Param)});
  cases.push_back({"constants of any kind", Expr::sub(Expr::constant(PropertyValue::null()),
                                                       Expr::constant(PropertyValue::object({}))),
                   std::nullopt});
  cases.push_back({"id", Expr::id(), std::nullopt});
  cases.push_back({"timestamp", Expr::timestamp(), std::nullopt});
  cases.push_back({"date_time_now", Expr::date_time_now(), std::nullopt});
  cases.push_back({"names of spaces", Expr::mod(Expr::property(" "), Expr::param(" ")), std::nullopt});
  cases.push_back({"case without arms or else", Expr::case_of({}, std::nullopt), std::nullopt});
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = validate_expr(c.expr);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

struct PredicateCase {
  const char* what;
  Predicate predicate;
  std::optional<ExprPlanError> error;
};

TEST(ValidatePredicate, FirstErrorInWalkOrder) {
  std::vector<PredicateCase> cases;
  {
    std::vector<Predicate> members;
    members.push_back(eq(Expr::property("a"), Expr::id()));
    members.push_back(empty_and());
    cases.push_back({"or walks its members in order", Predicate::Or{std::move(members)}, set_error(PredicateSetOp::And)});
  }
  cases.push_back({"empty and", empty_and(), set_error(PredicateSetOp::And)});
  cases.push_back({"empty or", empty_or(), set_error(PredicateSetOp::Or)});
  cases.push_back({"not around is_null", Predicate::Not{is_null("")}, name_error(NameField::Property)});
  cases.push_back({"has_key", Predicate::HasKey{""}, name_error(NameField::Property)});
  cases.push_back({"is_not_null", Predicate::IsNotNull{""}, name_error(NameField::Property)});
  cases.push_back({"between value, min, max",
                   Predicate::Between{Expr::id(), Expr::param(""), Expr::property("")}, name_error(NameField::Param)});
  cases.push_back({"starts_with prefix", Predicate::StartsWith{Expr::id(), Expr::property("")},
                   name_error(NameField::Property)});
  cases.push_back({"ends_with value first", Predicate::EndsWith{Expr::param(""), Expr::property("")},
                   name_error(NameField::Param)});
  cases.push_back({"contains", Predicate::Contains{Expr::id(), Expr::param("")}, name_error(NameField::Param)});
  cases.push_back({"is_in", Predicate::IsIn{Expr::property(""), Expr::param("")}, name_error(NameField::Property)});
  cases.push_back({"compare right", Predicate::Compare{Expr::id(), ast::CompareOp::Gte, Expr::param("")},
                   name_error(NameField::Param)});
  cases.push_back({"lte left", Predicate::Lte{Expr::property(""), Expr::id()}, name_error(NameField::Property)});
  cases.push_back({"valid comparison", Predicate::Gt{Expr::property("age"), Expr::constant(PropertyValue::i64(3))},
                   std::nullopt});
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = validate_predicate(c.predicate);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

// Trees built in code can be far deeper than the request reader allows; the
// walk keeps its own stack, so depth never exhausts the thread's stack.
TEST(Validate, DeepTreesBuiltInCode) {
  constexpr int kDepth = 100'000;
  Expr expr = Expr::property("");
  for (int i = 0; i < kDepth; ++i) expr = Expr::neg(std::move(expr));
  EXPECT_EQ(validate_expr(expr).error(), name_error(NameField::Property));

  Expr sum = Expr::id();
  for (int i = 0; i < kDepth; ++i) sum = Expr::add(std::move(sum), Expr::constant(PropertyValue::i64(i)));
  EXPECT_TRUE(validate_expr(sum).has_value());

  Predicate predicate = empty_or();
  for (int i = 0; i < kDepth; ++i) predicate = Predicate::Not{std::move(predicate)};
  EXPECT_EQ(validate_predicate(predicate).error(), set_error(PredicateSetOp::Or));

  std::vector<Predicate> wide;
  for (int i = 0; i < kDepth; ++i) wide.push_back(is_null("p"));
  wide.push_back(is_null(""));
  EXPECT_EQ(validate_predicate(Predicate::And{std::move(wide)}).error(), name_error(NameField::Property));
}

TEST(ExprPlanError, NamesAndDebugForms) {
  EXPECT_EQ(debug_string(name_error(NameField::TenantProperty)), "EmptyName { field: TenantProperty }");
  EXPECT_EQ(debug_string(set_error(PredicateSetOp::Or)), "EmptyPredicateSet { op: Or }");
  const std::pair<NameField, const char*> fields[] = {
      {NameField::Alias, "alias"},       {NameField::Binding, "binding"},
      {NameField::Label, "label"},       {NameField::Name, "name"},
      {NameField::Param, "param"},       {NameField::Property, "property"},
      {NameField::Return, "return"},     {NameField::TenantProperty, "tenant_property"},
      {NameField::Variable, "variable"},
  };
  for (const auto& [field, text] : fields) EXPECT_EQ(display_text(field), text);
  EXPECT_EQ(display_text(PredicateSetOp::And), "and");
  EXPECT_EQ(display_text(PredicateSetOp::Or), "or");
}

TEST(ExprAndPredicatePlans, CanonicalAndDebugForms) {
  const ExprPlan plan{Expr::neg(Expr::constant(PropertyValue::f64(1)))};
  EXPECT_EQ(debug_string(plan), "ExprPlan { expr: Neg { expr: Constant(F64(1.0)) } }");
  EXPECT_EQ(ast::canonical_json(plan), R"({"neg":{"expr":{"constant":{"f64":1.0}}}})");
  const PredicatePlan filter{is_null("age")};
  EXPECT_EQ(ast::canonical_json(filter), R"({"is_null":{"property":"age"}})");
  ast::StringSink list;
  write_canonical_value(list, std::vector<PredicatePlan>{filter, filter});
  EXPECT_EQ(list.text(), R"([{"is_null":{"property":"age"}},{"is_null":{"property":"age"}}])");
  EXPECT_EQ(debug_string(filter), R"(PredicatePlan(IsNull { property: "age" }))");
}

}  // namespace
}  // namespace quarn::planner
