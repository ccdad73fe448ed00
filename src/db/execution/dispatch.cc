// execute_op: one non-merge step routed by its operation kind, then the
// row-mode cap on its output.
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/execution/access.h"
#include "db/execution/execution_context.h"
#include "db/execution/sets.h"

namespace quarn::db::execution {

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::execute_op(const planner::ExecOp& op,
                                                                         ExecutionValue input) {
  using Op = planner::ExecOp;
  auto output = std::visit(
      base::Overloaded{
          [&](const Op::Source& source) { return execute_limited_access(*this, *source.access, 0); },
          [&](const Op::KvRead& read) { return execute_kv_read(read.plan); },
          [&](const Op::Dedup&) -> std::expected<ExecutionValue, QuarnDbError> { return distinct(std::move(input)); },
          [&](const Op::Merge&) -> std::expected<ExecutionValue, QuarnDbError> {
            return std::unexpected(QuarnDbError::storage_invariant_violated(
                "merge operations must be executed with dependency provenance"));
          },
          [&](const Op::Mutation& mutation) { return execute_mutation(mutation.plan, std::move(input)); },
          [&](const Op::IndexDdl& ddl) { return execute_index_statement(ddl.plan, std::move(input)); },
          [&](const Op::Expand& step) { return expand(std::move(input), step.plan); },
          [&](const Op::Filter& step) { return filter(step.predicate.predicate, std::move(input)); },
          [&](const Op::Limit& step) { return limit(std::move(input), step.count); },
          [&](const Op::Skip& step) { return skip(std::move(input), step.count); },
          [&](const Op::Range& step) { return range(std::move(input), step.range); },
          [&](const Op::Barrier&) -> std::expected<ExecutionValue, QuarnDbError> { return std::move(input); },
          [&](const Op::Noop&) -> std::expected<ExecutionValue, QuarnDbError> { return std::move(input); },
          // Operators that land later in this track.
          [&](const auto&) -> std::expected<ExecutionValue, QuarnDbError> {
            return std::unexpected(QuarnDbError::storage_invariant_violated(
                fmt::format("operation {} is not available in this interpreter yet", op.display_name())));
          },
      },
      op.form());
  if (!output) return output;
  QUARN_TRY(enforce_row_mode_cap(op.display_name(), *output));
  return output;
}

}  // namespace quarn::db::execution
