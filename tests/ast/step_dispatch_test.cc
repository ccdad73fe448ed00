// The step reader's two forms, the lookup of the 76 step names, the nesting
// budget of chains, and the one reader of the steps whose only member is
// `input`.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ast/ast_node.h"
#include "ast/steps/step_table.h"
#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_failures;
using testing::FailCase;
using testing::kNestingMessage;
using testing::kStepNames;
using testing::read_doc;
using testing::repeat;
using testing::unknown_step;
using Kind = AstNode::Kind;

TEST(StepTable, NamesAndTextsInKindOrder) {
  ASSERT_EQ(std::size(kStepNames), AstNode::kKindCount);
  for (std::size_t i = 0; i < AstNode::kKindCount; ++i) {
    const auto kind = static_cast<Kind>(i);
    SCOPED_TRACE(kStepNames[i]);
    EXPECT_EQ(json_name(kind), kStepNames[i]);
    // The variant name is the JSON name in upper camel case.
    std::string camel;
    bool upper = true;
    for (char c : kStepNames[i]) {
      if (c == '_') {
        upper = true;
        continue;
      }
      camel += upper ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    EXPECT_EQ(variant_name(kind), camel);
    const json::RecordShape& shape = step_info(kind).shape;
    if (kind == Kind::Context) {
      EXPECT_TRUE(shape.members.empty());
    } else {
      EXPECT_EQ(shape.type_text, "struct variant AstNode::" + camel);
      EXPECT_FALSE(shape.members.empty());
    }
  }
  // Counts of the member layouts: 15 steps without `input`, 3 with an
  // optional one.
  int without_input = 0;
  int optional_input = 0;
  for (std::size_t i = 0; i < AstNode::kKindCount; ++i) {
    const auto& members = step_info(static_cast<Kind>(i)).shape.members;
    if (members.empty() || members[0].name != "input") {
      ++without_input;
    } else if (members[0].presence == json::Presence::Optional) {
      ++optional_input;
    }
  }
  EXPECT_EQ(without_input, 15);
  EXPECT_EQ(optional_input, 3);
  EXPECT_EQ(json::length_text(step_info(Kind::ShortestPath).shape.type_text,
                              step_info(Kind::ShortestPath).shape.members.size()),
            "struct variant AstNode::ShortestPath with 5 elements");
}

TEST(ReadAstNode, ContextForms) {
  for (const char* input : {R"("context")", R"({"context": null})",
                            " \t\r\n{ \"context\" : null } ", R"("\u0063ontext")"}) {
    SCOPED_TRACE(input);
    auto r = read_doc(input, read_ast_node);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ((*r)->kind(), Kind::Context);
    EXPECT_EQ((*r)->input(), nullptr);
  }
}

TEST(ReadAstNode, EnvelopeFailures) {
  const FailCase cases[] = {
      {"", "EOF while parsing", 1},
      {"   ", "EOF while parsing", 3},
      {"null", "Invalid JSON value", 1},
      {"5", "Invalid JSON value", 1},
      {"[\"context\"]", "Invalid JSON value", 1},
      {"true", "Invalid JSON value", 1},
      {"{}", "Invalid JSON value", 2},
      {"{", "EOF while parsing", 1},
      {R"({"context")", "EOF while parsing", 10},
      {R"({"context" null})", "Expected this character to be a ':' while parsing", 12},
      {R"({5: null})", "invalid type: integer `5`, expected variant identifier", 2},
      {R"({[]: null})", "invalid type: sequence, expected variant identifier", 3},
      {R"({"context": {}})", "invalid type: map, expected unit", 14},
      {R"({"context": 0})", "invalid type: integer `0`, expected unit", 13},
      {R"({"context": null, "context": null})", "Invalid JSON value", 17},
      {R"({"context": null,})", "Invalid JSON value", 17},
      {R"({"context": null)", "EOF while parsing", 16},
      {R"("count")", "invalid type: unit variant, expected struct variant"},
      {R"("shortest_path")", "invalid type: unit variant, expected struct variant"},
  };
  expect_failures(read_ast_node, cases);
}

TEST(ReadAstNode, UnknownNamesListEveryStep) {
  const FailCase cases[] = {
      {R"("Count")", unknown_step("Count"), 7},
      {R"({"Count": {"input": "context"}})", unknown_step("Count"), 8},
      {R"("")", unknown_step(""), 2},
      {R"({"count ": []})", unknown_step("count "), 9},
      {R"("for_each")", unknown_step("for_each"), 10},
  };
  expect_failures(read_ast_node, cases);
}

TEST(ReadAstNode, EscapedNamesMatch) {
  auto r = read_doc(R"({"\u0063ount": {"\u0069nput": "context"}})", read_ast_node);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, make_step(AstNode::Count{context()}));
}

