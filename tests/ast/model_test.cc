// Equality, deep copies and debug forms of the query model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ast/debug_form.h"
#include "ast/expr.h"
#include "ast/operand.h"
#include "ast/property_value.h"

namespace quarn::ast {
namespace {

using PV = PropertyValue;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(PropertyValueEquality, StrictByKind) {
  const struct {
    PV a;
    PV b;
    bool equal;
  } cases[] = {
      {PV::i64(1), PV::f64(1.0), false},
      {PV::i64(5), PV::date_time(5), false},
      {PV::f64(1.0), PV::f32(1.0f), false},
      {PV::f64(0.0), PV::f64(-0.0), true},
      {PV::f64(kNan), PV::f64(kNan), false},
      {PV::f64_array({1.0, kNan}), PV::f64_array({1.0, kNan}), false},
      {PV::f32_array({std::numeric_limits<float>::quiet_NaN()}),
       PV::f32_array({std::numeric_limits<float>::quiet_NaN()}), false},
      {PV::array({PV::f64(kNan)}), PV::array({PV::f64(kNan)}), false},
      {PV::array({PV::i64(1)}), PV::array({PV::date_time(1)}), false},
      {PV::string("Ada"), PV::string("ada"), false},
      {PV::bytes({1, 2}), PV::bytes({1, 2}), true},
      {PV::bytes({1, 2}), PV::bytes({1, 2, 3}), false},
      {PV::string_array({"a"}), PV::string_array({"a"}), true},
      {PV::null(), PV::null(), true},
      {PV::null(), PV::string("null"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_string(c.a) + " vs " + debug_string(c.b));
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(PropertyValueEquality, ObjectsIgnoreInsertionOrder) {
  PV::ObjectMap ab;
  ab.emplace("a", PV::i64(1));
  ab.emplace("b", PV::i64(2));
  PV::ObjectMap ba;
  ba.emplace("b", PV::i64(2));
  ba.emplace("a", PV::i64(1));
  EXPECT_EQ(PV::object(ab), PV::object(ba));
  ba["b"] = PV::date_time(2);
  EXPECT_NE(PV::object(ab), PV::object(ba));
}

TEST(PropertyValueCopy, KeepsBitsAndIsIndependent) {
  const double nan_with_payload = std::bit_cast<double>(0x7ff8000000001234ULL);
  const PV nan = PV::f64(nan_with_payload);
  const PV copy = nan;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(copy.get<PV::Kind::F64>()), 0x7ff8000000001234ULL);
  const PV neg_zero_copy = PV::f64(-0.0);
  EXPECT_TRUE(std::signbit(PV(neg_zero_copy).get<PV::Kind::F64>()));

  PV::ObjectMap m;
  m.emplace("b", PV::array({PV::string("x")}));
  m.emplace("a", PV::i64(1));
  const PV source = PV::object(m);
  PV changed = source;
  changed.get<PV::Kind::Object>()["b"].get<PV::Kind::Array>()[0] = PV::string("y");
  EXPECT_EQ(source.get<PV::Kind::Object>().at("b"), PV::array({PV::string("x")}));
  EXPECT_EQ(source.get<PV::Kind::Object>().begin()->first, "a");
  EXPECT_NE(source, changed);
}

TEST(ExprEquality, Structural) {
  const Expr a = Expr::property("a");
  const Predicate p = Predicate::IsNull{"p"};
  const Predicate q = Predicate::HasKey{"q"};
  EXPECT_EQ(Expr::add(a, Expr::id()), Expr::add(a, Expr::id()));
  EXPECT_NE(Expr::add(a, Expr::id()), Expr::sub(a, Expr::id()));
  EXPECT_NE(Expr::add(a, Expr::id()), Expr::add(Expr::id(), a));
  EXPECT_NE(Expr::constant(PV::i64(1)), Expr::constant(PV::f64(1.0)));
  EXPECT_NE(Expr::constant(PV::f64(kNan)), Expr::constant(PV::f64(kNan)));
  EXPECT_NE(Expr::property("a"), Expr::param("a"));
  EXPECT_NE(Expr::case_of({WhenThen{p, a}}, a), Expr::case_of({WhenThen{p, a}}, std::nullopt));
  EXPECT_EQ(Expr::case_of({WhenThen{p, a}}, a), Expr::case_of({WhenThen{p, a}}, a));
  EXPECT_NE((Predicate::And{{p, q}}), (Predicate::And{{q, p}}));
  EXPECT_NE((Predicate::And{{p, q}}), (Predicate::Or{{p, q}}));
  EXPECT_NE(Predicate(Predicate::Eq{a, a}), Predicate(Predicate::Compare{a, CompareOp::Eq, a}));
  EXPECT_NE(Predicate(Predicate::Compare{a, CompareOp::Gt, a}), Predicate(Predicate::Compare{a, CompareOp::Gte, a}));
  EXPECT_EQ(Predicate(Predicate::Not{p}), Predicate(Predicate::Not{p}));
  EXPECT_NE(Predicate(Predicate::IsNull{"x"}), Predicate(Predicate::IsNotNull{"x"}));
}

TEST(ExprCopy, IsDeep) {
  const Expr source = Expr::neg(Expr::case_of({WhenThen{Predicate::IsNull{"x"}, Expr::property("a")}}, Expr::id()));
  Expr copy = source;
  EXPECT_EQ(copy, source);
  auto& c = std::get<Expr::Case>(std::get<Expr::Neg>(copy.form()).expr->form());
  c.when_then[0].then = Expr::property("b");
  c.else_expr.reset();
  EXPECT_NE(copy, source);
  const auto& s = std::get<Expr::Case>(std::get<Expr::Neg>(source.form()).expr->form());
  EXPECT_EQ(s.when_then[0].then, Expr::property("a"));
  EXPECT_TRUE(s.else_expr.has_value());
}

TEST(DebugForm, Texts) {
  const Expr age = Expr::property("age");
  EXPECT_EQ(debug_string(Expr::id()), "Id");
  EXPECT_EQ(debug_string(CompareOp::Gte), "Gte");
  EXPECT_EQ(debug_string(Expr::neg(age)), R"(Neg { expr: Property("age") })");
  EXPECT_EQ(debug_string(Expr::case_of({}, std::nullopt)), "Case { when_then: [], else_expr: None }");
  EXPECT_EQ(debug_string(Expr::case_of({WhenThen{Predicate::IsNull{"x"}, Expr::timestamp()}}, age)),
            R"(Case { when_then: [WhenThen { when: IsNull { property: "x" }, then: Timestamp }], )"
            R"(else_expr: Some(Property("age")) })");
  EXPECT_EQ(debug_string(Predicate(Predicate::Compare{age, CompareOp::Lt, Expr::constant(PV::f64(2.5))})),
            R"(Compare { left: Property("age"), op: Lt, right: Constant(F64(2.5)) })");
  EXPECT_EQ(debug_string(Predicate(Predicate::And{{Predicate::Not{Predicate::HasKey{"a\"b"}}}})),
            R"(And { predicates: [Not { predicate: HasKey { property: "a\"b" } }] })");
  EXPECT_EQ(debug_string(Predicate(Predicate::Between{Expr::id(), Expr::param("lo"), Expr::date_time_now()})),
            R"(Between { value: Id, min: Param("lo"), max: DateTimeNow })");

