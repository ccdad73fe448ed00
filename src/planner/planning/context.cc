#include "planner/planning/context.h"

namespace quarn::planner {

OptimizerConfig derive_optimizer_config(const PlannerContext& context) {
  OptimizerConfig config;
  config.stats = context.feedback.apply_to(context.stats);
  config.catalog = context.catalog;
  config.cost_profile = context.cost_profile;
  config.limits = context.limits;
  config.rule_limits.max_index_branches = context.max_index_branches;
  return config;
}

}  // namespace quarn::planner
