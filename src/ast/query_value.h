// Request parameters: their untagged values and their declared types.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "ast/variant_util.h"

namespace quarn::ast {

// The value of one request parameter, written as plain JSON. Reading never
// produces F32; the kind exists for values converted from elsewhere. Copies
// are deep.
class QueryValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, I64, F64, F32, String, Array, Object };
  using ObjectMap = std::map<std::string, QueryValue>;  // byte order of names
  using Form = std::variant<std::monostate, bool, std::int64_t, double, float, std::string,
                            std::vector<QueryValue>, ObjectMap>;

  QueryValue() = default;  // Null
  template <class F>
    requires is_alternative_v<std::remove_cvref_t<F>, Form>
  QueryValue(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(form_.index()); }
  const Form& form() const { return form_; }

  friend bool operator==(const QueryValue&, const QueryValue&) = default;

 private:
  Form form_;
};

// A declared parameter type; `array` holds the element type.
struct QueryParamType {
  enum class Kind : std::uint8_t { Bool, I64, F64, F32, String, DateTime, Bytes, Value, Object, Array };

  Kind kind = Kind::Value;
  std::optional<Box<QueryParamType>> element;  // set exactly when kind == Array

  static QueryParamType of(Kind kind) { return QueryParamType{kind, std::nullopt}; }
  static QueryParamType array_of(QueryParamType element) {
    return QueryParamType{Kind::Array, Box<QueryParamType>(std::move(element))};
  }

  bool operator==(const QueryParamType&) const = default;
};

}  // namespace quarn::ast
