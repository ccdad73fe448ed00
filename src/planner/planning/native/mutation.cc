#include "planner/planning/native/mutation.h"

#include "base/try.h"
#include "planner/planning/native/element_refs.h"
#include "planner/planning/native/family.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;
using Plan = MutationPlan<LogicalExpr>;
using Input = MutationInput<LogicalExpr>;

// The target forms node and edge targets share: ids, var and param.
template <class Target, class Ref>
std::expected<Target, PlannerError> listed_target(const Ref& reference, catalog::ElementKind element) {
  if (const auto* ids = std::get_if<typename Ref::Ids>(&reference.form())) {
    std::optional<ElementIds> list = QUARN_TRY(element_ids(ids->ids, element));
    if (!list) return Target(NodeTargetPlan::Empty{});
    return Target(NodeTargetPlan::PointIds{std::move(*list)});
  }
  if (const auto* var = std::get_if<typename Ref::Var>(&reference.form())) {
    NonEmptyString variable = QUARN_TRY(required_name(var->name, NameField::Variable));
    return Target(NodeTargetPlan::FromVar{std::move(variable)});
  }
  NonEmptyString param = QUARN_TRY(required_name(std::get<typename Ref::Param>(reference.form()).name, NameField::Param));
  return Target(NodeTargetPlan::FromParam{std::move(param)});
}

bool is_mutation(const AstNode& step) { return family_of(step) == NativeAstFamily::Mutation; }

// A mutation that reads no stream: add_n or drop_edge_by_id without input.
bool is_source_mutation(const AstNode& step) {
  return (step.kind() == Kind::AddN || step.kind() == Kind::DropEdgeById) && step.input() == nullptr;
}

ast::Box<LogicalExpr> boxed(LogicalExpr expr) { return ast::Box<LogicalExpr>(std::move(expr)); }

// The plan of an input mutation whose input converted to `input`.
std::expected<Plan, PlannerError> input_plan(const AstNode& step, LogicalExpr input) {
  switch (step.kind()) {
    case Kind::AddN: {
      const auto& add = payload<AstNode::AddN>(step);
      NonEmptyString label = QUARN_TRY(required_name(add.label, NameField::Label));
      PropertyAssignments properties = QUARN_TRY(property_assignments(add.properties));
      return Plan(Plan::AddNode{Input::FromInput{boxed(std::move(input))}, std::move(label), std::move(properties)});
    }
    case Kind::AddE: {
      const auto& add = payload<AstNode::AddE>(step);
      NonEmptyString label = QUARN_TRY(required_name(add.label, NameField::Label));
      NodeTargetPlan to = QUARN_TRY(node_target(add.to));
      PropertyAssignments properties = QUARN_TRY(property_assignments(add.properties));
      return Plan(Plan::AddEdge{boxed(std::move(input)), std::move(label), std::move(to), std::move(properties)});
    }
    case Kind::SetProperty: {
      const auto& set = payload<AstNode::SetProperty>(step);
      NonEmptyString name = QUARN_TRY(required_name(set.name, NameField::Property));
      PropertyInputPlan value = QUARN_TRY(property_value_plan(set.value));
      return Plan(Plan::SetProperty{boxed(std::move(input)), std::move(name), std::move(value)});
    }
    case Kind::RemoveProperty: {
      NonEmptyString name = QUARN_TRY(required_name(payload<AstNode::RemoveProperty>(step).name, NameField::Property));
      return Plan(Plan::RemoveProperty{boxed(std::move(input)), std::move(name)});
    }
    case Kind::Drop:
      return Plan(Plan::Drop{boxed(std::move(input))});
    case Kind::DropEdge: {
      NodeTargetPlan to = QUARN_TRY(node_target(payload<AstNode::DropEdge>(step).to));
      return Plan(Plan::DropEdge{boxed(std::move(input)), std::move(to)});
    }
    case Kind::DropEdgeLabeled: {
      const auto& drop = payload<AstNode::DropEdgeLabeled>(step);
      NodeTargetPlan to = QUARN_TRY(node_target(drop.to));
      NonEmptyString label = QUARN_TRY(required_name(drop.label, NameField::Label));
      return Plan(Plan::DropEdgeLabeled{boxed(std::move(input)), std::move(to), std::move(label)});
    }
    default: {
      EdgeTargetPlan edges = QUARN_TRY(edge_target(payload<AstNode::DropEdgeById>(step).edges));
      return Plan(Plan::DropEdgeById{Input::FromInput{boxed(std::move(input))}, std::move(edges)});
    }
  }
}

}  // namespace

