// Reading the steps that hold nested traversals: repeat, union, choose,
// coalesce and optional, with the repeat configuration in its array form.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;

SubTraversal sub(AstNodePtr root) { return SubTraversal{std::move(root)}; }
SubTraversal sub_context() { return sub(context()); }

std::vector<SubTraversal> subs(std::vector<AstNodePtr> roots) {
  std::vector<SubTraversal> out;
  for (auto& r : roots) out.push_back(sub(std::move(r)));
  return out;
}
std::vector<AstNodePtr> two_roots() {
  std::vector<AstNodePtr> v;
  v.push_back(context());
  v.push_back(make_step(AstNode::Count{context()}));
  return v;
}

Predicate is_null(std::string property) { return Predicate::IsNull{std::move(property)}; }

RepeatConfig config(std::optional<std::uint64_t> times, std::optional<Predicate> until,
                    EmitBehavior emit, std::optional<Predicate> emit_predicate,
                    std::uint64_t max_depth) {
  return RepeatConfig{sub_context(), times, std::move(until), emit, std::move(emit_predicate),
                      max_depth};
}

TEST(ReadBranchSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"union": {"input": "context", "traversals": []}})",
       make_step(AstNode::Union{context(), {}})},
      {R"({"coalesce": {"input": "context", "traversals": []}})",
       make_step(AstNode::Coalesce{context(), {}})},
      {R"({"union": ["context", [{"root": "context"}, [{"count": ["context"]}]]]})",
       make_step(AstNode::Union{context(), subs(two_roots())})},
      {R"({"coalesce": {"traversals": [["context"], {"note": 1, "root": {"count": {"input": "context"}}}],
                         "input": "context"}})",
       make_step(AstNode::Coalesce{context(), subs(two_roots())})},
      // else_traversal: absent, null and a fourth array element of null all
      // leave it out.
      {R"({"choose": {"input": "context", "condition": {"is_null": ["p"]}, "then_traversal": ["context"]}})",
       make_step(AstNode::Choose{context(), is_null("p"), sub_context(), std::nullopt})},
      {R"({"choose": {"else_traversal": null, "input": "context", "condition": {"is_null": ["p"]},
                       "then_traversal": ["context"]}})",
       make_step(AstNode::Choose{context(), is_null("p"), sub_context(), std::nullopt})},
      {R"({"choose": ["context", {"is_null": ["p"]}, ["context"]]})",
       make_step(AstNode::Choose{context(), is_null("p"), sub_context(), std::nullopt})},
      {R"({"choose": ["context", {"is_null": ["p"]}, ["context"], null]})",
       make_step(AstNode::Choose{context(), is_null("p"), sub_context(), std::nullopt})},
      {R"({"choose": ["context", {"is_null": ["p"]}, ["context"], {"root": {"count": ["context"]}}]})",
       make_step(AstNode::Choose{context(), is_null("p"), sub_context(),
                                 sub(make_step(AstNode::Count{context()}))})},
      {R"({"optional": ["context", {"root": "context"}]})",
       make_step(AstNode::Optional{context(), sub_context()})},
      {R"({"repeat": {"config": [["context"], null, null, "none", null, 3], "input": "context"}})",
       make_step(AstNode::Repeat{
           context(), config(std::nullopt, std::nullopt, EmitBehavior::None, std::nullopt, 3)})},
      {R"({"repeat": {"note": {"a": [1]}, "input": "context",
                       "config": {"traversal": ["context"], "emit": "all", "max_depth": 2}}})",
       make_step(AstNode::Repeat{
           context(), config(std::nullopt, std::nullopt, EmitBehavior::All, std::nullopt, 2)})},
      {R"({"repeat": ["context", [["context"], 4, {"is_null": ["u"]}, {"after": null}, {"is_null": ["e"]}, 9]]})",
       make_step(AstNode::Repeat{context(),
                                 config(4, is_null("u"), EmitBehavior::After, is_null("e"), 9)})},
  };
  expect_steps(cases);
}

