// The root rules: the access rewrite under a root stream, the collapse of
// a branch or repeat over an empty access, and the implementations of root
// pipelines, mutations, index statements, shortest paths, branches and
// repeats.
#include <span>
#include <type_traits>

#include "base/overloaded.h"
#include "planner/rules/access_filter_candidates.h"
#include "planner/rules/access_filter_rules.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/pipeline_contract.h"
#include "planner/rules/root_stream_access.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

RuleResult one_physical(PhysicalExpr expr, DeliveredProperties delivered, CostVector cost) {
  return RuleResult::PhysicalAlternatives{
      {PhysicalAlternative(std::move(expr), std::move(delivered), cost)}};
}

// The input of a branch or repeat when it is an access path of the empty
// plan.
const AccessPath* empty_access_input(const LogicalExpr& input) {
  const AccessPath* path = input.get_if<AccessPath>();
  return path != nullptr && access_is_empty(*path) ? path : nullptr;
}

const LogicalExpr* control_flow_input(const LogicalExpr& expr) {
  if (const auto* branch = expr.get_if<RootBranch>()) return &*branch->input;
  if (const auto* repeat = expr.get_if<RootRepeat>()) return &*repeat->input;
  return nullptr;
}

template <class Terminal>
std::optional<LogicalExpr> rewrite_terminal(const Terminal& terminal, const RuleContext& context) {
  std::optional<RootStream> stream =
      rewrite_root_stream(*terminal.input, context.catalog, context.limits.max_index_branches);
  if (!stream) return std::nullopt;
  Terminal rebuilt = terminal;
  rebuilt.input = ast::Box<RootStream>(*std::move(stream));
  return LogicalExpr(std::move(rebuilt));
}

}  // namespace

std::optional<AccessStream> access_stream_with_ops(AccessPath path,
                                                   std::vector<StreamPipelineOp> ops) {
  std::optional<AtLeast<StreamPipelineOp, 1>> list =
      AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops));
  if (!list) return std::nullopt;
  std::optional<AccessPipeline> pipeline =
      AccessPipeline::try_new(std::move(path), *std::move(list));
  if (!pipeline) return std::nullopt;
  return AccessStream(*std::move(pipeline));
}

std::optional<AccessStream> rewrite_filter(const AccessFilter& filter,
                                           const catalog::IndexCatalogSnapshot& catalog,
                                           std::uint64_t max_index_branches,
                                           std::span<const StreamPipelineOp> rest) {
  AccessFilterRewrite rewrite = simplify_access_filter(filter);
  if (std::holds_alternative<AccessFilterRewrite::Unchanged>(rewrite.form())) {
    rewrite = index_access_filter(filter, catalog, max_index_branches);
  }
  return std::visit(
      base::Overloaded{
          [](const AccessFilterRewrite::Unchanged&) -> std::optional<AccessStream> {
            return std::nullopt;
          },
          [&](const AccessFilterRewrite::Path& path) -> std::optional<AccessStream> {
            if (rest.empty()) return AccessStream(path.path);
            return access_stream_with_ops(path.path,
                                          std::vector<StreamPipelineOp>(rest.begin(), rest.end()));
          },
          [&](const AccessFilterRewrite::Pipeline& rewritten) -> std::optional<AccessStream> {
            std::vector<StreamPipelineOp> ops = rewritten.pipeline.ops().items();
            ops.insert(ops.end(), rest.begin(), rest.end());
            return access_stream_with_ops(rewritten.pipeline.access(), std::move(ops));
          },
      },
      rewrite.form());
}

std::optional<RootStream> rewrite_root_stream(const RootStream& stream,
                                              const catalog::IndexCatalogSnapshot& catalog,
                                              std::uint64_t max_index_branches) {
  const auto* access = std::get_if<AccessStream>(&stream.form());
  if (access == nullptr) return std::nullopt;
  std::optional<AccessStream> rewritten;
  if (const auto* filter = std::get_if<AccessFilter>(access)) {
    rewritten = rewrite_filter(*filter, catalog, max_index_branches, {});
  } else if (const auto* pipeline = std::get_if<AccessPipeline>(access)) {
    const auto* first = pipeline->ops().front().get_if<StreamPipelineOp::Filter>();
    if (first == nullptr) return std::nullopt;
    const AccessFilter head{pipeline->access(), first->predicate};
    rewritten =
        rewrite_filter(head, catalog, max_index_branches, pipeline->ops().slice().subspan(1));
  }
  if (!rewritten) return std::nullopt;
  return RootStream(*std::move(rewritten));
}

