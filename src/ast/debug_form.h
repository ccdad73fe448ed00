// Debug forms: one-line developer texts of query-model values.
//
// Layout: a variant without content is its name (`Id`); with one payload, the
// name and the payload in parentheses (`I64(5)`, `Property("age")`); with
// named members, `Neg { expr: Property("age") }`. Lists are `[a, b]`, maps
// `{"a": I64(1)}`, an absent optional member `None` and a present one
// `Some(...)`. Strings are quoted with '"', '\' and control characters
// escaped.
//
// Texts are diagnostics, except the aggregate names (see enums.h).
#pragma once

#include <string>
#include <string_view>

#include "ast/enums.h"
#include "ast/expr.h"
#include "ast/property_value.h"
#include "base/debug_quote.h"

namespace quarn::ast {

// A text as a quoted, escaped literal ("a\"b"); shared with the planner's
// debug forms.
using base::append_debug_quoted;

void append_debug(std::string& out, const PropertyValue& value);
void append_debug(std::string& out, const Expr& expr);
void append_debug(std::string& out, const WhenThen& arm);
void append_debug(std::string& out, const Predicate& predicate);
void append_debug(std::string& out, CompareOp op);
void append_debug(std::string& out, AggregateFunction function);

template <class T>
std::string debug_string(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace quarn::ast
