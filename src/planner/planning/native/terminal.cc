#include "planner/planning/native/terminal.h"

#include <string>
#include <vector>

#include "base/try.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;

PlannerError too_few_items(ProjectionOp op) { return PlannerError::TooFewProjectionItems{op, 1, 0}; }

std::expected<std::vector<NonEmptyString>, PlannerError> property_list(const std::vector<std::string>& names) {
  std::vector<NonEmptyString> converted;
  converted.reserve(names.size());
  for (const std::string& name : names) {
    NonEmptyString one = QUARN_TRY(required_name(name, NameField::Property));
    converted.push_back(std::move(one));
  }
  return converted;
}

std::expected<PropertyNames, PlannerError> distinct_names(AtLeast<NonEmptyString, 1> names) {
  auto created = PropertyNames::create(std::move(names));
  if (!created) return std::unexpected(PlannerError(PlannerError::DuplicatePropertySelection{created.error()}));
  return std::move(*created);
}

std::expected<PropertyNames, PlannerError> values_properties(const std::vector<std::string>& names) {
  std::vector<NonEmptyString> converted = QUARN_TRY(property_list(names));
  auto list = AtLeast<NonEmptyString, 1>::try_from_vec(std::move(converted));
  if (!list) return std::unexpected(too_few_items(ProjectionOp::Values));
  return distinct_names(std::move(*list));
}

std::expected<PropertySelection, PlannerError> value_map_selection(
    const std::optional<std::vector<std::string>>& names) {
  if (!names || names->empty()) return PropertySelection(PropertySelection::All{});
  std::vector<NonEmptyString> converted = QUARN_TRY(property_list(*names));
  PropertyNames selected = QUARN_TRY(distinct_names(*AtLeast<NonEmptyString, 1>::try_from_vec(std::move(converted))));
  return PropertySelection(std::move(selected));
}

std::expected<ProjectionItem, PlannerError> projection_item(const ast::Projection& item) {
  if (const auto* property = std::get_if<ast::PropertyProjection>(&item.form)) {
    NonEmptyString source = QUARN_TRY(required_name(property->source, NameField::Property));
    NonEmptyString alias = QUARN_TRY(required_name(property->alias, NameField::Alias));
    return ProjectionItem(ProjectionItem::Property{std::move(source), std::move(alias)});
  }
  const auto& expr = std::get<ast::ExprProjection>(item.form);
  NonEmptyString alias = QUARN_TRY(required_name(expr.alias, NameField::Alias));
  QUARN_TRY(validate_expr(expr.expr));
  return ProjectionItem(ProjectionItem::Expr{std::move(alias), ExprPlan{expr.expr}});
}

std::expected<ProjectionItems, PlannerError> projection_items(const std::vector<ast::Projection>& items) {
  std::vector<ProjectionItem> converted;
  converted.reserve(items.size());
  for (const ast::Projection& item : items) {
    ProjectionItem one = QUARN_TRY(projection_item(item));
    converted.push_back(std::move(one));
  }
  auto list = AtLeast<ProjectionItem, 1>::try_from_vec(std::move(converted));
  if (!list) return std::unexpected(too_few_items(ProjectionOp::Project));
  auto created = ProjectionItems::create(std::move(*list));
  if (!created) return std::unexpected(PlannerError(PlannerError::DuplicateProjectionAlias{created.error()}));
  return std::move(*created);
}

std::expected<BindingTargetPlan, PlannerError> binding_target(const ast::BindingTarget& target) {
  const auto* binding = std::get_if<ast::BindingTarget::Binding>(&target.form);
  if (binding == nullptr) return BindingTargetPlan::current();
  NonEmptyString name = QUARN_TRY(required_name(binding->name, NameField::Binding));
  return BindingTargetPlan::binding(std::move(name));
}

