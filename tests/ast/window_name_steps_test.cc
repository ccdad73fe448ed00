// Reading the edge label filter, the `limit` and `skip` windows and the
// naming steps `as`, `store`, `select` and `bind`.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::kNestingMessage;
using testing::read_doc;
using testing::repeat;
using testing::StepCase;

TEST(ReadWindowNameSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"limit": {"input": "context", "count": {"literal": 10}}})",
       make_step(AstNode::Limit{context(), StreamBound{std::uint64_t{10}}})},
      {R"({"limit": {"count": {"literal": 10}, "input": "context"}})",
       make_step(AstNode::Limit{context(), StreamBound{std::uint64_t{10}}})},
      {R"({"limit": ["context", {"literal": 10}]})",
       make_step(AstNode::Limit{context(), StreamBound{std::uint64_t{10}}})},
      {R"({"limit": ["context", {"literal": 18446744073709551615}]})",
       make_step(AstNode::Limit{context(), StreamBound{std::uint64_t{18446744073709551615u}}})},
      // An expression count is kept unevaluated.
      {R"({"skip": {"input": "context", "count": {"expr": {"param": "n"}}}})",
       make_step(AstNode::Skip{context(), StreamBound{Expr::param("n")}})},
      {R"({"edge_has_label": {"input": "context", "label": "L", "extra": [1, {"a": 2}]}})",
       make_step(AstNode::EdgeHasLabel{context(), "L"})},
      {R"({"select": {"input": "context", "name": ""}})",
       make_step(AstNode::Select{context(), ""})},
      // A member name with escapes is matched after decoding; other cases
      // of a name are unknown members.
      {R"({"as": {"\u0069nput": "context", "Name": 1, "name": "a\tb"}})",
       make_step(AstNode::As{context(), "a\tb"})},
      {R"({"store": [ "context" , "s" ]})", make_step(AstNode::Store{context(), "s"})},
      {"{\"bind\":\r\n\t{\"name\": \"b\",\n\"input\":\"context\"}}",
       make_step(AstNode::Bind{context(), "b"})},
      // A chain: limit over as over edge_has_label.
      {R"({"limit": {"input": {"as": {"input": {"edge_has_label": ["context", "E"]}, "name": "e"}},
                     "count": {"literal": 2}}})",
       make_step(AstNode::Limit{
           make_step(AstNode::As{make_step(AstNode::EdgeHasLabel{context(), "E"}), "e"}),
           StreamBound{std::uint64_t{2}}})},
  };
  expect_steps(cases);
}

TEST(ReadWindowNameSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"limit": {"input": "context", "count": 10}})", R"(Invalid JSON value)", 40},
      {R"({"limit": {"input": "context", "count": {"literal": -1}}})",
       R"(invalid value: integer `-1`, expected usize)", 54},
      {R"({"limit": {"input": "context", "count": {"literal": 1.5}}})",
       R"(invalid type: floating point `1.5`, expected usize)", 55},
      {R"({"as": {}})", R"(missing field `input`)", 9},
      {R"({"as": {"name": "x"}})", R"(missing field `input`)", 20},
      {R"({"store": {"input": "context"}})", R"(missing field `name`)", 30},
      {R"({"bind": {"input": "context", "name": "a", "name": "a"}})", R"(duplicate field `name`)",
       50},
      {R"({"as": {"input": "context", "name": 5}})",
       R"(invalid type: integer `5`, expected a string)", 37},
      {R"({"skip": []})",
       R"(invalid length 0, expected struct variant AstNode::Skip with 2 elements)", 11},
      {R"({"skip": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Skip with 2 elements)", 20},
      {R"({"bind": ["context", "a", 1]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 25},
      {R"({"as": "x"})", R"(invalid type: string "x", expected struct variant AstNode::As)", 10},
      {R"({"as": 12})", R"(invalid type: integer `12`, expected struct variant AstNode::As)", 9},
      {R"({"as": null})", R"(invalid type: null, expected struct variant AstNode::As)", 11},
      {R"({"edge_has_label": {"input": "context", "label": null}})",
       R"(invalid type: null, expected a string)", 53},
      {R"({"limit": {"input": "context", "count": "literal"}})",
       R"(invalid type: unit variant, expected newtype variant)", 50},
      {R"({"limit": {"input": "context"}})", R"(missing field `count`)", 30},
      {R"({"limit": ["context"]})",
       R"(invalid length 1, expected struct variant AstNode::Limit with 2 elements)", 21},
      {R"({"as": ["context", "a",]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 23},
      {R"({"as": {"input": "context", "name": "a",}})",
       R"(JSON has a comma after the last value in an array or object)", 41},
      {R"({"as": {, "input": "context"}})", R"(Expected this character to be '"' or '}')", 9},
      {R"({"as": {"input" "context"}})", R"(Expected this character to be a ':' while parsing)",
       17},
      {R"({"as": {"input": "context" "name": "a"}})",
       R"(Expected this character to be either a ',' or a '}' while parsing)", 28},
      {R"({"as": ["context" "a"]})",
       R"(Expected this character to be either a ',' or a ']' while parsing)", 19},
      {R"({"as": {"input": null, "name": "a"}})", R"(Invalid JSON value)", 17},
  };
  expect_step_failures(cases);
}

// Each step object and each body take one unit of the nesting budget, and
// so does the object of a count: under 125 `as` steps (250 units) a limit
// (2) with its count (1) fits; one more `as` leaves no unit for the count.
TEST(ReadWindowNameSteps, CountObjectTakesNestingBudget) {
  const auto chain = [](int depth) {
    return repeat(R"({"as": {"name": "n", "input": )", depth) +
           R"({"limit": {"input": "context", "count": {"literal": 1}}})" + repeat("}}", depth);
  };
  EXPECT_TRUE(read_doc(chain(125), read_ast_node).has_value());
  auto r = read_doc(chain(126), read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNestingMessage);
  EXPECT_EQ(r.error().offset(), chain(126).find(R"({"literal")"));
}

}  // namespace
}  // namespace quarn::ast
