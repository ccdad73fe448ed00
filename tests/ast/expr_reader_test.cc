// Reading expressions, case arms, predicates and comparison operators.
#include <gtest/gtest.h>

#include "ast/debug_form.h"
#include "read_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_failures;
using testing::FailCase;
using testing::read_doc;
using testing::repeat;
using PV = PropertyValue;

constexpr const char* kExprList =
    "one of `property`, `id`, `timestamp`, `date_time_now`, `constant`, `param`, `add`, `sub`, `mul`, "
    "`div`, `mod`, `neg`, `case`";
constexpr const char* kPredicateList =
    "one of `eq`, `neq`, `gt`, `gte`, `lt`, `lte`, `between`, `has_key`, `is_null`, `is_not_null`, "
    "`starts_with`, `ends_with`, `contains`, `is_in`, `and`, `or`, `not`, `compare`";

void expect_expr(const char* input, const Expr& expected) {
  SCOPED_TRACE(input);
  auto r = read_doc(input, read_expr);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, expected) << debug_string(*r);
}

void expect_predicate(const char* input, const Predicate& expected) {
  SCOPED_TRACE(input);
  auto r = read_doc(input, read_predicate);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, expected) << debug_string(*r);
}

TEST(ReadExpr, Accepted) {
  const Expr id = Expr::id();
  expect_expr(R"("id")", id);
  expect_expr(R"({"id": null})", id);
  expect_expr(R"("timestamp")", Expr::timestamp());
  expect_expr(R"({"date_time_now":null})", Expr::date_time_now());
  expect_expr(R"({"property": ""})", Expr::property(""));
  expect_expr(R"({"param": "p\n"})", Expr::param("p\n"));
  expect_expr(R"({"constant": {"f64": 2.5}})", Expr::constant(PV::f64(2.5)));
  expect_expr(R"({"add": {"left": "id", "right": {"param": "x"}}})", Expr::add(id, Expr::param("x")));
  expect_expr(R"({"sub": {"right": {"param": "x"}, "left": "id"}})", Expr::sub(id, Expr::param("x")));
  expect_expr(R"({"mul": ["id", {"param": "x"}]})", Expr::mul(id, Expr::param("x")));
  expect_expr(R"({"div": {"left": "id", "right": "id", "note": [1, {"x": 2}]}})", Expr::div(id, id));
  expect_expr(R"({"mod": ["id", "id"]})", Expr::mod(id, id));
  expect_expr(R"({"neg": ["id"]})", Expr::neg(id));
  expect_expr(R"({"case": {"when_then": []}})", Expr::case_of({}, std::nullopt));
  expect_expr(R"({"case": [[]]})", Expr::case_of({}, std::nullopt));
  expect_expr(R"({"case": [[], null]})", Expr::case_of({}, std::nullopt));
  expect_expr(R"({"case": {"when_then": [], "else_expr": null}})", Expr::case_of({}, std::nullopt));
  expect_expr(R"({"case": {"else_expr": "id", "when_then": [[{"is_null": ["a"]}, "timestamp"]]}})",
              Expr::case_of({WhenThen{Predicate::IsNull{"a"}, Expr::timestamp()}}, id));
  expect_expr(R"({"case": [[{"then": "id", "when": {"has_key": {"property": "k"}}}], {"param": "e"}]})",
              Expr::case_of({WhenThen{Predicate::HasKey{"k"}, id}}, Expr::param("e")));
}

