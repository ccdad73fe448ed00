#include "planner/analysis/scalar_constraints.h"

#include <algorithm>
#include <cmath>

#include "planner/analysis/scalar_truth.h"
#include "planner/analysis/scalar_values.h"

namespace quarn::planner::analysis {
namespace {

using ast::Predicate;
using Kind = ast::PropertyValue::Kind;

std::optional<PropertyLiteral> property_literal(const Predicate& p, ast::CompareOp want) {
  const std::optional<ComparisonOperands> ops = comparison_operands(p);
  if (!ops || ops->op != want) return std::nullopt;
  const std::string* name = property_name(*ops->left);
  const ast::PropertyValue* value = constant_value(*ops->right);
  if (name == nullptr || value == nullptr) {
    name = property_name(*ops->right);
    value = constant_value(*ops->left);
  }
  if (name == nullptr || value == nullptr) return std::nullopt;
  return PropertyLiteral{*name, *value};
}

// Whether `value` passes `bound` on `side`, as far as is known: false only
// when the run time certainly refuses it.
bool may_pass(const ast::PropertyValue& value, const LiteralBound& bound, BoundSide side) {
  const Ordering o = property_value_ordering(value, bound.value);
  if (o == Ordering::None) return true;
  if (o == Ordering::Equal) return !bound.exclusive;
  return (o == Ordering::Greater) == (side == BoundSide::Lower);
}

// Whether a lower and an upper bound leave no value between them.
bool bounds_contradict(const LiteralBound& lower, const LiteralBound& upper) {
  if (!lower.exclusive && !upper.exclusive) return false;
  const Ordering o = property_value_ordering(lower.value, upper.value);
  return o == Ordering::Greater || o == Ordering::Equal;
}

bool add_bound(ScalarPropertyConstraint& c, const LiteralBound& b, BoundSide side) {
  if (b.exclusive) {
    // Only a strict bound refuses the values it cannot order.
    if (c.not_null == false) return true;
    c.not_null = true;
  }
  if (c.allowed && c.allowed_values_are_impossible(*c.allowed)) return true;
  if (c.equal && !may_pass(*c.equal, b, side)) return true;
  const std::vector<LiteralBound>& others = side == BoundSide::Lower ? c.upper : c.lower;
  for (const LiteralBound& other : others) {
    if (side == BoundSide::Lower ? bounds_contradict(b, other) : bounds_contradict(other, b)) {
      return true;
    }
  }
  (side == BoundSide::Lower ? c.lower : c.upper).push_back(b);
  return c.allowed && c.allowed_values_are_impossible(*c.allowed);
}

bool contains_equal(const std::vector<ast::PropertyValue>& list, const ast::PropertyValue& v) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ast::PropertyValue& m) { return literal_equality(m, v) == true; });
}
bool contains_possible(const std::vector<ast::PropertyValue>& list, const ast::PropertyValue& v) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ast::PropertyValue& m) { return literal_equality(m, v) != false; });
}

bool add_equality(ScalarPropertyConstraint& c, const ast::PropertyValue& v) {
  if (c.equal && literal_equality(*c.equal, v) == false) return true;
  if (contains_equal(c.excluded, v)) return true;
  if (c.allowed && !contains_possible(*c.allowed, v)) return true;
  for (const LiteralBound& b : c.lower) {
    if (!may_pass(v, b, BoundSide::Lower)) return true;
  }
  for (const LiteralBound& b : c.upper) {
    if (!may_pass(v, b, BoundSide::Upper)) return true;
  }
  const bool is_null = v.kind() == Kind::Null;
  if (c.not_null) {
    if (*c.not_null == is_null) return true;
  } else {
    c.not_null = !is_null;
  }
  if (c.allowed && c.allowed_values_are_impossible(*c.allowed)) return true;
  if (!c.equal) c.equal = v;
  return false;
}

}  // namespace

