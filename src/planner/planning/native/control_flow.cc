#include "planner/planning/native/control_flow.h"

#include <utility>
#include <vector>

#include "base/try.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;
using Branch = BranchPlan<LogicalExpr>;

std::expected<PredicatePlan, PlannerError> validated(ast::Predicate predicate) {
  QUARN_TRY(validate_predicate(predicate));
  return PredicatePlan{std::move(predicate)};
}

// A nested traversal reads its parent's rows as `context`.
std::expected<LogicalExpr, PlannerError> nested(const PlannerContext& context, const ast::SubTraversal& traversal) {
  return scoped_required_expr_from_ast(context, *traversal.root, true);
}

// The traversals of `union` or `coalesce`, in order, at least `min` of them.
template <std::size_t kMin>
std::expected<AtLeast<LogicalExpr, kMin>, PlannerError> traversal_list(const PlannerContext& context,
                                                                    const std::vector<ast::SubTraversal>& traversals,
                                                                    BranchOp op) {
  std::vector<LogicalExpr> plans;
  plans.reserve(traversals.size());
  for (const ast::SubTraversal& traversal : traversals) {
    LogicalExpr plan = QUARN_TRY(nested(context, traversal));
    plans.push_back(std::move(plan));
  }
  const std::size_t got = plans.size();
  std::optional<AtLeast<LogicalExpr, kMin>> list = AtLeast<LogicalExpr, kMin>::try_from_vec(std::move(plans));
  if (!list) return std::unexpected(PlannerError::TooFewBranchTraversals{op, kMin, got});
  return std::move(*list);
}

std::expected<Branch, PlannerError> branch_plan(const PlannerContext& context, const AstNode& step) {
  switch (step.kind()) {
    case Kind::Union: {
      AtLeast<LogicalExpr, 2> plans =
          QUARN_TRY(traversal_list<2>(context, payload<AstNode::Union>(step).traversals, BranchOp::Union));
      return Branch(Branch::Union{std::move(plans)});
    }
    case Kind::Coalesce: {
      AtLeast<LogicalExpr, 1> plans =
          QUARN_TRY(traversal_list<1>(context, payload<AstNode::Coalesce>(step).traversals, BranchOp::Coalesce));
      return Branch(Branch::Coalesce{std::move(plans)});
    }
    case Kind::Optional: {
      LogicalExpr plan = QUARN_TRY(nested(context, payload<AstNode::Optional>(step).traversal));
      return Branch(Branch::Optional{ast::Box<LogicalExpr>(std::move(plan))});
    }
    default: {
      const auto& choose = payload<AstNode::Choose>(step);
      LogicalExpr then_plan = QUARN_TRY(nested(context, choose.then_traversal));
      PredicatePlan condition = QUARN_TRY(validated(choose.condition));
      if (!choose.else_traversal) {
        return Branch(Branch::Choose{std::move(condition), ast::Box<LogicalExpr>(std::move(then_plan))});
      }
      LogicalExpr else_plan = QUARN_TRY(nested(context, *choose.else_traversal));
      return Branch(Branch::ChooseElse{std::move(condition), ast::Box<LogicalExpr>(std::move(then_plan)),
                                       ast::Box<LogicalExpr>(std::move(else_plan))});
    }
  }
}

const AstNode* branch_input(const AstNode& step) {
  switch (step.kind()) {
    case Kind::Union:
      return payload<AstNode::Union>(step).input.get();
    case Kind::Coalesce:
      return payload<AstNode::Coalesce>(step).input.get();
    case Kind::Optional:
      return payload<AstNode::Optional>(step).input.get();
    case Kind::Choose:
      return payload<AstNode::Choose>(step).input.get();
    default:
      return nullptr;
  }
}

}  // namespace

Converted<ControlFlow> control_flow_from_ast(const PlannerContext& context, const AstNode& step, bool has_context) {
  if (step.kind() == Kind::Repeat) {
    std::optional<RootRepeat> repeat = QUARN_TRY(repeat_from_ast(context, step, has_context));
    if (!repeat) return std::nullopt;
    return ControlFlow(std::move(*repeat));
  }
  std::optional<RootBranch> branch = QUARN_TRY(branch_from_ast(context, step, has_context));
  if (!branch) return std::nullopt;
  return ControlFlow(std::move(*branch));
}

