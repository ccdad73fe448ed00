// PropertyInput and StreamBound: operands of traversal steps that are either
// a literal or an expression evaluated on each row.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "ast/expr.h"
#include "ast/variant_util.h"
#include "ast/property_value.h"

namespace quarn::ast {

// A value given to a property by a mutation, or an input of a search step.
class PropertyInput {
 public:
  enum class Kind : std::uint8_t { Value, Expr };
  using Form = std::variant<PropertyValue, ast::Expr>;

  // Any form converts implicitly, e.g. `PropertyInput e = PropertyInput::...{...};`.
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  PropertyInput(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }

  friend bool operator==(const PropertyInput&, const PropertyInput&) = default;

 private:
  Form form_;
};

// A bound on a number of rows: a literal count or an expression.
class StreamBound {
 public:
  enum class Kind : std::uint8_t { Literal, Expr };
  using Form = std::variant<std::uint64_t, ast::Expr>;

  // Any form converts implicitly, e.g. `StreamBound e = StreamBound::...{...};`.
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  StreamBound(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }

  friend bool operator==(const StreamBound&, const StreamBound&) = default;

 private:
  Form form_;
};

}  // namespace quarn::ast
