// The physical contracts of pure operations, pure pipelines, stream
// pipeline operations, root streams, root pipelines and the four terminals:
// which physical operator runs each one, what its rows deliver and what it
// costs.
//
// Every operation is costed on an estimate of its input rows: the input's
// upper bound when there is one, else the profile's rows of an unbounded
// input. A pure pipeline re-estimates after every op; a root or access
// pipeline keeps the last known bound across an op that drops it (an
// expand), so the ops after it are costed on that bound. A contract never
// fails: every sum and product saturates at the largest u64.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/feedback/stats.h"
#include "planner/logical/logical_expr.h"
#include "planner/physical/physical_expr.h"
#include "planner/properties/properties.h"
#include "planner/rules/access_contract.h"

namespace quarn::planner::rules {

// A physical operator and its cost.
struct PipelineOpContract {
  PhysicalPipelineOp op;
  CostVector cost;
};

struct StreamOpContract {
  PhysicalStreamOp op;
  CostVector cost;
};

// One of the nine stream-shaped pure operations (limit, skip, range,
// distinct, expand, project, aggregate, variable, reserved).
class PipelineStreamPureOp {
 public:
  // Nothing for no_op, empty, source, filter and order. The op is borrowed.
  static std::optional<PipelineStreamPureOp> from_pure_op(const PureLogicalOp& op);

  // The stream operator and its cost over `rows` input rows.
  StreamOpContract contract(const StorageCostProfile& profile, std::uint64_t rows) const;

 private:
  explicit PipelineStreamPureOp(const PureLogicalOp& op) : op_(&op) {}
  const PureLogicalOp* op_;
};

PipelineOpContract physical_pipeline_op_contract(const PureLogicalOp& op,
                                                 const StorageCostProfile& profile,
                                                 std::uint64_t rows);
DeliveredProperties delivered_after_pipeline_op(DeliveredProperties input, const PureLogicalOp& op);
// The ops folded in order from the default delivered properties and the
// zero cost. An empty op list gives no ops.
PipelinePhysicalContract physical_pipeline_contract(std::span<const PureLogicalOp> ops,
                                                    const StorageCostProfile& profile);

// One stream-shaped pure op standing alone, costed on an unbounded input.
struct StreamPhysicalContract {
  DeliveredProperties delivered;
  CostVector cost;
  PhysicalStreamOp op;
};
std::optional<StreamPhysicalContract> stream_physical_contract(const PureLogicalOp& op,
                                                               const StorageCostProfile& profile);

// One stream op of an access or root pipeline over an input delivering
// `input`, costed on `rows`.
struct StreamPipelineOpContract {
  DeliveredProperties delivered;
  PhysicalPipelineOp op;
  CostVector cost;
};
StreamPipelineOpContract stream_pipeline_op_contract(const StreamPipelineOp& op,
                                                     const DeliveredProperties& input,
                                                     std::uint64_t rows,
                                                     const StorageCostProfile& profile);

// What a mutation, branch, repeat or shortest path delivers: rows known
// only once the step has run, with a side effect.
DeliveredProperties barrier_delivered_properties();

// Appends the stream ops to a contract whose rows are estimated at `rows`:
// each op is costed on the last known upper bound before it.
void append_stream_pipeline_ops(PipelinePhysicalContract& contract, std::uint64_t rows,
                                std::span<const StreamPipelineOp> ops,
                                const StorageCostProfile& profile);

DeliveredProperties root_stream_delivered_properties(const RootStream& stream,
                                                     const StorageCostProfile& profile,
                                                     const StatsSnapshot& stats);
// The ops a root stream runs inside its consumer: those of an access
// stream, a variable read, or none for a stream that is a child group of
// its own.
PipelinePhysicalContract root_stream_pipeline_contract(const RootStream& stream,
                                                       const StorageCostProfile& profile,
                                                       const StatsSnapshot& stats);
NonEmptyPipelineContract access_stream_pipeline_contract(const AccessStream& stream,
                                                         const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats);
NonEmptyPipelineContract root_pipeline_physical_contract(const RootPipeline& pipeline,
                                                         const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats);

// The terminals: the ops of their input stream, then the terminal's op.
NonEmptyPipelineContract stream_project_pipeline_contract(const StreamProject& terminal,
                                                          const StorageCostProfile& profile,
                                                          const StatsSnapshot& stats);
NonEmptyPipelineContract stream_reserved_pipeline_contract(const StreamReserved& terminal,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats);
NonEmptyPipelineContract stream_aggregate_pipeline_contract(const StreamAggregate& terminal,
                                                            const StorageCostProfile& profile,
                                                            const StatsSnapshot& stats);
NonEmptyPipelineContract stream_variable_write_pipeline_contract(
    const StreamVariableWrite& terminal, const StorageCostProfile& profile,
    const StatsSnapshot& stats);

AtLeast<PhysicalPipelineOp, 1> physical_pipeline_from_prefix_and_required_tail(
    std::vector<PhysicalPipelineOp> prefix, PhysicalPipelineOp tail);
// REQUIRES: `suffix` is not empty (a program fault otherwise).
AtLeast<PhysicalPipelineOp, 1> physical_pipeline_from_prefix_and_required_suffix(
    std::vector<PhysicalPipelineOp> prefix, std::vector<PhysicalPipelineOp> suffix);

}  // namespace quarn::planner::rules
