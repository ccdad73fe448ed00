#include "planner/planning/native/conditions.h"

#include "base/try.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native::conditions {

std::expected<BatchVariableConditionPlan, PlannerError> initial(const ast::BatchCondition& condition) {
  using C = ast::BatchCondition;
  using Plan = BatchVariableConditionPlan;
  if (const auto* c = std::get_if<C::VarNotEmpty>(&condition.form)) {
    NonEmptyString variable = QUARN_TRY(required_name(c->var, NameField::Variable));
    return Plan(Plan::VarNotEmpty{std::move(variable)});
  }
  if (const auto* c = std::get_if<C::VarEmpty>(&condition.form)) {
    NonEmptyString variable = QUARN_TRY(required_name(c->var, NameField::Variable));
    return Plan(Plan::VarEmpty{std::move(variable)});
  }
  if (const auto* c = std::get_if<C::VarMinSize>(&condition.form)) {
    NonEmptyString variable = QUARN_TRY(required_name(c->var, NameField::Variable));
    if (c->min_size == 0) return std::unexpected(PlannerError(PlannerError::NonPositiveBatchConditionSize{0}));
    return Plan(Plan::VarMinSize{std::move(variable), c->min_size});
  }
  return std::unexpected(
      PlannerError(PlannerError::BatchConditionWithoutPreviousEntry{InitialBatchCondition::PrevNotEmpty}));
}

}  // namespace quarn::planner::native::conditions