Converted<RootRepeat> repeat_from_ast(const PlannerContext& context, const AstNode& step, bool has_context) {
  if (step.kind() != Kind::Repeat) return std::nullopt;
  const auto& repeat = payload<AstNode::Repeat>(step);
  const ast::RepeatConfig& config = repeat.config;
  LogicalExpr input = QUARN_TRY(scoped_required_expr_from_ast(context, *repeat.input, has_context));
  LogicalExpr body = QUARN_TRY(nested(context, config.traversal));
  RepeatStopPlan stop = QUARN_TRY(repeat_stop(config.times, config.until));
  RepeatEmitPlan emit = QUARN_TRY(repeat_emit(config.emit, config.emit_predicate));
  if (config.max_depth == 0) {
    return std::unexpected(PlannerError::NonPositiveRepeatCount{RepeatCountField::MaxDepth, 0});
  }
  return RootRepeat{ast::Box<LogicalExpr>(std::move(input)),
                    RepeatPlan<LogicalExpr>{ast::Box<LogicalExpr>(std::move(body)), std::move(stop), std::move(emit),
                                            config.max_depth}};
}

Converted<RootBranch> branch_from_ast(const PlannerContext& context, const AstNode& step, bool has_context) {
  const AstNode* input_step = branch_input(step);
  if (input_step == nullptr) return std::nullopt;
  LogicalExpr input = QUARN_TRY(scoped_required_expr_from_ast(context, *input_step, has_context));
  Branch plan = QUARN_TRY(branch_plan(context, step));
  return RootBranch::make(std::move(input), std::move(plan));
}

std::expected<RepeatStopPlan, PlannerError> repeat_stop(std::optional<std::uint64_t> times,
                                                        std::optional<ast::Predicate> until) {
  if (times && *times == 0) {
    return std::unexpected(PlannerError::NonPositiveRepeatCount{RepeatCountField::Times, 0});
  }
  if (!until) {
    if (times) return RepeatStopPlan(RepeatStopPlan::Times{*times});
    return RepeatStopPlan(RepeatStopPlan::MaxDepthOnly{});
  }
  PredicatePlan predicate = QUARN_TRY(validated(std::move(*until)));
  if (times) return RepeatStopPlan(RepeatStopPlan::TimesOrUntil{*times, std::move(predicate)});
  return RepeatStopPlan(RepeatStopPlan::Until{std::move(predicate)});
}

std::expected<RepeatEmitPlan, PlannerError> repeat_emit(ast::EmitBehavior emit,
                                                        std::optional<ast::Predicate> predicate) {
  using Unit = RepeatEmitPlan::Unit;
  if (predicate) {
    if (emit != ast::EmitBehavior::After) return std::unexpected(PlannerError::InvalidRepeatEmitPredicate{emit});
    PredicatePlan validated_predicate = QUARN_TRY(validated(std::move(*predicate)));
    return RepeatEmitPlan(RepeatEmitPlan::AfterIf{std::move(validated_predicate)});
  }
  switch (emit) {
    case ast::EmitBehavior::None:
      return RepeatEmitPlan(Unit::None);
    case ast::EmitBehavior::Before:
      return RepeatEmitPlan(Unit::Before);
    case ast::EmitBehavior::After:
      return RepeatEmitPlan(Unit::After);
    case ast::EmitBehavior::All:
      return RepeatEmitPlan(Unit::All);
  }
  return RepeatEmitPlan(Unit::None);
}

Converted<ShortestPathPlan> native_shortest_path_from_ast(const AstNode& step) {
  if (step.kind() != Kind::ShortestPath) return std::nullopt;
  const auto& path = payload<AstNode::ShortestPath>(step);
  if (path.max_depth == 0) {
    return std::unexpected(PlannerError::NonPositiveShortestPathCount{ShortestPathCountField::MaxDepth, 0});
  }
  std::optional<NonEmptyString> label;
  if (path.label) {
    NonEmptyString name = QUARN_TRY(required_name(*path.label, NameField::Label));
    label = std::move(name);
  }
  return ShortestPathPlan{path.source, path.target, std::move(label), path.direction, path.max_depth};
}

LogicalExpr control_flow_expr(ControlFlow flow) {
  if (auto* branch = std::get_if<RootBranch>(&flow)) return LogicalExpr(std::move(*branch));
  return LogicalExpr(std::move(std::get<RootRepeat>(flow)));
}

RootStream control_flow_stream(ControlFlow flow) {
  if (auto* branch = std::get_if<RootBranch>(&flow)) return RootStream(ast::Box<RootBranch>(std::move(*branch)));
  return RootStream(ast::Box<RootRepeat>(std::move(std::get<RootRepeat>(flow))));
}

}  // namespace quarn::planner::native