// Also the array form of the repeat configuration: an array that ends at
// an optional position reads on to the next, so it fails at the required
// `emit` (3) or `max_depth` (5).
TEST(ReadBranchSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"union": {}})", R"(missing field `input`)", 12},
      {R"({"union": {"input": "context"}})", R"(missing field `traversals`)", 30},
      {R"({"union": {"input": "context", "traversals": null}})",
       R"(invalid type: null, expected a sequence)", 49},
      {R"({"union": {"input": "context", "traversals": [{"root": "context"}, {}]}})",
       R"(missing field `root`)", 69},
      {R"({"choose": {"input": "context"}})", R"(missing field `condition`)", 31},
      {R"({"choose": {"input": "context", "condition": {"is_null": ["p"]}}})",
       R"(missing field `then_traversal`)", 64},
      {R"({"choose": {"input": "context", "condition": {"is_null": ["p"]}, "then_traversal": ["context"], "else_traversal": null, "else_traversal": ["context"]}})",
       R"(duplicate field `else_traversal`)", 137},
      {R"({"choose": ["context", {"is_null": ["p"]}]})",
       R"(invalid length 2, expected struct variant AstNode::Choose with 4 elements)", 42},
      {R"({"choose": ["context", {"is_null": ["p"]}, ["context"], null, null]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 61},
      {R"({"choose": {"input": "context", "condition": null, "then_traversal": ["context"]}})",
       R"(Invalid JSON value)", 45},
      {R"({"choose": {"input": "context", "condition": {"is_null": ["p"]}, "then_traversal": null}})",
       R"(invalid type: null, expected struct SubTraversal)", 87},
      {R"({"choose": {"input": "context", "condition": {"is_null": ["p"]}, "then_traversal": ["context"], "else_traversal": nul }})",
       R"(Invalid literal (`true`, `false`, or a `null`) while parsing)", 118},
      {R"({"repeat": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Repeat with 2 elements)", 22},
      {R"({"repeat": []})",
       R"(invalid length 0, expected struct variant AstNode::Repeat with 2 elements)", 13},
      {R"({"repeat": {"input": "context", "config": null}})",
       R"(invalid type: null, expected struct RepeatConfig)", 46},
      {R"({"repeat": ["context", [["context"], 2, {"is_null": ["p"]}]]})",
       R"(invalid length 3, expected struct RepeatConfig with 6 elements)", 59},
      {R"({"repeat": ["context", [["context"], 2, {"is_null": ["p"]}, "after", {"is_null": ["q"]}]]})",
       R"(invalid length 5, expected struct RepeatConfig with 6 elements)", 88},
      {R"({"repeat": ["context", [["context"]]]})",
       R"(invalid length 3, expected struct RepeatConfig with 6 elements)", 36},
      {R"({"repeat": ["context", [["context"], 2]]})",
       R"(invalid length 3, expected struct RepeatConfig with 6 elements)", 39},
      {R"({"repeat": ["context", [["context"], 2, null, "before"]]})",
       R"(invalid length 5, expected struct RepeatConfig with 6 elements)", 55},
      {R"({"repeat": ["context", [["context"], null, null, "before", null, 7, 8]]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 67},
      {R"({"repeat": ["context", [["context"], null, null, "sometimes", null, 7]]})",
       R"(unknown variant `sometimes`, expected one of `none`, `before`, `after`, `all`)", 60},
      {R"({"repeat": ["context", [["context"], -1, null, "before", null, 7]]})",
       R"(invalid value: integer `-1`, expected usize)", 39},
      {R"({"repeat": ["context", {"traversal": ["context"], "emit": "none"}]})",
       R"(missing field `max_depth`)", 65},
      {R"({"optional": "x"})",
       R"(invalid type: string "x", expected struct variant AstNode::Optional)", 16},
      {R"({"optional": 1})",
       R"(invalid type: integer `1`, expected struct variant AstNode::Optional)", 14},
      {R"({"optional": true})",
       R"(invalid type: boolean `true`, expected struct variant AstNode::Optional)", 17},
      {R"({"optional": null})", R"(invalid type: null, expected struct variant AstNode::Optional)",
       17},
      {R"({"optional": {"input": "context", "traversal": null}})",
       R"(invalid type: null, expected struct SubTraversal)", 51},
      {R"({"optional": ["context", {}]})", R"(missing field `root`)", 27},
      {R"({"optional": ["context", []]})",
       R"(invalid length 0, expected struct SubTraversal with 1 element)", 27},
      {R"({"optional": ["context", ["context", "context"]]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 36},
      {R"({"choose": ["context", {"is_null": ["p"]}, ["context"], nu)", "EOF while parsing", 58},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
