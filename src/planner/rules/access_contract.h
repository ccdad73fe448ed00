// The physical contracts of access paths: which physical access reads a
// node or edge access plan, what its rows deliver, what reading them costs
// and how many rows are expected; and the contracts of a filter, window,
// order or distinct over one access.
//
// Node and edge plans are one algorithm over the plan's element kind; they
// differ only in the element and keyspace they deliver, the statistics
// they look counts up in, and uniqueness (only node equality indexes can
// be unique). With empty statistics every estimate comes from the cost
// profile. Nothing here fails: every sum and product saturates.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/feedback/stats.h"
#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/optimizer/rule.h"
#include "planner/physical/physical_expr.h"
#include "planner/properties/properties.h"

namespace quarn::planner::rules {

struct AccessPhysicalContract {
  DeliveredProperties delivered;
  PhysicalAccess access;
  CostVector cost;
  std::uint64_t estimated_rows = 0;
};

// The contract of a physical pipeline: its operators in execution order,
// what its rows deliver and its whole cost.
struct PipelinePhysicalContract {
  DeliveredProperties delivered;
  std::vector<PhysicalPipelineOp> ops;
  CostVector cost;
};

// A pipeline contract with at least one operator: what a pipeline
// alternative is built from.
struct NonEmptyPipelineContract {
  DeliveredProperties delivered;
  AtLeast<PhysicalPipelineOp, 1> ops;
  CostVector cost;
};

// The same contract with its operators as a plain list.
PipelinePhysicalContract from_pipeline(NonEmptyPipelineContract contract);
// The contract as a pipeline alternative.
PhysicalAlternative pipeline_alternative(NonEmptyPipelineContract contract);
// The one pipeline alternative of an operation over an access, whose
// contract always begins with the access op.
RuleResult access_pipeline_result(PipelinePhysicalContract contract);

AccessPhysicalContract access_contract(const NodeAccessPlan& plan, const StorageCostProfile& profile,
                                       const StatsSnapshot& stats);
AccessPhysicalContract access_contract(const EdgeAccessPlan& plan, const StorageCostProfile& profile,
                                       const StatsSnapshot& stats);
// The contract of the path's plan, node or edge by the path's kind.
AccessPhysicalContract access_path_contract(const AccessPath& path, const StorageCostProfile& profile,
                                            const StatsSnapshot& stats);
ElementKind access_path_element(const AccessPath& path);

// A range scan over the whole keyspace of the element kind, costed for the
// profile's rows of an unbounded input.
AccessPhysicalContract whole_keyspace_scan_contract(ElementKind element, const StorageCostProfile& profile);

// One id: a key-value get; up to the profile's point-id batch: one
// multi-get; more: point reads. Costed in batches of that size, run in
// parallel when there is more than one.
struct PointIdsAccess {
  PhysicalAccess access;
  CostVector cost;
};
PointIdsAccess point_ids_access_contract(ElementKind element, const ElementIds& ids,
                                         const StorageCostProfile& profile);

// A union has an upper bound only when every member has one and their sum
// does not overflow; an intersection has the least upper bound among its
// members.
CardinalityBounds set_union_cardinality(const std::vector<DeliveredProperties>& members);
CardinalityBounds set_intersection_cardinality(const std::vector<DeliveredProperties>& members);
std::uint64_t set_union_estimated_rows(const std::vector<std::uint64_t>& members);
std::uint64_t set_intersection_estimated_rows(const std::vector<std::uint64_t>& members);

// Contracts of one operation over an access: the access op first, then the
// operation's own op (none for a window that keeps every row).
PipelinePhysicalContract access_filter_pipeline_contract(const AccessFilter& filter, const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats);
PipelinePhysicalContract access_window_pipeline_contract(const AccessWindow& window, const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats);
PipelinePhysicalContract access_order_pipeline_contract(const AccessOrder& order, const StorageCostProfile& profile,
                                                        const StatsSnapshot& stats);
PipelinePhysicalContract access_distinct_pipeline_contract(const AccessDistinct& distinct,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats);
// The access op, then one op per stream op, each costed on the last known
// upper bound of the rows before it (the access's estimate to begin with).
NonEmptyPipelineContract access_pipeline_physical_contract(const AccessPipeline& pipeline,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats);

}  // namespace quarn::planner::rules
