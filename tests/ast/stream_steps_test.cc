// Reading the steps that continue a stream: navigation, property and label
// filters, deduplication and variable filters, ordering and the range
// window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ast/ast_node.h"
#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::kNestingMessage;
using testing::read_doc;
using testing::StepCase;
using testing::unknown_step;
using Kind = AstNode::Kind;

constexpr const char* kArrayEnd =
    "Expected this character to be either a ',' or a ']' while parsing";

template <Kind K>
AstNodePtr navigate(std::optional<std::string> label) {
  return make_step(AstNode::PayloadOf<K>{context(), std::move(label)});
}

TEST(ReadNavigationSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"out": {"input": "context"}})", navigate<Kind::Out>(std::nullopt)},
      {R"({"out": {"label": "knows", "input": "context"}})", navigate<Kind::Out>("knows")},
      {R"({"out": {"input": "context", "label": null}})", navigate<Kind::Out>(std::nullopt)},
      {R"({"out": {"input": "context", "label": ""}})", navigate<Kind::Out>("")},
      {R"({"out": {"x": 1, "input": "context", "y": {"a": [1, {"b": [[]]}]}}})",
       navigate<Kind::Out>(std::nullopt)},
      {R"({"out": ["context"]})", navigate<Kind::Out>(std::nullopt)},
      {R"({"out": ["context", null]})", navigate<Kind::Out>(std::nullopt)},
      {R"({"out": ["context", "l"]})", navigate<Kind::Out>("l")},
      {R"({"in": ["context", "l"]})", navigate<Kind::In>("l")},
      {R"({"both": {"input": "context"}})", navigate<Kind::Both>(std::nullopt)},
      {R"({"out_e": ["context", "l"]})", navigate<Kind::OutE>("l")},
      {R"({"in_e": {"input": "context", "label": "l"}})", navigate<Kind::InE>("l")},
      {R"({"both_e": ["context"]})", navigate<Kind::BothE>(std::nullopt)},
      {R"({"out_n": {"input": "context", "label": "skipped"}})",
       make_step(AstNode::OutN{context()})},
      {R"({"other_n": ["context"]})", make_step(AstNode::OtherN{context()})},
      // A chain is read from its last step inward.
      {R"({"in_n": {"input": {"out_e": ["context", "e"]}}})",
       make_step(AstNode::InN{make_step(AstNode::OutE{context(), "e"})})},
  };
  expect_steps(cases);
}

TEST(ReadNavigationSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"out": {"label": "l"}})", "missing field `input`", 22},
      {R"({"out": {}})", "missing field `input`", 10},
      {R"({"out": {"input": "context", "input": "context"}})", "duplicate field `input`", 37},
      {R"({"in": {"input": "context", "label": null, "label": "x"}})", "duplicate field `label`",
       51},
      {R"({"out": ["context", "l", 1]})", kArrayEnd, 24},
      {R"({"out": []})", "invalid length 0, expected struct variant AstNode::Out with 2 elements",
       10},
      {R"({"both_e": []})",
       "invalid length 0, expected struct variant AstNode::BothE with 2 elements", 13},
      {R"({"out_n": ["context", "l"]})", kArrayEnd, 21},
      {R"({"in_n": []})", "invalid length 0, expected struct variant AstNode::InN with 1 element",
       11},
      {R"({"both": "x"})", "invalid type: string \"x\", expected struct variant AstNode::Both", 12},
      {R"({"both": 1.5})",
       "invalid type: floating point `1.5`, expected struct variant AstNode::Both", 12},
      {R"({"both": false})", "invalid type: boolean `false`, expected struct variant AstNode::Both",
       14},
      {R"({"both": null})", "invalid type: null, expected struct variant AstNode::Both", 13},
      {R"({"out": {"input": "context", "label": 5}})",
       "invalid type: integer `5`, expected a string", 39},
      {R"({"out": ["context", ["l"]]})", "invalid type: sequence, expected a string", 25},
      // An error inside `input` is the error, whatever follows it.
      {R"({"out": {"input": {"bogus": 1}, "label": 5}})", unknown_step("bogus"), 26},
      {R"({"out": {"input": {"out": {}}, "label": 5}})", "missing field `input`", 28},
      {R"({"out": {"input": null}})", "Invalid JSON value", 18},
  };
  expect_step_failures(cases);
}

