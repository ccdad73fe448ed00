// Label facts of a predicate: equalities on the reserved property `$label`,
// the one label every accepted element carries, and whether a predicate is
// already implied by an access's label.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ast/expr.h"
#include "planner/error/planner_error.h"
#include "planner/ir/contracts.h"

namespace quarn::planner::analysis {

inline constexpr std::string_view kLabelProperty = "$label";

struct LabelScope {
  struct Unscoped {
    bool operator==(const Unscoped&) const = default;
  };
  struct Label {
    NonEmptyString label;
    bool operator==(const Label&) const = default;
  };
  struct Contradiction {
    bool operator==(const Contradiction&) const = default;
  };
  std::variant<Unscoped, Label, Contradiction> form;
  bool operator==(const LabelScope&) const = default;
};

struct PropertyString {
  std::string property;
  std::string value;
};

// One operand a property and the other a string constant, in either order.
std::optional<PropertyString> property_literal_string(const ast::Expr& left, const ast::Expr& right);
// The string of an equality on `$label` (possibly empty), or none.
std::optional<std::string> label_equality_atom(const ast::Predicate& predicate);
// Fails only on an equality of `$label` with the empty string.
std::expected<LabelScope, PlannerError> label_scope(const ast::Predicate& predicate);
bool predicate_is_tautological_for_label(const ast::Predicate& predicate, std::string_view label);

}  // namespace quarn::planner::analysis
