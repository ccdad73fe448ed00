// Mutation steps as mutation plans. Source mutations (`add_n` and
// `drop_edge_by_id` without an input) read no stream; input mutations act
// on the elements of their input stream, which is converted first, so an
// invalid input chain is reported before an invalid payload.
//
// A property value that is a literal, or a `constant` expression, is stored
// as a plain value; any other expression is validated and kept.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <variant>
#include <vector>

#include "ast/ast_node.h"
#include "planner/ir/mutation.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {

struct NeedsInput {};      // a mutation step that has or requires an input step
struct NotMutation {};     // any other step
struct SourceMutation {};  // add_n or drop_edge_by_id without an input step

using NativeMutation = std::variant<MutationPlan<LogicalExpr>, NeedsInput, NotMutation>;
using InputMutation = std::variant<MutationPlan<LogicalExpr>, SourceMutation, NotMutation>;

std::expected<NativeMutation, PlannerError> native_mutation_from_ast(const ast::AstNode& step);
std::expected<InputMutation, PlannerError> input_mutation_from_ast(const PlannerContext& context,
                                                                   const ast::AstNode& step, bool has_context);

// Targets: `all` is refused for edges ("EdgeRef::All cannot be used as an
// edge mutation target").
std::expected<NodeTargetPlan, PlannerError> node_target(const ast::NodeRef& reference);
std::expected<EdgeTargetPlan, PlannerError> edge_target(const ast::EdgeRef& reference);

std::expected<PropertyInputPlan, PlannerError> property_value_plan(const ast::PropertyInput& input);
// Each name then its value, in order; then no name twice.
std::expected<PropertyAssignments, PlannerError> property_assignments(
    const std::vector<ast::PropertyAssignment>& properties);

}  // namespace quarn::planner::native
