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
  std::span<const planner::NonEmptyString> returns;
  if (plan.return_plan()) returns = plan.return_plan()->names().slice();

  if (write) {
    // A read-only handle fails before anything is refreshed or held.
    if (!context_.host().is_writer()) {
      return std::unexpected(QuarnDbError::writer_mode_required(context_.host().mode_name()));
    }
    QUARN_TRY(context_.enable_request_write_scope());
  } else {
    QUARN_TRY(context_.acquire_request_read_view());
  }

  const StepMap steps = build_step_map(plan.steps());
  // A failed request drops its write scope and releases its leases
  // without checking them.
  auto fail = [&](QuarnDbError error) -> std::expected<ExecutionResult, QuarnDbError> {
    context_.abort_request_write_scope();
    context_.release_index_read_leases();
    return std::unexpected(std::move(error));
  };
  if (auto ran = context_.execute_steps(plan.stages(), steps); !ran) return fail(std::move(ran).error());

  if (write) {
    // Everything that can still fail the request is checked before the
    // commit, so a write request never reports a failure for writes it
    // committed: the return names, then the leases' completion validity.
    // The leases are released after the commit; a failed release is only
    // logged.
    if (auto named = context_.check_return_names(returns); !named) return fail(std::move(named).error());
    if (auto leases = context_.index_read_leases->validate_all(context_.host().clock()); !leases) {
      return fail(std::move(leases).error());
    }
    if (auto committed = context_.commit_request_write_scope(); !committed) return fail(std::move(committed).error());
    context_.release_index_read_leases();
  } else {
    if (auto valid = context_.validate_request_read_view(); !valid) return fail(std::move(valid).error());
    QUARN_TRY(context_.validate_and_release_index_read_leases());
  }
  return std::move(context_).finish(plan.root(), returns);
}

}  // namespace quarn::db::execution
