// The count of one limit or skip bound, or of one end of a range window.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <expected>

#include "db/error.h"
#include "planner/ir/stream.h"
#include "planner/planning/context.h"

namespace quarn::db::execution {

// A literal count as it stands; an expression only as an i64 constant or an
// i64 parameter of 0 or more. Every other form fails with a query error.
std::expected<std::uint64_t, QuarnDbError> eval_stream_bound(
    const planner::StreamBoundPlan& bound, const planner::ParamBindings& bindings);

}  // namespace quarn::db::execution
