// Reading the projection steps `values`, `value_map`, `project`,
// `project_bindings` and `edge_properties`.
#include <gtest/gtest.h>

#include <optional>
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
using Names = std::vector<std::string>;

TEST(ReadProjectionSteps, Accepted) {
  const BindingTarget current{BindingTarget::Current{}};
  const StepCase cases[] = {
      // Repeated names are kept in order; an empty list is kept.
      {R"({"values": {"input": "context", "properties": ["a", "a"]}})",
       make_step(AstNode::Values{context(), Names{"a", "a"}})},
      {R"({"values": ["context", []]})", make_step(AstNode::Values{context(), Names{}})},
      // value_map: absent and null give none, which differs from [].
      {R"({"value_map": {"input": "context"}})",
       make_step(AstNode::ValueMap{context(), std::nullopt})},
      {R"({"value_map": {"input": "context", "properties": null}})",
       make_step(AstNode::ValueMap{context(), std::nullopt})},
      {R"({"value_map": {"input": "context", "properties": []}})",
       make_step(AstNode::ValueMap{context(), Names{}})},
      {R"({"value_map": ["context"]})", make_step(AstNode::ValueMap{context(), std::nullopt})},
      {R"({"value_map": ["context", null]})",
       make_step(AstNode::ValueMap{context(), std::nullopt})},
      {R"({"value_map": ["context", ["a", "b"]]})",
       make_step(AstNode::ValueMap{context(), Names{"a", "b"}})},
      {R"({"project": {"input": "context", "projections": [{"property": ["age", "a"]}, {"expr": ["b", "id"]}]}})",
       make_step(AstNode::Project{context(),
                                  {Projection{PropertyProjection{"age", "a"}},
                                   Projection{ExprProjection{"b", Expr::id()}}}})},
      {R"({"project": ["context", []]})", make_step(AstNode::Project{context(), {}})},
      {R"({"project_bindings": ["context", [], false]})",
       make_step(AstNode::ProjectBindings{context(), {}, false})},
      {R"({"project_bindings": {"distinct": true, "input": "context", "projections":
           [{"coalesce": {"refs": [{"target": "current", "source": "s"}], "alias": "a"}},
            {"property": [{"binding": "x"}, "t", "b"]}]}})",
       make_step(AstNode::ProjectBindings{
           context(),
           {BindingProjection{BindingProjection::Coalesce{{BindingValueRef{current, "s"}}, "a"}},
            BindingProjection{
                BindingProjection::Property{BindingTarget{BindingTarget::Binding{"x"}}, "t", "b"}}},
           true})},
      {R"({"edge_properties": {"input": "context", "properties": ["a"]}})",
       make_step(AstNode::EdgeProperties{context()})},
  };
  expect_steps(cases);
}

TEST(ReadProjectionSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"value_map": []})",
       R"(invalid length 0, expected struct variant AstNode::ValueMap with 2 elements)", 16},
      {R"({"value_map": ["context", [], 1]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 29},
      {R"({"value_map": {"input": "context", "properties": null, "properties": ["a"]}})",
       R"(duplicate field `properties`)", 68},
      {R"({"value_map": {"input": "context", "properties": nul}})",
       R"(Invalid literal (`true`, `false`, or a `null`) while parsing)", 53},
      {R"({"value_map": {"input": "context", "properties": [1]}})",
       R"(invalid type: integer `1`, expected a string)", 51},
      {R"({"values": {"input": "context"}})", R"(missing field `properties`)", 31},
      {R"({"values": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Values with 2 elements)", 22},
      {R"({"values": {"input": "context", "properties": null}})",
       R"(invalid type: null, expected a sequence)", 50},
      {R"({"values": {}})", R"(missing field `input`)", 13},
      {R"({"values": {"properties": [], "input": "context", "input": "context"}})",
       R"(duplicate field `input`)", 58},
      {R"({"project_bindings": {"input": "context", "projections": []}})",
       R"(missing field `distinct`)", 60},
      {R"({"project_bindings": {}})", R"(missing field `input`)", 23},
      {R"({"project_bindings": ["context", []]})",
       R"(invalid length 2, expected struct variant AstNode::ProjectBindings with 3 elements)", 36},
      {R"({"project_bindings": {"input": "context", "projections": [], "distinct": null}})",
       R"(invalid type: null, expected a boolean)", 77},
      {R"({"project_bindings": {"input": "context", "projections": [], "distinct": 0}})",
       R"(invalid type: integer `0`, expected a boolean)", 74},
      {R"({"project_bindings": {"input": "context", "projections": null, "distinct": true}})",
       R"(invalid type: null, expected a sequence)", 61},
      {R"({"edge_properties": []})",
       R"(invalid length 0, expected struct variant AstNode::EdgeProperties with 1 element)", 22},
      {R"({"edge_properties": ["context", "context"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 31},
      {R"({"project": "x"})",
       R"(invalid type: string "x", expected struct variant AstNode::Project)", 15},
      {R"({"project": 3})",
       R"(invalid type: integer `3`, expected struct variant AstNode::Project)", 13},
      {R"({"project": {"input": "context", "projections": [{"property": ["age"]}]}})",
       R"(invalid length 1, expected struct PropertyProjection with 2 elements)", 69},
      {R"({"project": {"input": "context"}})", R"(missing field `projections`)", 32},
      {R"({"project": {"input": "context", "projections": {}}})",
       R"(invalid type: map, expected a sequence)", 50},
      {R"({"project": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Project with 2 elements)", 23},
      {R"({"values": {"input": "context", "properties": ["a",]}})", "Invalid JSON value", 52},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
