// The stream rules' window composition: consecutive static windows of a
// pure pipeline (literal limits and skips, literal ranges) read as
// half-open intervals of their input's positions and composed into one.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "planner/logical/logical_expr.h"

namespace quarn::planner::rules {

// The ops with every run of static windows composed into at most one op.
// Nothing when the list is empty, nothing changes, the result would be
// empty, or a composed position overflows u64 or a window would end
// before it starts (no wrong window is ever built).
std::optional<std::vector<PureLogicalOp>> compose_static_stream_windows(
    std::span<const PureLogicalOp> ops);

}  // namespace quarn::planner::rules
