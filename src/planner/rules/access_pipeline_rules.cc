// The access pipeline filter, order, simplification and implementation
// rules.
#include <utility>

#include "planner/ir/access_analysis.h"
#include "planner/rules/access_contract.h"
#include "planner/rules/access_filter_candidates.h"
#include "planner/rules/access_filter_rules.h"
#include "planner/rules/access_pipeline.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/access_unary.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {

namespace {

using Ops = std::vector<StreamPipelineOp>;
using OpKind = StreamPipelineOpKind;

Ops copy_ops(std::span<const StreamPipelineOp> ops) { return Ops(ops.begin(), ops.end()); }

// An op that yields no rows from no rows and does nothing else.
bool preserves_empty(const StreamPipelineOp& op) {
  if (const auto* variable = op.get_if<StreamPipelineOp::Variable>()) {
    return variable->op.kind == PureStreamVariableOp::Kind::Within ||
           variable->op.kind == PureStreamVariableOp::Kind::Without;
  }
  return op.kind() != OpKind::VariableWrite;
}

// The empty access path of the element kind the ops end with, when every
// op preserves emptiness.
std::optional<AccessPath> collapsed_empty_path(const AccessPipeline& pipeline) {
  bool edges = std::holds_alternative<AccessPath::Edge>(pipeline.access().form());
  for (const StreamPipelineOp& op : pipeline.ops().slice()) {
    if (!preserves_empty(op)) return std::nullopt;
    if (const auto* expand = op.get_if<StreamPipelineOp::Expand>())
      edges = expand->plan.output == ExpandOutput::Edges;
  }
  return edges ? AccessPath::edge(EdgeAccessPlan::Empty{})
               : AccessPath::node(NodeAccessPlan::Empty{});
}

}  // namespace

AccessPipelineRebuild AccessPipelineRebuild::of(AccessPath access, Ops ops) {
  auto list = AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops));
  if (!list) return {std::move(access)};
  auto pipeline = AccessPipeline::try_new(std::move(access), std::move(*list));
  if (!pipeline) return {};
  return {std::move(*pipeline)};
}

RuleResult AccessPipelineRebuild::into_rule_result() && {
  if (auto* path = std::get_if<AccessPath>(&form))
    return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*path))}};
  if (auto* pipeline = std::get_if<AccessPipeline>(&form)) {
    return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*pipeline))}};
  }
  return RuleResult::NotApplicable{};
}

std::optional<RuleResult> merge_pipeline_filters(const AccessPipeline& pipeline) {
  const auto ops = pipeline.ops().slice();
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    const auto* first = ops[i].get_if<StreamPipelineOp::Filter>();
    const auto* second = ops[i + 1].get_if<StreamPipelineOp::Filter>();
    if (first == nullptr || second == nullptr) continue;
    Ops merged = copy_ops(ops);
    merged[i] = StreamPipelineOp::Filter{
        ast::Predicate(ast::Predicate::And{{first->predicate, second->predicate}})};
    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i + 1));
    return AccessPipelineRebuild::of(pipeline.access(), std::move(merged)).into_rule_result();
  }
  return std::nullopt;
}

std::optional<RuleResult> simplify_pipeline_distinct(const AccessPipeline& pipeline) {
  const auto ops = pipeline.ops().slice();
  if (ops.front().kind() == OpKind::Distinct &&
      access_makes_distinct_redundant(pipeline.access())) {
    return AccessPipelineRebuild::of(pipeline.access(), copy_ops(ops.subspan(1)))
        .into_rule_result();
  }
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    if (ops[i].kind() != OpKind::Distinct || ops[i + 1].kind() != OpKind::Distinct) continue;
    Ops kept = copy_ops(ops);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i + 1));
    return AccessPipelineRebuild::of(pipeline.access(), std::move(kept)).into_rule_result();
  }
  return std::nullopt;
}

