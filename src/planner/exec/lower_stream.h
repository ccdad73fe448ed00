// Lowering of root streams: the steps of a root's input (an access stream, a
// request variable, or a nested root), one step per stream operation, and
// the terminal step of a projection, aggregate, reserved operation or
// variable write.
//
// Thread-safety: functions over a builder the caller owns.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "planner/exec/lower_access.h"
#include "planner/exec/selected_plan.h"

namespace quarn::planner {

// The last step carries the root's output variable and the contract the
// optimizer selected for the whole pipeline.
StepResult push_selected_pipeline_root(ExecutableDagBuilder& builder, const SelectedRootPipeline& root,
                                       StepContext context);
StepResult push_selected_terminal_root(ExecutableDagBuilder& builder, const SelectedRootTerminalPlan& root,
                                       StepContext context);

// `prefix` is the physical pipeline in front of the root's own operations.
StepResult push_selected_root_stream_input(ExecutableDagBuilder& builder, const SelectedRootStreamInput& input,
                                           std::span<const PhysicalPipelineOp> prefix,
                                           std::vector<ExecStepId> dependencies, ExecStepCondition condition);

// One operation over the output of `previous`, which delivers `input`.
StepResult push_selected_stream_pipeline_op(ExecutableDagBuilder& builder, const StreamPipelineOp& op,
                                            ExecStepId previous, const DeliveredProperties& input,
                                            std::optional<NonEmptyString> output_variable,
                                            ExecStepCondition condition);

}  // namespace quarn::planner