std::optional<LiteralBound> LiteralBound::make(ast::PropertyValue value, bool exclusive) {
  switch (value.kind()) {
    case Kind::I64:
    case Kind::DateTime:
    case Kind::String:
      break;
    case Kind::F64:
      if (std::isnan(value.get<Kind::F64>())) return std::nullopt;
      break;
    case Kind::F32:
      if (std::isnan(value.get<Kind::F32>())) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return LiteralBound{std::move(value), exclusive};
}

std::optional<PropertyLiteral> equality_literal(const Predicate& p) {
  return property_literal(p, ast::CompareOp::Eq);
}

std::optional<PropertyLiteral> inequality_literal(const Predicate& p) {
  return property_literal(p, ast::CompareOp::Neq);
}

std::optional<PropertyBound> range_bound_from_compare(const ast::Expr& left, const ast::Expr& right,
                                                      BoundSide side, bool exclusive) {
  const std::string* name = property_name(left);
  const ast::PropertyValue* value = constant_value(right);
  if (name == nullptr || value == nullptr) {
    name = property_name(right);
    value = constant_value(left);
    if (name == nullptr || value == nullptr) return std::nullopt;
    side = side == BoundSide::Lower ? BoundSide::Upper : BoundSide::Lower;
  }
  std::optional<LiteralBound> bound = LiteralBound::make(*value, exclusive);
  if (!bound) return std::nullopt;
  return PropertyBound{*name, std::move(*bound), side};
}

std::optional<PropertyBound> range_bound_literal(const Predicate& p) {
  const std::optional<ComparisonOperands> ops = comparison_operands(p);
  if (!ops) return std::nullopt;
  switch (ops->op) {
    case ast::CompareOp::Gt:
      return range_bound_from_compare(*ops->left, *ops->right, BoundSide::Lower, true);
    case ast::CompareOp::Gte:
      return range_bound_from_compare(*ops->left, *ops->right, BoundSide::Lower, false);
    case ast::CompareOp::Lt:
      return range_bound_from_compare(*ops->left, *ops->right, BoundSide::Upper, true);
    case ast::CompareOp::Lte:
      return range_bound_from_compare(*ops->left, *ops->right, BoundSide::Upper, false);
    default:
      return std::nullopt;
  }
}

std::optional<PropertyBetween> between_literal_bounds(const Predicate& p) {
  const auto* b = std::get_if<Predicate::Between>(&p.form());
  if (b == nullptr) return std::nullopt;
  const std::string* name = property_name(b->value);
  const ast::PropertyValue* lo = constant_value(b->min);
  const ast::PropertyValue* hi = constant_value(b->max);
  if (name == nullptr || lo == nullptr || hi == nullptr) return std::nullopt;
  std::optional<LiteralBound> lower = LiteralBound::make(*lo, false);
  std::optional<LiteralBound> upper = LiteralBound::make(*hi, false);
  if (!lower || !upper) return std::nullopt;
  return PropertyBetween{*name, std::move(*lower), std::move(*upper)};
}

bool ScalarPropertyConstraint::add_lower(const LiteralBound& bound) {
  return add_bound(*this, bound, BoundSide::Lower);
}

bool ScalarPropertyConstraint::add_upper(const LiteralBound& bound) {
  return add_bound(*this, bound, BoundSide::Upper);
}

bool ScalarPropertyConstraint::allowed_values_are_impossible(
    const std::vector<ast::PropertyValue>& values) const {
  for (const ast::PropertyValue& v : values) {
    if (equal && literal_equality(*equal, v) == false) continue;
    if (contains_equal(excluded, v)) continue;
    const auto passes = [&](const std::vector<LiteralBound>& bounds, BoundSide side) {
      return std::all_of(bounds.begin(), bounds.end(),
                         [&](const LiteralBound& b) { return may_pass(v, b, side); });
    };
    if (!passes(lower, BoundSide::Lower) || !passes(upper, BoundSide::Upper)) continue;
    if (not_null && *not_null == (v.kind() == Kind::Null)) continue;
    return false;
  }
  return true;
}

bool add_atomic_constraint(const Predicate& p, ConstraintMap& map) {
  if (const auto* in = std::get_if<Predicate::IsIn>(&p.form())) {
    const ast::PropertyValue* list = constant_value(in->values);
    // Only the lists the run time tests member by member are empty sets.
    if (list != nullptr && is_member_list_kind(list->kind())) {
      const auto members = literal_collection_values(*list);
      if (members && members->empty()) return true;
    }
  }
  if (const auto* t = std::get_if<Predicate::IsNull>(&p.form())) {
    ScalarPropertyConstraint& c = map[t->property];
    if (c.not_null == true) return true;
    c.not_null = false;
    return c.allowed && c.allowed_values_are_impossible(*c.allowed);
  }
  if (const auto* t = std::get_if<Predicate::IsNotNull>(&p.form())) {
    ScalarPropertyConstraint& c = map[t->property];
    if (c.not_null == false) return true;
    c.not_null = true;
    return c.allowed && c.allowed_values_are_impossible(*c.allowed);
  }
  if (const auto* in = std::get_if<Predicate::IsIn>(&p.form())) {
    const std::string* name = property_name(in->value);
    const ast::PropertyValue* list = constant_value(in->values);
    const auto members = list == nullptr ? std::nullopt : literal_collection_values(*list);
    if (name != nullptr && members) {
      ScalarPropertyConstraint& c = map[*name];
      std::vector<ast::PropertyValue> candidate;
      if (!c.allowed) {
        candidate = *members;
      } else {
        const ValueBuckets member_buckets(*members);
        for (const ast::PropertyValue& a : *c.allowed) {
          if (member_buckets.contains_possible(a)) candidate.push_back(a);
        }
      }
      if (candidate.empty() || c.allowed_values_are_impossible(candidate)) return true;
      c.allowed = std::move(candidate);
      return false;
    }
  }
  if (std::optional<PropertyLiteral> eq = equality_literal(p)) {
    return add_equality(map[eq->property], eq->value);
  }
  if (std::optional<PropertyLiteral> neq = inequality_literal(p)) {
    ScalarPropertyConstraint& c = map[neq->property];
    if (c.equal && literal_equality(*c.equal, neq->value) == true) return true;
    c.excluded.push_back(std::move(neq->value));
    return c.allowed && c.allowed_values_are_impossible(*c.allowed);
  }
  if (std::optional<PropertyBound> b = range_bound_literal(p)) {
    ScalarPropertyConstraint& c = map[b->property];
    return b->side == BoundSide::Lower ? c.add_lower(b->bound) : c.add_upper(b->bound);
  }
  if (std::optional<PropertyBetween> b = between_literal_bounds(p)) {
    ScalarPropertyConstraint& c = map[b->property];
    return c.add_lower(b->lower) || c.add_upper(b->upper);
  }
  return false;
}

bool add_conjunctive_constraint(const Predicate& p, ConstraintMap& map) {
  if (const auto* a = std::get_if<Predicate::And>(&p.form())) {
    return std::any_of(a->predicates.begin(), a->predicates.end(),
                       [&](const Predicate& child) { return add_conjunctive_constraint(child, map); });
  }
  if (const auto* o = std::get_if<Predicate::Or>(&p.form())) {
    if (o->predicates.empty()) return false;
    return std::all_of(o->predicates.begin(), o->predicates.end(), predicate_is_statically_impossible);
  }
  return add_atomic_constraint(p, map);
}

bool predicate_is_statically_impossible(const Predicate& p) {
  if (static_predicate_value(p) == false) return true;
  if (const auto* o = std::get_if<Predicate::Or>(&p.form())) {
    if (o->predicates.empty()) return false;
    return std::all_of(o->predicates.begin(), o->predicates.end(), predicate_is_statically_impossible);
  }
  ConstraintMap map;
  return add_conjunctive_constraint(p, map);
}

}  // namespace quarn::planner::analysis
