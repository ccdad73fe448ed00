// The step reader: a step's two JSON forms and the dispatch over the 76 step
// names to the reader of each kind's members.
#include <cstddef>
#include <optional>
#include <utility>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "ast/steps/step_readers.h"
#include "ast/steps/step_table.h"
#include "base/try.h"
#include "json/read.h"

namespace quarn::ast {
namespace {

// The reader of each kind's members, in kind order.
constexpr StepReader kReaders[] = {
    nullptr,  // context: no members
    read_nodes_body,
    read_nodes_where_body,
    read_edges_body,
    read_edges_where_body,
    read_vector_search_nodes_body,
    read_text_search_nodes_body,
    read_vector_search_edges_body,
    read_text_search_edges_body,
    read_out_body,
    read_in_body,
    read_both_body,
    read_out_e_body,
    read_in_e_body,
    read_both_e_body,
    read_out_n_body,
    read_in_n_body,
    read_other_n_body,
    read_has_body,
    read_has_label_body,
    read_has_key_body,
    read_where_body,
    read_dedup_body,
    read_within_body,
    read_without_body,
    read_edge_has_body,
    read_edge_has_label_body,
    read_limit_body,
    read_skip_body,
    read_range_body,
    read_as_body,
    read_store_body,
    read_select_body,
    read_bind_body,
    read_inject_body,
    read_count_body,
    read_exists_body,
    read_id_body,
    read_label_body,
    read_values_body,
    read_value_map_body,
    read_project_body,
    read_project_bindings_body,
    read_edge_properties_body,
    read_create_index_body,
    read_drop_index_body,
    read_get_index_operation_body,
    read_retry_index_operation_body,
    read_abort_index_operation_body,
    read_add_n_body,
    read_add_e_body,
    read_set_property_body,
    read_remove_property_body,
    read_drop_body,
    read_drop_edge_body,
    read_drop_edge_labeled_body,
    read_drop_edge_by_id_body,
    read_order_by_body,
    read_order_by_multiple_body,
    read_repeat_body,
    read_union_body,
    read_choose_body,
    read_coalesce_body,
    read_optional_body,
    read_group_body,
    read_group_count_body,
    read_aggregate_by_body,
    read_fold_body,
    read_unfold_body,
    read_path_body,
    read_simple_path_body,
    read_with_sack_body,
    read_sack_set_body,
    read_sack_add_body,
    read_sack_get_body,
    read_shortest_path_body,
};
static_assert(std::size(kReaders) == AstNode::kKindCount);

}  // namespace

// A step is the bare string "context" or an object with one member named
// after the step (json::read_choice: the object takes one unit of the nesting
// budget, the kind's reader another for the members' object or array).
ReadResult<AstNodePtr> read_ast_node(json::Reader& reader) {
  AstNodePtr step;
  const std::size_t index = QUARN_TRY(json::read_choice(
      reader, step_choice(), [&](std::size_t i, json::Reader& r) -> json::Result<void> {
        // Read before allocating: a failed read returns from inside the
        // argument, which would leak an allocation made first.
        AstNode body = QUARN_TRY(kReaders[i](r));
        step.reset(new AstNode(std::move(body)));
        return {};
      }));
  if (index == 0) step.reset(new AstNode(AstNode::Context{}));
  return step;
}

}  // namespace quarn::ast