TEST(ReadAstNode, SecondMemberFailsAfterTheFirstIsRead) {
  // The first member is read in full: an error inside it wins.
  const FailCase cases[] = {
      {R"({"count": {"input": "context"}, "dedup": 1})", "Invalid JSON value", 31},
      {R"({"count": {"input": "nodes"}, "dedup": 1})",
       "invalid type: unit variant, expected struct variant"},
  };
  expect_failures(read_ast_node, cases);
}

// The fifteen steps whose only member is `input` share one reader; each
// keeps its own kind and texts.
struct SingleInput {
  Kind kind;
  AstNode (*make)(AstNodePtr);
};

template <Kind K>
AstNode make_input_only(AstNodePtr input) {
  return AstNode::PayloadOf<K>{std::move(input)};
}

constexpr SingleInput kSingleInput[] = {
    {Kind::OutN, make_input_only<Kind::OutN>},
    {Kind::InN, make_input_only<Kind::InN>},
    {Kind::OtherN, make_input_only<Kind::OtherN>},
    {Kind::Dedup, make_input_only<Kind::Dedup>},
    {Kind::Count, make_input_only<Kind::Count>},
    {Kind::Exists, make_input_only<Kind::Exists>},
    {Kind::Id, make_input_only<Kind::Id>},
    {Kind::Label, make_input_only<Kind::Label>},
    {Kind::EdgeProperties, make_input_only<Kind::EdgeProperties>},
    {Kind::Drop, make_input_only<Kind::Drop>},
    {Kind::Fold, make_input_only<Kind::Fold>},
    {Kind::Unfold, make_input_only<Kind::Unfold>},
    {Kind::Path, make_input_only<Kind::Path>},
    {Kind::SimplePath, make_input_only<Kind::SimplePath>},
    {Kind::SackGet, make_input_only<Kind::SackGet>},
};

TEST(ReadSingleInputStep, BothFormsGiveTheStep) {
  for (const SingleInput& s : kSingleInput) {
    const std::string name(json_name(s.kind));
    SCOPED_TRACE(name);
    const AstNodePtr expected(new AstNode(s.make(context())));
    for (const std::string& input : {
             R"({")" + name + R"(": {"input": "context"}})",
             R"({")" + name + R"(": ["context"]})",
             R"({")" + name + R"(": {"note": [{"a": 1}], "input": "context", "Input": 7}})",
             " {\"" + name + "\" :\n[ \"context\" ] } ",
         }) {
      SCOPED_TRACE(input);
      auto r = read_doc(input, read_ast_node);
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, expected);
      EXPECT_EQ((*r)->input()->kind(), Kind::Context);
    }
  }
}

TEST(ReadSingleInputStep, Failures) {
  for (const SingleInput& s : kSingleInput) {
    const std::string name(json_name(s.kind));
    const std::string variant(variant_name(s.kind));
    SCOPED_TRACE(name);
    const int at = static_cast<int>(name.size()) + 6;  // column of the member value
    const FailCase cases[] = {
        {"{\"" + name + "\": {}}", "missing field `input`", at + 1},
        {"{\"" + name + "\": {\"Input\": \"context\"}}", "missing field `input`", at + 19},
        {"{\"" + name + "\": []}",
         "invalid length 0, expected struct variant AstNode::" + variant + " with 1 element",
         at + 1},
        {"{\"" + name + "\": [\"context\", \"context\"]}",
         "Expected this character to be either a ',' or a ']' while parsing", at + 10},
        {"{\"" + name + "\": {\"input\": \"context\", \"input\": \"context\"}}",
         "duplicate field `input`", at + 28},
        {"{\"" + name + "\": \"x\"}",
         "invalid type: string \"x\", expected struct variant AstNode::" + variant, at + 2},
        {"{\"" + name + "\": 12}",
         "invalid type: integer `12`, expected struct variant AstNode::" + variant, at + 1},
        {"{\"" + name + "\": true}",
         "invalid type: boolean `true`, expected struct variant AstNode::" + variant, at + 3},
        {"{\"" + name + "\": null}",
         "invalid type: null, expected struct variant AstNode::" + variant, at + 3},
        {"{\"" + name + "\": ]}", "Invalid JSON value", at},
        {"{\"" + name + "\": {\"input\": null}}", "Invalid JSON value", at + 9},
        {"{\"" + name + "\": {\"input\": \"context\",}}",
         "JSON has a comma after the last value in an array or object", at + 20},
        {"{\"" + name + "\": {5: 1}}", "Expected this character to be '\"' or '}'", at + 1},
        {"{\"" + name + "\": {\"input\" \"context\"}}",
         "Expected this character to be a ':' while parsing", at + 9},
        {"{\"" + name + "\": {\"input\": \"context\" \"x\": 1}}",
         "Expected this character to be either a ',' or a '}' while parsing", at + 20},
        {"{\"" + name + "\": {\"input\": \"nodes\"}}",
         "invalid type: unit variant, expected struct variant"},
        {"{\"" + name + "\": {\"input\": \"context\"", "EOF while parsing", at + 18},
    };
    expect_failures(read_ast_node, cases);
  }
}

