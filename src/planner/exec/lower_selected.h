// Lowering of the selected plan into step DAGs: batches and their follow-up
// and for_each entries, the run roots (alternatives, mutations, index
// statements, branches, repeats, shortest paths, pipelines, terminals) and
// their nested subplans. Access paths and root streams are lowered in
// lower_access.h and lower_stream.h.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "planner/exec/dag_builder.h"
#include "planner/exec/selected_plan.h"

namespace quarn::planner {

// What `ExecutablePlan::from_selected_executable_batch` lowers.
struct SelectedExecutableBatchLowering {
  PlanningTrace planning_trace;
  ReturnPlan return_plan;
  SelectedExecutableBatchEntries entries;
  PlanningStats planning_stats;
  const StorageCostProfile* cost_profile;
  PlanMode mode;
};

std::expected<ExecutableSubplan, ExecPlanError> lower_selected_executable_batch_entries(
    const SelectedExecutableBatchEntries& entries, const StorageCostProfile& cost_profile);

// A root alone, as the body of a branch or repeat (ids from 1).
std::expected<ExecutableSubplan, ExecPlanError> lower_selected_run_root_as_subplan(
    const SelectedExecutableRunRoot& root, const StorageCostProfile& cost_profile);

std::expected<ExecBranchPlan, ExecPlanError> lower_selected_branch_plan(const SelectedBranchPlan& plan,
                                                                       const StorageCostProfile& cost_profile);

// The mutation's input root, when it has one, and the mutation proper.
std::pair<std::optional<SelectedExecutableRunRoot>, MutationPlan<ExecStepInput>> lower_selected_mutation_plan(
    const SelectedMutationPlan& plan);

// Entry and root lowering through one builder. Each returns the id of the
// step that produces the item's result.
std::expected<ExecStepId, ExecPlanError> push_selected_entries(ExecutableDagBuilder& builder,
                                                               const SelectedExecutableBatchEntries& entries);
std::expected<ExecStepId, ExecPlanError> push_selected_followup_entry(
    ExecutableDagBuilder& builder, const SelectedFollowupExecutableBatchEntry& entry);
std::expected<ExecStepId, ExecPlanError> push_selected_run_root(ExecutableDagBuilder& builder,
                                                                const SelectedExecutableRunRoot& root,
                                                                std::vector<ExecStepId> dependencies,
                                                                std::optional<NonEmptyString> output_variable,
                                                                ExecStepCondition condition);

// The run-root lowering of each root kind that may also stand as the input
// of a root stream.
StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootMutation& root,
                                   StepContext context);
StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootBranch& root,
                                   StepContext context);
StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootRepeat& root,
                                   StepContext context);
StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootPipeline& root,
                                   StepContext context);
StepResult push_selected_root_kind(ExecutableDagBuilder& builder, const SelectedRootTerminalPlan& root,
                                   StepContext context);

}  // namespace quarn::planner
