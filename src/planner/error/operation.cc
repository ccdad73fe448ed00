#include "planner/error/operation.h"

#include <array>

namespace quarn::planner {
namespace {

template <class E, std::size_t N>
std::string_view pick(E value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view display_string(ProjectionOp op) {
  return pick(op, std::array<std::string_view, 4>{"coalesce", "project", "project_bindings", "values"});
}
std::string_view display_string(SubTraversalOp op) {
  return pick(op, std::array<std::string_view, 2>{"source", "project_bindings"});
}
std::string_view display_string(ReadOnlyWriteOp op) {
  return pick(op, std::array<std::string_view, 2>{"bind", "project_bindings"});
}
std::string_view display_string(RepeatCountField field) {
  return pick(field, std::array<std::string_view, 2>{"max_depth", "times"});
}
std::string_view display_string(InitialBatchCondition) { return "prev_not_empty"; }
std::string_view display_string(ShortestPathCountField) { return "max_depth"; }
std::string_view display_string(BatchOp op) { return pick(op, std::array<std::string_view, 2>{"batch", "foreach"}); }
std::string_view display_string(BranchOp op) { return pick(op, std::array<std::string_view, 2>{"coalesce", "union"}); }
std::string_view display_string(AfterBindOp op) {
  return pick(op, std::array<std::string_view, 11>{"choose", "edge_has", "edge_has_label", "edge_properties", "id",
                                                   "label", "order_by", "project", "repeat", "value_map", "values"});
}
std::string_view display_string(SearchTenantValueExpected) { return "non-null property input"; }
std::string_view display_string(SearchLimitExpected) { return "positive integer"; }
std::string_view display_string(SearchQueryInputExpected expected) {
  return expected == SearchQueryInputExpected::NonEmptyFiniteF32Array ? "non-empty finite f32 array"
                                                                       : "non-empty string";
}
std::string_view display_string(StreamBoundExpected) { return "non-negative integer"; }

std::string_view debug_name(ast::EmitBehavior emit) {
  return pick(emit, std::array<std::string_view, 4>{"None", "Before", "After", "All"});
}

}  // namespace quarn::planner
