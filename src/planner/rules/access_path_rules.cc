// The access-path rules: subsumption of set members and the implementation
// of a plain access path.
#include "planner/rules/access_contract.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {

std::optional<AccessPath> access_path_from_plan(NodeAccessPlan plan) {
  if (plan.is_filtered()) return std::nullopt;
  return AccessPath::node(std::move(plan));
}

std::optional<AccessPath> access_path_from_plan(EdgeAccessPlan plan) {
  if (plan.is_filtered()) return std::nullopt;
  return AccessPath::edge(std::move(plan));
}

AccessPath empty_access_path_like(const AccessPath& path) {
  if (std::holds_alternative<AccessPath::Node>(path.form())) return AccessPath::node(NodeAccessPlan::Empty{});
  return AccessPath::edge(EdgeAccessPlan::Empty{});
}

template <>
RuleResult AccessSubsumptionRule::apply(const RuleContext& context) const {
  return rewrite_access_plan(context, [](const auto& plan) { return simplify_subsumed_sources(plan); });
}

template <>
RuleResult AccessPathImplementationRule::apply(const RuleContext& context) const {
  const AccessPath* path = context.expr.get_if<AccessPath>();
  if (path == nullptr) return RuleResult::NotApplicable{};
  AccessPhysicalContract contract = access_path_contract(*path, context.cost_profile, context.stats);
  PhysicalExpr expr = PhysicalElementAccess{access_path_element(*path), std::move(contract.access)};
  return RuleResult::PhysicalAlternatives{{PhysicalAlternative(std::move(expr), contract.delivered, contract.cost)}};
}

}  // namespace quarn::planner::rules
