#include "planner/rules/pipeline_contract.h"

#include <algorithm>
#include <type_traits>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "planner/exec/lowering_contracts.h"

namespace quarn::planner::rules {
namespace {

using P = PureLogicalOp;
using S = StreamPipelineOp;

const StreamRangePlan::Literal* static_range(const StreamRangePlan& range) {
  return std::get_if<StreamRangePlan::Literal>(&range.form());
}

std::uint64_t range_length(const StreamRangePlan::Literal& range) {
  return range.end > range.start ? range.end - range.start : 0;
}

DeliveredProperties with_exact_rows(DeliveredProperties delivered, std::uint64_t rows) {
  delivered.cardinality = CardinalityBounds{rows, rows};
  return delivered;
}

DeliveredProperties materialized(DeliveredProperties delivered) {
  delivered.materialization = MaterializationKind::Materialized;
  return delivered;
}

DeliveredProperties with_barrier(DeliveredProperties delivered) {
  delivered.effect = EffectKind::Barrier;
  return delivered;
}

DeliveredProperties without_lower_bound(DeliveredProperties delivered) {
  delivered.cardinality.lower = 0;
  return delivered;
}

DeliveredOrdering delivered_ordering(const RequiredOrdering& ordering) {
  if (const OrderKeys* keys = ordering.by_keys()) return *keys;
  return Unordered{};
}

// What a projection delivers over its input: `count` and `exists` give one
// row, every other projection keeps the input's rows.
DeliveredProperties delivered_after_projection(DeliveredProperties input,
                                               const ProjectionPlan& projection) {
  const auto* unit = std::get_if<ProjectionPlan::Unit>(&projection.form());
  if (unit != nullptr &&
      (*unit == ProjectionPlan::Unit::Count || *unit == ProjectionPlan::Unit::Exists)) {
    DeliveredProperties one;
    one.cardinality = CardinalityBounds{1, 1};
    one.materialization = MaterializationKind::Materialized;
    one.effect = input.effect;
    return one;
  }
  input.element.reset();
  return input;
}

DeliveredProperties delivered_after_reserved(DeliveredProperties input, const ReservedOp& op) {
  const auto* unit = std::get_if<ReservedOp::Unit>(&op.form());
  if (unit != nullptr && *unit == ReservedOp::Unit::Fold) {
    input.cardinality = CardinalityBounds{0, 1};
    input.materialization = MaterializationKind::Materialized;
  }
  return input;
}

// An aggregate's rows: any number of groups, materialized, of no element.
DeliveredProperties delivered_after_aggregate(EffectKind effect) {
  DeliveredProperties out;
  out.materialization = MaterializationKind::Materialized;
  out.effect = effect;
  return out;
}

ElementKind expand_element(ExpandOutput output) {
  return output == ExpandOutput::Nodes ? ElementKind::Node : ElementKind::Edge;
}

template <class Terminal, class Deliver>
NonEmptyPipelineContract terminal_contract(const Terminal& terminal, PhysicalStreamOp op,
                                           const StorageCostProfile& profile,
                                           const StatsSnapshot& stats, bool materializing,
                                           Deliver&& deliver) {
  PipelinePhysicalContract base = root_stream_pipeline_contract(*terminal.input, profile, stats);
  const std::uint64_t rows = estimated_rows(base.delivered, profile);
  const CostVector own = materializing ? profile.materializing(rows) : profile.streaming(rows);
  return NonEmptyPipelineContract{
      deliver(std::move(base.delivered)),
      physical_pipeline_from_prefix_and_required_tail(std::move(base.ops), op),
      CostVector::sequential(base.cost, own)};
}

}  // namespace

DeliveredProperties barrier_delivered_properties() {
  return with_barrier(materialized(DeliveredProperties{}));
}

std::optional<PipelineStreamPureOp> PipelineStreamPureOp::from_pure_op(const PureLogicalOp& op) {
  switch (op.kind()) {
    case PureLogicalOpKind::NoOp:
    case PureLogicalOpKind::Empty:
    case PureLogicalOpKind::Source:
    case PureLogicalOpKind::Filter:
    case PureLogicalOpKind::Order:
      return std::nullopt;
    default:
      return PipelineStreamPureOp(op);
  }
}

StreamOpContract PipelineStreamPureOp::contract(const StorageCostProfile& profile,
                                                std::uint64_t rows) const {
  return std::visit(
      base::Overloaded{
          [&](const P::Limit& limit) {
            const std::optional<std::uint64_t> n = limit.count.literal();
            return StreamOpContract{PhysicalStreamOp::Limit,
                                    profile.streaming(n ? std::min(rows, *n) : rows)};
          },
          [&](const P::Skip&) {
            return StreamOpContract{PhysicalStreamOp::Skip, profile.streaming(rows)};
          },
          [&](const P::Range& range) {
            const auto* window = static_range(range.range);
            const std::uint64_t passed = window ? std::min(rows, range_length(*window)) : rows;
            return StreamOpContract{PhysicalStreamOp::Range, profile.streaming(passed)};
          },
          [&](const P::Distinct&) {
            return StreamOpContract{PhysicalStreamOp::Distinct, profile.materializing(rows)};
          },
          [&](const P::Expand&) {
            return StreamOpContract{PhysicalStreamOp::Expand, profile.streaming(rows)};
          },
          [&](const P::Project&) {
            return StreamOpContract{PhysicalStreamOp::Project, profile.streaming(rows)};
          },
          [&](const P::Aggregate&) {
            return StreamOpContract{PhysicalStreamOp::Aggregate, profile.materializing(rows)};
          },
          [&](const P::Variable&) {
            return StreamOpContract{PhysicalStreamOp::Variable, profile.source()};
          },
          [&](const P::Reserved&) {
            return StreamOpContract{PhysicalStreamOp::Reserved, profile.streaming(rows)};
          },
          [&](const auto&) -> StreamOpContract {
            base::program_fault("a stream pure op is one of the nine stream kinds");
          },
      },
      op_->form());
}

PipelineOpContract physical_pipeline_op_contract(const PureLogicalOp& op,
                                                 const StorageCostProfile& profile,
                                                 std::uint64_t rows) {
  if (auto stream = PipelineStreamPureOp::from_pure_op(op)) {
    StreamOpContract contract = stream->contract(profile, rows);
    return PipelineOpContract{contract.op, contract.cost};
  }
  return std::visit(
      base::Overloaded{
          [&](const P::NoOp&) {
            return PipelineOpContract{PhysicalPipelineOp::NoOp{}, CostVector::neutral()};
          },
          [&](const P::Empty&) {
            return PipelineOpContract{PhysicalPipelineOp::Empty{}, CostVector::neutral()};
          },
          [&](const P::Source& source) {
            AccessPhysicalContract scan = whole_keyspace_scan_contract(source.element, profile);
            return PipelineOpContract{PhysicalElementAccess{source.element, std::move(scan.access)},
                                      scan.cost};
          },
          [&](const P::Filter&) {
            return PipelineOpContract{PhysicalPipelineOp::ResidualFilter{}, profile.filter(rows)};
          },
          [&](const P::Order&) {
            return PipelineOpContract{PhysicalPipelineOp::Sort{}, profile.materializing(rows)};
          },
          [&](const auto&) -> PipelineOpContract {
            base::program_fault("stream pure ops are handled above");
          },
      },
      op.form());
}

DeliveredProperties delivered_after_pipeline_op(DeliveredProperties input,
                                                const PureLogicalOp& op) {
  return std::visit(
      base::Overloaded{
          [&](const P::Empty&) { return with_exact_rows(DeliveredProperties{}, 0); },
          [&](const P::Source& source) {
            DeliveredProperties out;
            out.element = source.element;
            return out;
          },
          [&](const P::Filter&) { return without_lower_bound(std::move(input)); },
          [&](const P::Limit& limit) {
            const std::optional<std::uint64_t> n = limit.count.literal();
            return n ? delivered_after_limit(std::move(input), *n) : std::move(input);
          },
          [&](const P::Order& order) {
            input.ordering = delivered_ordering(order.ordering);
            return materialized(std::move(input));
          },
          [&](const P::Skip& skip) {
            const std::optional<std::uint64_t> n = skip.count.literal();
            return n ? delivered_after_skip(std::move(input), *n) : std::move(input);
          },
          [&](const P::Range& range) {
            const auto* window = static_range(range.range);
            return window ? delivered_after_range(std::move(input), window->start, window->end)
                          : std::move(input);
          },
          [&](const P::Distinct&) { return materialized(without_lower_bound(std::move(input))); },
          [&](const P::Expand& expand) {
            DeliveredProperties out;
            out.element = expand.element;
            out.cardinality = input.cardinality;
            out.materialization = input.materialization;
            out.effect = input.effect;
            return out;
          },
          [&](const P::Project&) {
            input.element.reset();
            return std::move(input);
          },
          [&](const P::Aggregate&) {
            input.element.reset();
            return materialized(std::move(input));
          },
          // no_op, variable and reserved keep their input's rows.
          [&](const auto&) { return std::move(input); },
      },
      op.form());
}

PipelinePhysicalContract physical_pipeline_contract(std::span<const PureLogicalOp> ops,
                                                    const StorageCostProfile& profile) {
  PipelinePhysicalContract contract{DeliveredProperties{}, {}, CostVector::neutral()};
  contract.ops.reserve(ops.size());
  for (const PureLogicalOp& op : ops) {
    PipelineOpContract step =
        physical_pipeline_op_contract(op, profile, estimated_rows(contract.delivered, profile));
    contract.cost = CostVector::sequential(contract.cost, step.cost);
    contract.delivered = delivered_after_pipeline_op(std::move(contract.delivered), op);
    contract.ops.push_back(std::move(step.op));
  }
  return contract;
}

std::optional<StreamPhysicalContract> stream_physical_contract(const PureLogicalOp& op,
                                                               const StorageCostProfile& profile) {
  const std::optional<PipelineStreamPureOp> stream = PipelineStreamPureOp::from_pure_op(op);
  if (!stream) return std::nullopt;
  StreamOpContract contract = stream->contract(profile, profile.default_rows);
  DeliveredProperties delivered;
  if (const auto* limit = op.get_if<P::Limit>()) {
    delivered.cardinality.upper = limit->count.literal();
  } else if (const auto* range = op.get_if<P::Range>()) {
    if (const auto* window = static_range(range->range))
      delivered.cardinality.upper = range_length(*window);
  } else if (op.kind() == PureLogicalOpKind::Distinct ||
             op.kind() == PureLogicalOpKind::Aggregate) {
    delivered.materialization = MaterializationKind::Materialized;
  } else if (const auto* expand = op.get_if<P::Expand>()) {
    delivered.element = expand->element;
  }
  return StreamPhysicalContract{std::move(delivered), contract.cost, contract.op};
}

StreamPipelineOpContract stream_pipeline_op_contract(const StreamPipelineOp& op,
                                                     const DeliveredProperties& input,
                                                     std::uint64_t rows,
                                                     const StorageCostProfile& profile) {
  auto streamed = [&](PhysicalStreamOp physical, DeliveredProperties delivered,
                      std::uint64_t passed) {
    return StreamPipelineOpContract{std::move(delivered), physical, profile.streaming(passed)};
  };
  return std::visit(
      base::Overloaded{
          [&](const S::Filter&) {
            return StreamPipelineOpContract{without_lower_bound(input),
                                            PhysicalPipelineOp::ResidualFilter{},
                                            profile.filter(rows)};
          },
          [&](const S::Window& window) {
            const AccessWindowRange& w = window.window;
            if (w.end && *w.end >= w.start) {
              return streamed(PhysicalStreamOp::Range,
                              delivered_after_range(input, w.start, *w.end),
                              std::min(rows, *w.end - w.start));
            }
            if (w.start > 0)
              return streamed(PhysicalStreamOp::Skip, delivered_after_skip(input, w.start), rows);
            return StreamPipelineOpContract{input, PhysicalPipelineOp::NoOp{},
                                            CostVector::neutral()};
          },
          [&](const S::Limit& limit) {
            const std::optional<std::uint64_t> n = limit.count.literal();
            if (!n) return streamed(PhysicalStreamOp::Limit, input, rows);
            return streamed(PhysicalStreamOp::Limit, delivered_after_limit(input, *n),
                            std::min(rows, *n));
          },
          [&](const S::Skip& skip) {
            const std::optional<std::uint64_t> n = skip.count.literal();
            return streamed(PhysicalStreamOp::Skip, n ? delivered_after_skip(input, *n) : input,
                            rows);
          },
          [&](const S::Range& range) {
            const auto* window = static_range(range.range);
            if (window == nullptr) return streamed(PhysicalStreamOp::Range, input, rows);
            return streamed(PhysicalStreamOp::Range,
                            delivered_after_range(input, window->start, window->end),
                            std::min(rows, range_length(*window)));
          },
          [&](const S::Order& order) {
            DeliveredProperties delivered = materialized(input);
            delivered.ordering = order.ordering;
            return StreamPipelineOpContract{std::move(delivered), PhysicalPipelineOp::Sort{},
                                            profile.materializing(rows)};
          },
          [&](const S::Distinct&) {
            return StreamPipelineOpContract{materialized(without_lower_bound(input)),
                                            PhysicalStreamOp::Distinct,
                                            profile.materializing(rows)};
          },
          [&](const S::Expand& expand) {
            DeliveredProperties delivered;
            delivered.effect = input.effect;
            delivered.element = expand_element(expand.plan.output);
            delivered.key_locality =
                expand.plan.label.name() != nullptr ? KeyLocality::Close : KeyLocality::Unknown;
            return streamed(PhysicalStreamOp::Expand, std::move(delivered), rows);
          },
          [&](const S::Variable& variable) {
            using K = PureStreamVariableOp::Kind;
            if (variable.op.kind == K::Select || variable.op.kind == K::Inject) {
              DeliveredProperties delivered;
              delivered.element = input.element;
              return streamed(PhysicalStreamOp::Variable, std::move(delivered), rows);
            }
            return streamed(PhysicalStreamOp::Variable, input, rows);
          },
          [&](const S::VariableWrite&) {
            return streamed(PhysicalStreamOp::Variable, with_barrier(input), rows);
          },
      },
      op.form());
}

NonEmptyPipelineContract access_stream_pipeline_contract(const AccessStream& stream,
                                                         const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats) {
  auto non_empty = [](PipelinePhysicalContract contract) {
    std::optional<AtLeast<PhysicalPipelineOp, 1>> ops =
        AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(contract.ops));
    if (!ops) base::program_fault("an access contract starts with its access op");
    return NonEmptyPipelineContract{std::move(contract.delivered), *std::move(ops), contract.cost};
  };
  return std::visit(
      base::Overloaded{
          [&](const AccessPath& path) {
            AccessPhysicalContract access = access_path_contract(path, profile, stats);
            PhysicalPipelineOp op =
                PhysicalElementAccess{access_path_element(path), std::move(access.access)};
            return NonEmptyPipelineContract{
                std::move(access.delivered),
                *AtLeast<PhysicalPipelineOp, 1>::try_from_vec({std::move(op)}), access.cost};
          },
          [&](const AccessFilter& filter) {
            return non_empty(access_filter_pipeline_contract(filter, profile, stats));
          },
          [&](const AccessWindow& window) {
            return non_empty(access_window_pipeline_contract(window, profile, stats));
          },
          [&](const AccessOrder& order) {
            return non_empty(access_order_pipeline_contract(order, profile, stats));
          },
          [&](const AccessDistinct& distinct) {
            return non_empty(access_distinct_pipeline_contract(distinct, profile, stats));
          },
          [&](const AccessPipeline& pipeline) {
            return access_pipeline_physical_contract(pipeline, profile, stats);
          },
      },
      stream);
}