  PV::ObjectMap m;
  m.emplace("k", PV::bytes({1, 2}));
  EXPECT_EQ(debug_string(PV::null()), "Null");
  EXPECT_EQ(debug_string(PV::boolean(true)), "Bool(true)");
  EXPECT_EQ(debug_string(PV::date_time(7)), "DateTime(7)");
  EXPECT_EQ(debug_string(PV::f64(1.0)), "F64(1.0)");
  EXPECT_EQ(debug_string(PV::f32_array({0.1f, -0.0f})), "F32Array([0.1, -0.0])");
  EXPECT_EQ(debug_string(PV::string("a\tb\x01")), R"(String("a\tb\u{1}"))");
  EXPECT_EQ(debug_string(PV::array({PV::object(m), PV::string_array({"s"})})),
            R"(Array([Object({"k": Bytes([1, 2])}), StringArray(["s"])]))");
}

TEST(DebugForm, AggregateResultNames) {
  const struct {
    AggregateFunction function;
    const char* name;
  } cases[] = {{AggregateFunction::Count, "score_Count"},
               {AggregateFunction::Sum, "score_Sum"},
               {AggregateFunction::Min, "score_Min"},
               {AggregateFunction::Max, "score_Max"},
               {AggregateFunction::Mean, "score_Mean"}};
  for (const auto& c : cases) {
    EXPECT_EQ("score_" + debug_string(c.function), c.name);
  }
}

TEST(Operands, EqualityAndKinds) {
  const PropertyInput value = PV::i64(5);
  const PropertyInput expr = Expr::id();
  EXPECT_EQ(value.kind(), PropertyInput::Kind::Value);
  EXPECT_EQ(expr.kind(), PropertyInput::Kind::Expr);
  EXPECT_NE(value, expr);
  const StreamBound literal = std::uint64_t{10};
  EXPECT_EQ(literal.kind(), StreamBound::Kind::Literal);
  EXPECT_EQ(StreamBound(Expr::param("n")).kind(), StreamBound::Kind::Expr);
}

}  // namespace
}  // namespace quarn::ast