// A chain of `count` steps over `context`, in object or array form.
std::string count_chain(int steps, bool array_form) {
  std::string out;
  for (int i = 0; i < steps; ++i) out += array_form ? R"({"count": [)" : R"({"count": {"input": )";
  out += R"("context")";
  for (int i = 0; i < steps; ++i) out += array_form ? "]}" : "}}";
  return out;
}

TEST(ReadAstNode, ChainsWithinTheBudget) {
  // Each object-form step takes two units of the budget of 255; at most 254
  // containers are open at once, so 127 steps are read and 128 are not.
  for (bool array_form : {false, true}) {
    SCOPED_TRACE(array_form);
    auto r = read_doc(count_chain(127, array_form), read_ast_node);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    int depth = 0;
    for (const AstNode* s = r->get(); s != nullptr; s = s->input()) ++depth;
    EXPECT_EQ(depth, 128);
    auto deeper = read_doc(count_chain(128, array_form), read_ast_node);
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(), kNestingMessage);
  }
}

TEST(ReadAstNode, ContextCostsOneLevelAsAnObjectAndNoneAsAString) {
  auto chain_over_object_context = [](int steps) {
    std::string out;
    for (int i = 0; i < steps; ++i) out += R"({"count": [)";
    out += R"({"context": null})";
    for (int i = 0; i < steps; ++i) out += "]}";
    return out;
  };
  EXPECT_TRUE(read_doc(chain_over_object_context(126), read_ast_node).has_value());
  auto r = read_doc(chain_over_object_context(127), read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNestingMessage);
}

TEST(ReadAstNode, RequestRecordsShareTheBudgetWithTheChain) {
  // The request, its batch choice, batch, entry list, entry choice and named
  // query hold six levels, so 124 steps fit below the root and 125 do not.
  auto request = [](int steps) {
    return R"({"request_type": "read", "query": {"read": {"entries": [{"query": {"root": )" +
           count_chain(steps, false) + "}}]}}}";
  };
  auto fits = read_query_request(request(124));
  ASSERT_TRUE(fits.has_value()) << fits.error().to_string();
  auto deeper = read_query_request(request(125));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().message(), kNestingMessage);
}

TEST(ReadAstNode, ErrorsCarryLineColumnAndExcerpt) {
  auto r = read_doc("{\"count\":\n  {\"input\":\n   \"Context\"}}", read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line(), 3u);
  EXPECT_EQ(r.error().column(), 12u);
  EXPECT_EQ(r.error().to_string(),
            unknown_step("Context") + " at line 3 column 12\n\n\t\"Context\"}}\n\t........^..\n");
  // Invalid UTF-8 anywhere is the error, at its first byte, even in a
  // skipped member after the point of another failure.
  auto utf8 = read_doc("{\"count\": {\"input\": \"nodes\", \"x\": \"\xff\"}}", read_ast_node);
  ASSERT_FALSE(utf8.has_value());
  EXPECT_EQ(utf8.error().message(), "Invalid UTF-8 characters in json");
  EXPECT_EQ(utf8.error().column(), 36u);
}

TEST(ReadAstNode, VeryDeepChainsFailWithTheNestingError) {
  // Far past the budget: the reader stops at the budget, not the stack.
  auto r = read_doc(count_chain(100000, false), read_ast_node);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNestingMessage);
  EXPECT_EQ(r.error().column(), 127u * 20u + 1u);  // the 128th step's brace
}

TEST(ReadAstNode, UnknownMembersCostNoBudget) {
  const std::string deep = repeat("[", 300) + repeat("]", 300);
  auto r = read_doc(R"({"dedup": {"skip": )" + deep + R"(, "input": "context"}})", read_ast_node);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, make_step(AstNode::Dedup{context()}));
}

TEST(AstNode, EqualityComparesWholeChains) {
  const AstNodePtr a = make_step(AstNode::Count{make_step(AstNode::Dedup{context()})});
  const AstNodePtr b = make_step(AstNode::Count{make_step(AstNode::Dedup{context()})});
  const AstNodePtr c = make_step(AstNode::Count{make_step(AstNode::Fold{context()})});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, AstNodePtr());
  EXPECT_EQ(AstNodePtr(), AstNodePtr());
  // Same layout, another kind.
  EXPECT_NE(AstNode(AstNode::Count{context()}), AstNode(AstNode::Exists{context()}));
}

}  // namespace
}  // namespace quarn::ast