TEST(ReadNavigationSteps, ChainsDeeperThanTheBudgetFail) {
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += R"({"out": [)";
  deep += R"("context")";
  for (int i = 0; i < 1000; ++i) deep += "]}";
  auto r = read_doc(deep, read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNestingMessage);
}

TEST(ReadFilterSteps, Accepted) {
  const PropertyValue three = PropertyValue::i64(3);
  const StepCase cases[] = {
      {R"({"has": {"input": "context", "property": "age", "value": {"i64": 3}}})",
       make_step(AstNode::Has{context(), "age", three})},
      {R"({"has": {"value": {"i64": 3}, "property": "age", "input": "context"}})",
       make_step(AstNode::Has{context(), "age", three})},
      {R"({"has": ["context", "age", {"i64": 3}]})",
       make_step(AstNode::Has{context(), "age", three})},
      {R"({"has": ["context", "", "null"]})",
       make_step(AstNode::Has{context(), "", PropertyValue()})},
      {R"({"edge_has": ["context", "w", {"value": {"i64": 3}}]})",
       make_step(AstNode::EdgeHas{context(), "w", PropertyInput(three)})},
      {R"({"edge_has": {"input": "context", "property": "w", "value": {"expr": {"param": "p"}}}})",
       make_step(AstNode::EdgeHas{context(), "w", PropertyInput(Expr::param("p"))})},
      {R"({"has_label": ["context", "Person"]})",
       make_step(AstNode::HasLabel{context(), "Person"})},
      {R"({"has_label": {"label": "", "input": "context"}})",
       make_step(AstNode::HasLabel{context(), ""})},
      {R"({"has_key": {"input": "context", "property": "k", "op": "gt", "n": {"deep": [{}]}}})",
       make_step(AstNode::HasKey{context(), "k"})},
      {R"({"where": {"input": "context", "predicate": {"has_key": {"property": "a"}}}})",
       make_step(AstNode::Where{context(), Predicate::HasKey{"a"}})},
      {R"({"where": ["context", {"eq": [{"property": "a"}, {"constant": {"i64": 3}}]}]})",
       make_step(
           AstNode::Where{context(), Predicate::Eq{Expr::property("a"), Expr::constant(three)}})},
  };
  expect_steps(cases);
}

TEST(ReadFilterSteps, Rejected) {
  const char* kValueKinds =
      "one of `null`, `bool`, `i64`, `date_time`, `f64`, `f32`, `string`, `bytes`, `i64_array`, "
      "`f64_array`, "
      "`f32_array`, `string_array`, `array`, `object`";
  const FailCase cases[] = {
      {R"({"has_label": {"label": "P"}})", "missing field `input`", 28},
      {R"({"has_label": {}})", "missing field `input`", 16},
      {R"({"has": {"input": "context", "value": {"i64": 1}}})", "missing field `property`", 49},
      {R"({"has": {"input": "context", "property": "p"}})", "missing field `value`", 45},
      {R"({"where": {"input": "context"}})", "missing field `predicate`", 30},
      {R"({"has_key": {"input": "context"}})", "missing field `property`", 32},
      {R"({"where": {"input": "context", "predicate": {"has_key": ["a"]}, "predicate": 5}})",
       "duplicate field `predicate`", 76},
      {R"({"has_label": ["context"]})",
       "invalid length 1, expected struct variant AstNode::HasLabel with 2 elements", 25},
      {R"({"has": []})", "invalid length 0, expected struct variant AstNode::Has with 3 elements",
       10},
      {R"({"has": ["context", "p"]})",
       "invalid length 2, expected struct variant AstNode::Has with 3 elements", 24},
      {R"({"edge_has": ["context", "p"]})",
       "invalid length 2, expected struct variant AstNode::EdgeHas with 3 elements", 29},
      {R"({"has_key": ["context", "p", 1]})", kArrayEnd, 28},
      {R"({"where": "x"})", "invalid type: string \"x\", expected struct variant AstNode::Where",
       13},
      {R"({"where": 0})", "invalid type: integer `0`, expected struct variant AstNode::Where", 11},
      {R"({"where": true})", "invalid type: boolean `true`, expected struct variant AstNode::Where",
       14},
      {R"({"where": null})", "invalid type: null, expected struct variant AstNode::Where", 14},
      {R"({"has": ["context", "p", {"expr": {"param": "x"}}]})",
       std::string("unknown variant `expr`, expected ") + kValueKinds, 32},
      {R"({"edge_has": ["context", "p", {"i64": 1}]})",
       "unknown variant `i64`, expected `value` or `expr`", 36},
      {R"({"has": ["context", "p", null]})", "Invalid JSON value", 25},
      {R"({"has": ["context", 5, "null"]})", "invalid type: integer `5`, expected a string", 21},
      {R"({"has_label": ["context", null]})", "invalid type: null, expected a string", 30},
      {R"({"where": ["context", null]})", "Invalid JSON value", 22},
      {R"({"where": {"input": {"nope": {}}, "predicate": 1}})", unknown_step("nope"), 27},
  };
  expect_step_failures(cases);
}

