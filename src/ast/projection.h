// Items of the projection steps: what each output value is taken from and
// the alias it is named by. Reading accepts empty names and aliases and
// empty reference lists; the planner enforces its contracts on them.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ast/expr.h"

namespace quarn::ast {

// One property of the row's current element.
struct PropertyProjection {
  std::string source;
  std::string alias;
  bool operator==(const PropertyProjection&) const = default;
};

// The value of an expression.
struct ExprProjection {
  std::string alias;
  Expr expr;
  bool operator==(const ExprProjection&) const = default;
};

// An item of a "project" step.
struct Projection {
  enum class Kind : std::uint8_t { Property, Expr };
  using Form = std::variant<PropertyProjection, ExprProjection>;
  Form form;
  Kind kind() const { return static_cast<Kind>(form.index()); }
  bool operator==(const Projection&) const = default;
};

// The element a binding item reads from: the current one or a bound one.
struct BindingTarget {
  struct Current {
    bool operator==(const Current&) const = default;
  };
  struct Binding {
    std::string name;
    bool operator==(const Binding&) const = default;
  };
  enum class Kind : std::uint8_t { Current, Binding };
  using Form = std::variant<Current, Binding>;
  Form form;
  Kind kind() const { return static_cast<Kind>(form.index()); }
  bool operator==(const BindingTarget&) const = default;
};

struct BindingValueRef {
  BindingTarget target;
  std::string source;
  bool operator==(const BindingValueRef&) const = default;
};

// An item of a "project_bindings" step.
struct BindingProjection {
  struct Property {
    BindingTarget target;
    std::string source;
    std::string alias;
    bool operator==(const Property&) const = default;
  };
  struct Coalesce {
    std::vector<BindingValueRef> refs;
    std::string alias;
    bool operator==(const Coalesce&) const = default;
  };
  enum class Kind : std::uint8_t { Property, Coalesce };
  using Form = std::variant<Property, Coalesce>;
  Form form;
  Kind kind() const { return static_cast<Kind>(form.index()); }
  bool operator==(const BindingProjection&) const = default;
};

}  // namespace quarn::ast
