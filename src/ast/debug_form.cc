#include "ast/debug_form.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace quarn::ast {
namespace {

using Kind = PropertyValue::Kind;

}  // namespace

namespace {

template <class F>
void append_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  std::string_view text(buf, r.ptr - buf);
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_int(std::string& out, auto v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

template <class T>
void append_list(std::string& out, const std::vector<T>& items, auto&& append_item) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_item(item);
  }
  out.push_back(']');
}

// Writes " { " for the first member or ", " for later ones, then "name: ".
void field(std::string& out, std::string_view name, bool first = false) {
  out += first ? " { " : ", ";
  out += name;
  out += ": ";
}

}  // namespace

void append_debug(std::string& out, const PropertyValue& value) {
  const Kind kind = value.kind();
  out += kind_debug_name(kind);
  if (kind == Kind::Null) return;
  out.push_back('(');
  switch (kind) {
    case Kind::Null:
      break;
    case Kind::Bool:
      out += value.get<Kind::Bool>() ? "true" : "false";
      break;
    case Kind::I64:
      append_int(out, value.get<Kind::I64>());
      break;
    case Kind::DateTime:
      append_int(out, value.get<Kind::DateTime>());
      break;
    case Kind::F64:
      append_float(out, value.get<Kind::F64>());
      break;
    case Kind::F32:
      append_float(out, value.get<Kind::F32>());
      break;
    case Kind::String:
      append_debug_quoted(out, value.get<Kind::String>());
      break;
    case Kind::Bytes:
      append_list(out, value.get<Kind::Bytes>(), [&](std::uint8_t b) { append_int(out, b); });
      break;
    case Kind::I64Array:
      append_list(out, value.get<Kind::I64Array>(), [&](std::int64_t v) { append_int(out, v); });
      break;
    case Kind::F64Array:
      append_list(out, value.get<Kind::F64Array>(), [&](double v) { append_float(out, v); });
      break;
    case Kind::F32Array:
      append_list(out, value.get<Kind::F32Array>(), [&](float v) { append_float(out, v); });
      break;
    case Kind::StringArray:
      append_list(out, value.get<Kind::StringArray>(),
                  [&](const std::string& s) { append_debug_quoted(out, s); });
      break;
    case Kind::Array:
      append_list(out, value.get<Kind::Array>(), [&](const PropertyValue& v) { append_debug(out, v); });
      break;
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, v] : value.get<Kind::Object>()) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, name);
        out += ": ";
        append_debug(out, v);
      }
      out.push_back('}');
      break;
    }
  }
  out.push_back(')');
}

void append_debug(std::string& out, const Expr& expr) {
  out += debug_name(expr.kind());
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, Expr::Id> || std::is_same_v<F, Expr::Timestamp> ||
                      std::is_same_v<F, Expr::DateTimeNow>) {
          return;
        } else if constexpr (std::is_same_v<F, Expr::Property> || std::is_same_v<F, Expr::Param>) {
          out.push_back('(');
          append_debug_quoted(out, form.name);
          out.push_back(')');
        } else if constexpr (std::is_same_v<F, Expr::Constant>) {
          out.push_back('(');
          append_debug(out, form.value);
          out.push_back(')');
        } else if constexpr (std::is_same_v<F, Expr::Neg>) {
          field(out, "expr", true);
          append_debug(out, *form.expr);
          out += " }";
        } else if constexpr (std::is_same_v<F, Expr::Case>) {
          field(out, "when_then", true);
          append_list(out, form.when_then, [&](const WhenThen& arm) { append_debug(out, arm); });
          field(out, "else_expr");
          if (form.else_expr) {
            out += "Some(";
            append_debug(out, **form.else_expr);
            out.push_back(')');
          } else {
            out += "None";
          }
          out += " }";
        } else {  // the five arithmetic forms
          field(out, "left", true);
          append_debug(out, *form.left);
          field(out, "right");
          append_debug(out, *form.right);
          out += " }";
        }
      },
      expr.form());
}

void append_debug(std::string& out, const WhenThen& arm) {
  out += "WhenThen";
  field(out, "when", true);
  append_debug(out, arm.when);
  field(out, "then");
  append_debug(out, arm.then);
  out += " }";
}

void append_debug(std::string& out, const Predicate& predicate) {
  out += debug_name(predicate.kind());
  auto expr_field = [&](std::string_view name, const Expr& e, bool first = false) {
    field(out, name, first);
    append_debug(out, e);
  };
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        using P = Predicate;
        if constexpr (std::is_same_v<F, P::Between>) {
          expr_field("value", form.value, true);
          expr_field("min", form.min);
          expr_field("max", form.max);
        } else if constexpr (std::is_same_v<F, P::HasKey> || std::is_same_v<F, P::IsNull> ||
                             std::is_same_v<F, P::IsNotNull>) {
          field(out, "property", true);
          append_debug_quoted(out, form.property);
        } else if constexpr (std::is_same_v<F, P::StartsWith>) {
          expr_field("value", form.value, true);
          expr_field("prefix", form.prefix);
        } else if constexpr (std::is_same_v<F, P::EndsWith>) {
          expr_field("value", form.value, true);
          expr_field("suffix", form.suffix);
        } else if constexpr (std::is_same_v<F, P::Contains>) {
          expr_field("value", form.value, true);
          expr_field("substring", form.substring);
        } else if constexpr (std::is_same_v<F, P::IsIn>) {
          expr_field("value", form.value, true);
          expr_field("values", form.values);
        } else if constexpr (std::is_same_v<F, P::And> || std::is_same_v<F, P::Or>) {
          field(out, "predicates", true);
          append_list(out, form.predicates, [&](const Predicate& p) { append_debug(out, p); });
        } else if constexpr (std::is_same_v<F, P::Not>) {
          field(out, "predicate", true);
          append_debug(out, *form.predicate);
        } else if constexpr (std::is_same_v<F, P::Compare>) {
          expr_field("left", form.left, true);
          field(out, "op");
          out += debug_name(form.op);
          expr_field("right", form.right);
        } else {  // the six comparisons
          expr_field("left", form.left, true);
          expr_field("right", form.right);
        }
      },
      predicate.form());
  out += " }";
}

void append_debug(std::string& out, CompareOp op) { out += debug_name(op); }
void append_debug(std::string& out, AggregateFunction function) { out += debug_name(function); }

}  // namespace quarn::ast
