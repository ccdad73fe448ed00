// Reading the steps that start a stream: nodes and edges by reference or
// predicate, inject, and the vector and text searches.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ast/ast_node.h"
#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::expect_step_failures;
using testing::expect_steps;
using testing::FailCase;
using testing::StepCase;
using testing::unknown_step;

Predicate has_key(std::string property) { return Predicate::HasKey{std::move(property)}; }

TEST(ReadSourceSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"nodes": {"reference": "all"}})", make_step(AstNode::Nodes{NodeRef::all()})},
      {R"({"nodes": {"note": {"x": [1, {"y": null}]}, "reference": {"ids": [2, 1, 2]}}})",
       make_step(AstNode::Nodes{NodeRef::ids({2, 1, 2})})},
      {R"({"nodes": [{"var": "v"}]})", make_step(AstNode::Nodes{NodeRef::var("v")})},
      {R"({"nodes": [{"all": null}]})", make_step(AstNode::Nodes{NodeRef::all()})},
      {R"({"edges": {"reference": {"param": "p"}}})",
       make_step(AstNode::Edges{EdgeRef::param("p")})},
      {R"({"edges": [{"ids": []}]})", make_step(AstNode::Edges{EdgeRef::ids({})})},
      {R"({"nodes_where": {"predicate": {"has_key": {"property": "a"}}}})",
       make_step(AstNode::NodesWhere{has_key("a")})},
      {R"({"edges_where": [{"has_key": ["w"]}]})", make_step(AstNode::EdgesWhere{has_key("w")})},
      {R"({"inject": {"variable": "v"}})", make_step(AstNode::Inject{AstNodePtr(), "v"})},
      {R"({"inject": {"input": null, "variable": ""}})",
       make_step(AstNode::Inject{AstNodePtr(), ""})},
      {R"({"inject": [null, "v"]})", make_step(AstNode::Inject{AstNodePtr(), "v"})},
      {R"({"inject": ["context", "v"]})", make_step(AstNode::Inject{context(), "v"})},
      {R"({"inject": {"variable": "v", "input": {"nodes": ["all"]}}})",
       make_step(AstNode::Inject{make_step(AstNode::Nodes{NodeRef::all()}), "v"})},
  };
  expect_steps(cases);
}

TEST(ReadSourceSteps, Rejected) {
  const FailCase cases[] = {
      {R"({"nodes": {}})", "missing field `reference`", 12},
      {R"({"nodes": {"predicate": {"has_key": ["a"]}}})", "missing field `reference`", 43},
      {R"({"nodes": {"Reference": "all"}})", "missing field `reference`", 30},
      {R"({"nodes_where": {"reference": "all"}})", "missing field `predicate`", 36},
      {R"({"nodes": []})",
       "invalid length 0, expected struct variant AstNode::Nodes with 1 element", 12},
      {R"({"edges_where": []})",
       "invalid length 0, expected struct variant AstNode::EdgesWhere with 1 element", 18},
      {R"({"nodes": ["all", "all"]})",
       "Expected this character to be either a ',' or a ']' while parsing", 17},
      {R"({"edges": {"reference": "all", "reference": 5}})", "duplicate field `reference`", 43},
      {R"({"nodes": "all"})",
       "invalid type: string \"all\", expected struct variant AstNode::Nodes", 15},
      {R"({"edges_where": 5})",
       "invalid type: integer `5`, expected struct variant AstNode::EdgesWhere", 17},
      {R"({"nodes_where": null})",
       "invalid type: null, expected struct variant AstNode::NodesWhere", 20},
      {R"({"nodes": {"reference": "Al"}})",
       "unknown variant `Al`, expected one of `all`, `ids`, `var`, `param`", 28},
      {R"({"nodes": {"reference": {"ids": [-1]}}})", "invalid value: integer `-1`, expected u64",
       35},
      {R"({"nodes_where": [null]})", "Invalid JSON value", 17},
      // inject
      {R"({"inject": {"input": "context"}})", "missing field `variable`", 31},
      {R"({"inject": {}})", "missing field `variable`", 13},
      {R"({"inject": []})",
       "invalid length 1, expected struct variant AstNode::Inject with 2 elements", 13},
      {R"({"inject": [null]})",
       "invalid length 1, expected struct variant AstNode::Inject with 2 elements", 17},
      {R"({"inject": ["context"]})",
       "invalid length 1, expected struct variant AstNode::Inject with 2 elements", 22},
      {R"({"inject": ["v"]})", unknown_step("v"), 15},
      {R"({"inject": ["context", "v", null]})",
       "Expected this character to be either a ',' or a ']' while parsing", 27},
      {R"({"inject": {"input": null, "input": null, "variable": "v"}})", "duplicate field `input`",
       35},
      {R"({"inject": {"input": nul, "variable": "v"}})",
       "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"inject": {"variable": 1}})", "invalid type: integer `1`, expected a string", 25},
      {R"({"inject": "v"})", "invalid type: string \"v\", expected struct variant AstNode::Inject",
       14},
  };
  expect_step_failures(cases);
}

const PropertyInput kVector = PropertyValue::f32_array({1.0F, 2.0F});
const PropertyInput kText = PropertyValue::string("graph");