DeliveredProperties root_stream_delivered_properties(const RootStream& stream,
                                                     const StorageCostProfile& profile,
                                                     const StatsSnapshot& stats) {
  return std::visit(
      base::Overloaded{
          [&](const AccessStream& access) {
            return access_stream_pipeline_contract(access, profile, stats).delivered;
          },
          [&](const VariableSource&) { return DeliveredProperties{}; },
          [&](const ast::Box<RootMutation>&) { return barrier_delivered_properties(); },
          [&](const ast::Box<RootBranch>&) { return barrier_delivered_properties(); },
          [&](const ast::Box<RootRepeat>&) { return barrier_delivered_properties(); },
          [&](const ast::Box<RootPipeline>& pipeline) {
            DeliveredProperties delivered =
                root_stream_delivered_properties(pipeline->input(), profile, stats);
            for (const StreamPipelineOp& op : pipeline->ops()) {
              delivered = stream_pipeline_op_contract(op, delivered,
                                                      estimated_rows(delivered, profile), profile)
                              .delivered;
            }
            return delivered;
          },
          [&](const ast::Box<StreamReserved>& terminal) {
            return delivered_after_reserved(
                root_stream_delivered_properties(*terminal->input, profile, stats), terminal->op);
          },
          [&](const ast::Box<StreamProject>& terminal) {
            return delivered_after_projection(
                root_stream_delivered_properties(*terminal->input, profile, stats),
                terminal->projection);
          },
          [&](const ast::Box<StreamAggregate>& terminal) {
            return delivered_after_aggregate(
                root_stream_delivered_properties(*terminal->input, profile, stats).effect);
          },
          [&](const ast::Box<StreamVariableWrite>& terminal) {
            return with_barrier(root_stream_delivered_properties(*terminal->input, profile, stats));
          },
      },
      stream.form());
}

