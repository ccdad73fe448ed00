// Whole requests of the query language, read end to end: read and write
// batches whose traversals use every one of the 76 step kinds at least once,
// in both body forms, with nested traversals, guards and for-each blocks;
// and malformed requests, each rejected with its exact message and position.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast_node.h"
#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::context;
using testing::kNestingMessage;
using testing::kStepNames;
using testing::repeat;
using Kind = AstNode::Kind;
using KindSet = std::bitset<AstNode::kKindCount>;

void collect(const AstNode* step, KindSet& kinds);

void collect(const SubTraversal& sub, KindSet& kinds) { collect(sub.root.get(), kinds); }

// Every step of a chain and of the traversals nested in it.
void collect(const AstNode* step, KindSet& kinds) {
  for (; step != nullptr; step = step->input()) {
    kinds.set(static_cast<std::size_t>(step->kind()));
    std::visit(
        [&](const auto& p) {
          if constexpr (requires { p.traversals; }) {
            for (const SubTraversal& t : p.traversals) collect(t, kinds);
          }
          if constexpr (requires { p.then_traversal; }) {
            collect(p.then_traversal, kinds);
            if (p.else_traversal) collect(*p.else_traversal, kinds);
          }
          if constexpr (requires { p.traversal; }) collect(p.traversal, kinds);
          if constexpr (requires { p.config; }) collect(p.config.traversal, kinds);
        },
        step->form());
  }
}

void collect(const std::vector<BatchEntry>& entries, KindSet& kinds) {
  for (const BatchEntry& e : entries) {
    if (const auto* q = std::get_if<std::unique_ptr<NamedQuery>>(&e.form)) {
      collect((*q)->root.get(), kinds);
    } else {
      collect(std::get<ForEach>(e.form).body, kinds);
    }
  }
}

