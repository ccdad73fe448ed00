// The batch planning driver: the entries of one read or write batch become
// selected entries with their planning statistics, in three passes.
//
// 1. Prepare: every entry, in request order and depth first into for_each
//    bodies, becomes a draft; every query root is checked, converted into a
//    logical expression and registered once among the pending roots.
// 2. Optimise and select: one optimizer run explores all distinct roots
//    together, and the cheapest alternative of each is selected.
// 3. Materialise: the drafts become selected entries, each query entry
//    taking its root's selected plan, and the statistics are accumulated.
//
// A run stopped by the time budget may leave a root without any
// alternative (a slow or loaded machine); the optimizer then runs once more
// without the time budget, bounded by the count limits, and the plan keeps
// its stopped-early flag.
//
// Thread-safety: runs on the calling thread; the context is only read.
#pragma once

#include <expected>
#include <vector>

#include "ast/batch.h"
#include "base/clock.h"
#include "planner/error/planner_error.h"
#include "planner/exec/selected_plan.h"
#include "planner/planning/context.h"
#include "planner/planning/planning_stats.h"

namespace quarn::planner {

// The selected entries of a batch and its accumulated statistics.
struct SelectedBatchPlan {
  SelectedExecutableBatchEntries entries;
  PlanningStats stats;
};

// The optimizer's time budget is measured on `clock`.
std::expected<SelectedBatchPlan, PlannerError> cascades_batch_entries_from_ast_entries(
    const std::vector<ast::BatchEntry>& entries, const PlannerContext& context, BatchOp op, const base::Clock& clock);

// `stats` of a follow-up added to the batch's `total`: counters, the cost
// components up to bytes and the time summed with saturation, peak memory
// and width the larger, the flag or-ed.
PlanningStats accumulate(const PlanningStats& total, const PlanningStats& stats);

}  // namespace quarn::planner
