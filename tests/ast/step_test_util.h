// Helpers for the step reader tests.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "ast/ast_node.h"
#include "read_test_util.h"

namespace quarn::ast::testing {

// The step names in their fixed order, written out here as the oracle of
// the step table.
inline constexpr std::string_view kStepNames[] = {"context",
                                                  "nodes",
                                                  "nodes_where",
                                                  "edges",
                                                  "edges_where",
                                                  "vector_search_nodes",
                                                  "text_search_nodes",
                                                  "vector_search_edges",
                                                  "text_search_edges",
                                                  "out",
                                                  "in",
                                                  "both",
                                                  "out_e",
                                                  "in_e",
                                                  "both_e",
                                                  "out_n",
                                                  "in_n",
                                                  "other_n",
                                                  "has",
                                                  "has_label",
                                                  "has_key",
                                                  "where",
                                                  "dedup",
                                                  "within",
                                                  "without",
                                                  "edge_has",
                                                  "edge_has_label",
                                                  "limit",
                                                  "skip",
                                                  "range",
                                                  "as",
                                                  "store",
                                                  "select",
                                                  "bind",
                                                  "inject",
                                                  "count",
                                                  "exists",
                                                  "id",
                                                  "label",
                                                  "values",
                                                  "value_map",
                                                  "project",
                                                  "project_bindings",
                                                  "edge_properties",
                                                  "create_index",
                                                  "drop_index",
                                                  "get_index_operation",
                                                  "retry_index_operation",
                                                  "abort_index_operation",
                                                  "add_n",
                                                  "add_e",
                                                  "set_property",
                                                  "remove_property",
                                                  "drop",
                                                  "drop_edge",
                                                  "drop_edge_labeled",
                                                  "drop_edge_by_id",
                                                  "order_by",
                                                  "order_by_multiple",
                                                  "repeat",
                                                  "union",
                                                  "choose",
                                                  "coalesce",
                                                  "optional",
                                                  "group",
                                                  "group_count",
                                                  "aggregate_by",
                                                  "fold",
                                                  "unfold",
                                                  "path",
                                                  "simple_path",
                                                  "with_sack",
                                                  "sack_set",
                                                  "sack_add",
                                                  "sack_get",
                                                  "shortest_path"};

// The message for a step name that is none of the 76.
inline std::string unknown_step(std::string_view name) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < std::size(kStepNames); ++i) {
    if (i != 0) out += ", ";
    out += "`" + std::string(kStepNames[i]) + "`";
  }
  return out;
}

inline AstNodePtr context() { return make_step(AstNode::Context{}); }

struct StepCase {
  std::string input;
  AstNodePtr step;
};

// Reads each input as one step and compares it with the expected step.
inline void expect_steps(std::span<const StepCase> cases) {
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_ast_node);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.step);
  }
}

inline void expect_step_failures(std::span<const FailCase> cases) {
  expect_failures(read_ast_node, cases);
}

}  // namespace quarn::ast::testing