PipelinePhysicalContract root_stream_pipeline_contract(const RootStream& stream,
                                                       const StorageCostProfile& profile,
                                                       const StatsSnapshot& stats) {
  if (const auto* access = std::get_if<AccessStream>(&stream.form())) {
    return from_pipeline(access_stream_pipeline_contract(*access, profile, stats));
  }
  if (std::holds_alternative<VariableSource>(stream.form())) {
    return PipelinePhysicalContract{
        DeliveredProperties{}, {PhysicalStreamOp::Variable}, profile.source()};
  }
  return PipelinePhysicalContract{
      root_stream_delivered_properties(stream, profile, stats), {}, CostVector::neutral()};
}

void append_stream_pipeline_ops(PipelinePhysicalContract& contract, std::uint64_t rows,
                                std::span<const StreamPipelineOp> ops,
                                const StorageCostProfile& profile) {
  contract.ops.reserve(contract.ops.size() + ops.size());
  for (const StreamPipelineOp& op : ops) {
    StreamPipelineOpContract step =
        stream_pipeline_op_contract(op, contract.delivered, rows, profile);
    contract.cost = CostVector::sequential(contract.cost, step.cost);
    contract.delivered = std::move(step.delivered);
    if (contract.delivered.cardinality.upper) rows = *contract.delivered.cardinality.upper;
    contract.ops.push_back(std::move(step.op));
  }
}

