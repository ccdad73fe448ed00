// Comparisons of single properties with a literal or a query parameter that
// a secondary index could answer. Fails only on a malformed operand of an
// indexable comparison (a non-literal expression, an empty parameter name).
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ast/expr.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/error/planner_error.h"
#include "planner/ir/index.h"

namespace quarn::planner::analysis {

struct EqualityIndexAtom {
  std::string property;
  IndexValue value;
  friend bool operator==(const EqualityIndexAtom&, const EqualityIndexAtom&) = default;
};

struct RangeIndexAtom {
  IndexRange range;
  std::string property;
  friend bool operator==(const RangeIndexAtom&, const RangeIndexAtom&) = default;
};

template <class T>
using AtomResult = std::expected<std::optional<T>, PlannerError>;

AtomResult<RangeIndexValue> expr_range_index_value(const ast::Expr& expr);
AtomResult<EqualityIndexAtom> equality_atom(const ast::Predicate& predicate);
AtomResult<RangeIndexAtom> range_from_compare(const ast::Expr& left, const ast::Expr& right, BoundSide side,
                                              bool exclusive);
AtomResult<RangeIndexAtom> range_atom(const ast::Predicate& predicate);
// The cheap pre-test: whether an index atom could come out of the predicate.
bool predicate_has_index_atom_candidate(const ast::Predicate& predicate);

}  // namespace quarn::planner::analysis