TEST(ReadVariableFilterSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"dedup": {"input": "context"}})", make_step(AstNode::Dedup{context()})},
      {R"({"dedup": {"variable": "v", "input": "context", "n": {"a": {"b": []}}}})",
       make_step(AstNode::Dedup{context()})},
      {R"({"within": {"variable": "v", "input": "context"}})",
       make_step(AstNode::Within{context(), "v"})},
      {R"({"within": ["context", "v"]})", make_step(AstNode::Within{context(), "v"})},
      {R"({"within": {"input": "context", "variable": ""}})",
       make_step(AstNode::Within{context(), ""})},
      {R"({"without": ["context", "seen"]})", make_step(AstNode::Without{context(), "seen"})},
  };
  expect_steps(cases);
}

TEST(ReadVariableFilterSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"dedup": {}})", "missing field `input`", 12},
      {R"({"dedup": []})",
       "invalid length 0, expected struct variant AstNode::Dedup with 1 element", 12},
      {R"({"dedup": ["context", "context"]})", kArrayEnd, 21},
      {R"({"within": {"variable": "v"}})", "missing field `input`", 28},
      {R"({"within": {}})", "missing field `input`", 13},
      {R"({"within": {"input": "context"}})", "missing field `variable`", 31},
      {R"({"without": ["context"]})",
       "invalid length 1, expected struct variant AstNode::Without with 2 elements", 23},
      {R"({"without": ["context", "v", "w"]})", kArrayEnd, 28},
      {R"({"within": {"input": "context", "variable": null}})",
       "invalid type: null, expected a string", 48},
      {R"({"within": ["context", 4]})", "invalid type: integer `4`, expected a string", 24},
      {R"({"within": {"variable": "v", "variable": 1}})", "duplicate field `variable`", 40},
      {R"({"dedup": "x"})", "invalid type: string \"x\", expected struct variant AstNode::Dedup",
       13},
      {R"({"dedup": null})", "invalid type: null, expected struct variant AstNode::Dedup", 14},
      {R"({"within": {"input": {"within": []}, "variable": "v"}})",
       "invalid length 0, expected struct variant AstNode::Within with 2 elements", 34},
  };
  expect_step_failures(cases);
}

TEST(ReadOrderingSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"order_by": {"input": "context", "property": "age", "order": "desc"}})",
       make_step(AstNode::OrderBy{context(), "age", Order::Desc})},
      {R"({"order_by": {"order": {"desc": null}, "input": "context", "property": "age"}})",
       make_step(AstNode::OrderBy{context(), "age", Order::Desc})},
      {R"({"order_by": ["context", "", "asc"]})",
       make_step(AstNode::OrderBy{context(), "", Order::Asc})},
      {R"({"order_by_multiple": {"input": "context", "orderings": [["age", "desc"], ["name", "asc"]]}})",
       make_step(
           AstNode::OrderByMultiple{context(), {{"age", Order::Desc}, {"name", Order::Asc}}})},
      {R"({"order_by_multiple": ["context", []]})",
       make_step(AstNode::OrderByMultiple{context(), {}})},
      {R"({"order_by_multiple": ["context", [[ "a" , {"asc": null} ], ["a", "desc"]]]})",
       make_step(AstNode::OrderByMultiple{context(), {{"a", Order::Asc}, {"a", Order::Desc}}})},
      {R"({"range": {"input": "context", "start": {"literal": 0}, "end": {"literal": 10}}})",
       make_step(AstNode::Range{context(), std::uint64_t{0}, std::uint64_t{10}})},
      {R"({"range": {"end": {"expr": {"param": "e"}}, "start": {"literal": 5}, "input": "context"}})",
       make_step(AstNode::Range{context(), std::uint64_t{5}, Expr::param("e")})},
      // An end below the start is read as written.
      {R"({"range": ["context", {"literal": 9}, {"literal": 2}]})",
       make_step(AstNode::Range{context(), std::uint64_t{9}, std::uint64_t{2}})},
  };
  expect_steps(cases);
}

