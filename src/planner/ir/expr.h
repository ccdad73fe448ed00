// Expressions and predicates inside plans, and their validation.
//
// Before a request's expression or predicate enters a plan, the planner
// checks the two things the query model does not guarantee: every name in
// the tree is non-empty and every and/or list has a member. The walk is
// depth first, left to right, stops at the first problem and uses an
// explicit stack, so trees of any depth built in code are safe.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "ast/expr.h"
#include "planner/debug_form.h"
#include "planner/digest/canonical.h"

namespace quarn::planner {

// Which kind of name was empty; the display text opens the message
// "{} name must not be empty".
enum class NameField : std::uint8_t {
  Alias,
  Binding,
  Label,
  Name,
  Param,
  Property,
  Return,
  TenantProperty,
  Variable,
};
std::string_view display_text(NameField field);  // "alias", ..., "tenant_property", "variable"
std::string_view debug_name(NameField field);    // "Alias", ..., "TenantProperty", "Variable"

enum class PredicateSetOp : std::uint8_t { And, Or };
std::string_view display_text(PredicateSetOp op);  // "and", "or"
std::string_view debug_name(PredicateSetOp op);    // "And", "Or"

class ExprPlanError {
 public:
  struct EmptyName {
    NameField field;
    friend bool operator==(const EmptyName&, const EmptyName&) = default;
  };
  struct EmptyPredicateSet {
    PredicateSetOp op;
    friend bool operator==(const EmptyPredicateSet&, const EmptyPredicateSet&) = default;
  };
  using Form = std::variant<EmptyName, EmptyPredicateSet>;

  ExprPlanError(EmptyName e) : form_(e) {}          // NOLINT: implicit by design
  ExprPlanError(EmptyPredicateSet e) : form_(e) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const ExprPlanError&, const ExprPlanError&) = default;

 private:
  Form form_;
};

void append_debug(std::string& out, const ExprPlanError& error);

std::expected<void, ExprPlanError> validate_expr(const ast::Expr& expr);
std::expected<void, ExprPlanError> validate_predicate(const ast::Predicate& predicate);

// A scalar expression held by a plan.
struct ExprPlan {
  ast::Expr expr;
  friend bool operator==(const ExprPlan&, const ExprPlan&) = default;
};

void append_debug(std::string& out, const ExprPlan& plan);
// The expression's own form.
void write_canonical(CanonicalSink& sink, const ExprPlan& plan);

// A filter predicate that validate_predicate accepted.
struct PredicatePlan {
  ast::Predicate predicate;
  friend bool operator==(const PredicatePlan&, const PredicatePlan&) = default;
};

void append_debug(std::string& out, const PredicatePlan& plan);
// The predicate's own form, with no wrapping object.
void write_canonical(CanonicalSink& sink, const PredicatePlan& plan);

}  // namespace quarn::planner
