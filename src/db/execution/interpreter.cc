#include "db/execution/interpreter.h"

#include <span>
#include <utility>

#include "base/try.h"

namespace quarn::db::execution {

Interpreter Interpreter::new_scoped(const ExecutionHost& host, planner::ParamBindings params,
                                    encoding::v1::DataScope scope) {
  return Interpreter(ExecutionContext(host, scope, std::move(params)));
}

std::expected<ExecutionResult, QuarnDbError> Interpreter::execute(const planner::ExecutablePlan& plan) && {
  const bool write = plan.mode() == planner::PlanMode::Write;
  if (write) {
    QUARN_TRY(context_.enable_request_write_scope());
  } else {
    QUARN_TRY(context_.acquire_request_read_view());
  }

  const StepMap steps = build_step_map(plan.steps());
  if (auto ran = context_.execute_steps(plan.stages(), steps); !ran) {
    context_.abort_request_write_scope();
    return std::unexpected(std::move(ran).error());
  }

  if (write) {
    if (auto committed = context_.commit_request_write_scope(); !committed) {
      context_.abort_request_write_scope();
      return std::unexpected(std::move(committed).error());
    }
  } else {
    QUARN_TRY(context_.validate_request_read_view());
  }

  std::span<const planner::NonEmptyString> returns;
  if (plan.return_plan()) returns = plan.return_plan()->names().slice();
  return std::move(context_).finish(plan.root(), returns);
}

}  // namespace quarn::db::execution
