// Reading the sack steps.
#include <gtest/gtest.h>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;

TEST(ReadSackSteps, Accepted) {
  PropertyValue::ObjectMap object;
  object.emplace("a", PropertyValue::i64(1));
  const StepCase cases[] = {
      // The null value in both of its forms; the JSON null literal is none
      // of them (see Rejected).
      {R"({"with_sack": {"input": "context", "initial": "null"}})",
       make_step(AstNode::WithSack{context(), PropertyValue::null()})},
      {R"({"with_sack": {"initial": {"null": null}, "input": "context"}})",
       make_step(AstNode::WithSack{context(), PropertyValue::null()})},
      {R"({"with_sack": ["context", {"f64": 1.5}]})",
       make_step(AstNode::WithSack{context(), PropertyValue::f64(1.5)})},
      {R"({"with_sack": {"input": "context", "initial": {"object": {"a": {"i64": 1}}}}})",
       make_step(AstNode::WithSack{context(), PropertyValue::object(object)})},
      {R"({"sack_set": {"input": "context", "property": "\u00e9"}})",
       make_step(AstNode::SackSet{context(), "\xc3\xa9"})},
      {R"({"sack_set": {"input": "context", "property": ""}})",
       make_step(AstNode::SackSet{context(), ""})},
      {R"({"sack_add": ["context", "w"]})", make_step(AstNode::SackAdd{context(), "w"})},
      // An undeclared member is skipped.
      {R"({"sack_get": {"input": "context", "property": "p"}})",
       make_step(AstNode::SackGet{context()})},
  };
  expect_steps(cases);
}

TEST(ReadSackSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"with_sack": {"input": "context", "initial": null}})", R"(Invalid JSON value)", 46},
      {R"({"with_sack": {"input": "context"}})", R"(missing field `initial`)", 34},
      {R"({"with_sack": {}})", R"(missing field `input`)", 16},
      {R"({"with_sack": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::WithSack with 2 elements)", 25},
      {R"({"with_sack": []})",
       R"(invalid length 0, expected struct variant AstNode::WithSack with 2 elements)", 16},
      {R"({"with_sack": {"input": "context", "initial": {"i64": 5}, "initial": {"i64": 6}}})",
       R"(duplicate field `initial`)", 68},
      {R"({"with_sack": {"input": "context", "initial": "i64"}})",
       R"(invalid type: unit variant, expected newtype variant)", 52},
      {R"({"with_sack": {"input": "context", "initial": 5}})", R"(Invalid JSON value)", 46},
      {R"({"with_sack": ["context", [1]]})", R"(Invalid JSON value)", 26},
      {R"({"sack_add": {"input": "context", "property": 5}})",
       R"(invalid type: integer `5`, expected a string)", 47},
      {R"({"sack_add": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::SackAdd with 2 elements)", 24},
      {R"({"sack_get": []})",
       R"(invalid length 0, expected struct variant AstNode::SackGet with 1 element)", 15},
      {R"({"sack_get": ["context", "context"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 24},
      {R"({"with_sack": {"input": "context", "property": "p"}})", R"(missing field `initial`)", 51},
      {R"({"sack_get": "x"})",
       R"(invalid type: string "x", expected struct variant AstNode::SackGet)", 16},
      // Invalid UTF-8 anywhere in the document wins over every other fault.
      {"{\"sack_set\": {\"input\": \"context\", \"property\": \"\xff\"}}",
       "Invalid UTF-8 characters in json", 48},
      {"{\"sack_set\": {\"input\": \"context\", \"property\": 5}}\xff",
       "Invalid UTF-8 characters in json", 50},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
