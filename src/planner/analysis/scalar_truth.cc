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
  using ast::CompareOp;
  return std::visit(
      base::Overloaded{
          [](const Predicate::Eq& p) { return compare_value(p.left, CompareOp::Eq, p.right); },
          [](const Predicate::Neq& p) { return compare_value(p.left, CompareOp::Neq, p.right); },
          [](const Predicate::Gt& p) { return compare_value(p.left, CompareOp::Gt, p.right); },
          [](const Predicate::Gte& p) { return compare_value(p.left, CompareOp::Gte, p.right); },
          [](const Predicate::Lt& p) { return compare_value(p.left, CompareOp::Lt, p.right); },
          [](const Predicate::Lte& p) { return compare_value(p.left, CompareOp::Lte, p.right); },
          [](const Predicate::Compare& p) { return compare_value(p.left, p.op, p.right); },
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
