// The core rules over pure expressions: the four rewrites that simplify
// filters and pure pipelines, and the implementations of a pure op standing
// alone, a variable source, a barrier and a whole pure pipeline.
#include <type_traits>

#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/rules/pipeline_contract.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using P = PureLogicalOp;

RuleResult one_logical(LogicalExpr expr) {
  return RuleResult::LogicalAlternatives{{std::move(expr)}};
}

RuleResult one_physical(PhysicalExpr expr, DeliveredProperties delivered, CostVector cost) {
  return RuleResult::PhysicalAlternatives{
      {PhysicalAlternative(std::move(expr), std::move(delivered), cost)}};
}

const P* pure_op_of(const RuleContext& context, PureLogicalOpKind kind) {
  const P* op = context.expr.get_if<P>();
  return op != nullptr && op->kind() == kind ? op : nullptr;
}

bool skips_nothing(const P& op) {
  const auto* skip = op.get_if<P::Skip>();
  return skip != nullptr && skip->count.literal() == 0u;
}

}  // namespace

template <>
RuleResult StaticPredicateSimplificationRule::apply(const RuleContext& context) const {
  const P* op = pure_op_of(context, PureLogicalOpKind::Filter);
  if (op == nullptr) return RuleResult::NotApplicable{};
  const ast::Predicate& predicate = op->get_if<P::Filter>()->predicate;
  if (analysis::static_predicate_value(predicate) == true) return one_logical(P(P::NoOp{}));
  if (analysis::predicate_is_statically_impossible(predicate)) return one_logical(P(P::Empty{}));
  return RuleResult::NotApplicable{};
}

template <>
RuleResult FilterMergeRule::apply(const RuleContext& context) const {
  const FilterChain* chain = context.expr.get_if<FilterChain>();
  // An `and` of nothing is no valid predicate: an empty chain stays as it is.
  if (chain == nullptr || chain->predicates.empty()) return RuleResult::NotApplicable{};
  std::vector<ast::Predicate> members;
  members.reserve(chain->predicates.size());
  for (const PredicatePlan& plan : chain->predicates) members.push_back(plan.predicate);
  return one_logical(P(P::Filter{ast::Predicate::And{std::move(members)}}));
}

template <>
RuleResult FilterPushdownRule::apply(const RuleContext& context) const {
  const FilterPushdown* pushdown = context.expr.get_if<FilterPushdown>();
  if (pushdown == nullptr) return RuleResult::NotApplicable{};
  return one_logical(PurePipeline{FilterPushdown(*pushdown).into_pipeline_ops().items()});
}

template <>
RuleResult PurePipelineSimplificationRule::apply(const RuleContext& context) const {
  const PurePipeline* pipeline = context.expr.get_if<PurePipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  std::vector<P> kept;
  kept.reserve(pipeline->ops.size());
  for (const P& op : pipeline->ops) {
    if (op.kind() == PureLogicalOpKind::Empty) return one_logical(P(P::Empty{}));
    const bool repeated_distinct = op.kind() == PureLogicalOpKind::Distinct && !kept.empty() &&
                                   kept.back().kind() == PureLogicalOpKind::Distinct;
    if (op.kind() == PureLogicalOpKind::NoOp || skips_nothing(op) || repeated_distinct) continue;
    kept.push_back(op);
  }
  if (kept.size() == pipeline->ops.size()) return RuleResult::NotApplicable{};
  if (kept.empty()) return one_logical(P(P::NoOp{}));
  return one_logical(PurePipeline{std::move(kept)});
}

template <>
RuleResult OrderImplementationRule::apply(const RuleContext& context) const {
  const P* op = pure_op_of(context, PureLogicalOpKind::Order);
  if (op == nullptr) return RuleResult::NotApplicable{};
  const StorageCostProfile& profile = context.cost_profile;
  return one_physical(PhysicalExpr::Sort{}, delivered_after_pipeline_op(DeliveredProperties{}, *op),
                      physical_pipeline_op_contract(*op, profile, profile.default_rows).cost);
}

template <>
RuleResult FilterImplementationRule::apply(const RuleContext& context) const {
  if (pure_op_of(context, PureLogicalOpKind::Filter) == nullptr) return RuleResult::NotApplicable{};
  return one_physical(PhysicalExpr::ResidualFilter{}, DeliveredProperties{},
                      context.cost_profile.filter(context.cost_profile.default_rows));
}

template <>
RuleResult SourceAccessImplementationRule::apply(const RuleContext& context) const {
  const P* op = pure_op_of(context, PureLogicalOpKind::Source);
  if (op == nullptr) return RuleResult::NotApplicable{};
  const ElementKind element = op->get_if<P::Source>()->element;
  AccessPhysicalContract scan = whole_keyspace_scan_contract(element, context.cost_profile);
  return one_physical(PhysicalElementAccess{element, std::move(scan.access)},
                      std::move(scan.delivered), scan.cost);
}

template <>
RuleResult BarrierImplementationRule::apply(const RuleContext& context) const {
  const BarrierKind* kind = context.expr.get_if<BarrierKind>();
  if (kind == nullptr) return RuleResult::NotApplicable{};
  DeliveredProperties delivered;
  if (*kind == BarrierKind::IndexDdl) delivered.cardinality = CardinalityBounds{1, 1};
  delivered.materialization = MaterializationKind::Materialized;
  delivered.effect = EffectKind::Barrier;
  return one_physical(PhysicalExpr::Barrier{}, std::move(delivered),
                      context.cost_profile.barrier());
}

template <>
RuleResult VariableSourceImplementationRule::apply(const RuleContext& context) const {
  if (context.expr.get_if<VariableSource>() == nullptr) return RuleResult::NotApplicable{};
  return one_physical(PhysicalStreamOp::Variable, DeliveredProperties{},
                      context.cost_profile.source());
}

template <>
RuleResult SimplifiedPredicateImplementationRule::apply(const RuleContext& context) const {
  const P* op = context.expr.get_if<P>();
  if (op == nullptr) return RuleResult::NotApplicable{};
  if (op->kind() == PureLogicalOpKind::NoOp) {
    return one_physical(PhysicalExpr::NoOp{}, DeliveredProperties{}, CostVector::neutral());
  }
  if (op->kind() == PureLogicalOpKind::Empty) {
    return one_physical(PhysicalExpr::Empty{},
                        delivered_after_pipeline_op(DeliveredProperties{}, *op),
                        CostVector::neutral());
  }
  return RuleResult::NotApplicable{};
}

template <>
RuleResult PipelineImplementationRule::apply(const RuleContext& context) const {
  const PurePipeline* pipeline = context.expr.get_if<PurePipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  PipelinePhysicalContract contract =
      physical_pipeline_contract(pipeline->ops, context.cost_profile);
  // A pipeline of no ops has no physical pipeline.
  std::optional<AtLeast<PhysicalPipelineOp, 1>> ops =
      AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(contract.ops));
  if (!ops) return RuleResult::NotApplicable{};
  return one_physical(PhysicalPipeline{*std::move(ops)}, std::move(contract.delivered),
                      contract.cost);
}

}  // namespace quarn::planner::rules
