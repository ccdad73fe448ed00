// Reading the mutation steps and their property lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;
using Props = std::vector<PropertyAssignment>;

PropertyInput value(PropertyValue v) { return PropertyInput{std::move(v)}; }

TEST(ReadMutationSteps, Accepted) {
  const StepCase cases[] = {
      // add_n: an absent or null input gives none; the empty array form
      // without input holds null at position 0.
      {R"({"add_n": {"label": "L", "properties": []}})",
       make_step(AstNode::AddN{nullptr, "L", {}})},
      {R"({"add_n": {"label": "L", "properties": [], "input": null}})",
       make_step(AstNode::AddN{nullptr, "L", {}})},
      {R"({"add_n": [null, "L", []]})", make_step(AstNode::AddN{nullptr, "L", {}})},
      {R"({"add_n": {"input": "context", "label": "", "properties": []}})",
       make_step(AstNode::AddN{context(), "", {}})},
      // Pairs keep their order, a repeated name included.
      {R"({"add_n": [null, "L", [["n", {"value": {"i64": 1}}], ["n", {"expr": "id"}], ["s", {"value": "null"}]]]})",
       make_step(AstNode::AddN{nullptr, "L",
                               Props{{"n", value(PropertyValue::i64(1))},
                                     {"n", PropertyInput{Expr::id()}},
                                     {"s", value(PropertyValue::null())}}})},
      {R"({"add_e": {"input": "context", "label": "L", "to": "all", "properties": []}})",
       make_step(AstNode::AddE{context(), "L", NodeRef::all(), {}})},
      {R"({"add_e": {"to": {"ids": [1, 2]}, "properties": [[ "w" , {"value": {"f64": 0.5}} ]], "label": "L",
                    "input": "context"}})",
       make_step(AstNode::AddE{context(), "L", NodeRef::ids({1, 2}),
                               Props{{"w", value(PropertyValue::f64(0.5))}}})},
      {R"({"add_e": ["context", "L", {"var": "v"}, []]})",
       make_step(AstNode::AddE{context(), "L", NodeRef::var("v"), {}})},
      {R"({"set_property": {"input": "context", "name": "N", "value": {"value": {"string": "x"}}}})",
       make_step(AstNode::SetProperty{context(), "N", value(PropertyValue::string("x"))})},
      {R"({"set_property": ["context", "N", {"expr": {"param": "p"}}]})",
       make_step(AstNode::SetProperty{context(), "N", PropertyInput{Expr::param("p")}})},
      {R"({"remove_property": ["context", "p"]})",
       make_step(AstNode::RemoveProperty{context(), "p"})},
      {R"({"drop": {"input": "context"}})", make_step(AstNode::Drop{context()})},
      // An undeclared member (`label` of drop_edge) is skipped.
      {R"({"drop_edge": {"input": "context", "to": "all", "label": "L"}})",
       make_step(AstNode::DropEdge{context(), NodeRef::all()})},
      {R"({"drop_edge_labeled": ["context", {"param": "t"}, "L"]})",
       make_step(AstNode::DropEdgeLabeled{context(), NodeRef::param("t"), "L"})},
      {R"({"drop_edge_by_id": {"edges": {"ids": [3, 4]}}})",
       make_step(AstNode::DropEdgeById{nullptr, EdgeRef::ids({3, 4})})},
      {R"({"drop_edge_by_id": [null, "all"]})",
       make_step(AstNode::DropEdgeById{nullptr, EdgeRef::all()})},
      {R"({"drop_edge_by_id": ["context", {"param": "p"}]})",
       make_step(AstNode::DropEdgeById{context(), EdgeRef::param("p")})},
  };
  expect_steps(cases);
}

