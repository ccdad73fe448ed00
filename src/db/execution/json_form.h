// The JSON forms of execution values, as the query response writes them.
//
// A row is {"bindings": {name: element, ...}, "current": element or null};
// an element is {"node": id} or {"edge": id}; ids and counts are unsigned
// numbers. Only stored property values can fail (a date-time without a
// calendar form), which is a value serialization error.
//
// Thread-safety: stateless.
#pragma once

#include <expected>

#include "db/execution/value.h"
#include "db/query_service_error.h"
#include "json/value.h"

namespace quarn::db::execution {

json::Value element_ref_to_json(ElementRef element);
// Writes only the bindings and the current element of the row.
json::Value execution_row_to_json(const ExecutionRow& row);
std::expected<json::Value, QueryServiceError> execution_scalar_to_json(
    const ExecutionScalar& scalar);
std::expected<json::Value, QueryServiceError> execution_value_to_json(const ExecutionValue& value);

}  // namespace quarn::db::execution
