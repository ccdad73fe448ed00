#include "ast/canonical_json.h"

#include <type_traits>

#include "json/writer.h"

namespace quarn::ast {
namespace {

using Kind = PropertyValue::Kind;

template <class T>
void write_list(CanonicalSink& sink, const std::vector<T>& items, auto&& write_item) {
  sink.write('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) sink.write(',');
    first = false;
    write_item(item);
  }
  sink.write(']');
}

// Opens a one-member object: {"name":
void open_tagged(CanonicalSink& sink, std::string_view name) {
  sink.write('{');
  write_canonical_string(sink, name);
  sink.write(':');
}

// Writes "name": (preceded by a comma unless it is the first member).
void member(CanonicalSink& sink, std::string_view name, bool first = false) {
  if (!first) sink.write(',');
  write_canonical_string(sink, name);
  sink.write(':');
}

}  // namespace

void write_canonical_string(CanonicalSink& sink, std::string_view text) { json::write_string(sink, text); }
void write_canonical_i64(CanonicalSink& sink, std::int64_t v) { json::write_integer(sink, v); }
void write_canonical_u64(CanonicalSink& sink, std::uint64_t v) { json::write_integer(sink, v); }
void write_canonical_f64(CanonicalSink& sink, double v) { json::write_f64(sink, v); }
void write_canonical_f32(CanonicalSink& sink, float v) { json::write_f32(sink, v); }

void write_canonical(CanonicalSink& sink, const PropertyValue& value) {
  const Kind kind = value.kind();
  if (kind == Kind::Null) {
    write_canonical_string(sink, "null");
    return;
  }
  open_tagged(sink, kind_json_name(kind));
  switch (kind) {
    case Kind::Null:
      break;
    case Kind::Bool:
      sink.write(value.get<Kind::Bool>() ? std::string_view("true") : std::string_view("false"));
      break;
    case Kind::I64:
      write_canonical_i64(sink, value.get<Kind::I64>());
      break;
    case Kind::DateTime:
      write_canonical_i64(sink, value.get<Kind::DateTime>());
      break;
    case Kind::F64:
      write_canonical_f64(sink, value.get<Kind::F64>());
      break;
    case Kind::F32:
      write_canonical_f32(sink, value.get<Kind::F32>());
      break;
    case Kind::String:
      write_canonical_string(sink, value.get<Kind::String>());
      break;
    case Kind::Bytes:
      write_list(sink, value.get<Kind::Bytes>(), [&](std::uint8_t b) { write_canonical_u64(sink, b); });
      break;
    case Kind::I64Array:
      write_list(sink, value.get<Kind::I64Array>(), [&](std::int64_t v) { write_canonical_i64(sink, v); });
      break;
    case Kind::F64Array:
      write_list(sink, value.get<Kind::F64Array>(), [&](double v) { write_canonical_f64(sink, v); });
      break;
    case Kind::F32Array:
      write_list(sink, value.get<Kind::F32Array>(), [&](float v) { write_canonical_f32(sink, v); });
      break;
    case Kind::StringArray:
      write_list(sink, value.get<Kind::StringArray>(),
                 [&](const std::string& s) { write_canonical_string(sink, s); });
      break;
    case Kind::Array:
      write_list(sink, value.get<Kind::Array>(),
                 [&](const PropertyValue& v) { write_canonical(sink, v); });
      break;
    case Kind::Object: {
      sink.write('{');
      bool first = true;
      for (const auto& [name, v] : value.get<Kind::Object>()) {
        member(sink, name, first);
        first = false;
        write_canonical(sink, v);
      }
      sink.write('}');
      break;
    }
  }
  sink.write('}');
}

void write_canonical(CanonicalSink& sink, const NodeRef& ref) {
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, NodeRef::All>) {
          write_canonical_string(sink, "all");
          return;
        } else if constexpr (std::is_same_v<F, NodeRef::Ids>) {
          open_tagged(sink, "ids");
          write_list(sink, form.ids, [&](std::uint64_t id) { write_canonical_u64(sink, id); });
        } else if constexpr (std::is_same_v<F, NodeRef::Var>) {
          open_tagged(sink, "var");
          write_canonical_string(sink, form.name);
        } else {
          open_tagged(sink, "param");
          write_canonical_string(sink, form.name);
        }
        sink.write('}');
      },
      ref.form());
}

