// The exploration driver: the optimizer's search for one query batch.
//
// The roots are memoised first; then every stored memo expression becomes
// one task in a first-in first-out queue. A task applies each candidate
// rule of its expression in registry order: new logical expressions join
// the task's group and become tasks of their own (a duplicate of an
// expression already in the group is dropped), physical alternatives are
// recorded for the group. The search ends when the queue is empty or a
// limit is reached (groups, expressions, rule applications, alternatives
// per group, time budget); a limit is a normal end with its stop code.
// Only a memo failure while memoising fails the call.
//
// Each stored expression is explored at most once, and the limits bound
// rule applications and memo growth, so every run ends.
//
// Thread-safety: runs on the calling thread; the schedule, configuration
// and rules are only read.
#pragma once

#include <deque>
#include <expected>
#include <vector>

#include "base/clock.h"
#include "planner/memo/memo.h"
#include "planner/optimizer/registry.h"
#include "planner/optimizer/result.h"

namespace quarn::planner {

// One stored memo expression to explore, with a copy of its expression.
struct ExplorationTask {
  LogicalExpr expr;
  MemoGroupId group;
  MemoExpressionId id;
};

using ExplorationQueue = std::deque<ExplorationTask>;

// Appends one task per queued expression, in order.
void push_memoized(ExplorationQueue& queue, std::vector<QueuedMemoExpr> queued);

// Explores `roots` (in batch order) with `schedule`. The time budget is
// measured on `clock`'s monotonic time from the start of the call.
std::expected<OptimizationResult, MemoError> optimize_many(const RuleSchedule& schedule,
                                                           AtLeast<LogicalExpr, 1> roots,
                                                           const OptimizerConfig& config, const base::Clock& clock);

}  // namespace quarn::planner
