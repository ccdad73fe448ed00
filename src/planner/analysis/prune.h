// Pruning of and/or lists whose branches are decided in advance: a branch
// that always holds leaves an `and`, one that never holds leaves an `or`,
// and a list decided as a whole becomes AlwaysTrue or Impossible.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <variant>

#include "ast/expr.h"
#include "planner/analysis/labels.h"
#include "planner/error/planner_error.h"

namespace quarn::planner::analysis {

struct PrunedPredicate {
  struct Keep {
    ast::Predicate predicate;
    LabelScope scope;  // never Contradiction
  };
  struct Impossible {};
  struct AlwaysTrue {};
  std::variant<Keep, Impossible, AlwaysTrue> form;
};

std::expected<PrunedPredicate, PlannerError> feasible_pruned_predicate(ast::Predicate predicate);
std::expected<PrunedPredicate, PlannerError> checked_pruned_predicate(ast::Predicate predicate);
std::expected<PrunedPredicate, PlannerError> prune_statically_impossible_branches_inner(
    const ast::Predicate& predicate);

}  // namespace quarn::planner::analysis