// A read: sources, navigation, filters, windows, names, projections,
// ordering, grouping, paths, sacks, branches and repetition.
constexpr std::string_view kRead = R"({
  "request_type": "read",
  "query_name": "conformance read",
  "parameters": {"me": [1]},
  "query": {"read": {"returns": ["friends", "posts", "stats"], "entries": [
    {"query": {"name": "friends", "root":
      {"as": {"input": {"dedup": {"input": {"out": {"input":
        {"has_label": {"input": {"nodes": {"reference": {"param": "me"}}}, "label": "Person"}},
        "label": "KNOWS"}}}}, "name": "friends"}}}},
    {"query": {"name": "posts", "condition": {"var_not_empty": "friends"}, "root":
      {"values": [{"limit": [{"skip": [{"order_by": [{"has": [{"out_n": [{"in_e": [{"inject": [null, "friends"]},
        "WROTE"]}]}, "public", {"bool": true}]}, "at", "desc"]}, {"literal": 2}]}, {"expr": {"param": "n"}}]},
        ["title", "at"]]}}},
    {"query": {"root": {"project_bindings": {"distinct": false, "input":
      {"select": ["context", "x"]},
      "projections": [{"property": {"target": {"binding": "x"}, "source": "name", "alias": "n"}}]}}}},
    {"query": {"name": "stats", "root": {"project": {"input": {"order_by_multiple": {"input":
      {"range": {"input": {"without": {"input": {"within": {"input": {"where": {"input": {"has_key": {"input":
        {"in_n": {"input": {"both_e": {"input": {"out_e": {"input": {"in": {"input": {"both": {"input":
          {"nodes_where": {"predicate": {"gt": [{"property": "age"}, {"constant": {"i64": 30}}]}}},
          "label": null}}, "label": "L"}}}}}}}}, "property": "email"}},
        "predicate": {"is_not_null": ["email"]}}}, "variable": "friends"}}, "variable": "blocked"}},
        "start": {"literal": 0}, "end": {"literal": 10}}},
      "orderings": [["age", "desc"], ["name", {"asc": null}]]}},
      "projections": [{"property": ["name", "n"]}, {"expr": {"alias": "next", "expr": {"add": [{"property": "age"},
        {"constant": {"i64": 1}}]}}}]}}}},
    {"query": {"root": {"value_map": [{"store": [{"bind": [{"other_n": [{"edge_has": [{"edge_has_label": [
      {"edges_where": [{"has_key": ["since"]}]}, "KNOWS"]}, "since", {"value": {"i64": 2020}}]}]}, "b"]}, "s"]}]}}},
    {"query": {"root": {"edge_properties": {"input": {"edges": {"reference": {"ids": [7, 8]}}}}}}},
    {"query": {"root": {"count": [{"exists": [{"id": [{"label": [{"text_search_edges": ["E", "note", null,
      {"value": {"string": "graph"}}, {"literal": 3}]}]}]}]}]}}},
    {"query": {"root": {"group": ["context", "city"]}}},
    {"query": {"root": {"union": {"input": {"vector_search_nodes": {"label": "Doc", "property": "emb",
      "tenant_value": {"value": {"string": "t1"}}, "query_vector": {"value": {"f32_array": [0.5, 1]}},
      "k": {"literal": 10}}}, "traversals": [
        {"root": {"group_count": {"input": "context", "property": "topic"}}},
        ["context"],
        {"root": {"aggregate_by": ["context", "mean", "score"]}}]}}}},
    {"query": {"root": {"coalesce": ["context", [[{"unfold": [{"fold": ["context"]}]}],
      {"root": {"optional": ["context", [{"path": ["context"]}]]}}]]}}},
    {"query": {"root": {"choose": {"input": {"text_search_nodes": ["Doc", "body", null,
      {"expr": {"param": "q"}}, {"expr": {"param": "k"}}]},
      "condition": {"and": {"predicates": [{"is_null": ["x"]}, {"not": {"predicate": {"has_key": ["y"]}}}]}},
      "then_traversal": [{"simple_path": {"input": {"repeat": {"input": "context", "config": {
        "traversal": {"root": {"out": ["context", null]}}, "times": 3, "until": {"has_key": ["stop"]},
        "emit": {"after": null}, "emit_predicate": null, "max_depth": 8}}}}}],
      "else_traversal": {"root": {"sack_get": [{"sack_add": [{"sack_set": [{"with_sack": ["context",
        {"f64": 0}]}, "w"]}, "w"]}]}}}}}},
    {"query": {"root": {"vector_search_edges": ["E", "emb", null, {"expr": {"param": "v"}}, {"literal": 1}]}}},
    {"query": {"root": {"shortest_path": {"source": {"ids": [1]}, "target": {"var": "friends"},
      "direction": "both", "max_depth": 6, "label": "KNOWS"}}}}
  ]}}
})";

// A write: mutations, with and without an input step, in a for-each block.
constexpr std::string_view kWrite = R"({
  "request_type": {"write": null},
  "query": {"write": {"entries": [
    {"query": {"name": "a", "root": {"add_n": {"label": "Person", "properties": [
      ["name", {"value": {"string": "Ann"}}], ["born", {"expr": "timestamp"}]]}}}},
    {"for_each": {"param": "rows", "body": [
      {"query": {"root": {"add_e": [{"nodes": [{"var": "a"}]}, "KNOWS", {"param": "to"},
        [["since", {"value": {"i64": 2024}}]]]}}},
      {"query": {"root": {"set_property": {"input": {"nodes": ["all"]}, "name": "seen",
        "value": {"value": {"bool": true}}}}}}
    ]}},
    {"query": {"root": {"remove_property": [{"nodes": [{"ids": [3]}]}, "tmp"]}}},
    {"query": {"root": {"drop_edge": [{"nodes": [{"ids": [3]}]}, {"ids": [4]}]}}},
    {"query": {"root": {"drop_edge_labeled": {"input": {"nodes": [{"ids": [3]}]}, "to": "all", "label": "L"}}}},
    {"query": {"root": {"drop_edge_by_id": {"edges": {"ids": [9]}}}}},
    {"query": {"root": {"drop_edge_by_id": [{"out_e": [{"nodes": [{"ids": [5]}]}, null]}, "all"]}}},
    {"query": {"root": {"drop": [{"add_n": [{"nodes": [{"ids": [6]}]}, "Copy", []]}]}}}
  ], "returns": ["a"]}}
})";

