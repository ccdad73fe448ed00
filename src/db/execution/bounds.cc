// The window steps skip, limit and range, and the evaluation of one bound.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/debug_form.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "db/execution/execution_context.h"
#include "db/execution/sets.h"
#include "db/execution/stream_bounds.h"
#include "db/execution/values.h"

namespace quarn::db::execution {

namespace {

QuarnDbError query_error(std::string message) { return QuarnDbError::query(std::move(message)); }

QuarnDbError negative_bound(std::int64_t value) {
  return query_error(fmt::format("stream bound expression returned {}", value));
}

QuarnDbError unsupported_bound(const ast::Expr& expr) {
  return query_error(
      fmt::format("unsupported stream bound expression {}", ast::debug_string(expr)));
}

// Keeps the items at positions [start, start + length) of `items`.
template <class T>
std::vector<T> window_of(std::vector<T> items, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t size = items.size();
  const std::uint64_t first = std::min(start, size);
  const std::uint64_t last = first + std::min(length, size - first);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(last), items.end());
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(first));
  return items;
}

// The window applied to a stream or to scalar items; folded streams and
// index answers fail with the operator's own messages.
std::expected<ExecutionValue, QuarnDbError> apply_window(std::string_view op, ExecutionValue input,
                                                         std::uint64_t start,
                                                         std::uint64_t length) {
  switch (input.kind()) {
    case ExecutionValue::Kind::Stream:
      return ExecutionValue::stream(window_of(std::move(input.as_stream()), start, length));
    case ExecutionValue::Kind::FoldedStream:
      return std::unexpected(query_error(
          fmt::format("{} expected stream input, got folded stream; use unfold first", op)));
    case ExecutionValue::Kind::Count:
    case ExecutionValue::Kind::Bool:
    case ExecutionValue::Kind::Scalars:
      return ExecutionValue::scalars(window_of(scalar_items(std::move(input)), start, length));
    case ExecutionValue::Kind::IndexDdlReceipt:
    case ExecutionValue::Kind::IndexOperationStatus:
      break;
  }
  return std::unexpected(
      query_error(fmt::format("{} cannot consume an index lifecycle value", op)));
}

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::expected<std::uint64_t, QuarnDbError> eval_stream_bound(
    const planner::StreamBoundPlan& bound, const planner::ParamBindings& bindings) {
  if (const auto* count = std::get_if<std::uint64_t>(&bound.form())) return *count;
  const ast::Expr& expr = std::get<planner::ExprPlan>(bound.form()).expr;
  if (const auto* constant = std::get_if<ast::Expr::Constant>(&expr.form())) {
    const auto* number = constant->value.get_if<ast::PropertyValue::Kind::I64>();
    if (number == nullptr) return std::unexpected(unsupported_bound(expr));
    if (*number < 0) return std::unexpected(negative_bound(*number));
    return static_cast<std::uint64_t>(*number);
  }
  if (const auto* param = std::get_if<ast::Expr::Param>(&expr.form())) {
    auto name = planner::NonEmptyString::try_new(param->name);
    if (!name) return std::unexpected(query_error("stream bound parameter name must not be empty"));
    const auto value = QUARN_TRY(param_value_from(bindings, *name));
    if (value.kind() != PropertyValue::Kind::I64) {
      return std::unexpected(query_error(fmt::format("parameter `{}` is not an i64", param->name)));
    }
    if (value.as_i64() < 0) return std::unexpected(negative_bound(value.as_i64()));
    return static_cast<std::uint64_t>(value.as_i64());
  }
  return std::unexpected(unsupported_bound(expr));
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::skip(
    ExecutionValue input, const planner::StreamBoundPlan& bound) const {
  const std::uint64_t count = QUARN_TRY(eval_stream_bound(bound, params));
  return apply_window("skip", std::move(input), count, kUnbounded);
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::limit(
    ExecutionValue input, const planner::StreamBoundPlan& bound) const {
  const std::uint64_t count = QUARN_TRY(eval_stream_bound(bound, params));
  return apply_window("limit", std::move(input), 0, count);
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::range(
    ExecutionValue input, const planner::StreamRangePlan& window) const {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (const auto* literal = std::get_if<planner::StreamRangePlan::Literal>(&window.form())) {
    start = literal->start;
    end = literal->end;
  } else {
    const auto& dynamic = std::get<planner::StreamDynamicRange>(window.form());
    start = QUARN_TRY(eval_stream_bound(dynamic.start, params));
    end = QUARN_TRY(eval_stream_bound(dynamic.end, params));
  }
  return apply_window("range", std::move(input), start, end > start ? end - start : 0);
}

}  // namespace quarn::db::execution