template <>
RuleResult RootStreamAccessRewriteRule::apply(const RuleContext& context) const {
  std::optional<LogicalExpr> rewritten = std::visit(
      base::Overloaded{
          [&](const RootPipeline& pipeline) -> std::optional<LogicalExpr> {
            std::optional<RootStream> stream = rewrite_root_stream(
                pipeline.input(), context.catalog, context.limits.max_index_branches);
            if (!stream) return std::nullopt;
            std::optional<RootPipeline> rebuilt =
                RootPipeline::try_new(*std::move(stream), pipeline.ops());
            if (!rebuilt) return std::nullopt;
            return LogicalExpr(*std::move(rebuilt));
          },
          [&](const StreamReserved& terminal) { return rewrite_terminal(terminal, context); },
          [&](const StreamProject& terminal) { return rewrite_terminal(terminal, context); },
          [&](const StreamAggregate& terminal) { return rewrite_terminal(terminal, context); },
          [&](const StreamVariableWrite& terminal) { return rewrite_terminal(terminal, context); },
          [](const auto&) -> std::optional<LogicalExpr> { return std::nullopt; },
      },
      context.expr.form());
  if (!rewritten) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{*std::move(rewritten)}};
}

template <>
RuleResult RootControlFlowEmptyRule::apply(const RuleContext& context) const {
  const LogicalExpr* input = control_flow_input(context.expr);
  const AccessPath* empty = input != nullptr ? empty_access_input(*input) : nullptr;
  if (empty == nullptr) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(empty_access_path_like(*empty))}};
}

template <>
RuleResult RootPipelineImplementationRule::apply(const RuleContext& context) const {
  const RootPipeline* pipeline = context.expr.get_if<RootPipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  return RuleResult::PhysicalAlternatives{{pipeline_alternative(
      root_pipeline_physical_contract(*pipeline, context.cost_profile, context.stats))}};
}

template <>
RuleResult RootMutationImplementationRule::apply(const RuleContext& context) const {
  if (context.expr.get_if<RootMutation>() == nullptr) return RuleResult::NotApplicable{};
  return one_physical(PhysicalExpr::Barrier{}, barrier_delivered_properties(),
                      context.cost_profile.barrier());
}

template <>
RuleResult RootIndexDdlImplementationRule::apply(const RuleContext& context) const {
  if (context.expr.get_if<RootIndexDdl>() == nullptr) return RuleResult::NotApplicable{};
  DeliveredProperties delivered = barrier_delivered_properties();
  delivered.cardinality = CardinalityBounds{1, 1};
  return one_physical(PhysicalExpr::Barrier{}, std::move(delivered),
                      context.cost_profile.barrier());
}

template <>
RuleResult RootShortestPathImplementationRule::apply(const RuleContext& context) const {
  if (context.expr.get_if<RootShortestPath>() == nullptr) return RuleResult::NotApplicable{};
  return one_physical(PhysicalExpr::ShortestPath{}, barrier_delivered_properties(),
                      context.cost_profile.barrier());
}

template <>
RuleResult RootBranchImplementationRule::apply(const RuleContext& context) const {
  const RootBranch* branch = context.expr.get_if<RootBranch>();
  if (branch == nullptr || empty_access_input(*branch->input) != nullptr)
    return RuleResult::NotApplicable{};
  return one_physical(PhysicalControlKind::Branch, barrier_delivered_properties(),
                      context.cost_profile.barrier());
}

template <>
RuleResult RootRepeatImplementationRule::apply(const RuleContext& context) const {
  const RootRepeat* repeat = context.expr.get_if<RootRepeat>();
  if (repeat == nullptr || empty_access_input(*repeat->input) != nullptr)
    return RuleResult::NotApplicable{};
  const StorageCostProfile& profile = context.cost_profile;
  return one_physical(PhysicalControlKind::Repeat, barrier_delivered_properties(),
                      profile.streaming(profile.default_rows));
}

}  // namespace quarn::planner::rules