NonEmptyPipelineContract root_pipeline_physical_contract(const RootPipeline& pipeline,
                                                         const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats) {
  PipelinePhysicalContract base = root_stream_pipeline_contract(pipeline.input(), profile, stats);
  const std::uint64_t rows = estimated_rows(base.delivered, profile);
  PipelinePhysicalContract suffix{std::move(base.delivered), {}, base.cost};
  append_stream_pipeline_ops(suffix, rows, pipeline.ops().slice(), profile);
  return NonEmptyPipelineContract{
      std::move(suffix.delivered),
      physical_pipeline_from_prefix_and_required_suffix(std::move(base.ops), std::move(suffix.ops)),
      suffix.cost};
}

NonEmptyPipelineContract stream_project_pipeline_contract(const StreamProject& terminal,
                                                          const StorageCostProfile& profile,
                                                          const StatsSnapshot& stats) {
  return terminal_contract(
      terminal, PhysicalStreamOp::Project, profile, stats, false, [&](DeliveredProperties base) {
        return delivered_after_projection(std::move(base), terminal.projection);
      });
}

NonEmptyPipelineContract stream_reserved_pipeline_contract(const StreamReserved& terminal,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats) {
  return terminal_contract(terminal, PhysicalStreamOp::Reserved, profile, stats, false,
                           [&](DeliveredProperties base) {
                             return delivered_after_reserved(std::move(base), terminal.op);
                           });
}

