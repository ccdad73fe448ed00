// Every step kind in both of its forms: the members of each of the 75 kinds
// with members as an object and as an array in declaration order give the
// same step, and `context` reads as the bare string and as {"context": null}.
#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "ast/ast_node.h"
#include "step_test_util.h"

namespace quarn::ast {
namespace {

using testing::kStepNames;
using testing::read_doc;

struct FormPair {
  const char* object;
  const char* array;
};

// Optional members are given (as a value or as null) so that both forms
// hold every member.
constexpr FormPair kPairs[] = {
    {R"("context")", R"({"context": null})"},
    {R"({"nodes": {"reference": {"ids": [1]}}})", R"({"nodes": [{"ids": [1]}]})"},
    {R"({"nodes_where": {"predicate": {"has_key": ["a"]}}})",
     R"({"nodes_where": [{"has_key": ["a"]}]})"},
    {R"({"edges": {"reference": "all"}})", R"({"edges": ["all"]})"},
    {R"({"edges_where": {"predicate": {"is_null": ["a"]}}})",
     R"({"edges_where": [{"is_null": ["a"]}]})"},
    {R"({"vector_search_nodes": {"label": "D", "property": "e", "tenant_value": null,
         "query_vector": {"expr": {"param": "v"}}, "k": {"literal": 3}}})",
     R"({"vector_search_nodes": ["D", "e", null, {"expr": {"param": "v"}}, {"literal": 3}]})"},
    {R"({"text_search_nodes": {"label": "D", "property": "b", "tenant_value": {"value": {"string": "t"}},
         "query_text": {"value": {"string": "q"}}, "k": {"literal": 3}}})",
     R"({"text_search_nodes": ["D", "b", {"value": {"string": "t"}}, {"value": {"string": "q"}}, {"literal": 3}]})"},
    {R"({"vector_search_edges": {"label": "E", "property": "e", "query_vector": {"expr": {"param": "v"}},
         "k": {"expr": {"param": "k"}}}})",
     R"({"vector_search_edges": ["E", "e", null, {"expr": {"param": "v"}}, {"expr": {"param": "k"}}]})"},
    {R"({"text_search_edges": {"label": "E", "property": "b", "query_text": {"value": {"string": "q"}},
         "k": {"literal": 1}}})",
     R"({"text_search_edges": ["E", "b", null, {"value": {"string": "q"}}, {"literal": 1}]})"},
    {R"({"out": {"input": "context", "label": "L"}})", R"({"out": ["context", "L"]})"},
    {R"({"in": {"input": "context", "label": null}})", R"({"in": ["context"]})"},
    {R"({"both": {"input": "context"}})", R"({"both": ["context", null]})"},
    {R"({"out_e": {"input": "context", "label": "L"}})", R"({"out_e": ["context", "L"]})"},
    {R"({"in_e": {"input": "context", "label": "L"}})", R"({"in_e": ["context", "L"]})"},
    {R"({"both_e": {"input": "context", "label": "L"}})", R"({"both_e": ["context", "L"]})"},
    {R"({"out_n": {"input": "context"}})", R"({"out_n": ["context"]})"},
    {R"({"in_n": {"input": "context"}})", R"({"in_n": ["context"]})"},
    {R"({"other_n": {"input": "context"}})", R"({"other_n": ["context"]})"},
    {R"({"has": {"input": "context", "property": "p", "value": {"i64": 1}}})",
     R"({"has": ["context", "p", {"i64": 1}]})"},
    {R"({"has_label": {"input": "context", "label": "L"}})", R"({"has_label": ["context", "L"]})"},
    {R"({"has_key": {"input": "context", "property": "p"}})", R"({"has_key": ["context", "p"]})"},
    {R"({"where": {"input": "context", "predicate": {"has_key": ["p"]}}})",
     R"({"where": ["context", {"has_key": ["p"]}]})"},
    {R"({"dedup": {"input": "context"}})", R"({"dedup": ["context"]})"},
    {R"({"within": {"input": "context", "variable": "v"}})", R"({"within": ["context", "v"]})"},
    {R"({"without": {"input": "context", "variable": "v"}})", R"({"without": ["context", "v"]})"},
    {R"({"edge_has": {"input": "context", "property": "p", "value": {"expr": "id"}}})",
     R"({"edge_has": ["context", "p", {"expr": "id"}]})"},
    {R"({"edge_has_label": {"input": "context", "label": "L"}})",
     R"({"edge_has_label": ["context", "L"]})"},
    {R"({"limit": {"input": "context", "count": {"literal": 1}}})",
     R"({"limit": ["context", {"literal": 1}]})"},
    {R"({"skip": {"input": "context", "count": {"expr": "id"}}})",
     R"({"skip": ["context", {"expr": "id"}]})"},
    {R"({"range": {"input": "context", "start": {"literal": 1}, "end": {"literal": 2}}})",
     R"({"range": ["context", {"literal": 1}, {"literal": 2}]})"},
    {R"({"as": {"input": "context", "name": "n"}})", R"({"as": ["context", "n"]})"},
    {R"({"store": {"input": "context", "name": "n"}})", R"({"store": ["context", "n"]})"},
    {R"({"select": {"input": "context", "name": "n"}})", R"({"select": ["context", "n"]})"},
    {R"({"bind": {"input": "context", "name": "n"}})", R"({"bind": ["context", "n"]})"},
    {R"({"inject": {"variable": "v"}})", R"({"inject": [null, "v"]})"},
    {R"({"count": {"input": "context"}})", R"({"count": ["context"]})"},
    {R"({"exists": {"input": "context"}})", R"({"exists": ["context"]})"},
    {R"({"id": {"input": "context"}})", R"({"id": ["context"]})"},
    {R"({"label": {"input": "context"}})", R"({"label": ["context"]})"},
    {R"({"values": {"input": "context", "properties": ["a"]}})",
     R"({"values": ["context", ["a"]]})"},
    {R"({"value_map": {"input": "context", "properties": ["a"]}})",
     R"({"value_map": ["context", ["a"]]})"},
    {R"({"project": {"input": "context", "projections": [{"property": ["s", "a"]}]}})",
     R"({"project": ["context", [{"property": {"source": "s", "alias": "a"}}]]})"},
    {R"({"project_bindings": {"input": "context", "projections": [{"property": ["current", "s", "a"]}],
         "distinct": true}})",
     R"({"project_bindings": ["context", [{"property": ["current", "s", "a"]}], true]})"},
    {R"({"edge_properties": {"input": "context"}})", R"({"edge_properties": ["context"]})"},
    {R"({"create_index": {"spec": {"edge_equality": ["E", "p"]}, "if_not_exists": false}})",
     R"({"create_index": [{"edge_equality": ["E", "p"]}, false]})"},
    {R"({"drop_index": {"spec": {"node_range": ["N", "p"]}}})",
     R"({"drop_index": [{"node_range": ["N", "p"]}]})"},
    {R"({"get_index_operation": {"operation_id": "o"}})", R"({"get_index_operation": ["o"]})"},
    {R"({"retry_index_operation": {"operation_id": "o"}})", R"({"retry_index_operation": ["o"]})"},
    {R"({"abort_index_operation": {"operation_id": "o"}})", R"({"abort_index_operation": ["o"]})"},
    {R"({"add_n": {"input": "context", "label": "L", "properties": [["p", {"value": "null"}]]}})",
     R"({"add_n": ["context", "L", [["p", {"value": "null"}]]]})"},
    {R"({"add_e": {"input": "context", "label": "L", "to": {"var": "t"}, "properties": []}})",
     R"({"add_e": ["context", "L", {"var": "t"}, []]})"},
    {R"({"set_property": {"input": "context", "name": "p", "value": {"expr": "id"}}})",
     R"({"set_property": ["context", "p", {"expr": "id"}]})"},
    {R"({"remove_property": {"input": "context", "name": "p"}})",
     R"({"remove_property": ["context", "p"]})"},
    {R"({"drop": {"input": "context"}})", R"({"drop": ["context"]})"},
    {R"({"drop_edge": {"input": "context", "to": "all"}})", R"({"drop_edge": ["context", "all"]})"},
    {R"({"drop_edge_labeled": {"input": "context", "to": "all", "label": "L"}})",
     R"({"drop_edge_labeled": ["context", "all", "L"]})"},
    {R"({"drop_edge_by_id": {"input": "context", "edges": {"ids": []}}})",
     R"({"drop_edge_by_id": ["context", {"ids": []}]})"},
    {R"({"order_by": {"input": "context", "property": "p", "order": "desc"}})",
     R"({"order_by": ["context", "p", "desc"]})"},
    {R"({"order_by_multiple": {"input": "context", "orderings": [["p", "asc"]]}})",
     R"({"order_by_multiple": ["context", [["p", "asc"]]]})"},
    {R"({"repeat": {"input": "context", "config": {"traversal": ["context"], "emit": "none", "max_depth": 1}}})",
     R"({"repeat": ["context", [["context"], null, null, "none", null, 1]]})"},
    {R"({"union": {"input": "context", "traversals": [{"root": "context"}]}})",
     R"({"union": ["context", [["context"]]]})"},
    {R"({"choose": {"input": "context", "condition": {"has_key": ["p"]}, "then_traversal": ["context"],
         "else_traversal": ["context"]}})",
     R"({"choose": ["context", {"has_key": ["p"]}, ["context"], ["context"]]})"},
    {R"({"coalesce": {"input": "context", "traversals": []}})", R"({"coalesce": ["context", []]})"},
    {R"({"optional": {"input": "context", "traversal": {"root": "context"}}})",
     R"({"optional": ["context", ["context"]]})"},
    {R"({"group": {"input": "context", "property": "p"}})", R"({"group": ["context", "p"]})"},
    {R"({"group_count": {"input": "context", "property": "p"}})",
     R"({"group_count": ["context", "p"]})"},
    {R"({"aggregate_by": {"input": "context", "function": "min", "property": "p"}})",
     R"({"aggregate_by": ["context", "min", "p"]})"},
    {R"({"fold": {"input": "context"}})", R"({"fold": ["context"]})"},
    {R"({"unfold": {"input": "context"}})", R"({"unfold": ["context"]})"},
    {R"({"path": {"input": "context"}})", R"({"path": ["context"]})"},
    {R"({"simple_path": {"input": "context"}})", R"({"simple_path": ["context"]})"},
    {R"({"with_sack": {"input": "context", "initial": {"i64": 0}}})",
     R"({"with_sack": ["context", {"i64": 0}]})"},
    {R"({"sack_set": {"input": "context", "property": "p"}})", R"({"sack_set": ["context", "p"]})"},
    {R"({"sack_add": {"input": "context", "property": "p"}})", R"({"sack_add": ["context", "p"]})"},
    {R"({"sack_get": {"input": "context"}})", R"({"sack_get": ["context"]})"},
    {R"({"shortest_path": {"source": "all", "target": "all", "label": "L", "direction": "in", "max_depth": 2}})",
     R"({"shortest_path": ["all", "all", "L", "in", 2]})"},
};

TEST(StepForms, EveryKindReadsInBothForms) {
  std::bitset<AstNode::kKindCount> seen;
  for (const FormPair& p : kPairs) {
    SCOPED_TRACE(p.object);
    auto object = read_doc(p.object, read_ast_node);
    ASSERT_TRUE(object.has_value()) << object.error().to_string();
    auto array = read_doc(p.array, read_ast_node);
    ASSERT_TRUE(array.has_value()) << array.error().to_string();
    EXPECT_EQ(*object, *array);
    seen.set(static_cast<std::size_t>((*object)->kind()));
  }
  for (std::size_t i = 0; i < AstNode::kKindCount; ++i) EXPECT_TRUE(seen.test(i)) << kStepNames[i];
}

}  // namespace
}  // namespace quarn::ast
