// Name tables of the query model's choices, in declaration order.
#include <array>
#include <cstddef>
#include <string_view>

#include "ast/enums.h"
#include "ast/expr.h"

namespace quarn::ast {
namespace {

template <std::size_t N, class E>
std::string_view lookup(const std::array<std::string_view, N>& names, E value) {
  const auto i = static_cast<std::size_t>(value);
  base::check_invariant(i < N, "enumeration value out of range");
  return names[i];
}

constexpr std::array<std::string_view, 13> kExprJson = {
    "property", "id",  "timestamp", "date_time_now", "constant", "param", "add",
    "sub",      "mul", "div",       "mod",           "neg",      "case"};
constexpr std::array<std::string_view, 13> kExprDebug = {
    "Property", "Id",  "Timestamp", "DateTimeNow", "Constant", "Param", "Add",
    "Sub",      "Mul", "Div",       "Mod",         "Neg",      "Case"};
constexpr std::array<std::string_view, 18> kPredicateJson = {
    "eq",          "neq",       "gt",       "gte",      "lt",    "lte",
    "between",     "has_key",   "is_null",  "is_not_null", "starts_with", "ends_with",
    "contains",    "is_in",     "and",      "or",       "not",   "compare"};
constexpr std::array<std::string_view, 18> kPredicateDebug = {
    "Eq",       "Neq",     "Gt",       "Gte",      "Lt",         "Lte",
    "Between",  "HasKey",  "IsNull",   "IsNotNull", "StartsWith", "EndsWith",
    "Contains", "IsIn",    "And",      "Or",       "Not",        "Compare"};
constexpr std::array<std::string_view, 6> kCompareOpJson = {"eq", "neq", "gt", "gte", "lt", "lte"};
constexpr std::array<std::string_view, 6> kCompareOpDebug = {"Eq", "Neq", "Gt", "Gte", "Lt", "Lte"};

}  // namespace

std::string_view json_name(Expr::Kind kind) { return lookup(kExprJson, kind); }
std::string_view json_name(Predicate::Kind kind) { return lookup(kPredicateJson, kind); }
std::string_view json_name(CompareOp op) { return lookup(kCompareOpJson, op); }
std::string_view debug_name(Expr::Kind kind) { return lookup(kExprDebug, kind); }
std::string_view debug_name(Predicate::Kind kind) { return lookup(kPredicateDebug, kind); }
std::string_view debug_name(CompareOp op) { return lookup(kCompareOpDebug, op); }

std::string_view json_name(VectorDistanceMetric v) {
  return lookup(std::array<std::string_view, 3>{"cosine", "euclidean", "manhattan"}, v);
}
std::string_view json_name(RangeIndexDirection v) {
  return lookup(std::array<std::string_view, 2>{"asc", "desc"}, v);
}
std::string_view json_name(ShortestPathDirection v) {
  return lookup(std::array<std::string_view, 3>{"out", "in", "both"}, v);
}
std::string_view json_name(Order v) { return lookup(std::array<std::string_view, 2>{"asc", "desc"}, v); }
std::string_view json_name(EmitBehavior v) {
  return lookup(std::array<std::string_view, 4>{"none", "before", "after", "all"}, v);
}
std::string_view json_name(AggregateFunction v) {
  return lookup(std::array<std::string_view, 5>{"count", "sum", "min", "max", "mean"}, v);
}
std::string_view debug_name(AggregateFunction v) {
  return lookup(std::array<std::string_view, 5>{"Count", "Sum", "Min", "Max", "Mean"}, v);
}

}  // namespace quarn::ast