std::expected<NodeTargetPlan, PlannerError> node_target(const ast::NodeRef& reference) {
  if (std::holds_alternative<ast::NodeRef::All>(reference.form())) return NodeTargetPlan(NodeTargetPlan::All{});
  return listed_target<NodeTargetPlan>(reference, catalog::ElementKind::Node);
}

std::expected<EdgeTargetPlan, PlannerError> edge_target(const ast::EdgeRef& reference) {
  if (std::holds_alternative<ast::EdgeRef::All>(reference.form())) {
    return std::unexpected(PlannerError(PlannerError::EdgeRefAllMutationTarget{}));
  }
  return listed_target<EdgeTargetPlan>(reference, catalog::ElementKind::Edge);
}

std::expected<PropertyInputPlan, PlannerError> property_value_plan(const ast::PropertyInput& input) {
  if (const auto* value = std::get_if<ast::PropertyValue>(&input.form())) return PropertyInputPlan::Value{*value};
  const auto& expr = std::get<ast::Expr>(input.form());
  if (const auto* constant = std::get_if<ast::Expr::Constant>(&expr.form())) {
    return PropertyInputPlan::Value{constant->value};
  }
  QUARN_TRY(validate_expr(expr));
  return PropertyInputPlan(ExprPlan{expr});
}

std::expected<PropertyAssignments, PlannerError> property_assignments(
    const std::vector<ast::PropertyAssignment>& properties) {
  std::vector<PropertyAssignments::Pair> pairs;
  pairs.reserve(properties.size());
  for (const ast::PropertyAssignment& property : properties) {
    NonEmptyString name = QUARN_TRY(required_name(property.name, NameField::Property));
    PropertyInputPlan value = QUARN_TRY(property_value_plan(property.value));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  auto assignments = PropertyAssignments::try_from_vec(std::move(pairs));
  if (!assignments) {
    return std::unexpected(PlannerError(PlannerError::DuplicatePropertyAssignment{assignments.error()}));
  }
  return std::move(*assignments);
}

std::expected<NativeMutation, PlannerError> native_mutation_from_ast(const AstNode& step) {
  if (!is_mutation(step)) return NotMutation{};
  if (!is_source_mutation(step)) return NeedsInput{};
  if (step.kind() == Kind::AddN) {
    const auto& add = payload<AstNode::AddN>(step);
    NonEmptyString label = QUARN_TRY(required_name(add.label, NameField::Label));
    PropertyAssignments properties = QUARN_TRY(property_assignments(add.properties));
    return Plan(Plan::AddNode{Input::Source{}, std::move(label), std::move(properties)});
  }
  EdgeTargetPlan edges = QUARN_TRY(edge_target(payload<AstNode::DropEdgeById>(step).edges));
  return Plan(Plan::DropEdgeById{Input::Source{}, std::move(edges)});
}

std::expected<InputMutation, PlannerError> input_mutation_from_ast(const PlannerContext& context,
                                                                   const AstNode& step, bool has_context) {
  if (!is_mutation(step)) return NotMutation{};
  if (is_source_mutation(step)) return SourceMutation{};
  LogicalExpr input = QUARN_TRY(scoped_required_expr_from_ast(context, *step.input(), has_context));
  Plan plan = QUARN_TRY(input_plan(step, std::move(input)));
  return plan;
}

}  // namespace quarn::planner::native
