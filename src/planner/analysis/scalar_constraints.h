// Literal comparisons on single properties, the per-property constraints a
// conjunction states, and the static impossibility test built on them.
//
// Sound against the run time: a bound that is not strict is met by every
// value it cannot order (null, a missing property, another kind), so only a
// strict bound demands a non-null value, and two bounds contradict only when
// one of them is strict. Equality is three-valued (scalar_values.h); an
// undecided comparison never yields a contradiction.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ast/expr.h"

namespace quarn::planner::analysis {

enum class BoundSide : std::uint8_t { Lower, Upper };

struct LiteralBound {
  ast::PropertyValue value;  // orderable kind, never NaN
  bool exclusive = false;

  // None for kinds that are not ordered (and NaN).
  static std::optional<LiteralBound> make(ast::PropertyValue value, bool exclusive);
};

struct PropertyLiteral {
  std::string property;
  ast::PropertyValue value;
};
struct PropertyBound {
  std::string property;
  LiteralBound bound;
  BoundSide side;
};
struct PropertyBetween {
  std::string property;
  LiteralBound lower;
  LiteralBound upper;
};

std::optional<PropertyLiteral> equality_literal(const ast::Predicate& predicate);
std::optional<PropertyLiteral> inequality_literal(const ast::Predicate& predicate);
std::optional<PropertyBound> range_bound_literal(const ast::Predicate& predicate);
std::optional<PropertyBound> range_bound_from_compare(const ast::Expr& left, const ast::Expr& right,
                                                      BoundSide side, bool exclusive);
std::optional<PropertyBetween> between_literal_bounds(const ast::Predicate& predicate);

// What a conjunction demands of one property. Each add_* answers true when
// a contradiction is found.
struct ScalarPropertyConstraint {
  std::vector<ast::PropertyValue> excluded;
  std::vector<LiteralBound> lower;
  std::vector<LiteralBound> upper;
  std::optional<std::vector<ast::PropertyValue>> allowed;
  std::optional<ast::PropertyValue> equal;
  std::optional<bool> not_null;

  bool add_lower(const LiteralBound& bound);
  bool add_upper(const LiteralBound& bound);
  bool allowed_values_are_impossible(const std::vector<ast::PropertyValue>& values) const;
};

using ConstraintMap = std::map<std::string, ScalarPropertyConstraint>;

bool add_atomic_constraint(const ast::Predicate& predicate, ConstraintMap& map);
bool add_conjunctive_constraint(const ast::Predicate& predicate, ConstraintMap& map);
// True only when no row whatever can pass the predicate.
bool predicate_is_statically_impossible(const ast::Predicate& predicate);

}  // namespace quarn::planner::analysis
