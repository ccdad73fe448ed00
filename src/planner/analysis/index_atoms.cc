#include "planner/analysis/index_atoms.h"

#include <cmath>

#include "ast/debug_form.h"
#include "base/try.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/analysis/scalar_values.h"

namespace quarn::planner::analysis {
namespace {

using ast::Predicate;
using Kind = ast::PropertyValue::Kind;

PlannerError non_literal(const ast::Expr& expr) {
  return PlannerError::NonLiteralIndexExpression{ast::debug_string(expr)};
}

PlannerError empty_param() { return PlannerError::EmptyName{NameField::Param}; }

// The index value of the non-property side of an equality.
AtomResult<IndexValue> equality_value(const ast::Expr& expr) {
  if (const ast::PropertyValue* v = constant_value(expr)) {
    auto literal = SecondaryIndexLiteral::create(*v);
    if (!literal) return std::optional<IndexValue>();
    return std::optional<IndexValue>(std::move(*literal));
  }
  if (const auto* p = std::get_if<ast::Expr::Param>(&expr.form())) {
    if (p->name.empty()) return std::unexpected(empty_param());
    return std::optional<IndexValue>(IndexValue::Param{p->name});
  }
  return std::unexpected(non_literal(expr));
}

template <class T>
bool yields_or_fails(const AtomResult<T>& r) {
  return !r || r->has_value();
}

}  // namespace

AtomResult<RangeIndexValue> expr_range_index_value(const ast::Expr& expr) {
  if (const ast::PropertyValue* v = constant_value(expr)) {
    std::optional<RangeIndexValue> out;
    switch (v->kind()) {
      case Kind::I64: out = RangeIndexLiteral(RangeIndexLiteral::I64{v->get<Kind::I64>()}); break;
      case Kind::DateTime: out = RangeIndexLiteral(RangeIndexLiteral::DateTime{v->get<Kind::DateTime>()}); break;
      case Kind::String: out = RangeIndexLiteral(RangeIndexLiteral::String{v->get<Kind::String>()}); break;
      case Kind::F64:
        if (!std::isnan(v->get<Kind::F64>())) out = RangeIndexLiteral(RangeIndexLiteral::F64{v->get<Kind::F64>()});
        break;
      case Kind::F32:
        if (!std::isnan(v->get<Kind::F32>())) out = RangeIndexLiteral(RangeIndexLiteral::F32{v->get<Kind::F32>()});
        break;
      default:
        break;
    }
    return out;
  }
  if (const auto* p = std::get_if<ast::Expr::Param>(&expr.form())) {
    if (p->name.empty()) return std::unexpected(empty_param());
    return std::optional<RangeIndexValue>(RangeIndexValue::Param{p->name});
  }
  return std::unexpected(non_literal(expr));
}

AtomResult<EqualityIndexAtom> equality_atom(const Predicate& p) {
  const std::optional<ComparisonOperands> s = comparison_operands(p);
  if (!s || s->op != ast::CompareOp::Eq) return std::nullopt;
  const std::string* name = property_name(*s->left);
  const ast::Expr* other = s->right;
  if (name == nullptr) {
    name = property_name(*s->right);
    other = s->left;
  }
  if (name == nullptr) return std::nullopt;
  std::optional<IndexValue> value = QUARN_TRY(equality_value(*other));
  if (!value) return std::nullopt;
  return EqualityIndexAtom{*name, std::move(*value)};
}

AtomResult<RangeIndexAtom> range_from_compare(const ast::Expr& left, const ast::Expr& right, BoundSide side,
                                              bool exclusive) {
  const std::string* name = property_name(left);
  const ast::Expr* other = &right;
  if (name == nullptr) {
    name = property_name(right);
    other = &left;
    if (name == nullptr) return std::nullopt;
    side = side == BoundSide::Lower ? BoundSide::Upper : BoundSide::Lower;
  }
  std::optional<RangeIndexValue> value = QUARN_TRY(expr_range_index_value(*other));
  if (!value) return std::nullopt;
  IndexBound bound = exclusive ? IndexBound::exclusive(std::move(*value)) : IndexBound::inclusive(std::move(*value));
  IndexRange range = side == BoundSide::Lower ? IndexRange(IndexRange::Lower{std::move(bound)})
                                              : IndexRange(IndexRange::Upper{std::move(bound)});
  return RangeIndexAtom{std::move(range), *name};
}

AtomResult<RangeIndexAtom> range_atom(const Predicate& p) {
  if (const auto* b = std::get_if<Predicate::Between>(&p.form())) {
    const std::string* name = property_name(b->value);
    if (name == nullptr) return std::nullopt;
    std::optional<RangeIndexValue> lower = QUARN_TRY(expr_range_index_value(b->min));
    if (!lower) return std::nullopt;
    std::optional<RangeIndexValue> upper = QUARN_TRY(expr_range_index_value(b->max));
    if (!upper) return std::nullopt;
    std::optional<IndexBetweenRange> range =
        IndexBetweenRange::create(IndexBound::inclusive(std::move(*lower)), IndexBound::inclusive(std::move(*upper)));
    if (!range) return std::nullopt;
    return RangeIndexAtom{IndexRange(std::move(*range)), *name};
  }
  const std::optional<ComparisonOperands> s = comparison_operands(p);
  if (!s) return std::nullopt;
  switch (s->op) {
    case ast::CompareOp::Gt: return range_from_compare(*s->left, *s->right, BoundSide::Lower, true);
    case ast::CompareOp::Gte: return range_from_compare(*s->left, *s->right, BoundSide::Lower, false);
    case ast::CompareOp::Lt: return range_from_compare(*s->left, *s->right, BoundSide::Upper, true);
    case ast::CompareOp::Lte: return range_from_compare(*s->left, *s->right, BoundSide::Upper, false);
    default: return std::nullopt;
  }
}

bool predicate_has_index_atom_candidate(const Predicate& p) {
  if (const auto* in = std::get_if<Predicate::IsIn>(&p.form())) {
    const ast::PropertyValue* list = constant_value(in->values);
    if (property_name(in->value) != nullptr && list != nullptr && literal_collection_values(*list)) return true;
  }
  const std::vector<Predicate>* children = nullptr;
  if (const auto* a = std::get_if<Predicate::And>(&p.form())) children = &a->predicates;
  if (const auto* o = std::get_if<Predicate::Or>(&p.form())) children = &o->predicates;
  if (children != nullptr) {
    for (const Predicate& c : *children) {
      if (predicate_has_index_atom_candidate(c)) return true;
    }
    return false;
  }
  return yields_or_fails(equality_atom(p)) || yields_or_fails(range_atom(p));
}

}  // namespace quarn::planner::analysis
