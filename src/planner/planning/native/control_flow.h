// Control flow and shortest path: `repeat` becomes a RootRepeat, `union`,
// `coalesce`, `choose` and `optional` a RootBranch, and `shortest_path` a
// ShortestPathPlan.
//
// The input of a branch or repeat step is converted with the step's own
// `has_context`; its nested traversals (the repeat body, the branch
// sub-traversals) with `has_context` true, so that a `context` step inside
// them reads the rows of the enclosing step. The checks run in a fixed
// order and the first failure is returned; nothing partly built escapes.
//
// Thread-safety: pure functions; the context is only read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "ast/ast_node.h"
#include "planner/error/planner_error.h"
#include "planner/ir/control_flow.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {

// What a control-flow step converts to.
using ControlFlow = std::variant<RootBranch, RootRepeat>;

// A repeat or branch step; none for any other step.
Converted<ControlFlow> control_flow_from_ast(const PlannerContext& context, const ast::AstNode& step,
                                             bool has_context);
Converted<RootRepeat> repeat_from_ast(const PlannerContext& context, const ast::AstNode& step, bool has_context);
Converted<RootBranch> branch_from_ast(const PlannerContext& context, const ast::AstNode& step, bool has_context);

// The stop rule of a repeat: `times` 0 fails before `until` is looked at.
std::expected<RepeatStopPlan, PlannerError> repeat_stop(std::optional<std::uint64_t> times,
                                                        std::optional<ast::Predicate> until);
// The emit rule of a repeat: a predicate is only valid with `after`.
std::expected<RepeatEmitPlan, PlannerError> repeat_emit(ast::EmitBehavior emit,
                                                        std::optional<ast::Predicate> predicate);

// The plan of a `shortest_path` step; none for any other step.
Converted<ShortestPathPlan> native_shortest_path_from_ast(const ast::AstNode& step);

// The logical expression of a converted control-flow step.
LogicalExpr control_flow_expr(ControlFlow flow);
// Its root-stream form.
RootStream control_flow_stream(ControlFlow flow);

}  // namespace quarn::planner::native
