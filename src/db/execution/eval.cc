// Expression and predicate evaluation for one row, and the filter step.
//
// Both evaluators recurse on the stack with a depth counter, so a tree
// nested deeper than kMaxNesting fails with a query error instead of
// exhausting the stack.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/execution/execution_context.h"
#include "db/execution/property_lookup.h"
#include "db/execution/sets.h"
#include "db/execution/values.h"

namespace quarn::db::execution {

namespace {

constexpr std::uint32_t kMaxNesting = 512;

QuarnDbError query_error(std::string message) { return QuarnDbError::query(std::move(message)); }

std::expected<void, QuarnDbError> check_depth(std::uint32_t depth) {
  if (depth > kMaxNesting)
    return std::unexpected(
        query_error(fmt::format("expression nesting exceeds {} levels", kMaxNesting)));
  return {};
}

std::int64_t wall_millis(const base::Clock& clock) {
  return std::chrono::floor<std::chrono::milliseconds>(clock.now()).time_since_epoch().count();
}

std::expected<planner::NonEmptyString, QuarnDbError> non_empty(const std::string& name,
                                                               std::string_view message) {
  auto checked = planner::NonEmptyString::try_new(name);
  if (!checked) return std::unexpected(query_error(std::string(message)));
  return std::move(*checked);
}

bool compare_holds(ast::CompareOp op, const PropertyValue& left, const PropertyValue& right) {
  switch (op) {
    case ast::CompareOp::Eq:
      return left.eq_value(right);
    case ast::CompareOp::Neq:
      return !left.eq_value(right);
    case ast::CompareOp::Gt:
      return left.compare(right) > 0;
    case ast::CompareOp::Gte:
      return left.compare(right) >= 0;
    case ast::CompareOp::Lt:
      return left.compare(right) < 0;
    case ast::CompareOp::Lte:
      return left.compare(right) <= 0;
  }
  return false;
}

bool is_in(const PropertyValue& needle, const PropertyValue& values) {
  switch (values.kind()) {
    case PropertyValue::Kind::Array:
      for (const PropertyValue& item : values.as_array()) {
        if (item.eq_value(needle)) return true;
      }
      return false;
    case PropertyValue::Kind::I64Array:
      for (const std::int64_t item : values.as_i64_array()) {
        if (PropertyValue::i64(item).eq_value(needle)) return true;
      }
      return false;
    case PropertyValue::Kind::StringArray:
      for (const std::string& item : values.as_string_array()) {
        if (PropertyValue::string(item).eq_value(needle)) return true;
      }
      return false;
    default:
      return values.eq_value(needle);
  }
}

}  // namespace

std::expected<PropertyValue, QuarnDbError> ExecutionContext::param_value(
    const planner::NonEmptyString& name) const {
  return param_value_from(params, name);
}

std::expected<PropertyValue, QuarnDbError> ExecutionContext::numeric_binary_values(
    PropertyValue left, PropertyValue right, NumericOperation operation) const {
  const auto l = left.as_f64();
  if (!l) return std::unexpected(query_error("left expression must be numeric"));
  const auto r = right.as_f64();
  if (!r) return std::unexpected(query_error("right expression must be numeric"));
  switch (operation) {
    case NumericOperation::Add:
      return PropertyValue::f64(*l + *r);
    case NumericOperation::Sub:
      return PropertyValue::f64(*l - *r);
    case NumericOperation::Mul:
      return PropertyValue::f64(*l * *r);
    case NumericOperation::Div:
      return PropertyValue::f64(*l / *r);
  }
  return PropertyValue::f64(*l / *r);
}

std::expected<PropertyValue, QuarnDbError> ExecutionContext::eval_expr(
    const ExecutionRow& row, const ast::Expr& expr) const {
  return eval_expr_at(row, expr, 1);
}

std::expected<PropertyValue, QuarnDbError> ExecutionContext::eval_expr_at(
    const ExecutionRow& row, const ast::Expr& expr, std::uint32_t depth) const {
  QUARN_TRY(check_depth(depth));
  using E = ast::Expr;
  using Result = std::expected<PropertyValue, QuarnDbError>;
  const auto binary = [&](const auto& form, NumericOperation operation) -> Result {
    auto left = QUARN_TRY(eval_expr_at(row, *form.left, depth + 1));
    auto right = QUARN_TRY(eval_expr_at(row, *form.right, depth + 1));
    return numeric_binary_values(std::move(left), std::move(right), operation);
  };
  return std::visit(
      base::Overloaded{
          [&](const E::Property& property) -> Result {
            if (property.name.empty())
              return std::unexpected(query_error("expression property name must not be empty"));
            auto found = QUARN_TRY(row_property(row, property.name));
            if (!found) return PropertyValue::null();
            return std::move(*found);
          },
          [&](const E::Id&) -> Result {
            if (!row.current_element)
              return std::unexpected(query_error("id expression has no current element"));
            return PropertyValue::i64(clamped_id(row.current_element->id));
          },
          [&](const E::Timestamp&) -> Result {
            return PropertyValue::i64(wall_millis(host().clock()));
          },
          [&](const E::DateTimeNow&) -> Result {
            return PropertyValue::date_time(wall_millis(host().clock()));
          },
          [&](const E::Constant& constant) -> Result { return ast_to_db_value(constant.value); },
          [&](const E::Param& param) -> Result {
            const auto name =
                QUARN_TRY(non_empty(param.name, "expression parameter name must not be empty"));
            return param_value(name);
          },
          [&](const E::Add& form) { return binary(form, NumericOperation::Add); },
          [&](const E::Sub& form) { return binary(form, NumericOperation::Sub); },
          [&](const E::Mul& form) { return binary(form, NumericOperation::Mul); },
          [&](const E::Div& form) { return binary(form, NumericOperation::Div); },
          [&](const E::Mod& form) -> Result {
            const auto left = QUARN_TRY(eval_expr_at(row, *form.left, depth + 1));
            if (left.kind() != PropertyValue::Kind::I64)
              return std::unexpected(query_error("mod left expression must be i64"));
            const auto right = QUARN_TRY(eval_expr_at(row, *form.right, depth + 1));
            if (right.kind() != PropertyValue::Kind::I64) {
              return std::unexpected(query_error("mod right expression must be i64"));
            }
            const std::int64_t l = left.as_i64();
            const std::int64_t r = right.as_i64();
            if (r == 0)
              return std::unexpected(query_error("mod right expression must not be zero"));
            // The smallest I64 by -1 would trap; its remainder is 0.
            if (r == -1) return PropertyValue::i64(0);
            return PropertyValue::i64(l % r);
          },
          [&](const E::Neg& form) -> Result {
            const auto value = QUARN_TRY(eval_expr_at(row, *form.expr, depth + 1));
            if (value.kind() == PropertyValue::Kind::I64) {
              // Two's-complement negation: the smallest I64 stays itself.
              return PropertyValue::i64(
                  static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(value.as_i64())));
            }
            const auto number = value.as_f64();
            if (!number) return std::unexpected(query_error("neg expression must be numeric"));
            return PropertyValue::f64(-*number);
          },
          [&](const E::Case& form) -> Result {
            for (const ast::WhenThen& arm : form.when_then) {
              const bool holds = QUARN_TRY(eval_predicate_at(row, arm.when, depth + 1));
              if (holds) return eval_expr_at(row, arm.then, depth + 1);
            }
            if (form.else_expr) return eval_expr_at(row, **form.else_expr, depth + 1);
            return PropertyValue::null();
          },
      },
      expr.form());
}

