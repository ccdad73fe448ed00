#include "planner/planning/plan.h"

#include <chrono>
#include <utility>

#include "base/try.h"
#include "planner/exec/lower_selected.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/trace_record.h"

namespace quarn::planner {
namespace {

// Whole microseconds since `started`; 0 when the clock went backwards.
std::uint64_t micros_since(const base::Clock& clock, base::Instant started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock.monotonic_now() - started);
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace

std::expected<ExecutablePlan, PlannerError> plan(const ast::QueryRequest& request, const PlannerContext& context,
                                                 const base::Clock& clock) {
  const base::Instant started = clock.monotonic_now();
  return executable_from_query(request, context, clock, started);
}

std::expected<ExecutablePlan, PlannerError> executable_from_query(const ast::QueryRequest& request,
                                                                  const PlannerContext& context,
                                                                  const base::Clock& clock, base::Instant started) {
  const ast::BatchQuery& query = request.query;
  PlanEnvelope envelope = QUARN_TRY(query.kind() == ast::BatchQuery::Kind::Write
                                        ? PlanEnvelope::write_batch(std::get<ast::WriteBatch>(query.form))
                                        : PlanEnvelope::read(std::get<ast::ReadBatch>(query.form)));
  SelectedBatchPlan selected =
      QUARN_TRY(cascades_batch_entries_from_ast_entries(query.entries(), context, BatchOp::Batch, clock));
  return executable_from_selected_entries(std::move(envelope), std::move(selected), context, clock, started);
}

std::expected<ExecutablePlan, PlannerError> executable_from_selected_entries(PlanEnvelope envelope,
                                                                             SelectedBatchPlan selected,
                                                                             const PlannerContext& context,
                                                                             const base::Clock& clock,
                                                                             base::Instant started) {
  const std::uint64_t planning_micros = micros_since(clock, started);
  trace::push_selected_entries(envelope.trace, "selected.entry", selected.entries);
  PlanningStats stats = selected.stats;
  stats.planning_micros = planning_micros;
  SelectedExecutableBatchLowering lowering{std::move(envelope.trace), std::move(envelope.return_plan),
                                           std::move(selected.entries), stats, &context.cost_profile,
                                           envelope.write ? PlanMode::Write : PlanMode::Read};
  auto lowered = ExecutablePlan::from_selected_executable_batch(std::move(lowering));
  if (!lowered) return std::unexpected(planner_error_of_lowering(std::move(lowered).error()));
  return *std::move(lowered);
}

PlannerError planner_error_of_lowering(ExecPlanError error) {
  if (const auto* unsupported = std::get_if<ExecPlanError::UnsupportedSelectedAlternative>(&error.form())) {
    return native::unsupported_plan(unsupported->reason.view());
  }
  return PlannerError(std::move(error));
}

}  // namespace quarn::planner