std::optional<RuleResult> simplify_pipeline(const AccessPipeline& pipeline) {
  if (access_is_empty(pipeline.access())) {
    if (auto path = collapsed_empty_path(pipeline))
      return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*path))}};
  }
  if (auto merged = merge_pipeline_filters(pipeline)) return merged;
  return simplify_pipeline_distinct(pipeline);
}

template <>
RuleResult AccessPipelineFilterRule::apply(const RuleContext& context) const {
  const AccessPipeline* pipeline = context.expr.get_if<AccessPipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  const auto ops = pipeline->ops().slice();
  const auto* filter = ops.front().get_if<StreamPipelineOp::Filter>();
  if (filter == nullptr) return RuleResult::NotApplicable{};
  const AccessFilter access_filter{pipeline->access(), filter->predicate};
  AccessFilterRewrite rewrite = simplify_access_filter(access_filter);
  if (std::holds_alternative<AccessFilterRewrite::Unchanged>(rewrite.form())) {
    rewrite =
        index_access_filter(access_filter, context.catalog, context.limits.max_index_branches);
  }
  const Ops rest = copy_ops(ops.subspan(1));
  if (const auto* path = std::get_if<AccessFilterRewrite::Path>(&rewrite.form())) {
    return AccessPipelineRebuild::of(path->path, rest).into_rule_result();
  }
  if (const auto* residual = std::get_if<AccessFilterRewrite::Pipeline>(&rewrite.form())) {
    Ops combined = copy_ops(residual->pipeline.ops().slice());
    combined.insert(combined.end(), rest.begin(), rest.end());
    return AccessPipelineRebuild::of(residual->pipeline.access(), std::move(combined))
        .into_rule_result();
  }
  return RuleResult::NotApplicable{};
}

template <>
RuleResult AccessPipelineOrderRule::apply(const RuleContext& context) const {
  const AccessPipeline* pipeline = context.expr.get_if<AccessPipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  const auto ops = pipeline->ops().slice();
  std::size_t at = 0;
  while (at < ops.size() && ops[at].kind() == OpKind::Filter) ++at;
  if (at == ops.size()) return RuleResult::NotApplicable{};
  const auto* order = ops[at].get_if<StreamPipelineOp::Order>();
  if (order == nullptr) return RuleResult::NotApplicable{};
  const AccessOrder access_order{pipeline->access(), order->ordering};
  std::optional<AccessPath> access = std::visit(
      [&](const auto& side) -> std::optional<AccessPath> {
        auto plan =
            rewrite_access_order_range_direction(*side.source, order->ordering, context.catalog);
        if (plan) return access_path_from_plan(std::move(*plan));
        if (access_satisfies_order(access_order)) return pipeline->access();
        return std::nullopt;
      },
      pipeline->access().form());
  if (!access) return RuleResult::NotApplicable{};
  Ops kept = copy_ops(ops.first(at));
  for (const StreamPipelineOp& op : ops.subspan(at + 1)) kept.push_back(op);
  return AccessPipelineRebuild::of(std::move(*access), std::move(kept)).into_rule_result();
}

template <>
RuleResult AccessPipelineSimplificationRule::apply(const RuleContext& context) const {
  const AccessPipeline* pipeline = context.expr.get_if<AccessPipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  std::optional<RuleResult> simplified = simplify_pipeline(*pipeline);
  if (!simplified) return RuleResult::NotApplicable{};
  return std::move(*simplified);
}

template <>
RuleResult AccessPipelineImplementationRule::apply(const RuleContext& context) const {
  const AccessPipeline* pipeline = context.expr.get_if<AccessPipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  if (std::optional<RuleResult> simplified = simplify_pipeline(*pipeline)) {
    if (!std::holds_alternative<RuleResult::NotApplicable>(simplified->form()))
      return RuleResult::NotApplicable{};
  }
  return RuleResult::PhysicalAlternatives{{pipeline_alternative(
      access_pipeline_physical_contract(*pipeline, context.cost_profile, context.stats))}};
}

}  // namespace quarn::planner::rules
