// Terminal steps: projections (count, values, project, ...), aggregations
// (group, group_count, aggregate_by) and the reserved steps (fold, paths,
// sacks). The step's payload is checked first (names, minimum counts,
// repeated names and aliases), then its input is converted into the root
// stream the terminal ends.
//
// Thread-safety: pure functions.
#pragma once

#include <variant>

#include "ast/ast_node.h"
#include "planner/ir/projection.h"
#include "planner/ir/stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native {

using NativeTerminalPayload = std::variant<ProjectionPlan, AggregatePlan, ReservedOp>;

struct NativeTerminalRoot {
  NativeTerminalPayload payload;
  const ast::AstNode* input;
};

// The payload of a terminal step with the step's input, or none.
Converted<NativeTerminalRoot> terminal_payload_from_ast(const ast::AstNode& step);

Converted<LogicalExpr> native_terminal_expr_from_ast(const PlannerContext& context, const ast::AstNode& step);
Converted<LogicalExpr> terminal_expr_from_ast(const PlannerContext& context, const ast::AstNode& step,
                                              bool has_context);
Converted<LogicalExpr> terminal_expr_in_scope(const PlannerContext& context, const ast::AstNode& step, Scope scope);

}  // namespace quarn::planner::native