TEST(ReadOrderingSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"order_by": {"input": "context", "property": "age"}})", "missing field `order`", 52},
      {R"({"order_by": {"order": "asc"}})", "missing field `input`", 29},
      {R"({"order_by": {"input": "context", "order": "asc"}})", "missing field `property`", 49},
      {R"({"order_by": ["context", "age", "ASC"]})",
       "unknown variant `ASC`, expected `asc` or `desc`", 37},
      {R"({"order_by": ["context", "age", "ascending"]})",
       "unknown variant `ascending`, expected `asc` or `desc`", 43},
      {R"({"order_by": ["context", "age", 0]})", "Invalid JSON value", 32},
      {R"({"order_by": ["context", "age"]})",
       "invalid length 2, expected struct variant AstNode::OrderBy with 3 elements", 31},
      {R"({"order_by": {"order": "asc", "order": "x"}})", "duplicate field `order`", 38},
      {R"({"order_by_multiple": {"input": "context"}})", "missing field `orderings`", 42},
      {R"({"order_by_multiple": ["context"]})",
       "invalid length 1, expected struct variant AstNode::OrderByMultiple with 2 elements", 33},
      {R"({"order_by_multiple": ["context", [["age"]]]})",
       "invalid length 1, expected a tuple of size 2", 42},
      {R"({"order_by_multiple": ["context", [[]]]})",
       "invalid length 0, expected a tuple of size 2", 37},
      {R"({"order_by_multiple": ["context", [["age", "desc", 1]]]})", kArrayEnd, 50},
      {R"({"order_by_multiple": ["context", [{"property": "age", "order": "desc"}]]})",
       "invalid type: map, expected a tuple of size 2", 71},
      {R"({"order_by_multiple": ["context", {"age": "desc"}]})",
       "invalid type: map, expected a sequence", 49},
      {R"({"order_by_multiple": ["context", null]})", "invalid type: null, expected a sequence",
       38},
      {R"({"order_by_multiple": ["context", [["a", "asc"], ["b", "up"]]]})",
       "unknown variant `up`, expected `asc` or `desc`", 59},
      {R"({"order_by_multiple": ["context", [[1, "asc"]]]})",
       "invalid type: integer `1`, expected a string", 37},
      {R"({"order_by_multiple": ["context", [["a" "asc"]]]})", kArrayEnd, 41},
      {R"({"range": {"input": "context", "start": 5, "end": {"literal": 1}}})",
       "Invalid JSON value", 40},
      {R"({"range": {"input": "context", "start": {"literal": 0}}})", "missing field `end`", 55},
      {R"({"range": ["context", {"literal": 0}]})",
       "invalid length 2, expected struct variant AstNode::Range with 3 elements", 37},
      {R"({"range": ["context", {"literal": -1}, {"literal": 0}]})",
       "invalid value: integer `-1`, expected usize", 36},
      {R"({"range": ["context", {"literal": 0}, {"literal": 1}, 2]})", kArrayEnd, 53},
      {R"({"range": "x"})", "invalid type: string \"x\", expected struct variant AstNode::Range",
       13},
      {R"({"order_by": 7})", "invalid type: integer `7`, expected struct variant AstNode::OrderBy",
       14},
      {R"({"order_by_multiple": false})",
       "invalid type: boolean `false`, expected struct variant AstNode::OrderByMultiple", 27},
      {R"({"range": {"start": {"literal": 0}, "start": {"literal": 1}}})",
       "duplicate field `start`", 44},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
