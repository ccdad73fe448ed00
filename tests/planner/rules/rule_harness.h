// Applying one rule to one expression the way the optimizer does, and
// reading what it answers, for the rule tests.
#pragma once

#include <cstdint>
#include <string>

#include "planner/ir/stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules::testing {

inline RuleResult apply_rule(const OptimizerRule& rule, const LogicalExpr& expr,
                             const OptimizerConfig& config = OptimizerConfig{}) {
  return rule.apply(RuleContext{expr, config.rule_limits, config.stats, config.cost_profile, config.catalog});
}

// The one alternative a rule answered, or null when it answered anything
// else or several.
inline const PhysicalAlternative* only_physical(const RuleResult& result) {
  const auto* physical = std::get_if<RuleResult::PhysicalAlternatives>(&result.form());
  if (physical == nullptr || physical->alternatives.size() != 1) return nullptr;
  return &physical->alternatives.front();
}

inline const LogicalExpr* only_logical(const RuleResult& result) {
  const auto* logical = std::get_if<RuleResult::LogicalAlternatives>(&result.form());
  if (logical == nullptr || logical->exprs.size() != 1) return nullptr;
  return &logical->exprs.front();
}

inline bool not_applicable(const RuleResult& result) {
  return std::holds_alternative<RuleResult::NotApplicable>(result.form());
}

// A count given by a parameter: never a literal.
inline StreamBoundPlan param_count(const std::string& name = "n") {
  return StreamBoundPlan(ExprPlan{ast::Expr::param(name)});
}

inline StreamRangePlan literal_range(std::uint64_t start, std::uint64_t end) {
  return *StreamRangePlan::literal(start, end);
}

}  // namespace quarn::planner::rules::testing
