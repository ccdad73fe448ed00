// Readers of the members of each step kind, one per kind with members.
//
// read_ast_node (dispatch.cc) reads a step's envelope and name and calls the
// reader of that kind with the JSON reader just after the colon that follows
// the name. A reader reads the step's members, as an object or as an array
// in declaration order (json::read_record with step_info(kind).shape, which
// takes one unit of the nesting budget), and returns the finished step or
// the first error; it reads nested steps through read_ast_node (helpers in
// step_reading.h).
//
// Where each group is defined:
//   source_steps.cc        nodes, nodes_where, edges, edges_where, inject
//   search_steps.cc        vector_search_nodes, text_search_nodes,
//                          vector_search_edges, text_search_edges
//   navigation_steps.cc    out, in, both, out_e, in_e, both_e
//   filter_steps.cc        has, has_label, has_key, where, within, without,
//                          edge_has
//   ordering_steps.cc      range, order_by, order_by_multiple
//   single_input_steps.cc  the steps whose only member is `input`: out_n,
//                          in_n, other_n, dedup, count, exists, id, label,
//                          edge_properties, drop, fold, unfold, path,
//                          simple_path, sack_get
//   window_name_steps.cc   edge_has_label, limit, skip, as, store, select,
//                          bind
//   projection_steps.cc    values, value_map, project, project_bindings
//   index_steps.cc         create_index, drop_index, get_index_operation,
//                          retry_index_operation, abort_index_operation
//   mutation_steps.cc      add_n, add_e, set_property, remove_property,
//                          drop_edge, drop_edge_labeled, drop_edge_by_id
//   branch_steps.cc        repeat, union, choose, coalesce, optional
//   grouping_steps.cc      group, group_count, aggregate_by
//   path_steps.cc          shortest_path
//   sack_steps.cc          with_sack, sack_set, sack_add
//
// Thread-safety: stateless functions over a Reader.
#pragma once

#include "ast/ast_node.h"
#include "ast/read.h"
#include "json/reader.h"

