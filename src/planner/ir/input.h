// Inputs of search accesses and of mutations: the query of a vector or text
// search, its result limit, the index it reads with its tenant restriction,
// and a value that is a literal or an expression evaluated at run time.
//
// A constant expression is planned exactly like the literal it holds; any
// other expression is only validated here and evaluated by the interpreter.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/operand.h"
#include "planner/catalog/catalog.h"
#include "planner/error/operation.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"

namespace quarn::planner {

class PlannerError;

// The literal a property input stands for: the value itself, or the value
// of a constant expression. Null for any other expression.
const ast::PropertyValue* literal_of(const ast::PropertyInput& input);

// A literal value or a validated expression. {"value":P} or {"expr":E}
class PropertyInputPlan {
 public:
  struct Value {
    ast::PropertyValue value;
    friend bool operator==(const Value&, const Value&) = default;
  };
  using Form = std::variant<Value, ExprPlan>;

  PropertyInputPlan(Value value) : form_(std::move(value)) {}  // NOLINT: implicit by design
  PropertyInputPlan(ExprPlan expr) : form_(std::move(expr)) {}  // NOLINT: implicit by design

  // A literal becomes `value`; an expression is validated and becomes
  // `expr`.
  static std::expected<PropertyInputPlan, ExprPlanError> from_input(ast::PropertyInput input);

  const Form& form() const { return form_; }
  friend bool operator==(const PropertyInputPlan&, const PropertyInputPlan&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const PropertyInputPlan& input);

// The tenant value of a search has the shape of a property input; a constant
// expression becomes its value.
using SearchTenantValuePlan = PropertyInputPlan;

enum class SearchVectorError : std::uint8_t { Empty, NonFinite };

// A non-empty list of finite f32 components, in order.
class SearchVector {
 public:
  static std::expected<SearchVector, SearchVectorError> create(std::vector<float> values);

  const std::vector<float>& components() const { return components_; }
  // Components compare as numbers (0.0 equals -0.0).
  friend bool operator==(const SearchVector&, const SearchVector&) = default;

 private:
  explicit SearchVector(std::vector<float> components) : components_(std::move(components)) {}

  std::vector<float> components_;
};
void write_canonical(CanonicalSink& sink, const SearchVector& vector);

// Why a search query input was refused.
class SearchQueryInputError {
 public:
  struct Expected {
    catalog::SearchIndexKind kind;
    SearchQueryInputExpected expected;
    friend bool operator==(const Expected&, const Expected&) = default;
  };
  using Form = std::variant<Expected, ExprPlanError>;

  SearchQueryInputError(Expected e) : form_(e) {}                    // NOLINT: implicit by design
  SearchQueryInputError(ExprPlanError e) : form_(std::move(e)) {}    // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // "{} search query input must be {}", or the expression's own error.
  PlannerError to_planner_error() const;
  friend bool operator==(const SearchQueryInputError&, const SearchQueryInputError&) = default;

 private:
  Form form_;
};

// The query of a text search: a text of at least one byte, or an expression.
class TextQueryInputPlan {
 public:
  using Form = std::variant<NonEmptyString, ExprPlan>;

  TextQueryInputPlan(NonEmptyString text) : form_(std::move(text)) {}  // NOLINT: implicit by design
  TextQueryInputPlan(ExprPlan expr) : form_(std::move(expr)) {}        // NOLINT: implicit by design

  static std::expected<TextQueryInputPlan, SearchQueryInputError> create(ast::PropertyInput input);

  const Form& form() const { return form_; }
  friend bool operator==(const TextQueryInputPlan&, const TextQueryInputPlan&) = default;

 private:
  Form form_;
};
// {"text":S} or {"expr":E}
void write_canonical(CanonicalSink& sink, const TextQueryInputPlan& input);

// The query of a vector search: finite f32 components, or an expression.
class VectorQueryInputPlan {
 public:
  using Form = std::variant<SearchVector, ExprPlan>;

  VectorQueryInputPlan(SearchVector vector) : form_(std::move(vector)) {}  // NOLINT: implicit by design
  VectorQueryInputPlan(ExprPlan expr) : form_(std::move(expr)) {}          // NOLINT: implicit by design

  static std::expected<VectorQueryInputPlan, SearchQueryInputError> create(ast::PropertyInput input);

  const Form& form() const { return form_; }
  friend bool operator==(const VectorQueryInputPlan&, const VectorQueryInputPlan&) = default;

 private:
  Form form_;
};
// {"vector":[x,...]} or {"expr":E}
void write_canonical(CanonicalSink& sink, const VectorQueryInputPlan& input);

// The result limit k of a search: a count of at least 1, or an expression.
class SearchLimitPlan {
 public:
  using Form = std::variant<std::uint64_t, ExprPlan>;

  // Nothing for 0.
  static std::optional<SearchLimitPlan> literal(std::uint64_t count);
  static SearchLimitPlan expr(ExprPlan expr) { return SearchLimitPlan(Form(std::move(expr))); }

  const Form& form() const { return form_; }
  // The count when it is a literal.
  std::optional<std::uint64_t> literal_count() const;
  friend bool operator==(const SearchLimitPlan&, const SearchLimitPlan&) = default;

 private:
  explicit SearchLimitPlan(Form form) : form_(std::move(form)) {}

  Form form_;
};
// {"literal":n} or {"expr":E}
void write_canonical(CanonicalSink& sink, const SearchLimitPlan& limit);

// The tenant restriction of a search.
class SearchTenantPlan {
 public:
  // The index is not partitioned by tenant. "unscoped"
  struct Unscoped {
    friend bool operator==(const Unscoped&, const Unscoped&) = default;
  };
  // Partitioned by `property`; the query names no tenant.
  struct Scoped {
    NonEmptyString property;
    friend bool operator==(const Scoped&, const Scoped&) = default;
  };
  // Partitioned by `property`; only the tenant `value` is searched.
  struct ScopedValue {
    NonEmptyString property;
    SearchTenantValuePlan value;
    friend bool operator==(const ScopedValue&, const ScopedValue&) = default;
  };
  using Form = std::variant<Unscoped, Scoped, ScopedValue>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  SearchTenantPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const SearchTenantPlan&, const SearchTenantPlan&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const SearchTenantPlan& tenant);

// The index a search reads.
struct SearchIndexPlan {
  NonEmptyString index_id;
  SearchTenantPlan tenant;
  friend bool operator==(const SearchIndexPlan&, const SearchIndexPlan&) = default;
};
// {"index_id":S,"tenant":T}
void write_canonical(CanonicalSink& sink, const SearchIndexPlan& index);

}  // namespace quarn::planner
