// Reading the path steps: path, simple_path and shortest_path.
#include <gtest/gtest.h>

#include <optional>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;
using Dir = ShortestPathDirection;

TEST(ReadPathSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"path": {"input": "context"}})", make_step(AstNode::Path{context()})},
      {R"({"path": {"note": 1, "input": "context"}})", make_step(AstNode::Path{context()})},
      {R"({"simple_path": ["context"]})", make_step(AstNode::SimplePath{context()})},
      {R"({"shortest_path": {"max_depth": 3, "direction": "both", "target": {"ids": [2]}, "source": {"ids": [1]}}})",
       make_step(AstNode::ShortestPath{NodeRef::ids({1}), NodeRef::ids({2}), std::nullopt,
                                       Dir::Both, 3})},
      {R"({"shortest_path": {"source": "all", "target": {"var": "t"}, "label": null, "direction": {"out": null},
                            "max_depth": 0}})",
       make_step(
           AstNode::ShortestPath{NodeRef::all(), NodeRef::var("t"), std::nullopt, Dir::Out, 0})},
      // The empty label is a label, not none.
      {R"({"shortest_path": {"source": "all", "target": "all", "label": "", "direction": "in",
                            "max_depth": 18446744073709551615}})",
       make_step(AstNode::ShortestPath{NodeRef::all(), NodeRef::all(), "", Dir::In,
                                       18446744073709551615u})},
      // `input` is no member of shortest_path: its value is skipped.
      {R"({"shortest_path": {"input": "context", "source": "all", "target": "all", "direction": "in", "max_depth": 1}})",
       make_step(AstNode::ShortestPath{NodeRef::all(), NodeRef::all(), std::nullopt, Dir::In, 1})},
      {R"({"shortest_path": [{"param": "s"}, "all", null, "out", 5]})",
       make_step(
           AstNode::ShortestPath{NodeRef::param("s"), NodeRef::all(), std::nullopt, Dir::Out, 5})},
      {R"({"shortest_path": ["all", "all", "KNOWS", "out", 5]})",
       make_step(AstNode::ShortestPath{NodeRef::all(), NodeRef::all(), "KNOWS", Dir::Out, 5})},
  };
  expect_steps(cases);
}

// An array that ends before the optional label meets its end again at the
// required direction: two elements fail with the length 3, not 2.
TEST(ReadPathSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"simple_path": []})",
       R"(invalid length 0, expected struct variant AstNode::SimplePath with 1 element)", 18},
      {R"({"path": null})", R"(invalid type: null, expected struct variant AstNode::Path)", 13},
      {R"({"shortest_path": {"target": "all", "direction": "in"}})", R"(missing field `source`)",
       54},
      {R"({"shortest_path": {"source": "all", "target": "all", "max_depth": 1}})",
       R"(missing field `direction`)", 68},
      {R"({"shortest_path": {"source": "all", "target": "all", "label": null, "label": "x", "direction": "in", "max_depth": 1}})",
       R"(duplicate field `label`)", 76},
      {R"({"shortest_path": ["all", "all"]})",
       R"(invalid length 3, expected struct variant AstNode::ShortestPath with 5 elements)", 32},
      {R"({"shortest_path": ["all", "all", null]})",
       R"(invalid length 3, expected struct variant AstNode::ShortestPath with 5 elements)", 38},
      {R"({"shortest_path": ["all", "all", null, "out"]})",
       R"(invalid length 4, expected struct variant AstNode::ShortestPath with 5 elements)", 45},
      {R"({"shortest_path": ["all", "all", null, "out", 5, 6]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 48},
      {R"({"shortest_path": ["all", "all", null, "out", -1]})",
       R"(invalid value: integer `-1`, expected u64)", 48},
      {R"({"shortest_path": ["all", "all", null, "out", 1.5]})",
       R"(invalid type: floating point `1.5`, expected u64)", 49},
      {R"({"shortest_path": ["all", "all", null, "out", 1e3]})",
       R"(invalid type: floating point `1000.0`, expected u64)", 49},
      {R"({"shortest_path": ["all", "all", null, "out", 18446744073709551616]})",
       R"(invalid type: floating point `18446744073709552000.0`, expected u64)", 66},
      {R"({"shortest_path": ["all", "all", null, "up", 1]})",
       R"(unknown variant `up`, expected one of `out`, `in`, `both`)", 43},
      {R"({"shortest_path": ["all", "all", 5, "out", 1]})",
       R"(invalid type: integer `5`, expected a string)", 34},
      {R"({"shortest_path": ["all", "all", null, "out", null]})",
       R"(invalid type: null, expected u64)", 50},
      {R"({"shortest_path": ["all", "all", null, "out", "1"]})",
       R"(invalid type: string "1", expected u64)", 49},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
