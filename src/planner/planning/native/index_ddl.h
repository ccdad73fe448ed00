// The index statements as plans: `create_index`, `drop_index` and the three
// statements on an index operation become one IndexDdlPlan each. They are
// batch entry roots that are not optimised further.
//
// Names from the statement become catalog keys; an empty label, property or
// tenant property fails with "{} name must not be empty", the label checked
// first. A drop names the index by its identity only, so it ignores the
// dimension, metric and tenant property of a search index.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <string_view>

#include "ast/ast_node.h"
#include "ast/index_spec.h"
#include "planner/catalog/catalog.h"
#include "planner/error/planner_error.h"
#include "planner/ir/index_ddl.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {

std::expected<catalog::ScopedPropertyKey, PlannerError> scoped_property_key(std::string_view label,
                                                                            std::string_view property);
std::expected<catalog::ScopedPropertyDirectionKey, PlannerError> scoped_property_direction_key(
    std::string_view label, std::string_view property, ast::RangeIndexDirection direction);

std::expected<IndexDdlCreateSpec, PlannerError> index_ddl_create_spec(const ast::IndexSpec& spec);
std::expected<IndexDdlDropSpec, PlannerError> index_ddl_drop_spec(const ast::IndexSpec& spec);

// The plan of an index statement; none for any other step.
Converted<IndexDdlPlan> native_index_ddl_from_ast(const ast::AstNode& step);

}  // namespace quarn::planner::native
