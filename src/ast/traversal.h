// Nested traversals of control-flow steps and the repeat configuration.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <optional>

#include "ast/enums.h"
#include "ast/expr.h"
#include "ast/step.h"

namespace quarn::ast {

// A nested traversal, given by its last step.
struct SubTraversal {
  AstNodePtr root;
  bool operator==(const SubTraversal&) const = default;  // compares the steps
};

// The configuration of a repeat step. Reading accepts every combination;
// the planner gives it meaning (the body runs at most `max_depth` rounds,
// fewer when `times` is smaller).
struct RepeatConfig {
  SubTraversal traversal;
  std::optional<std::uint64_t> times;
  std::optional<Predicate> until;
  EmitBehavior emit = EmitBehavior::None;
  std::optional<Predicate> emit_predicate;
  std::uint64_t max_depth = 0;
  bool operator==(const RepeatConfig&) const = default;
};

}  // namespace quarn::ast