std::expected<BindingProjectionPlan, PlannerError> binding_projection_item(const ast::BindingProjection& item) {
  if (const auto* property = std::get_if<ast::BindingProjection::Property>(&item.form)) {
    BindingTargetPlan target = QUARN_TRY(binding_target(property->target));
    NonEmptyString source = QUARN_TRY(required_name(property->source, NameField::Property));
    NonEmptyString alias = QUARN_TRY(required_name(property->alias, NameField::Alias));
    return BindingProjectionPlan(
        BindingProjectionPlan::Property{std::move(target), std::move(source), std::move(alias)});
  }
  const auto& coalesce = std::get<ast::BindingProjection::Coalesce>(item.form);
  std::vector<BindingValueRefPlan> refs;
  refs.reserve(coalesce.refs.size());
  for (const ast::BindingValueRef& ref : coalesce.refs) {
    BindingTargetPlan target = QUARN_TRY(binding_target(ref.target));
    NonEmptyString source = QUARN_TRY(required_name(ref.source, NameField::Property));
    refs.push_back(BindingValueRefPlan{std::move(target), std::move(source)});
  }
  auto list = AtLeast<BindingValueRefPlan, 1>::try_from_vec(std::move(refs));
  if (!list) return std::unexpected(too_few_items(ProjectionOp::Coalesce));
  NonEmptyString alias = QUARN_TRY(required_name(coalesce.alias, NameField::Alias));
  return BindingProjectionPlan(BindingProjectionPlan::Coalesce{std::move(*list), std::move(alias)});
}

std::expected<BindingProjectionItems, PlannerError> binding_projection_items(
    const std::vector<ast::BindingProjection>& items) {
  std::vector<BindingProjectionPlan> converted;
  converted.reserve(items.size());
  for (const ast::BindingProjection& item : items) {
    BindingProjectionPlan one = QUARN_TRY(binding_projection_item(item));
    converted.push_back(std::move(one));
  }
  auto list = AtLeast<BindingProjectionPlan, 1>::try_from_vec(std::move(converted));
  if (!list) return std::unexpected(too_few_items(ProjectionOp::ProjectBindings));
  auto created = BindingProjectionItems::create(std::move(*list));
  if (!created) return std::unexpected(PlannerError(PlannerError::DuplicateProjectionAlias{created.error()}));
  return std::move(*created);
}

Converted<ProjectionPlan> projection_payload(const AstNode& step) {
  using Unit = ProjectionPlan::Unit;
  switch (step.kind()) {
    case Kind::Count:
      return ProjectionPlan(Unit::Count);
    case Kind::Exists:
      return ProjectionPlan(Unit::Exists);
    case Kind::Id:
      return ProjectionPlan(Unit::Id);
    case Kind::Label:
      return ProjectionPlan(Unit::Label);
    case Kind::EdgeProperties:
      return ProjectionPlan(Unit::EdgeProperties);
    case Kind::Values: {
      PropertyNames names = QUARN_TRY(values_properties(payload<AstNode::Values>(step).properties));
      return ProjectionPlan(ProjectionPlan::Values{std::move(names)});
    }
    case Kind::ValueMap: {
      PropertySelection selection = QUARN_TRY(value_map_selection(payload<AstNode::ValueMap>(step).properties));
      return ProjectionPlan(ProjectionPlan::ValueMap{std::move(selection)});
    }
    case Kind::Project: {
      ProjectionItems items = QUARN_TRY(projection_items(payload<AstNode::Project>(step).projections));
      return ProjectionPlan(ProjectionPlan::Project{std::move(items)});
    }
    case Kind::ProjectBindings: {
      const auto& bindings = payload<AstNode::ProjectBindings>(step);
      BindingProjectionItems items = QUARN_TRY(binding_projection_items(bindings.projections));
      return ProjectionPlan(ProjectionPlan::ProjectBindings{
          std::move(items), bindings.distinct ? ProjectionDedupMode::Distinct : ProjectionDedupMode::All});
    }
    default:
      return std::nullopt;
  }
}

template <class Payload>
std::expected<NonEmptyString, PlannerError> step_property(const AstNode& step) {
  return required_name(payload<Payload>(step).property, NameField::Property);
}