std::expected<bool, QuarnDbError> ExecutionContext::eval_predicate(
    const ExecutionRow& row, const ast::Predicate& predicate) const {
  return eval_predicate_at(row, predicate, 1);
}

std::expected<bool, QuarnDbError> ExecutionContext::eval_predicate_at(
    const ExecutionRow& row, const ast::Predicate& predicate, std::uint32_t depth) const {
  QUARN_TRY(check_depth(depth));
  using P = ast::Predicate;
  using Result = std::expected<bool, QuarnDbError>;
  const auto operand = [&](const ast::Expr& expr) { return eval_expr_at(row, expr, depth + 1); };
  const auto comparison = [&](const ast::Expr& left_expr, ast::CompareOp op,
                              const ast::Expr& right_expr) -> Result {
    const auto left = QUARN_TRY(operand(left_expr));
    const auto right = QUARN_TRY(operand(right_expr));
    return compare_holds(op, left, right);
  };
  const auto property_test =
      [&](const std::string& name) -> std::expected<std::optional<PropertyValue>, QuarnDbError> {
    if (name.empty())
      return std::unexpected(query_error("predicate property name must not be empty"));
    return row_property(row, name);
  };
  const auto string_test = [&](const ast::Expr& value_expr, const ast::Expr& other_expr,
                               auto&& test) -> Result {
    const auto value = QUARN_TRY(operand(value_expr));
    const auto other = QUARN_TRY(operand(other_expr));
    if (value.kind() != PropertyValue::Kind::String || other.kind() != PropertyValue::Kind::String)
      return false;
    return test(std::string_view(value.as_string()), std::string_view(other.as_string()));
  };
  return std::visit(
      base::Overloaded{
          [&](const P::Eq& form) { return comparison(form.left, ast::CompareOp::Eq, form.right); },
          [&](const P::Neq& form) {
            return comparison(form.left, ast::CompareOp::Neq, form.right);
          },
          [&](const P::Gt& form) { return comparison(form.left, ast::CompareOp::Gt, form.right); },
          [&](const P::Gte& form) {
            return comparison(form.left, ast::CompareOp::Gte, form.right);
          },
          [&](const P::Lt& form) { return comparison(form.left, ast::CompareOp::Lt, form.right); },
          [&](const P::Lte& form) {
            return comparison(form.left, ast::CompareOp::Lte, form.right);
          },
          [&](const P::Compare& form) { return comparison(form.left, form.op, form.right); },
          [&](const P::Between& form) -> Result {
            const auto value = QUARN_TRY(operand(form.value));
            const auto min = QUARN_TRY(operand(form.min));
            if (value.compare(min) < 0) return false;
            const auto max = QUARN_TRY(operand(form.max));
            return value.compare(max) <= 0;
          },
          [&](const P::HasKey& form) -> Result {
            const auto found = QUARN_TRY(property_test(form.property));
            return found.has_value();
          },
          [&](const P::IsNull& form) -> Result {
            const auto found = QUARN_TRY(property_test(form.property));
            return !found || found->kind() == PropertyValue::Kind::Null;
          },
          [&](const P::IsNotNull& form) -> Result {
            const auto found = QUARN_TRY(property_test(form.property));
            return found && found->kind() != PropertyValue::Kind::Null;
          },
          [&](const P::StartsWith& form) {
            return string_test(form.value, form.prefix,
                               [](std::string_view value, std::string_view prefix) {
                                 return value.starts_with(prefix);
                               });
          },
          [&](const P::EndsWith& form) {
            return string_test(form.value, form.suffix,
                               [](std::string_view value, std::string_view suffix) {
                                 return value.ends_with(suffix);
                               });
          },
          [&](const P::Contains& form) {
            return string_test(form.value, form.substring,
                               [](std::string_view value, std::string_view part) {
                                 return value.find(part) != std::string_view::npos;
                               });
          },
          [&](const P::IsIn& form) -> Result {
            const auto needle = QUARN_TRY(operand(form.value));
            const auto values = QUARN_TRY(operand(form.values));
            return is_in(needle, values);
          },
          [&](const P::And& form) -> Result {
            for (const P& item : form.predicates) {
              const bool holds = QUARN_TRY(eval_predicate_at(row, item, depth + 1));
              if (!holds) return false;
            }
            return true;
          },
          [&](const P::Or& form) -> Result {
            for (const P& item : form.predicates) {
              const bool holds = QUARN_TRY(eval_predicate_at(row, item, depth + 1));
              if (holds) return true;
            }
            return false;
          },
          [&](const P::Not& form) -> Result {
            const bool holds = QUARN_TRY(eval_predicate_at(row, *form.predicate, depth + 1));
            return !holds;
          },
      },
      predicate.form());
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::filter(
    const ast::Predicate& predicate, ExecutionValue input) const {
  auto rows = QUARN_TRY(stream_rows("filter", std::move(input)));
  std::vector<ExecutionRow> kept;
  for (ExecutionRow& row : rows) {
    const bool holds = QUARN_TRY(eval_predicate(row, predicate));
    if (holds) kept.push_back(std::move(row));
  }
  return ExecutionValue::stream(std::move(kept));
}

}  // namespace quarn::db::execution
