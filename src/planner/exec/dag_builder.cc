#include "planner/exec/dag_builder.h"

#include <algorithm>
#include <array>

namespace quarn::planner {

namespace {

constexpr std::array<std::string_view, kSelectedLoweringContractCount> kContractTexts = {
    "selected executable alternative lowered to an empty executable DAG",
    "selected executable batch entries produced no root step",
    "selected executable batch entries lowered to an empty executable DAG",
    "selected run root lowered to an empty executable DAG",
    "follow-up selected entry was lowered before an initial entry",
    "logical source and physical alternative are incompatible",
    "selected-alternative lowering returned an unknown executable step",
    "access path does not match physical access",
    "access-filter pipeline does not match its logical source",
    "access-window pipeline does not match its logical source",
    "access-window pipeline has an incompatible physical suffix",
    "access-window range suffix requires a bounded window",
    "access-order pipeline does not match its logical source",
    "access-order pipeline has an incompatible physical suffix",
    "access-distinct pipeline does not match its logical source",
    "access-distinct pipeline has an incompatible physical suffix",
    "access-pipeline contains an identity window",
    "access-pipeline does not match its logical source",
    "access-pipeline has an incompatible physical suffix",
    "selected access-stream pipeline prefix is empty",
    "access-stream path pipeline does not match its logical source",
    "root stream variable-source pipeline does not match its logical source",
};

}  // namespace

std::string_view contract_text(SelectedLoweringContract contract) {
  return kContractTexts.at(static_cast<std::size_t>(contract));
}

NonEmptyString unsupported_selected_alternative(SelectedLoweringContract contract) {
  return *NonEmptyString::try_new(std::string(contract_text(contract)));
}

ExecPlanError contract_error(SelectedLoweringContract contract) {
  return ExecPlanError::UnsupportedSelectedAlternative{unsupported_selected_alternative(contract)};
}

std::expected<ExecStepId, ExecPlanError> ExecutableDagBuilder::push_step(StepDraft draft) {
  if (!next_id_) return std::unexpected(ExecPlanError(ExecPlanError::StepIdSpaceExhausted{}));
  const ExecStepId id = *next_id_;
  next_id_ = id.next();
  steps_.push_back(ExecStep{id, std::move(draft.op), std::move(draft.dependencies), std::move(draft.schedule),
                            std::move(draft.condition), std::move(draft.output_variable),
                            std::move(draft.delivered), draft.cost});
  return id;
}

std::expected<ExecStepId, ExecPlanError> ExecutableDagBuilder::push_native_merge(
    std::vector<ExecStepId> dependencies, ExecMergeMode mode, std::optional<NonEmptyString> output_variable,
    ExecStepCondition condition, DeliveredProperties delivered, bool independent_branches) {
  const std::uint64_t width =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(dependencies.size(), cost_profile_->parallel_width));
  CostVector cost;
  cost.latency = saturating_mul(width, cost_profile_->parallel_branch_overhead);
  cost.width = width;
  StepDraft draft{std::move(delivered),
                  ExecOp::Merge{mode},
                  std::move(dependencies),
                  std::move(output_variable),
                  std::move(condition),
                  ExecSchedule::Parallel{independent_branches, *PositiveUsize::try_new(width)},
                  cost};
  return push_step(std::move(draft));
}

std::expected<void, ExecPlanError> ExecutableDagBuilder::override_step_contract(ExecStepId id,
                                                                                DeliveredProperties delivered,
                                                                                CostVector cost) {
  auto step = std::find_if(steps_.begin(), steps_.end(), [&](const ExecStep& s) { return s.id == id; });
  if (step == steps_.end()) return std::unexpected(contract_error(SelectedLoweringContract::UnknownStep));
  step->delivered = std::move(delivered);
  step->cost = cost;
  return {};
}

std::expected<ExecutableSubplan, ExecPlanError> ExecutableDagBuilder::finish_with_root(
    ExecStepId root, SelectedLoweringContract if_empty) && {
  if (steps_.empty()) return std::unexpected(contract_error(if_empty));
  return ExecutableSubplan::create(std::move(steps_), root);
}

std::expected<ExecutableSubplan, ExecPlanError> ExecutableDagBuilder::finish_with_previous(
    SelectedLoweringContract if_no_root, SelectedLoweringContract if_empty) && {
  if (!previous_root_) return std::unexpected(contract_error(if_no_root));
  return std::move(*this).finish_with_root(*previous_root_, if_empty);
}

}  // namespace quarn::planner
