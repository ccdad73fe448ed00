// The per-request interpreter: prepares the request (the write scope of a
// write plan, the read view of a read plan), runs the plan's stages, closes
// the request (commit, or validation of the read view) and only then builds
// the result from the root step and the named returns.
//
// An interpreter runs one plan once. Thread-safety: thread-compatible.
#pragma once

#include <expected>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/execution/execution_context.h"
#include "db/execution/execution_host.h"
#include "planner/exec/exec_plan.h"
#include "planner/planning/context.h"

namespace quarn::db::execution {

class Interpreter {
 public:
  static Interpreter new_scoped(const ExecutionHost& host, planner::ParamBindings params,
                                encoding::v1::DataScope scope);

  // On any failure an open write scope is dropped without committing. A
  // write plan on a read-only handle fails before any stage runs.
  std::expected<ExecutionResult, QuarnDbError> execute(const planner::ExecutablePlan& plan) &&;

 private:
  explicit Interpreter(ExecutionContext context) : context_(std::move(context)) {}

  ExecutionContext context_;
};

}  // namespace quarn::db::execution