Converted<AggregatePlan> aggregate_payload(const AstNode& step) {
  switch (step.kind()) {
    case Kind::Group: {
      NonEmptyString property = QUARN_TRY(step_property<AstNode::Group>(step));
      return AggregatePlan(AggregatePlan::Group{std::move(property)});
    }
    case Kind::GroupCount: {
      NonEmptyString property = QUARN_TRY(step_property<AstNode::GroupCount>(step));
      return AggregatePlan(AggregatePlan::GroupCount{std::move(property)});
    }
    case Kind::AggregateBy: {
      NonEmptyString property = QUARN_TRY(step_property<AstNode::AggregateBy>(step));
      return AggregatePlan(
          AggregatePlan::AggregateBy{payload<AstNode::AggregateBy>(step).function, std::move(property)});
    }
    default:
      return std::nullopt;
  }
}

Converted<ReservedOp> reserved_payload(const AstNode& step) {
  using Unit = ReservedOp::Unit;
  switch (step.kind()) {
    case Kind::Fold:
      return ReservedOp(Unit::Fold);
    case Kind::Unfold:
      return ReservedOp(Unit::Unfold);
    case Kind::Path:
      return ReservedOp(Unit::Path);
    case Kind::SimplePath:
      return ReservedOp(Unit::SimplePath);
    case Kind::SackGet:
      return ReservedOp(Unit::SackGet);
    case Kind::WithSack:
      return ReservedOp(ReservedOp::WithSack{payload<AstNode::WithSack>(step).initial});
    case Kind::SackSet: {
      NonEmptyString property = QUARN_TRY(step_property<AstNode::SackSet>(step));
      return ReservedOp(ReservedOp::SackSet{std::move(property)});
    }
    case Kind::SackAdd: {
      NonEmptyString property = QUARN_TRY(step_property<AstNode::SackAdd>(step));
      return ReservedOp(ReservedOp::SackAdd{std::move(property)});
    }
    default:
      return std::nullopt;
  }
}

// The first converter that recognises the step decides.
template <class T>
Converted<NativeTerminalRoot> with_input(Converted<T> payload, const AstNode& step) {
  if (!payload) return std::unexpected(std::move(payload).error());
  if (!*payload) return std::nullopt;
  return NativeTerminalRoot{NativeTerminalPayload(std::move(**payload)), step.input()};
}

}  // namespace

Converted<NativeTerminalRoot> terminal_payload_from_ast(const AstNode& step) {
  Converted<NativeTerminalRoot> projection = with_input(projection_payload(step), step);
  if (!projection || *projection) return projection;
  Converted<NativeTerminalRoot> aggregate = with_input(aggregate_payload(step), step);
  if (!aggregate || *aggregate) return aggregate;
  return with_input(reserved_payload(step), step);
}

Converted<LogicalExpr> terminal_expr_in_scope(const PlannerContext& context, const AstNode& step, Scope scope) {
  std::optional<NativeTerminalRoot> terminal = QUARN_TRY(terminal_payload_from_ast(step));
  if (!terminal) return std::nullopt;
  RootStream input = QUARN_TRY(required_root_stream(context, *terminal->input, scope));
  ast::Box<RootStream> boxed(std::move(input));
  return std::visit(
      [&](auto& payload) -> LogicalExpr {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ProjectionPlan>) {
          return StreamProject{std::move(boxed), std::move(payload)};
        } else if constexpr (std::is_same_v<T, AggregatePlan>) {
          return StreamAggregate{std::move(boxed), std::move(payload)};
        } else {
          return StreamReserved{std::move(boxed), std::move(payload)};
        }
      },
      terminal->payload);
}

Converted<LogicalExpr> native_terminal_expr_from_ast(const PlannerContext& context, const AstNode& step) {
  return terminal_expr_in_scope(context, step, Scope::plain());
}

Converted<LogicalExpr> terminal_expr_from_ast(const PlannerContext& context, const AstNode& step,
                                              bool has_context) {
  return terminal_expr_in_scope(context, step, Scope::within(has_context));
}

}  // namespace quarn::planner::native
