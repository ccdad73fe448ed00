#include "planner/exec/hand_built.h"

#include "base/program_fault.h"

namespace quarn::planner {

ExecStepId exec_step_id(std::uint64_t id) {
  const std::optional<ExecStepId> step = ExecStepId::try_new(id);
  if (!step) base::program_fault("hand-built exec step id must not be 0");
  return *step;
}

ExecStep hand_built_step(std::uint64_t id, ExecOp op, std::initializer_list<std::uint64_t> dependencies) {
  std::vector<ExecStepId> ids;
  ids.reserve(dependencies.size());
  for (const std::uint64_t dependency : dependencies) ids.push_back(exec_step_id(dependency));
  return ExecStep{exec_step_id(id),          std::move(op),         std::move(ids),
                  ExecSchedule::Any{},       ExecStepCondition::Always{}, std::nullopt,
                  DeliveredProperties{},     CostVector::neutral()};
}

}  // namespace quarn::planner
