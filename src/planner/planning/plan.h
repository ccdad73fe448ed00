// The planner's entry: one parsed request and its context in, one
// executable plan or one planner error out.
//
// `plan` checks the read or write envelope of the request, hands the
// entries to the batch driver, records the selected entries in the trace
// and lowers them into the plan. The planning time (up to lowering) and
// the optimizer's time budget are measured on the given clock: the
// database handle passes its monotonic clock, tests a manual one. Planning
// reads no storage, takes no locks and starts no threads.
//
// Thread-safety: runs on the calling thread; the request and the context
// are only read, so several threads may plan at once.
#pragma once

#include <expected>

#include "ast/query_request.h"
#include "base/clock.h"
#include "planner/error/planner_error.h"
#include "planner/exec/exec_plan.h"
#include "planner/planning/batch.h"
#include "planner/planning/context.h"
#include "planner/planning/envelope.h"

namespace quarn::planner {

std::expected<ExecutablePlan, PlannerError> plan(const ast::QueryRequest& request, const PlannerContext& context,
                                                 const base::Clock& clock);

std::expected<ExecutablePlan, PlannerError> executable_from_query(const ast::QueryRequest& request,
                                                                  const PlannerContext& context,
                                                                  const base::Clock& clock, base::Instant started);

// Records the selected entries in the envelope's trace and lowers them; the
// plan's planning time is the time since `started`, taken before lowering.
std::expected<ExecutablePlan, PlannerError> executable_from_selected_entries(PlanEnvelope envelope,
                                                                             SelectedBatchPlan selected,
                                                                             const PlannerContext& context,
                                                                             const base::Clock& clock,
                                                                             base::Instant started);

// A lowering error as a planner error: a lowering contract violation
// becomes "unsupported cascades plan: {}" with its reason alone, any other
// error "invalid executable plan: {}".
PlannerError planner_error_of_lowering(ExecPlanError error);

}  // namespace quarn::planner
