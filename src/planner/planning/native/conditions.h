// The guard of a batch entry as a planned variable condition.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>

#include "ast/batch.h"
#include "planner/error/planner_error.h"
#include "planner/ir/batch.h"

namespace quarn::planner::native::conditions {

// The variable condition of `condition`. `prev_not_empty` has no previous
// entry to read here and is refused; the batch driver turns it into a test
// of the previous entry's result for every later entry. A variable name
// must not be empty and a minimum size must be at least 1.
std::expected<BatchVariableConditionPlan, PlannerError> initial(const ast::BatchCondition& condition);

}  // namespace quarn::planner::native::conditions