TEST(ReadExpr, Rejected) {
  const FailCase cases[] = {
      {R"({"id": 5})", "invalid type: integer `5`, expected unit", 8},
      {R"({"id": nul})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"("add")", "invalid type: unit variant, expected struct variant", 5},
      {R"("param")", "invalid type: unit variant, expected newtype variant", 7},
      {R"("Add")", std::string("unknown variant `Add`, expected ") + kExprList, 5},
      {R"({"add": {"left": "id", "right": "id"}, "sub": {}})", "Invalid JSON value", 38},
      {"5", "Invalid JSON value", 1},
      {"[]", "Invalid JSON value", 1},
      {"{}", "Invalid JSON value", 2},
      {R"({"property": 5})", "invalid type: integer `5`, expected a string", 14},
      {R"({"constant": 5})", "Invalid JSON value", 13},
      {R"({"add": {"left": "id"}})", "missing field `right`", 22},
      {R"({"add": {}})", "missing field `left`", 10},
      {R"({"add": {"left": "id", "left": 5}})", "duplicate field `left`", 30},
      {R"({"add": {"left": "id", "left" : x}})", "duplicate field `left`", 31},
      {R"({"add": ["id"]})", "invalid length 1, expected struct variant Expr::Add with 2 elements", 14},
      {R"({"add": []})", "invalid length 0, expected struct variant Expr::Add with 2 elements", 10},
      {R"({"add": ["id", "id", "id"]})", "Expected this character to be either a ',' or a ']' while parsing", 20},
      {R"({"add": 5})", "invalid type: integer `5`, expected struct variant Expr::Add", 9},
      {R"({"neg": []})", "invalid length 0, expected struct variant Expr::Neg with 1 element", 10},
      {R"({"neg": "id"})", "invalid type: string \"id\", expected struct variant Expr::Neg", 12},
      {R"({"case": []})", "invalid length 0, expected struct variant Expr::Case with 2 elements", 11},
      {R"({"case": {"else_expr": "id"}})", "missing field `when_then`", 28},
      {R"({"case": {"when_then": [], "else_expr": null, "else_expr": "id"}})", "duplicate field `else_expr`", 58},
      {R"({"case": {"when_then": {}}})", "invalid type: map, expected a sequence", 25},
      {R"({"case": {"when_then": [], "else_expr": nul}})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"case": [[[{"is_null": ["a"]}]]]})", "invalid length 1, expected struct WhenThen with 2 elements", 31},
      {R"({"case": [[{"then": "id"}]]})", "missing field `when`", 25},
      {R"({"case": [["id"]]})", "invalid type: string \"id\", expected struct WhenThen", 15},
      {R"({"case": [[[{"is_null": ["a"]}, "id", "id"]]]})",
       "Expected this character to be either a ',' or a ']' while parsing", 37},
      {R"({"add": {"left": "id", "right": "id"})", "EOF while parsing"},
  };
  expect_failures(read_expr, cases);
}

TEST(ReadPredicate, Accepted) {
  const Expr l = Expr::property("a");
  const Expr r = Expr::constant(PV::i64(1));
  expect_predicate(R"({"is_null":{"property":"age"}})", Predicate::IsNull{"age"});
  expect_predicate(R"({"is_null":["age"]})", Predicate::IsNull{"age"});
  expect_predicate(R"({"eq":{"left":{"property":"a"},"right":{"constant":{"i64":1}}}})", Predicate::Eq{l, r});
  expect_predicate(R"({"eq":{"right":{"constant":{"i64":1}},"left":{"property":"a"}}})", Predicate::Eq{l, r});
  expect_predicate(R"({"eq":[{"property":"a"},{"constant":{"i64":1}}]})", Predicate::Eq{l, r});
  expect_predicate(R"({"eq":[{"constant":{"i64":1}},{"property":"a"}]})", Predicate::Eq{r, l});
  expect_predicate(R"({"eq":{"left":{"property":"a"},"right":{"constant":{"i64":1}},"note":[1,{"x":2}]}})",
                   Predicate::Eq{l, r});
  expect_predicate(R"({"neq":[{"property":"a"},"id"]})", Predicate::Neq{l, Expr::id()});
  expect_predicate(R"({"gt":["id","id"]})", Predicate::Gt{Expr::id(), Expr::id()});
  expect_predicate(R"({"gte":["id","id"]})", Predicate::Gte{Expr::id(), Expr::id()});
  expect_predicate(R"({"lt":["id","id"]})", Predicate::Lt{Expr::id(), Expr::id()});
  expect_predicate(R"({"lte":["id","id"]})", Predicate::Lte{Expr::id(), Expr::id()});
  expect_predicate(R"({"between":{"max":"id","min":{"property":"a"},"value":"timestamp"}})",
                   Predicate::Between{Expr::timestamp(), l, Expr::id()});
  expect_predicate(R"({"has_key":{"property":""}})", Predicate::HasKey{""});
  expect_predicate(R"({"is_not_null":["x"]})", Predicate::IsNotNull{"x"});
  expect_predicate(R"({"starts_with":{"value":"id","prefix":{"property":"a"}}})", Predicate::StartsWith{Expr::id(), l});
  expect_predicate(R"({"ends_with":["id",{"property":"a"}]})", Predicate::EndsWith{Expr::id(), l});
  expect_predicate(R"({"contains":{"substring":"id","value":"id"}})", Predicate::Contains{Expr::id(), Expr::id()});
  expect_predicate(R"({"is_in":{"value":"id","values":{"param":"s"}}})", Predicate::IsIn{Expr::id(), Expr::param("s")});
  expect_predicate(R"({"and":{"predicates":[]}})", Predicate::And{});
  expect_predicate(R"({"or":{"predicates":[]}})", Predicate::Or{});
  expect_predicate(R"({"or":[[{"is_null":["a"]},{"has_key":["b"]}]]})",
                   Predicate::Or{{Predicate::IsNull{"a"}, Predicate::HasKey{"b"}}});
  expect_predicate(R"({"not":{"predicate":{"is_null":["a"]}}})", Predicate::Not{Predicate::IsNull{"a"}});
  expect_predicate(R"({"compare":{"left":{"property":"a"},"op":"gte","right":{"constant":{"i64":1}}}})",
                   Predicate::Compare{l, CompareOp::Gte, r});
  expect_predicate(R"({"compare":{"left":{"property":"a"},"op":{"gte":null},"right":{"constant":{"i64":1}}}})",
                   Predicate::Compare{l, CompareOp::Gte, r});
  expect_predicate(R"({"compare":["id","lt","id"]})", Predicate::Compare{Expr::id(), CompareOp::Lt, Expr::id()});
}

TEST(ReadPredicate, Rejected) {
  const std::string eq_rest = R"("left":"id","right":"id")";
  const FailCase cases[] = {
      {R"("is_null")", "invalid type: unit variant, expected struct variant", 9},
      {R"("eq")", "invalid type: unit variant, expected struct variant", 4},
      {R"("equals")", std::string("unknown variant `equals`, expected ") + kPredicateList, 8},
      {R"({"EQ":{}})", std::string("unknown variant `EQ`, expected ") + kPredicateList, 5},
      {R"({"eq":{}})", "missing field `left`", 8},
      {R"({"eq":{"left":"id"}})", "missing field `right`", 19},
      {R"({"between":{"min":"id"}})", "missing field `value`", 23},
      {R"({"eq":{"left":"id","left":"id","right":"id"}})", "duplicate field `left`", 26},
      // A repeated member fails before its malformed value is read.
      {R"({"eq":{"left":"id","left":]]]})", "duplicate field `left`", 26},
      // A missing member is found only at the closing brace, so a malformed
      // member read earlier wins.
      {R"({"eq":{"right":5}})", "Invalid JSON value", 15},
      {R"({"eq":["id"]})", "invalid length 1, expected struct variant Predicate::Eq with 2 elements", 12},
      {R"({"not":[]})", "invalid length 0, expected struct variant Predicate::Not with 1 element", 9},
      {R"({"has_key":[]})", "invalid length 0, expected struct variant Predicate::HasKey with 1 element", 13},
      {R"({"compare":["id","eq"]})", "invalid length 2, expected struct variant Predicate::Compare with 3 elements", 22},
      {R"({"eq":["id","id","id"]})", "Expected this character to be either a ',' or a ']' while parsing", 17},
      {R"({"between":5})", "invalid type: integer `5`, expected struct variant Predicate::Between", 12},
      {R"({"has_key":{"property":5}})", "invalid type: integer `5`, expected a string", 24},
      {R"({"and":{"predicates":{}}})", "invalid type: map, expected a sequence", 23},
      {R"({"and":{"predicates":[{"is_null":["a"]},]}})", "Invalid JSON value", 40},
      {"{\"eq\":{" + eq_rest + "},\"neq\":{" + eq_rest + "}}", "Invalid JSON value", 33},
      {R"({"compare":{"left":"id","op":"ge","right":"id"}})",
       "unknown variant `ge`, expected one of `eq`, `neq`, `gt`, `gte`, `lt`, `lte`", 33},
      {R"({"compare":{"left":"id","op":3,"right":"id"}})", "Invalid JSON value", 29},
      {R"({"compare":{"left":"id","op":{"gte":0},"right":"id"}})", "invalid type: integer `0`, expected unit", 37},
      {R"({"is_in":{"value":"id","values":[{"i64":1}]}})", "Invalid JSON value", 32},
      {"null", "Invalid JSON value", 1},
  };
  expect_failures(read_predicate, cases);
}

// Deep trees end with the nesting error at the brace that exceeds the
// budget, never by exhausting the stack.
TEST(ReadDepth, ExpressionsAndPredicates) {
  // Two units per `neg`: 127 levels fit in 254, 128 do not.
  const std::string neg_ok = repeat(R"({"neg":{"expr":)", 127) + "\"id\"" + repeat("}}", 127);
  EXPECT_TRUE(read_doc(neg_ok, read_expr).has_value());
  const std::string neg_over = repeat(R"({"neg":{"expr":)", 128) + "\"id\"" + repeat("}}", 128);
  auto e = read_doc(neg_over, read_expr);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), testing::kNestingMessage);
  EXPECT_EQ(e.error().offset(), 127u * 15u);

  // A `not` chain: two units per level plus two for the leaf.
  const std::string leaf = R"({"is_null":["a"]})";
  const std::string not_ok = repeat(R"({"not":{"predicate":)", 126) + leaf + repeat("}}", 126);
  EXPECT_TRUE(read_doc(not_ok, read_predicate).has_value());
  const std::string not_over = repeat(R"({"not":{"predicate":)", 127) + leaf + repeat("}}", 127);
  auto p = read_doc(not_over, read_predicate);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), testing::kNestingMessage);

  const struct {
    std::string input;
    bool predicate;
  } deep[] = {
      {repeat(R"({"neg":{"expr":)", 100000), false},
      {repeat(R"({"add":[)", 100000), false},
      {repeat(R"({"case":[[[{"not":[{"eq":[)", 100000), false},
      {repeat(R"({"not":{"predicate":)", 100000), true},
      {repeat(R"({"and":[[)", 100000), true},
      {repeat(R"({"eq":[{"case":[[[)", 100000), true},
  };
  for (const auto& d : deep) {
    std::string message;
    if (d.predicate) {
      auto r = read_doc(d.input, read_predicate);
      ASSERT_FALSE(r.has_value());
      message = r.error().message();
    } else {
      auto r = read_doc(d.input, read_expr);
      ASSERT_FALSE(r.has_value());
      message = r.error().message();
    }
    EXPECT_EQ(message, testing::kNestingMessage);
  }
}

}  // namespace
}  // namespace quarn::ast
