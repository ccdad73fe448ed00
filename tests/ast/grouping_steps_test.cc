// Reading the grouping and aggregation steps.
#include <gtest/gtest.h>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;

TEST(ReadGroupingSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"group": {"input": "context", "property": ""}})",
       make_step(AstNode::Group{context(), ""})},
      {R"({"group": {"property": "p", "note": [{}], "input": "context"}})",
       make_step(AstNode::Group{context(), "p"})},
      {R"({"group_count": ["context", "p"]})", make_step(AstNode::GroupCount{context(), "p"})},
      // The array form's order is input, function, property.
      {R"({"aggregate_by": ["context", "sum", "p"]})",
       make_step(AstNode::AggregateBy{context(), AggregateFunction::Sum, "p"})},
      {R"({"aggregate_by": {"property": "p", "function": "mean", "input": "context"}})",
       make_step(AstNode::AggregateBy{context(), AggregateFunction::Mean, "p"})},
      {R"({"aggregate_by": {"input": "context", "function": {"max": null}, "property": "p"}})",
       make_step(AstNode::AggregateBy{context(), AggregateFunction::Max, "p"})},
      {R"({"aggregate_by": ["context", "count", "c"]})",
       make_step(AstNode::AggregateBy{context(), AggregateFunction::Count, "c"})},
      {R"({"aggregate_by": ["context", {"min": null}, "m"]})",
       make_step(AstNode::AggregateBy{context(), AggregateFunction::Min, "m"})},
      {R"({"fold": {"input": "context"}})", make_step(AstNode::Fold{context()})},
      {R"({"unfold": [{"fold": ["context"]}]})",
       make_step(AstNode::Unfold{make_step(AstNode::Fold{context()})})},
  };
  expect_steps(cases);
}

TEST(ReadGroupingSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"fold": []})",
       R"(invalid length 0, expected struct variant AstNode::Fold with 1 element)", 11},
      {R"({"group": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Group with 2 elements)", 21},
      {R"({"aggregate_by": ["context", "sum"]})",
       R"(invalid length 2, expected struct variant AstNode::AggregateBy with 3 elements)", 35},
      {R"({"aggregate_by": ["context", "sum", "p", "q"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 40},
      {R"({"group": {}})", R"(missing field `input`)", 12},
      {R"({"aggregate_by": {"input": "context", "property": "p"}})", R"(missing field `function`)",
       54},
      {R"({"aggregate_by": {"input": "context"}})", R"(missing field `function`)", 37},
      {R"({"group_count": {"input": "context", "property": "a", "property": "b"}})",
       R"(duplicate field `property`)", 65},
      {R"({"group": {"input": "context", "property": null}})",
       R"(invalid type: null, expected a string)", 47},
      {R"({"aggregate_by": {"input": "context", "function": "median", "property": "p"}})",
       R"(unknown variant `median`, expected one of `count`, `sum`, `min`, `max`, `mean`)", 58},
      {R"({"aggregate_by": {"input": "context", "function": {"max": 1}, "property": "p"}})",
       R"(invalid type: integer `1`, expected unit)", 59},
      {R"({"fold": null})", R"(invalid type: null, expected struct variant AstNode::Fold)", 13},
      {R"({"unfold": 3})", R"(invalid type: integer `3`, expected struct variant AstNode::Unfold)",
       12},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
