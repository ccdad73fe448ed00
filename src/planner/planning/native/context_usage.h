// The two static walks over a query root that run before conversion:
// where `context` and fresh sources may stand, and which steps may follow
// a `bind` step.
//
// A sub-traversal (of repeat, union, coalesce, choose, optional) runs once
// per row of its parent and must start from `context`; an entry's root
// chain must start from a real source. After `bind`, the stream carries
// bound rows that the steps reading one element's properties cannot read,
// except the edge steps over a stream known to carry edges.
//
// Both walks stop at the first violation. They recurse once per step and
// sub-traversal; chains are bounded by the request reader's nesting budget.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ast/ast_node.h"
#include "planner/error/planner_error.h"

namespace quarn::planner::native {

// What a stream carries, as far as the walk can tell.
enum class StreamKind : std::uint8_t { Nodes = 0, Edges = 1, Unknown = 2 };

// Equal kinds stay; any other pair is unknown.
StreamKind combine_kinds(StreamKind a, StreamKind b);

struct BindState {
  bool bound = false;  // a `bind` step lies between the chain's source and this step
  StreamKind kind = StreamKind::Unknown;
  friend bool operator==(const BindState&, const BindState&) = default;
};

// The sub-traversals of a control-flow step (repeat, union, coalesce,
// choose, optional) in the order they are checked; empty for other steps.
std::vector<const ast::AstNode*> sub_traversals(const ast::AstNode& step);

// Checks the chain ending at `step`; `has_parent` is false for an entry's
// root and true inside a sub-traversal.
std::expected<void, PlannerError> validate_ast_context(const ast::AstNode& step, bool has_parent);

// The state of the stream `step` yields; an entry's root is validated with
// `parent_bound` false and `parent_kind` unknown.
std::expected<BindState, PlannerError> validate_after_bind_with_context(const ast::AstNode& step, bool parent_bound,
                                                                        StreamKind parent_kind);

}  // namespace quarn::planner::native
