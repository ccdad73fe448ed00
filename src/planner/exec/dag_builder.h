// The step DAG builder of the lowering: hands out step ids from 1, collects
// the steps of one DAG in push order, and validates and orders them into an
// `ExecutableSubplan` when done. Also the fixed texts of the lowering's
// contract violations.
//
// Thread-safety: one builder per lowering, used on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/exec/exec_plan.h"
#include "planner/exec/exec_plan_error.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// What the lowering expects of a selected plan; each violation has a fixed
// text and is reported as "unsupported selected executable alternative: ..".
enum class SelectedLoweringContract : std::uint8_t {
  EmptyAlternativeDag,
  BatchWithoutRoot,
  EmptyBatchDag,
  EmptyRunRootDag,
  FollowupBeforeInitial,
  IncompatibleSource,
  UnknownStep,
  AccessPathMismatch,
  AccessFilterSource,
  AccessWindowSource,
  AccessWindowSuffix,
  AccessWindowUnbounded,
  AccessOrderSource,
  AccessOrderSuffix,
  AccessDistinctSource,
  AccessDistinctSuffix,
  AccessPipelineIdentityWindow,
  AccessPipelineSource,
  AccessPipelineSuffix,
  EmptyAccessStreamPrefix,
  AccessStreamPathSource,
  VariableSourcePipeline,
};
inline constexpr std::size_t kSelectedLoweringContractCount = 22;

std::string_view contract_text(SelectedLoweringContract contract);
// The text as an owned non-empty string.
NonEmptyString unsupported_selected_alternative(SelectedLoweringContract contract);
// The error that reports a violation.
ExecPlanError contract_error(SelectedLoweringContract contract);

// Everything of a step but its id.
struct StepDraft {
  DeliveredProperties delivered;
  ExecOp op;
  std::vector<ExecStepId> dependencies;
  std::optional<NonEmptyString> output_variable;
  ExecStepCondition condition = ExecStepCondition::Always{};
  ExecSchedule schedule = ExecSchedule::Any{};
  CostVector cost;
};

using StepResult = std::expected<ExecStepId, ExecPlanError>;

// What the steps of one lowered item share: what its first step depends on,
// the name its last step writes, and the run condition every step copies.
struct StepContext {
  std::vector<ExecStepId> dependencies;
  std::optional<NonEmptyString> output_variable;
  ExecStepCondition condition = ExecStepCondition::Always{};
};

class ExecutableDagBuilder {
 public:
  // A builder whose first step gets `first_id` (1 unless a test starts it
  // near the end of the id space).
  explicit ExecutableDagBuilder(const StorageCostProfile& cost_profile, ExecStepId first_id = ExecStepId::first())
      : cost_profile_(&cost_profile), next_id_(first_id) {}

  const StorageCostProfile& cost_profile() const { return *cost_profile_; }
  const std::vector<ExecStep>& steps() const { return steps_; }
  std::optional<ExecStepId> previous_root() const { return previous_root_; }
  void set_previous_root(ExecStepId root) { previous_root_ = root; }

  // Appends the step under the next id; once the ids are used up the draft
  // is dropped and the error is "executable DAG step ID space exhausted".
  std::expected<ExecStepId, ExecPlanError> push_step(StepDraft draft);

  // A merge of the dependencies' outputs, run as a parallel stage of width
  // min(dependencies, parallel_width), at least 1; its latency is one branch
  // overhead per running branch.
  std::expected<ExecStepId, ExecPlanError> push_native_merge(std::vector<ExecStepId> dependencies, ExecMergeMode mode,
                                                             std::optional<NonEmptyString> output_variable,
                                                             ExecStepCondition condition,
                                                             DeliveredProperties delivered,
                                                             bool independent_branches);

  // Replaces the delivered properties and cost of a pushed step.
  std::expected<void, ExecPlanError> override_step_contract(ExecStepId id, DeliveredProperties delivered,
                                                            CostVector cost);

  // The validated DAG with `root` as its root; `if_empty` when nothing was
  // pushed.
  std::expected<ExecutableSubplan, ExecPlanError> finish_with_root(ExecStepId root,
                                                                   SelectedLoweringContract if_empty) &&;
  // `finish_with_root` on the previous entry's root: `if_no_root` when no
  // entry was lowered.
  std::expected<ExecutableSubplan, ExecPlanError> finish_with_previous(SelectedLoweringContract if_no_root,
                                                                       SelectedLoweringContract if_empty) &&;

 private:
  const StorageCostProfile* cost_profile_;
  std::vector<ExecStep> steps_;
  std::optional<ExecStepId> next_id_;
  std::optional<ExecStepId> previous_root_;
};

}  // namespace quarn::planner
