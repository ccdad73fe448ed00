#include "planner/analysis/labels.h"

#include <algorithm>

#include "planner/analysis/scalar_truth.h"

namespace quarn::planner::analysis {
namespace {

using ast::Predicate;

std::optional<std::pair<const ast::Expr*, const ast::Expr*>> eq_operands(const Predicate& p) {
  const std::optional<ComparisonOperands> ops = comparison_operands(p);
  if (!ops || ops->op != ast::CompareOp::Eq) return std::nullopt;
  return std::pair{ops->left, ops->right};
}

std::optional<PropertyString> one_way(const ast::Expr& prop, const ast::Expr& lit) {
  const auto* p = std::get_if<ast::Expr::Property>(&prop.form());
  const ast::PropertyValue* v = constant_value(lit);
  if (p == nullptr || v == nullptr) return std::nullopt;
  const std::string* s = v->get_if<ast::PropertyValue::Kind::String>();
  if (s == nullptr) return std::nullopt;
  return PropertyString{p->name, *s};
}

LabelScope and_combine(const LabelScope& running, const LabelScope& child) {
  using S = LabelScope;
  if (std::holds_alternative<S::Contradiction>(running.form) ||
      std::holds_alternative<S::Contradiction>(child.form)) {
    return {S::Contradiction{}};
  }
  if (std::holds_alternative<S::Unscoped>(running.form)) return child;
  if (std::holds_alternative<S::Unscoped>(child.form)) return running;
  return running == child ? running : S{S::Contradiction{}};
}

LabelScope or_combine(const LabelScope& running, const LabelScope& child) {
  using S = LabelScope;
  if (std::holds_alternative<S::Contradiction>(running.form)) return child;
  if (std::holds_alternative<S::Contradiction>(child.form)) return running;
  if (std::holds_alternative<S::Label>(running.form) && running == child) return running;
  return {S::Unscoped{}};
}

}  // namespace

std::optional<PropertyString> property_literal_string(const ast::Expr& left, const ast::Expr& right) {
  if (auto r = one_way(left, right)) return r;
  return one_way(right, left);
}

std::optional<std::string> label_equality_atom(const Predicate& p) {
  const auto ops = eq_operands(p);
  if (!ops) return std::nullopt;
  std::optional<PropertyString> ps = property_literal_string(*ops->first, *ops->second);
  if (!ps || ps->property != kLabelProperty) return std::nullopt;
  return std::move(ps->value);
}

std::expected<LabelScope, PlannerError> label_scope(const Predicate& p) {
  using S = LabelScope;
  if (eq_operands(p)) {
    std::optional<std::string> label = label_equality_atom(p);
    if (!label) return S{S::Unscoped{}};
    std::optional<NonEmptyString> name = NonEmptyString::try_new(std::move(*label));
    if (!name) return std::unexpected(PlannerError(PlannerError::EmptyName{NameField::Label}));
    return S{S::Label{std::move(*name)}};
  }
  const bool is_and = std::holds_alternative<Predicate::And>(p.form());
  if (!is_and && !std::holds_alternative<Predicate::Or>(p.form())) return S{S::Unscoped{}};
  const std::vector<Predicate>& children =
      is_and ? std::get<Predicate::And>(p.form()).predicates : std::get<Predicate::Or>(p.form()).predicates;
  std::optional<LabelScope> running;
  if (is_and) running = S{S::Unscoped{}};
  for (const Predicate& child : children) {
    std::expected<LabelScope, PlannerError> scope = label_scope(child);
    if (!scope) return std::unexpected(std::move(scope.error()));
    if (!running) {
      running = std::move(*scope);
    } else {
      running = is_and ? and_combine(*running, *scope) : or_combine(*running, *scope);
    }
  }
  if (!running) return S{S::Unscoped{}};
  return std::move(*running);
}

bool predicate_is_tautological_for_label(const Predicate& p, std::string_view label) {
  if (static_predicate_value(p) == true) return true;
  if (label_equality_atom(p) == label) return true;
  if (const auto* a = std::get_if<Predicate::And>(&p.form())) {
    return std::all_of(a->predicates.begin(), a->predicates.end(),
                       [&](const Predicate& c) { return predicate_is_tautological_for_label(c, label); });
  }
  if (const auto* o = std::get_if<Predicate::Or>(&p.form())) {
    return std::any_of(o->predicates.begin(), o->predicates.end(),
                       [&](const Predicate& c) { return predicate_is_tautological_for_label(c, label); });
  }
  return false;
}

}  // namespace quarn::planner::analysis
