// Whether a selected physical access runs a logical access plan, and the
// split of a selected physical pipeline into its access and the rest.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/physical/physical_expr.h"

namespace quarn::planner {

// A filtered plan (`scan_then_filter`) never fully matches: its residual
// must run as a step of its own.
enum class SelectedAccessMatch : std::uint8_t { Full, None, Filtered };

// By the position of the plan's kind, which node and edge plans share.
SelectedAccessMatch selected_access_kind_match(std::size_t plan_kind, const PhysicalAccess& access);

template <class K>
SelectedAccessMatch selected_node_access_match(const AccessPlan<K>& plan, const PhysicalAccess& access) {
  return selected_access_kind_match(plan.form().index(), access);
}

// The access operation that starts `ops` and the operations after it, or
// none when the list does not start with a full match of the path's access.
std::optional<std::pair<PhysicalElementAccess, std::span<const PhysicalPipelineOp>>> selected_access_pipeline_parts(
    const AccessPath& path, std::span<const PhysicalPipelineOp> ops);

}  // namespace quarn::planner