void write_canonical(CanonicalSink& sink, const Expr& expr) {
  const std::string_view name = json_name(expr.kind());
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, Expr::Id> || std::is_same_v<F, Expr::Timestamp> ||
                      std::is_same_v<F, Expr::DateTimeNow>) {
          write_canonical_string(sink, name);
          return;
        } else if constexpr (std::is_same_v<F, Expr::Property> || std::is_same_v<F, Expr::Param>) {
          open_tagged(sink, name);
          write_canonical_string(sink, form.name);
        } else if constexpr (std::is_same_v<F, Expr::Constant>) {
          open_tagged(sink, name);
          write_canonical(sink, form.value);
        } else if constexpr (std::is_same_v<F, Expr::Neg>) {
          open_tagged(sink, name);
          sink.write('{');
          member(sink, "expr", true);
          write_canonical(sink, *form.expr);
          sink.write('}');
        } else if constexpr (std::is_same_v<F, Expr::Case>) {
          open_tagged(sink, name);
          sink.write('{');
          member(sink, "when_then", true);
          write_list(sink, form.when_then, [&](const WhenThen& arm) { write_canonical(sink, arm); });
          if (form.else_expr) {
            member(sink, "else_expr");
            write_canonical(sink, **form.else_expr);
          }
          sink.write('}');
        } else {  // the five arithmetic forms
          open_tagged(sink, name);
          sink.write('{');
          member(sink, "left", true);
          write_canonical(sink, *form.left);
          member(sink, "right");
          write_canonical(sink, *form.right);
          sink.write('}');
        }
        sink.write('}');
      },
      expr.form());
}

void write_canonical(CanonicalSink& sink, const WhenThen& arm) {
  sink.write('{');
  member(sink, "when", true);
  write_canonical(sink, arm.when);
  member(sink, "then");
  write_canonical(sink, arm.then);
  sink.write('}');
}

void write_canonical(CanonicalSink& sink, const Predicate& predicate) {
  open_tagged(sink, json_name(predicate.kind()));
  sink.write('{');
  auto expr_member = [&](std::string_view name, const Expr& e, bool first = false) {
    member(sink, name, first);
    write_canonical(sink, e);
  };
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        using P = Predicate;
        if constexpr (std::is_same_v<F, P::Between>) {
          expr_member("value", form.value, true);
          expr_member("min", form.min);
          expr_member("max", form.max);
        } else if constexpr (std::is_same_v<F, P::HasKey> || std::is_same_v<F, P::IsNull> ||
                             std::is_same_v<F, P::IsNotNull>) {
          member(sink, "property", true);
          write_canonical_string(sink, form.property);
        } else if constexpr (std::is_same_v<F, P::StartsWith>) {
          expr_member("value", form.value, true);
          expr_member("prefix", form.prefix);
        } else if constexpr (std::is_same_v<F, P::EndsWith>) {
          expr_member("value", form.value, true);
          expr_member("suffix", form.suffix);
        } else if constexpr (std::is_same_v<F, P::Contains>) {
          expr_member("value", form.value, true);
          expr_member("substring", form.substring);
        } else if constexpr (std::is_same_v<F, P::IsIn>) {
          expr_member("value", form.value, true);
          expr_member("values", form.values);
        } else if constexpr (std::is_same_v<F, P::And> || std::is_same_v<F, P::Or>) {
          member(sink, "predicates", true);
          write_list(sink, form.predicates, [&](const Predicate& p) { write_canonical(sink, p); });
        } else if constexpr (std::is_same_v<F, P::Not>) {
          member(sink, "predicate", true);
          write_canonical(sink, *form.predicate);
        } else if constexpr (std::is_same_v<F, P::Compare>) {
          expr_member("left", form.left, true);
          member(sink, "op");
          write_canonical(sink, form.op);
          expr_member("right", form.right);
        } else {  // the six comparisons
          expr_member("left", form.left, true);
          expr_member("right", form.right);
        }
      },
      predicate.form());
  sink.write("}}");
}

void write_canonical(CanonicalSink& sink, CompareOp op) { write_canonical_string(sink, json_name(op)); }

void write_canonical(CanonicalSink& sink, AggregateFunction function) {
  write_canonical_string(sink, json_name(function));
}

}  // namespace quarn::ast
