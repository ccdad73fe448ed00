// Turns the input bytes into a step list for ExecutablePlan::create. Any
// input either fails with an error or gives a plan whose stages hold every
// step exactly once, after all of its dependencies, with parallel stages of
// at least two steps and serial steps alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "planner/exec/exec_plan.h"
#include "planner/exec/hand_built.h"
#include "fuzz_bytes.h"

namespace {

using namespace quarn::planner;

using fuzzing::Bytes;

// Ids 1..64 so that duplicates, missing steps and cycles are common.
ExecStepId id_from(std::uint8_t byte) { return *ExecStepId::try_new(1 + byte % 64); }

void check(const ExecutablePlan& plan) {
  std::map<ExecStepId, std::size_t> stage_of;
  const ExecExecutionOrder& stages = plan.stages();
  for (std::size_t s = 0; s < stages.size(); ++s) {
    const auto ids = stages[s].iter();
    if (const auto* parallel = std::get_if<ExecExecutionStage::Parallel>(&stages[s].form())) {
      if (parallel->steps.size() < 2) std::abort();
    }
    for (const ExecStepId id : ids) {
      if (!stage_of.emplace(id, s).second) std::abort();  // emitted twice
    }
  }
  if (stage_of.size() != plan.steps().size()) std::abort();
  for (const ExecStep& step : plan.steps()) {
    const auto it = stage_of.find(step.id);
    if (it == stage_of.end()) std::abort();
    if (step.schedule.is_serial() && stages[it->second].iter().size() != 1) std::abort();
    for (const ExecStepId dependency : step.dependencies) {
      const auto dep = stage_of.find(dependency);
      if (dep == stage_of.end() || dep->second >= it->second) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const ExecStepId root = id_from(in.byte());
  std::vector<ExecStep> steps;
  while (!in.done() && steps.size() < 256) {
    ExecStep step = hand_built_step(1, ExecOp::Noop{});
    step.id = id_from(in.byte());
    const std::uint8_t shape = in.byte();
    const std::size_t count = shape % 5;
    for (std::size_t i = 0; i < count; ++i) step.dependencies.push_back(id_from(in.byte()));
    switch ((shape >> 3) % 4) {
      case 1:
        step.schedule = ExecSchedule::Serial{};
        break;
      case 2:
        step.schedule = ExecSchedule::Parallel{(shape & 0x80) != 0, *PositiveUsize::try_new(1 + (shape >> 5) % 4)};
        break;
      default:
        break;
    }
    if ((shape & 0x40) != 0) step.condition = ExecStepCondition::PreviousResultNotEmpty{id_from(in.byte())};
    steps.push_back(std::move(step));
  }
  const auto plan =
      ExecutablePlan::create(PlanMode::Read, std::nullopt, std::move(steps), root, PlanningTrace{}, PlanningStats{});
  if (plan.has_value()) {
    check(*plan);
  } else if (plan.error().message().empty()) {
    std::abort();
  }
  return 0;
}
