// What the lowering states for every step it pushes: hard row bounds,
// delivered properties and costs of access plans, the delivered properties
// of access streams, root-stream inputs and stream operations, and the row
// estimate operators are costed on.
//
// Node and edge forms are one algorithm over the two element kinds; the only
// difference is the unique equality lookup, which only node indexes have.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "planner/cost/cost.h"
#include "planner/exec/exec_plan.h"
#include "planner/exec/selected_plan.h"
#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// A bound on the rows the plan yields whatever the data; a filtered scan is
// bounded by its source.
std::optional<std::uint64_t> access_hard_upper_bound(const NodeAccessPlan& plan);
std::optional<std::uint64_t> access_hard_upper_bound(const EdgeAccessPlan& plan);
inline std::optional<std::uint64_t> node_access_hard_upper_bound(const NodeAccessPlan& plan) {
  return access_hard_upper_bound(plan);
}
inline std::optional<std::uint64_t> edge_access_hard_upper_bound(const EdgeAccessPlan& plan) {
  return access_hard_upper_bound(plan);
}

// Streaming, pure rows of the plan's element kind. A unique lookup may find
// nothing, so its lower bound is 0 like every other index access.
DeliveredProperties access_delivered_properties(const NodeAccessPlan& plan);
DeliveredProperties access_delivered_properties(const EdgeAccessPlan& plan);
inline DeliveredProperties node_access_delivered_properties(const NodeAccessPlan& plan) {
  return access_delivered_properties(plan);
}
inline DeliveredProperties edge_access_delivered_properties(const EdgeAccessPlan& plan) {
  return access_delivered_properties(plan);
}

CostVector access_cost(const NodeAccessPlan& plan, const StorageCostProfile& profile);
CostVector access_cost(const EdgeAccessPlan& plan, const StorageCostProfile& profile);
inline CostVector node_access_cost(const NodeAccessPlan& plan, const StorageCostProfile& profile) {
  return access_cost(plan, profile);
}
inline CostVector edge_access_cost(const EdgeAccessPlan& plan, const StorageCostProfile& profile) {
  return access_cost(plan, profile);
}

// The cost of `keys` point reads of one multi-get batch.
CostVector multi_get_batch_cost(std::uint64_t keys, const StorageCostProfile& profile);

std::optional<std::uint64_t> selected_access_path_hard_upper_bound(const AccessPath& path);
DeliveredProperties selected_access_path_delivered_properties(const AccessPath& path);
// The hard bound, else the profile's rows for an unbounded input.
std::uint64_t selected_access_path_estimated_rows(const AccessPath& path, const StorageCostProfile& profile);

DeliveredProperties selected_access_stream_delivered_properties(const AccessStream& stream);
// A nested root delivers what its selected plan states.
DeliveredProperties selected_root_stream_input_delivered_properties(const SelectedRootStreamInput& input);
// What rows look like after one more operation.
DeliveredProperties selected_stream_pipeline_delivered_properties(DeliveredProperties input,
                                                                  const StreamPipelineOp& op);

// The rows an operator is costed on: the known upper bound, else the
// profile's rows for an unbounded input.
std::uint64_t estimated_rows(const DeliveredProperties& delivered, const StorageCostProfile& profile);

// Bounds after keeping at most `n` rows, dropping `n` rows, or keeping the
// rows at positions start to end (exclusive; an end before the start keeps
// nothing).
DeliveredProperties delivered_after_limit(DeliveredProperties input, std::uint64_t n);
DeliveredProperties delivered_after_skip(DeliveredProperties input, std::uint64_t n);
DeliveredProperties delivered_after_range(DeliveredProperties input, std::uint64_t start, std::uint64_t end);

// Streaming rows of no element kind, no known bounds: what a request variable
// read as a source delivers.
DeliveredProperties variable_source_delivered_properties();

}  // namespace quarn::planner
