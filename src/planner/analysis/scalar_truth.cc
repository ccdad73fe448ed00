#include "planner/analysis/scalar_truth.h"

#include <string_view>

#include "base/overloaded.h"
#include "planner/analysis/scalar_values.h"

namespace quarn::planner::analysis {
namespace {

using ast::Predicate;
using Kind = ast::PropertyValue::Kind;

Truth negate(Truth t) {
  if (!t) return std::nullopt;
  return !*t;
}

const std::string* constant_string(const ast::Expr& expr) {
  const ast::PropertyValue* v = constant_value(expr);
  return v == nullptr ? nullptr : v->get_if<Kind::String>();
}

template <class Test>
Truth string_test(const ast::Expr& value, const ast::Expr& part, Test test) {
  const std::string* v = constant_string(value);
  const std::string* p = constant_string(part);
  if (v == nullptr || p == nullptr) return std::nullopt;
  return test(std::string_view(*v), std::string_view(*p));
}

Truth between_value(const Predicate::Between& b) {
  const ast::PropertyValue* v = constant_value(b.value);
  const ast::PropertyValue* lo = constant_value(b.min);
  const ast::PropertyValue* hi = constant_value(b.max);
  if (v == nullptr || lo == nullptr || hi == nullptr) return std::nullopt;
  const Ordering against_min = property_value_ordering(*v, *lo);
  if (against_min == Ordering::None) return std::nullopt;
  if (against_min == Ordering::Less) return false;
  const Ordering against_max = property_value_ordering(*v, *hi);
  if (against_max == Ordering::None) return std::nullopt;
  return against_max != Ordering::Greater;
}

Truth is_in_value(const Predicate::IsIn& p) {
  const ast::PropertyValue* v = constant_value(p.value);
  const ast::PropertyValue* list = constant_value(p.values);
  if (v == nullptr || list == nullptr || !property_value_has_reflexive_equality(*v)) {
    return std::nullopt;
  }
  const auto members = literal_collection_values(*list);
  if (!members) return std::nullopt;
  bool undecided = false;
  for (const ast::PropertyValue& m : *members) {
    const std::optional<bool> eq = literal_equality(*v, m);
    if (eq == true) return true;
    if (!eq) undecided = true;
  }
  if (undecided) return std::nullopt;
  return false;
}

template <bool kIsAnd>
Truth junction_value(const std::vector<Predicate>& children) {
  if (children.empty()) return std::nullopt;
  bool unknown = false;
  for (const Predicate& child : children) {
    const Truth t = static_predicate_value(child);
    if (!t) {
      unknown = true;
    } else if (*t != kIsAnd) {
      return !kIsAnd;  // first false child of an and, first true of an or
    }
  }
  if (unknown) return std::nullopt;
  return kIsAnd;
}

Truth compare_value(const ast::Expr& left, ast::CompareOp op, const ast::Expr& right) {
  switch (op) {
    case ast::CompareOp::Eq:
      return static_eq_value(left, right);
    case ast::CompareOp::Neq:
      return negate(static_eq_value(left, right));
    default:
      return static_order_value(left, op, right);
  }
}

}  // namespace

const ast::PropertyValue* constant_value(const ast::Expr& expr) {
  const auto* c = std::get_if<ast::Expr::Constant>(&expr.form());
  return c == nullptr ? nullptr : &c->value;
}

const std::string* property_name(const ast::Expr& expr) {
  const auto* p = std::get_if<ast::Expr::Property>(&expr.form());
  return p == nullptr ? nullptr : &p->name;
}

std::optional<ComparisonOperands> comparison_operands(const Predicate& p) {
  using ast::CompareOp;
  return std::visit(
      [](const auto& form) -> std::optional<ComparisonOperands> {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, Predicate::Eq>) return ComparisonOperands{&form.left, &form.right, CompareOp::Eq};
        if constexpr (std::is_same_v<T, Predicate::Neq>) return ComparisonOperands{&form.left, &form.right, CompareOp::Neq};
        if constexpr (std::is_same_v<T, Predicate::Gt>) return ComparisonOperands{&form.left, &form.right, CompareOp::Gt};
        if constexpr (std::is_same_v<T, Predicate::Gte>) return ComparisonOperands{&form.left, &form.right, CompareOp::Gte};
        if constexpr (std::is_same_v<T, Predicate::Lt>) return ComparisonOperands{&form.left, &form.right, CompareOp::Lt};
        if constexpr (std::is_same_v<T, Predicate::Lte>) return ComparisonOperands{&form.left, &form.right, CompareOp::Lte};
        if constexpr (std::is_same_v<T, Predicate::Compare>) return ComparisonOperands{&form.left, &form.right, form.op};
        return std::nullopt;
      },
      p.form());
}

Truth static_eq_value(const ast::Expr& left, const ast::Expr& right) {
  const ast::PropertyValue* l = constant_value(left);
  const ast::PropertyValue* r = constant_value(right);
  if (l == nullptr || r == nullptr) return std::nullopt;
  if (!property_value_has_reflexive_equality(*l) || !property_value_has_reflexive_equality(*r)) {
    return std::nullopt;
  }
  return literal_equality(*l, *r);
}

Truth static_order_value(const ast::Expr& left, ast::CompareOp op, const ast::Expr& right) {
  const ast::PropertyValue* l = constant_value(left);
  const ast::PropertyValue* r = constant_value(right);
  if (l == nullptr || r == nullptr) return std::nullopt;
  const Ordering o = property_value_ordering(*l, *r);
  if (o == Ordering::None) return std::nullopt;
  switch (op) {
    case ast::CompareOp::Gt:
      return o == Ordering::Greater;
    case ast::CompareOp::Gte:
      return o != Ordering::Less;
    case ast::CompareOp::Lt:
      return o == Ordering::Less;
    case ast::CompareOp::Lte:
      return o != Ordering::Greater;
    default:
      return std::nullopt;
  }
}

Truth static_predicate_value(const Predicate& predicate) {
  if (const std::optional<ComparisonOperands> ops = comparison_operands(predicate)) {
    return compare_value(*ops->left, ops->op, *ops->right);
  }
  return std::visit(
      base::Overloaded{
          [](const Predicate::Between& p) { return between_value(p); },
          [](const Predicate::StartsWith& p) {
            return string_test(p.value, p.prefix,
                               [](std::string_view v, std::string_view s) { return v.starts_with(s); });
          },
          [](const Predicate::EndsWith& p) {
            return string_test(p.value, p.suffix,
                               [](std::string_view v, std::string_view s) { return v.ends_with(s); });
          },
          [](const Predicate::Contains& p) {
            return string_test(p.value, p.substring, [](std::string_view v, std::string_view s) {
              return v.find(s) != std::string_view::npos;
            });
          },
          [](const Predicate::IsIn& p) { return is_in_value(p); },
          [](const Predicate::And& p) { return junction_value<true>(p.predicates); },
          [](const Predicate::Or& p) { return junction_value<false>(p.predicates); },
          [](const Predicate::Not& p) { return negate(static_predicate_value(*p.predicate)); },
          [](const auto&) -> Truth { return std::nullopt; },
      },
      predicate.form());
}

}  // namespace quarn::planner::analysis
