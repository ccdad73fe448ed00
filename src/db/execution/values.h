// Conversions of query-language literals and request parameters into stored
// values, and the resolution of a parameter reference by name.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>

#include "ast/property_value.h"
#include "ast/query_value.h"
#include "db/encoding/v1/property/property_value.h"
#include "db/error.h"
#include "planner/planning/context.h"

namespace quarn::db::execution {

// Kind for kind; an f32 is widened exactly to 64 bits, typed arrays keep
// their kind (an f32 array stays 32-bit). Cannot fail.
encoding::v1::PropertyValue ast_to_db_value(ast::PropertyValue value);

// Kind for kind; an array parameter always becomes an Array of single
// values, never a typed array. Cannot fail.
encoding::v1::PropertyValue query_value_to_db_value(ast::QueryValue value);

// The literal-value map first, then the parameter map; a fresh copy each
// call. An unbound name fails with "parameter `{}` is not bound".
std::expected<encoding::v1::PropertyValue, QuarnDbError> param_value_from(
    const planner::ParamBindings& bindings, const planner::NonEmptyString& name);

}  // namespace quarn::db::execution