TEST(ReadSearchSteps, Accepted) {
  const StepCase cases[] = {
      {R"({"vector_search_nodes": {"label": "Doc", "property": "emb",
           "query_vector": {"value": {"f32_array": [1, 2.0]}}, "k": {"literal": 5}}})",
       make_step(
           AstNode::VectorSearchNodes{"Doc", "emb", std::nullopt, kVector, std::uint64_t{5}})},
      {R"({"vector_search_nodes": {"k": {"literal": 5}, "tenant_value": null, "query_text": 1,
           "query_vector": {"value": {"f32_array": [1, 2]}}, "property": "emb", "label": "Doc", "x": [[]]}})",
       make_step(
           AstNode::VectorSearchNodes{"Doc", "emb", std::nullopt, kVector, std::uint64_t{5}})},
      {R"({"vector_search_edges": ["", "", null, {"expr": {"param": "q"}}, {"expr": {"param": "k"}}]})",
       make_step(
           AstNode::VectorSearchEdges{"", "", std::nullopt, Expr::param("q"), Expr::param("k")})},
      {R"({"text_search_nodes": ["Doc", "body", {"value": {"string": "t1"}}, {"value": {"string": "graph"}},
           {"literal": 0}]})",
       make_step(AstNode::TextSearchNodes{"Doc", "body", PropertyInput(PropertyValue::string("t1")),
                                          kText, std::uint64_t{0}})},
      {R"({"text_search_edges": {"label": "E", "property": "note", "tenant_value": {"expr": {"param": "t"}},
           "query_text": {"value": {"string": "graph"}}, "k": {"literal": 18446744073709551615},
           "query_vector": 1}})",
       make_step(AstNode::TextSearchEdges{"E", "note", PropertyInput(Expr::param("t")), kText,
                                          UINT64_MAX})},
  };
  expect_steps(cases);
}

TEST(ReadSearchSteps, Rejected) {
  const std::string text_edges = "struct variant AstNode::TextSearchEdges with 5 elements";
  const FailCase cases[] = {
      {R"({"vector_search_nodes": {"property": "p", "query_vector": {"value": "null"}}})",
       "missing field `label`", 76},
      {R"({"text_search_nodes": {"label": "l", "property": "p"}})", "missing field `query_text`",
       53},
      {R"({"vector_search_nodes": {"label": "l", "property": "p", "query_text": {"value": "null"},
          "k": {"literal": 1}}})",
       "missing field `query_vector`"},
      {R"({"text_search_edges": {"label": "l", "property": "p", "query_vector": {"value": "null"},
          "k": {"literal": 1}}})",
       "missing field `query_text`"},
      {R"({"text_search_edges": {"Label": "l", "property": "p", "query_text": {"value": "null"},
          "k": {"literal": 1}}})",
       "missing field `label`"},
      {R"({"vector_search_edges": {"k": {"literal": 1}, "k": 5}})", "duplicate field `k`", 50},
      {R"({"vector_search_edges": {"tenant_value": null, "tenant_value": null}})",
       "duplicate field `tenant_value`", 62},
      {R"({"text_search_edges": []})", "invalid length 0, expected " + text_edges, 24},
      {R"({"text_search_edges": ["l"]})", "invalid length 1, expected " + text_edges, 27},
      {R"({"text_search_edges": ["l", "p"]})", "invalid length 3, expected " + text_edges, 32},
      {R"({"text_search_edges": ["l", "p", null]})", "invalid length 3, expected " + text_edges,
       38},
      {R"({"text_search_edges": ["l", "p", null, {"value": "null"}]})",
       "invalid length 4, expected " + text_edges, 57},
      {R"({"text_search_edges": ["l", "p", null, {"value": "null"}, {"literal": 1}, 1]})",
       "Expected this character to be either a ',' or a ']' while parsing", 73},
      {R"({"text_search_nodes": "x"})",
       "invalid type: string \"x\", expected struct variant AstNode::TextSearchNodes", 25},
      {R"({"text_search_nodes": true})",
       "invalid type: boolean `true`, expected struct variant AstNode::TextSearchNodes", 26},
      {R"({"text_search_nodes": ["l", "p", null, "graph", {"literal": 1}]})",
       "unknown variant `graph`, expected `value` or `expr`", 46},
      {R"({"text_search_nodes": ["l", "p", null, "value", {"literal": 1}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"vector_search_nodes": ["l", "p", null, [1, 2], {"literal": 1}]})", "Invalid JSON value",
       41},
      {R"({"vector_search_nodes": ["l", "p", null, {"value": "null"}, 5]})", "Invalid JSON value",
       60},
      {R"({"vector_search_nodes": ["l", "p", null, {"value": "null"}, {"literal": -1}]})",
       "invalid value: integer `-1`, expected usize", 74},
      {R"({"vector_search_nodes": ["l", "p", {"i64": 1}, {"value": "null"}, {"literal": 1}]})",
       "unknown variant `i64`, expected `value` or `expr`", 41},
      {R"({"vector_search_nodes": [null, "p", null, {"value": "null"}, {"literal": 1}]})",
       "invalid type: null, expected a string", 29},
  };
  expect_step_failures(cases);
}

}  // namespace
}  // namespace quarn::ast
