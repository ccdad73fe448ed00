// Reading the index statements.
#include <gtest/gtest.h>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;

TEST(ReadIndexSteps, Accepted) {
  const IndexSpec equality{IndexSpec::NodeEquality{"L", "p", false}};
  const StepCase cases[] = {
      {R"({"create_index": {"spec": {"node_equality": {"label": "L", "property": "p"}}, "if_not_exists": true}})",
       make_step(AstNode::CreateIndex{equality, true})},
      {R"({"create_index": {"if_not_exists": true, "spec": {"node_equality": ["L", "p", false]}}})",
       make_step(AstNode::CreateIndex{equality, true})},
      {R"({"create_index": [{"node_equality": ["L", "p"]}, false]})",
       make_step(AstNode::CreateIndex{equality, false})},
      // An undeclared member is skipped.
      {R"({"drop_index": {"spec": {"edge_range": ["L", "p", "desc"]}, "if_not_exists": true}})",
       make_step(AstNode::DropIndex{
           IndexSpec{IndexSpec::EdgeRange{"L", "p", RangeIndexDirection::Desc}}})},
      // Operation ids are kept as written; their form is checked later.
      {R"({"get_index_operation": {"operation_id": ""}})",
       make_step(AstNode::GetIndexOperation{""})},
      {R"({"get_index_operation": ["0123ABCD"]})",
       make_step(AstNode::GetIndexOperation{"0123ABCD"})},
      {R"({"retry_index_operation": {"operation_id": "6f1c2e8a-0b7d-4c3e-9f21-5a6b7c8d9e0f"}})",
       make_step(AstNode::RetryIndexOperation{"6f1c2e8a-0b7d-4c3e-9f21-5a6b7c8d9e0f"})},
      {R"({"abort_index_operation": ["x"]})", make_step(AstNode::AbortIndexOperation{"x"})},
  };
  expect_steps(cases);
}

TEST(ReadIndexSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"create_index": {"spec": {"node_equality": ["L", "p"]}}})",
       R"(missing field `if_not_exists`)", 56},
      {R"({"create_index": {}})", R"(missing field `spec`)", 19},
      {R"({"create_index": {"spec": {"node_equality": ["L", "p"]}, "if_not_exists": null}})",
       R"(invalid type: null, expected a boolean)", 78},
      {R"({"create_index": [{"node_equality": ["L", "p"]}]})",
       R"(invalid length 1, expected struct variant AstNode::CreateIndex with 2 elements)", 48},
      {R"({"create_index": []})",
       R"(invalid length 0, expected struct variant AstNode::CreateIndex with 2 elements)", 19},
      {R"({"drop_index": {"spec": null}})", R"(Invalid JSON value)", 24},
      {R"({"drop_index": {"spec": "node_equality"}})",
       R"(invalid type: unit variant, expected struct variant)", 40},
      {R"({"drop_index": [{"node_vector": {"label": "L", "property": "p", "dimension": 0, "metric": "cosine"}}]})",
       R"(invalid value: integer `0`, expected a nonzero u64)", 78},
      {R"({"retry_index_operation": {"operation_id": "a", "operation_id": "b"}})",
       R"(duplicate field `operation_id`)", 63},
      {R"({"abort_index_operation": 42})",
       R"(invalid type: integer `42`, expected struct variant AstNode::AbortIndexOperation)", 28},
      {R"({"abort_index_operation": {"operation_id": 42}})",
       R"(invalid type: integer `42`, expected a string)", 45},
      {R"({"get_index_operation": ["a", "b"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 29},
      {R"({"retry_index_operation": []})",
       R"(invalid length 0, expected struct variant AstNode::RetryIndexOperation with 1 element)",
       28},
      {R"({"abort_index_operation": {}})", R"(missing field `operation_id`)", 28},
      {R"({"drop_index": {"spec": {"node_equality": ["L", "p"]}, "spec": {}}})",
       R"(duplicate field `spec`)", 62},
      // A repeated name fails before its value is looked at.
      {R"({"retry_index_operation": {"operation_id": "a", "operation_id": !!!}})",
       "duplicate field `operation_id`", 63},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