TEST(ReadMutationSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"add_n": {"label": "L", "properties": [], "input": null, "input": "context"}})",
       R"(duplicate field `input`)", 66},
      {R"({"add_n": {"properties": []}})", R"(missing field `label`)", 28},
      {R"({"add_n": {}})", R"(missing field `label`)", 12},
      {R"({"add_n": {"label": "L"}})", R"(missing field `properties`)", 24},
      {R"({"add_n": []})",
       R"(invalid length 1, expected struct variant AstNode::AddN with 3 elements)", 12},
      {R"({"add_n": [null, "L"]})",
       R"(invalid length 2, expected struct variant AstNode::AddN with 3 elements)", 21},
      {R"({"add_n": [null, "L", [["n"]]]})", R"(invalid length 1, expected a tuple of size 2)", 28},
      {R"({"add_n": [null, "L", [[]]]})", R"(invalid length 0, expected a tuple of size 2)", 25},
      {R"({"add_n": [null, "L", [["n", {"value": "null"}, {"value": "null"}]]]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 47},
      {R"({"add_n": [null, "L", [{"n": {"value": "null"}}]]})",
       R"(invalid type: map, expected a tuple of size 2)", 47},
      {R"({"add_n": [null, "L", null]})", R"(invalid type: null, expected a sequence)", 26},
      {R"({"add_n": [null, "L", [[1, {"value": "null"}]]]})",
       R"(invalid type: integer `1`, expected a string)", 25},
      {R"({"add_n": [null, "L", [["n", {"value": "null"}],]]})", R"(Invalid JSON value)", 49},
      {R"({"add_n": [null, "L", [["n", {"valu": "null"}]]]})",
       R"(unknown variant `valu`, expected `value` or `expr`)", 36},
      {R"({"add_n": [null, "L", [["n" {"value": "null"}]]]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 29},
      {R"({"add_e": {"input": "context", "label": "L", "to": "all"}})",
       R"(missing field `properties`)", 57},
      {R"({"add_e": ["context", "L", {"var": "v"}]})",
       R"(invalid length 3, expected struct variant AstNode::AddE with 4 elements)", 40},
      // A bare variant name has its position once the body closes.
      {R"({"drop_edge": ["context", "ids"]})",
       R"(invalid type: unit variant, expected newtype variant)", 32},
      {R"({"drop_edge_labeled": {"input": "context", "label": "L"}})", R"(missing field `to`)", 56},
      {R"({"drop_edge_labeled": ["context", "all"]})",
       R"(invalid length 2, expected struct variant AstNode::DropEdgeLabeled with 3 elements)", 40},
      {R"({"drop_edge_by_id": []})",
       R"(invalid length 1, expected struct variant AstNode::DropEdgeById with 2 elements)", 22},
      {R"({"drop_edge_by_id": {}})", R"(missing field `edges`)", 22},
      {R"({"drop_edge_by_id": {"edges": {"ids": [-3]}}})",
       R"(invalid value: integer `-3`, expected u64)", 41},
      {R"({"drop": {}})", R"(missing field `input`)", 11},
      {R"({"drop": {"input": null}})", R"(Invalid JSON value)", 19},
      {R"({"drop": ["context", "context"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 20},
      {R"({"remove_property": {"input": "context", "name": 5}})",
       R"(invalid type: integer `5`, expected a string)", 50},
      {R"({"set_property": {"input": "context", "name": "N"}})", R"(missing field `value`)", 50},
      {R"({"set_property": ["context", "N", "value"]})",
       R"(invalid type: unit variant, expected newtype variant)", 42},
      {R"({"set_property": ["context", "N", {"value": null}]})", R"(Invalid JSON value)", 44},
      {R"({"drop_edge": {"input": "context", "to": "none"}})",
       R"(unknown variant `none`, expected one of `all`, `ids`, `var`, `param`)", 47},
      {R"({"set_property": 7})",
       R"(invalid type: integer `7`, expected struct variant AstNode::SetProperty)", 18},
  };
  expect_step_failures(cases);
}

// The first element of an add_n array is always its input: a label there
// is read as a step name.
TEST(ReadMutationSteps, AddNArrayStartsWithTheInput) {
  auto r = testing::read_doc(R"({"add_n": ["L", []]})", read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      r.error().message().starts_with("unknown variant `L`, expected one of `context`, `nodes`"))
      << r.error().message();
  EXPECT_EQ(r.error().column(), 14u);
}

}  // namespace
}  // namespace quarn::ast
