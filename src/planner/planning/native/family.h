// The family of a step, which tells the root converters which converter
// holds it; decided by the step's kind alone (and, for `inject`, by whether
// it has an input).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "ast/ast_node.h"

namespace quarn::planner::native {

enum class NativeAstFamily : std::uint8_t {
  Terminal,         // projections, aggregations and the reserved steps
  VariableSource,   // inject without an input
  IndexDdl,         // the five index statements
  ShortestPath,
  Mutation,
  ControlFlow,      // repeat, union, choose, coalesce, optional
  AccessOrPipeline, // sources, navigation, filters, windows, orders, variables
  Context,
};

NativeAstFamily family_of(const ast::AstNode& step);

}  // namespace quarn::planner::native
