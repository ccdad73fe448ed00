// Pipeline steps: an expansion, or a filter, window, order, distinct or
// variable step whose input is not a plain access stream. The step becomes
// one stream operation appended to the stream of its input: an access
// pipeline when the input is an access stream, a root pipeline otherwise
// (a pipeline over a pipeline is extended, never nested). Unlike the access
// stream accumulator, a literal limit, skip or range stays an op of its own.
//
// The step's own payload is checked before its input chain is converted.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "ast/ast_node.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native {

// The op of a pipeline step with the step's input, or none.
Converted<std::pair<StreamPipelineOp, const ast::AstNode*>> pipeline_op_from_ast(const ast::AstNode& step);

// The ops with `op` at the end.
AtLeast<StreamPipelineOp, 1> append_pipeline_op(std::vector<StreamPipelineOp> ops, StreamPipelineOp op);

// `op` applied to the input stream.
std::expected<LogicalExpr, PlannerError> pipeline_expr(RootStream input, StreamPipelineOp op);

Converted<LogicalExpr> native_pipeline_expr_from_ast(const PlannerContext& context, const ast::AstNode& step);
Converted<LogicalExpr> pipeline_expr_from_ast(const PlannerContext& context, const ast::AstNode& step,
                                              bool has_context);
Converted<LogicalExpr> pipeline_expr_in_scope(const PlannerContext& context, const ast::AstNode& step, Scope scope);

}  // namespace quarn::planner::native