// Index statements.
constexpr std::string_view kIndexWrite = R"(["write", "ddl", {"write": [[
  {"query": {"root": {"create_index": {"spec": {"node_vector": {"label": "Doc", "property": "emb",
    "dimension": 3, "metric": "cosine", "tenant_property": "tenant"}}, "if_not_exists": true}}}},
  {"query": [null, {"create_index": [{"edge_range": ["KNOWS", "since", "desc"]}, false]}, null]},
  {"query": {"root": {"drop_index": [{"node_text": ["Doc", "body", null]}]}}},
  {"query": {"root": {"get_index_operation": ["6f1c2e8a-0b7d-4c3e-9f21-5a6b7c8d9e0f"]}}},
  {"query": {"root": {"retry_index_operation": {"operation_id": "6f1c2e8a-0b7d-4c3e-9f21-5a6b7c8d9e0f"}}}},
  {"query": {"root": {"abort_index_operation": {"operation_id": ""}}}}
], []]}])";

TEST(RequestConformance, EveryStepKindReads) {
  KindSet kinds;
  struct Expect {
    std::string_view input;
    QueryRequestType type;
    BatchQuery::Kind batch;
    std::size_t entries;
  };
  const Expect requests[] = {{kRead, QueryRequestType::Read, BatchQuery::Kind::Read, 13},
                             {kWrite, QueryRequestType::Write, BatchQuery::Kind::Write, 8},
                             {kIndexWrite, QueryRequestType::Write, BatchQuery::Kind::Write, 6}};
  for (const Expect& e : requests) {
    auto r = read_query_request(e.input);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->request_type, e.type);
    EXPECT_EQ(r->query.kind(), e.batch);
    EXPECT_EQ(r->query.entries().size(), e.entries);
    collect(r->query.entries(), kinds);
  }
  for (std::size_t i = 0; i < AstNode::kKindCount; ++i) {
    EXPECT_TRUE(kinds.test(i)) << "no request holds the step " << kStepNames[i];
  }
}

// One traversal compared whole: a choose whose branches nest a repeat and a
// chain of sack steps.
TEST(RequestConformance, NestedTraversalsKeepTheirSteps) {
  auto r = read_query_request(kRead);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto& entry = std::get<std::unique_ptr<NamedQuery>>(r->query.entries()[10].form);
  RepeatConfig config{SubTraversal{make_step(AstNode::Out{context(), std::nullopt})},
                      3,
                      Predicate{Predicate::HasKey{"stop"}},
                      EmitBehavior::After,
                      std::nullopt,
                      8};
  std::vector<Predicate> both;
  both.push_back(Predicate::IsNull{"x"});
  both.push_back(Predicate::Not{Predicate{Predicate::HasKey{"y"}}});
  const AstNodePtr expected = make_step(AstNode::Choose{
      make_step(AstNode::TextSearchNodes{"Doc", "body", std::nullopt,
                                         PropertyInput{Expr::param("q")},
                                         StreamBound{Expr::param("k")}}),
      Predicate{Predicate::And{std::move(both)}},
      SubTraversal{
          make_step(AstNode::SimplePath{make_step(AstNode::Repeat{context(), std::move(config)})})},
      SubTraversal{make_step(AstNode::SackGet{make_step(AstNode::SackAdd{
          make_step(AstNode::SackSet{make_step(AstNode::WithSack{context(), PropertyValue::f64(0)}),
                                     "w"}),
          "w"})})}});
  EXPECT_EQ(entry->root, expected);
}