namespace quarn::ast {

using StepReader = ReadResult<AstNode> (*)(json::Reader& reader);

// Stream sources.
ReadResult<AstNode> read_nodes_body(json::Reader& reader);
ReadResult<AstNode> read_nodes_where_body(json::Reader& reader);
ReadResult<AstNode> read_edges_body(json::Reader& reader);
ReadResult<AstNode> read_edges_where_body(json::Reader& reader);
ReadResult<AstNode> read_inject_body(json::Reader& reader);

// Searches.
ReadResult<AstNode> read_vector_search_nodes_body(json::Reader& reader);
ReadResult<AstNode> read_text_search_nodes_body(json::Reader& reader);
ReadResult<AstNode> read_vector_search_edges_body(json::Reader& reader);
ReadResult<AstNode> read_text_search_edges_body(json::Reader& reader);

// Navigation.
ReadResult<AstNode> read_out_body(json::Reader& reader);
ReadResult<AstNode> read_in_body(json::Reader& reader);
ReadResult<AstNode> read_both_body(json::Reader& reader);
ReadResult<AstNode> read_out_e_body(json::Reader& reader);
ReadResult<AstNode> read_in_e_body(json::Reader& reader);
ReadResult<AstNode> read_both_e_body(json::Reader& reader);

// Filters.
ReadResult<AstNode> read_has_body(json::Reader& reader);
ReadResult<AstNode> read_has_label_body(json::Reader& reader);
ReadResult<AstNode> read_has_key_body(json::Reader& reader);
ReadResult<AstNode> read_where_body(json::Reader& reader);
ReadResult<AstNode> read_within_body(json::Reader& reader);
ReadResult<AstNode> read_without_body(json::Reader& reader);
ReadResult<AstNode> read_edge_has_body(json::Reader& reader);

// Ordering and the range window.
ReadResult<AstNode> read_range_body(json::Reader& reader);
ReadResult<AstNode> read_order_by_body(json::Reader& reader);
ReadResult<AstNode> read_order_by_multiple_body(json::Reader& reader);

// Steps whose only member is `input`.
ReadResult<AstNode> read_out_n_body(json::Reader& reader);
ReadResult<AstNode> read_in_n_body(json::Reader& reader);
ReadResult<AstNode> read_other_n_body(json::Reader& reader);
ReadResult<AstNode> read_dedup_body(json::Reader& reader);
ReadResult<AstNode> read_count_body(json::Reader& reader);
ReadResult<AstNode> read_exists_body(json::Reader& reader);
ReadResult<AstNode> read_id_body(json::Reader& reader);
ReadResult<AstNode> read_label_body(json::Reader& reader);
ReadResult<AstNode> read_edge_properties_body(json::Reader& reader);
ReadResult<AstNode> read_drop_body(json::Reader& reader);
ReadResult<AstNode> read_fold_body(json::Reader& reader);
ReadResult<AstNode> read_unfold_body(json::Reader& reader);
ReadResult<AstNode> read_path_body(json::Reader& reader);
ReadResult<AstNode> read_simple_path_body(json::Reader& reader);
ReadResult<AstNode> read_sack_get_body(json::Reader& reader);

// Edge label filter, windows and names.
ReadResult<AstNode> read_edge_has_label_body(json::Reader& reader);
ReadResult<AstNode> read_limit_body(json::Reader& reader);
ReadResult<AstNode> read_skip_body(json::Reader& reader);
ReadResult<AstNode> read_as_body(json::Reader& reader);
ReadResult<AstNode> read_store_body(json::Reader& reader);
ReadResult<AstNode> read_select_body(json::Reader& reader);
ReadResult<AstNode> read_bind_body(json::Reader& reader);

// Projections.
ReadResult<AstNode> read_values_body(json::Reader& reader);
ReadResult<AstNode> read_value_map_body(json::Reader& reader);
ReadResult<AstNode> read_project_body(json::Reader& reader);
ReadResult<AstNode> read_project_bindings_body(json::Reader& reader);

// Index statements.
ReadResult<AstNode> read_create_index_body(json::Reader& reader);
ReadResult<AstNode> read_drop_index_body(json::Reader& reader);
ReadResult<AstNode> read_get_index_operation_body(json::Reader& reader);
ReadResult<AstNode> read_retry_index_operation_body(json::Reader& reader);
ReadResult<AstNode> read_abort_index_operation_body(json::Reader& reader);

// Mutations.
ReadResult<AstNode> read_add_n_body(json::Reader& reader);
ReadResult<AstNode> read_add_e_body(json::Reader& reader);
ReadResult<AstNode> read_set_property_body(json::Reader& reader);
ReadResult<AstNode> read_remove_property_body(json::Reader& reader);
ReadResult<AstNode> read_drop_edge_body(json::Reader& reader);
ReadResult<AstNode> read_drop_edge_labeled_body(json::Reader& reader);
ReadResult<AstNode> read_drop_edge_by_id_body(json::Reader& reader);

// Branches and repetition.
ReadResult<AstNode> read_repeat_body(json::Reader& reader);
ReadResult<AstNode> read_union_body(json::Reader& reader);
ReadResult<AstNode> read_choose_body(json::Reader& reader);
ReadResult<AstNode> read_coalesce_body(json::Reader& reader);
ReadResult<AstNode> read_optional_body(json::Reader& reader);

// Grouping and aggregation.
ReadResult<AstNode> read_group_body(json::Reader& reader);
ReadResult<AstNode> read_group_count_body(json::Reader& reader);
ReadResult<AstNode> read_aggregate_by_body(json::Reader& reader);

// Shortest path.
ReadResult<AstNode> read_shortest_path_body(json::Reader& reader);

// Sacks.
ReadResult<AstNode> read_with_sack_body(json::Reader& reader);
ReadResult<AstNode> read_sack_set_body(json::Reader& reader);
ReadResult<AstNode> read_sack_add_body(json::Reader& reader);

}  // namespace quarn::ast
