// Static truth of a predicate: true or false when the predicate is decided
// by its literals alone, whatever the row; none (unknown) otherwise. Only
// `constant` operands are literals; every other operand form is opaque.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>

#include "ast/expr.h"

namespace quarn::planner::analysis {

using Truth = std::optional<bool>;

Truth static_predicate_value(const ast::Predicate& predicate);
// Query equality of two constant operands that are both reflexive.
Truth static_eq_value(const ast::Expr& left, const ast::Expr& right);
// `op` (gt, gte, lt or lte) over two constant operands with a known ordering.
Truth static_order_value(const ast::Expr& left, ast::CompareOp op, const ast::Expr& right);

// The literal of a `constant` operand, or null.
const ast::PropertyValue* constant_value(const ast::Expr& expr);
// The name of a `property` operand, or null.
const std::string* property_name(const ast::Expr& expr);

// The two operands and the operator of the six comparison forms and of
// `compare`; none for every other form.
struct ComparisonOperands {
  const ast::Expr* left;
  const ast::Expr* right;
  ast::CompareOp op;
};
std::optional<ComparisonOperands> comparison_operands(const ast::Predicate& predicate);

}  // namespace quarn::planner::analysis