std::string request_with_root(std::string_view root) {
  return R"({"request_type": "read", "query": {"read": {"entries": [{"query": {"root": )" +
         std::string(root) + "}}]}}}";
}

// Each failure ends the whole request with one positioned error; positions
// count lines and byte columns from the start of the document.
TEST(RequestConformance, MalformedStepsFailTheRequest) {
  const struct {
    std::string input;
    std::string message;
    std::uint32_t line;
    std::uint32_t column;
  } cases[] = {
      // The request before the root takes 75 bytes.
      {request_with_root(R"({"limit": {"input": "context", "count": 10}})"), "Invalid JSON value",
       1, 75 + 40},
      {request_with_root(R"({"union": {"input": "context"}})"), "missing field `traversals`", 1,
       75 + 30},
      {request_with_root(R"({"with_sack": {"input": "context", "initial": null}})"),
       "Invalid JSON value", 1, 75 + 46},
      {request_with_root(R"({"shortest_path": ["all", "all"]})"),
       "invalid length 3, expected struct variant AstNode::ShortestPath with 5 elements", 1,
       75 + 32},
      {request_with_root(R"({"repeat": ["context", [["context"], 2]]})"),
       "invalid length 3, expected struct RepeatConfig with 6 elements", 1, 75 + 39},
      {request_with_root(R"({"repeat": ["context", [["context"], 2, null, "before", null]]})"),
       "invalid length 5, expected struct RepeatConfig with 6 elements", 1, 75 + 61},
      // A failure deep in a nested traversal on a later line.
      {"{\"request_type\": \"write\", \"query\": {\"write\": {\"entries\": [\n"
       "  {\"query\": {\"root\": {\"optional\": [\"context\", [\n"
       "    {\"add_e\": [\"context\", \"L\", \"all\", [[\"n\"]]]}]]}}}]}}}",
       "invalid length 1, expected a tuple of size 2", 3, 44},
      {"{\"request_type\": \"read\",\n\"query\": {\"read\": {\"entries\": [{\"query\": {\"root\":\n"
       "\t{\"choose\": [\"context\", {\"is_null\": [\"p\"]}, [\"context\"], null, null]}}}]}}}",
       "Expected this character to be either a ',' or a ']' while parsing", 3, 62},
      {request_with_root(R"({"aggregate_by": ["context", "p", "sum"]})"),
       "unknown variant `p`, expected one of `count`, `sum`, `min`, `max`, `mean`", 1, 75 + 32},
      // An index kind named without its body.
      {request_with_root(R"({"drop_index": {"spec": "node_equality"}})"),
       "invalid type: unit variant, expected struct variant", 1, 75 + 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_query_request(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().line(), c.line);
    EXPECT_EQ(r.error().column(), c.column) << r.error().to_string();
  }
}

// Traversals nested in traversals are bounded by the nesting budget like
// chains: too deep a nesting fails with the nesting error, never by
// exhausting the stack.
TEST(RequestConformance, NestedTraversalsAreBoundedByTheBudget) {
  const auto nested = [](std::string_view open, std::string_view close, int depth) {
    return request_with_root(repeat(open, depth) + R"("context")" + repeat(close, depth));
  };
  const struct {
    std::string_view open;
    std::string_view close;
  } shapes[] = {
      {R"({"union": ["context", [{"root": )", "}]]}"},
      {R"({"optional": {"input": "context", "traversal": [)", "]}}"},
      {R"({"repeat": ["context", [[)", R"(], null, null, "all", null, 1]]})"},
      {R"({"choose": ["context", {"has_key": ["p"]}, ["context"], [)", "]]}"},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.open);
    EXPECT_TRUE(read_query_request(nested(s.open, s.close, 20)).has_value());
    for (int depth : {100, 200, 5000}) {
      auto r = read_query_request(nested(s.open, s.close, depth));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), kNestingMessage);
    }
  }
}

}  // namespace
}  // namespace quarn::ast
