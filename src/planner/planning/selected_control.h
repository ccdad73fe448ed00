// Selected branch and repeat roots: the child run roots that selection
// chose for the memo children of a branch or repeat, stitched back into the
// shape of the logical payload.
//
// The memo children of a branch are its input, then its sub-plans in the
// order of the branch plan (union and coalesce: the list; choose: then;
// choose with else: then, else; optional: the one plan). Those of a repeat
// are its input, then its body. A mismatch is a broken expectation between
// the planner's stages, reported as "unsupported cascades plan: {}" with a
// fixed text; nothing is repaired.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "planner/error/planner_error.h"
#include "planner/exec/selected_plan.h"
#include "planner/logical/logical_expr.h"

namespace quarn::planner::selected {

inline constexpr std::string_view kBranchRootsArity = "selected branch roots did not match branch payload arity";
inline constexpr std::string_view kBranchRootsReconstruct =
    "selected branch roots could not reconstruct branch payload";
inline constexpr std::string_view kRepeatRootsArity = "selected repeat roots were not exactly input plus body";

// Appends the sub-plans of `plan` to `inputs`, in memo-child order.
void collect_branch_plan_inputs(const BranchPlan<LogicalExpr>& plan, std::vector<const LogicalExpr*>& inputs);

// The input root and the branch roots; exactly one input plus the branch's
// sub-plans, else kBranchRootsArity.
std::expected<std::pair<SelectedExecutableRunRoot, std::vector<SelectedExecutableRunRoot>>, PlannerError>
split_selected_branch_roots(const BranchPlan<LogicalExpr>& plan, std::vector<SelectedExecutableRunRoot> roots);

// The branch plan with each sub-plan replaced by its selected root, taken
// in order; too few or too many roots fail with kBranchRootsReconstruct.
std::expected<SelectedBranchPlan, PlannerError> selected_branch_plan_from_roots(
    const BranchPlan<LogicalExpr>& plan, std::vector<SelectedExecutableRunRoot> roots);

// The two selected roots of a repeat.
struct SelectedRepeatRoots {
  SelectedExecutableRunRoot input;
  SelectedExecutableRunRoot body;

  // Exactly two roots, input then body; else kRepeatRootsArity.
  static std::expected<SelectedRepeatRoots, PlannerError> create(std::vector<SelectedExecutableRunRoot> roots);
};

}  // namespace quarn::planner::selected
