// Lowering of access paths and access pipelines: a `source` step for a
// simple leaf, `kv_read` steps for key-value reads and literal ids, `merge`
// steps for unions, intersections and batched ids, a `filter` step for a
// filtered scan, and the steps of a filter, window, order, distinct or
// pipeline over an access.
//
// Read limits. A consumer that takes at most n rows may hand the access a
// read limit of n. Scans and index sources take it into their leaf or their
// key-value read. An id source (literal ids, or ids from a parameter or a
// variable) never does: the interpreter drops ids whose element is missing,
// so a limit on ids is not a limit on rows. There, and for any read that
// cannot carry the limit, a `limit` step over the rows follows the read.
//
// Thread-safety: functions over a builder the caller owns.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "planner/exec/dag_builder.h"
#include "planner/exec/kv_read.h"
#include "planner/logical/access_stream.h"
#include "planner/physical/physical_expr.h"

namespace quarn::planner {

// A read limit of 0 means none.
StepResult push_selected_access_path_with_read_limit(ExecutableDagBuilder& builder, const AccessPath& path,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context);
StepResult push_selected_node_access_with_read_limit(ExecutableDagBuilder& builder, const NodeAccessPlan& plan,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context);
StepResult push_selected_edge_access_with_read_limit(ExecutableDagBuilder& builder, const EdgeAccessPlan& plan,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context);
StepResult push_selected_node_access_plan_with_read_limit(ExecutableDagBuilder& builder, const NodeAccessPlan& plan,
                                                          std::uint64_t read_limit, StepContext context);
StepResult push_selected_edge_access_plan_with_read_limit(ExecutableDagBuilder& builder, const EdgeAccessPlan& plan,
                                                          std::uint64_t read_limit, StepContext context);

// Literal ids read as one get, one multi-get, or multi-get batches merged by
// a parallel step. A read limit below the number of ids becomes a `limit`
// step over the rows read.
StepResult push_selected_point_ids(ExecutableDagBuilder& builder, ElementKind element,
                                   std::span<const std::uint64_t> ids, std::uint64_t read_limit,
                                   StepContext context);

// A `limit` step of `read_limit` rows over the step `id`, which delivers
// `delivered`; `id` itself when there is no limit.
StepResult push_compound_access_read_limit(ExecutableDagBuilder& builder, ExecStepId id, std::uint64_t read_limit,
                                           const DeliveredProperties& delivered,
                                           std::optional<NonEmptyString> output_variable,
                                           ExecStepCondition condition);

// The executable leaf of a simple access plan; none for literal ids, sets
// and filtered scans.
std::optional<ExecNodeAccessPlan> node_exec_access(const NodeAccessPlan& plan);
std::optional<ExecEdgeAccessPlan> edge_exec_access(const EdgeAccessPlan& plan);

// The physical list starts with the access operation of the stream's path.
StepResult push_selected_access_filter(ExecutableDagBuilder& builder, const AccessFilter& filter,
                                       std::span<const PhysicalPipelineOp> ops, StepContext context);
StepResult push_selected_access_order(ExecutableDagBuilder& builder, const AccessOrder& order,
                                      std::span<const PhysicalPipelineOp> ops, StepContext context);
StepResult push_selected_access_distinct(ExecutableDagBuilder& builder, const AccessDistinct& distinct,
                                         std::span<const PhysicalPipelineOp> ops, StepContext context);
StepResult push_selected_access_window(ExecutableDagBuilder& builder, const AccessWindow& window,
                                       std::span<const PhysicalPipelineOp> ops, StepContext context);
StepResult push_selected_access_pipeline(ExecutableDagBuilder& builder, const AccessPipeline& pipeline,
                                         std::span<const PhysicalPipelineOp> ops, StepContext context);

// The five above by overload, for callers holding any one of the kinds.
inline StepResult push_selected_access_stream(ExecutableDagBuilder& builder, const AccessFilter& stream,
                                              std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return push_selected_access_filter(builder, stream, ops, std::move(context));
}
inline StepResult push_selected_access_stream(ExecutableDagBuilder& builder, const AccessOrder& stream,
                                              std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return push_selected_access_order(builder, stream, ops, std::move(context));
}
inline StepResult push_selected_access_stream(ExecutableDagBuilder& builder, const AccessDistinct& stream,
                                              std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return push_selected_access_distinct(builder, stream, ops, std::move(context));
}
inline StepResult push_selected_access_stream(ExecutableDagBuilder& builder, const AccessWindow& stream,
                                              std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return push_selected_access_window(builder, stream, ops, std::move(context));
}
inline StepResult push_selected_access_stream(ExecutableDagBuilder& builder, const AccessPipeline& stream,
                                              std::span<const PhysicalPipelineOp> ops, StepContext context) {
  return push_selected_access_pipeline(builder, stream, ops, std::move(context));
}

// How an access is read under a window: with the window's end as read limit
// (a key-value scan takes it into its own limit), and whether a step must
// still cut the rows.
struct WindowAccessReadPlan {
  PhysicalAccess access;
  std::uint64_t read_limit;  // 0: none
  bool needs_window_step;

  static WindowAccessReadPlan for_window(const PhysicalAccess& access, const AccessWindowRange& window);
};

// The read limited to `n` rows, or none when it cannot take a limit: a get,
// and a multi-get, whose keys are ids and not rows.
std::optional<KvReadPlan> kv_read_with_upper_bound(const KvReadPlan& plan, std::uint64_t n);

// The `range` or `skip` step of a window over rows delivering `input`,
// costed on `rows` rows.
std::expected<StepDraft, ExecPlanError> selected_access_window_step_draft(
    const AccessWindowRange& window, ExecStepId previous, const DeliveredProperties& input, std::uint64_t rows,
    std::optional<NonEmptyString> output_variable, ExecStepCondition condition, const StorageCostProfile& profile);

}  // namespace quarn::planner
