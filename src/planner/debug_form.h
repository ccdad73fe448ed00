// Debug forms of the planner's values: one-line developer texts in the
// layout of the query model's debug forms (ast/debug_form.h): `Name`,
// `Name(payload)`, `Name { member: value, ... }`, lists `[a, b]`, absent
// optionals `None`, present ones `Some(...)`.
//
// Every planner type has `append_debug(std::string&, const T&)`, found by
// argument-dependent lookup; `ast::debug_string(value)` returns the text.
//
// Thread-safety: stateless.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ast/box.h"
#include "ast/debug_form.h"

namespace quarn::planner {

using ast::debug_string;

template <class T>
void append_debug_value(std::string& out, const T& value);

namespace detail {
template <class T>
struct is_debug_optional : std::false_type {};
template <class T>
struct is_debug_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
void append_debug_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  } else if constexpr (requires { append_debug(out, value); }) {
    append_debug(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    ast::append_debug_quoted(out, std::string_view(value));
  } else if constexpr (detail::is_debug_optional<T>::value) {
    if (value) {
      out += "Some(";
      append_debug_value(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  } else {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_debug_value(out, item);
    }
    out += ']';
  }
}

// Writes `Name { a: x, b: y }`; a record without members stays `Name`.
class DebugRecord {
 public:
  DebugRecord(std::string& out, std::string_view name) : out_(out) { out_ += name; }
  DebugRecord(const DebugRecord&) = delete;
  DebugRecord& operator=(const DebugRecord&) = delete;
  ~DebugRecord() {
    if (!first_) out_ += " }";
  }

  template <class T>
  DebugRecord& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append_debug_value(out_, value);
    return *this;
  }

  // A member shown as the given text unchanged (an enumerator's name).
  DebugRecord& field_text(std::string_view name, std::string_view text) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes `Name(payload)`.
template <class T>
void append_debug_tuple(std::string& out, std::string_view name, const T& payload) {
  out += name;
  out += '(';
  append_debug_value(out, payload);
  out += ')';
}

}  // namespace quarn::planner