NonEmptyPipelineContract stream_aggregate_pipeline_contract(const StreamAggregate& terminal,
                                                            const StorageCostProfile& profile,
                                                            const StatsSnapshot& stats) {
  return terminal_contract(
      terminal, PhysicalStreamOp::Aggregate, profile, stats, true,
      [](const DeliveredProperties& base) { return delivered_after_aggregate(base.effect); });
}

NonEmptyPipelineContract stream_variable_write_pipeline_contract(
    const StreamVariableWrite& terminal, const StorageCostProfile& profile,
    const StatsSnapshot& stats) {
  return terminal_contract(terminal, PhysicalStreamOp::Variable, profile, stats, false,
                           [](DeliveredProperties base) { return with_barrier(std::move(base)); });
}

AtLeast<PhysicalPipelineOp, 1> physical_pipeline_from_prefix_and_required_tail(
    std::vector<PhysicalPipelineOp> prefix, PhysicalPipelineOp tail) {
  prefix.push_back(std::move(tail));
  return *AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(prefix));
}

AtLeast<PhysicalPipelineOp, 1> physical_pipeline_from_prefix_and_required_suffix(
    std::vector<PhysicalPipelineOp> prefix, std::vector<PhysicalPipelineOp> suffix) {
  if (suffix.empty()) base::program_fault("a physical pipeline suffix is never empty");
  prefix.reserve(prefix.size() + suffix.size());
  for (PhysicalPipelineOp& op : suffix) prefix.push_back(std::move(op));
  return *AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(prefix));
}

}  // namespace quarn::planner::rules
