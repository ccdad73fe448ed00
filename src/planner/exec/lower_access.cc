#include "planner/exec/lower_access.h"

#include <algorithm>
#include <type_traits>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "planner/exec/access_match.h"
#include "planner/exec/lower_stream.h"
#include "planner/exec/lowering_contracts.h"

namespace quarn::planner {

namespace {

using C = SelectedLoweringContract;

std::unexpected<ExecPlanError> contract(C c) { return std::unexpected(contract_error(c)); }

template <class K>
constexpr ElementKind element_of() {
  return std::is_same_v<K, NodeAccessKind> ? ElementKind::Node : ElementKind::Edge;
}

ElementKeyspace keyspace_of(ElementKind element) {
  return element == ElementKind::Node ? ElementKeyspace::NodeProperty : ElementKeyspace::EdgeEndpoints;
}

// The context of a step inside a root that is not its last: the same
// dependencies and condition, no output variable.
StepContext inner(const StepContext& context) {
  return StepContext{context.dependencies, std::nullopt, context.condition};
}

// A read limit the plan's hard bound makes useless is dropped.
template <class K>
std::uint64_t effective_read_limit(const AccessPlan<K>& plan, std::uint64_t read_limit) {
  const std::optional<std::uint64_t> bound = access_hard_upper_bound(plan);
  if (bound && read_limit >= *bound) return 0;
  return read_limit;
}

// Ids from the request: a limit on them would count ids, not rows.
template <class K>
bool is_id_source(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  return plan.template get_if<typename P::PointIds>() != nullptr ||
         plan.template get_if<typename P::FromParam>() != nullptr ||
         plan.template get_if<typename P::FromVar>() != nullptr;
}

const DeliveredProperties& delivered_of(const ExecutableDagBuilder& builder, ExecStepId id) {
  const std::vector<ExecStep>& steps = builder.steps();
  auto step = std::find_if(steps.rbegin(), steps.rend(), [&](const ExecStep& s) { return s.id == id; });
  if (step == steps.rend()) base::program_fault("a lowered access step is in its builder");
  return step->delivered;
}

// Lowers the read without a limit, then cuts its rows with a limit step.
template <class Push>
StepResult push_then_limit(ExecutableDagBuilder& builder, std::uint64_t read_limit, StepContext context,
                           Push&& push_unlimited) {
  const ExecStepId id = QUARN_TRY(push_unlimited(inner(context)));
  const DeliveredProperties delivered = delivered_of(builder, id);
  return push_compound_access_read_limit(builder, id, read_limit, delivered, std::move(context.output_variable),
                                         std::move(context.condition));
}

template <class K>
std::optional<ExecElementAccessPlan<K>> exec_access(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  using X = ExecElementAccessPlan<K>;
  using Out = std::optional<X>;
  return std::visit(base::Overloaded{
                        [](const typename P::EqualityIndex& lookup) -> Out {
                          bool unique = false;
                          if constexpr (requires { lookup.index.uniqueness; }) {
                            unique = lookup.index.uniqueness == catalog::IndexUniqueness::Unique;
                          }
                          return X(typename X::EqualityIndex{lookup.key, lookup.value, unique});
                        },
                        [](const typename P::RangeIndex& range) -> Out {
                          return X(typename X::RangeIndex{range.key, range.range});
                        },
                        [](const typename P::PointIds&) -> Out { return std::nullopt; },
                        [](const typename P::Intersect&) -> Out { return std::nullopt; },
                        [](const typename P::Union&) -> Out { return std::nullopt; },
                        [](const typename P::ScanThenFilter&) -> Out { return std::nullopt; },
                        [](const auto& leaf) -> Out { return X(leaf); },
                    },
                    plan.form());
}

template <class K>
StepResult push_access_plan(ExecutableDagBuilder& builder, const AccessPlan<K>& plan, std::uint64_t read_limit,
                            StepContext context);

template <class K>
StepResult push_access_merge(ExecutableDagBuilder& builder, const AtLeast<AccessSourcePlan<K>, 2>& members,
                             ExecMergeMode mode, StepContext context, DeliveredProperties delivered) {
  std::vector<ExecStepId> ids;
  ids.reserve(members.size());
  for (const AccessSourcePlan<K>& member : members) {
    const ExecStepId id = QUARN_TRY(push_access_plan(builder, member.plan(), 0, inner(context)));
    ids.push_back(id);
  }
  return builder.push_native_merge(std::move(ids), mode, std::move(context.output_variable),
                                   std::move(context.condition), std::move(delivered), false);
}

template <class K>
StepResult push_access_plan(ExecutableDagBuilder& builder, const AccessPlan<K>& plan, std::uint64_t read_limit,
                            StepContext context) {
  using P = AccessPlan<K>;
  read_limit = effective_read_limit(plan, read_limit);
  if (read_limit > 0 && is_id_source(plan)) {
    return push_then_limit(builder, read_limit, std::move(context),
                           [&](StepContext unlimited) { return push_access_plan(builder, plan, 0, unlimited); });
  }
  const DeliveredProperties delivered = access_delivered_properties(plan);
  if (const auto* ids = plan.template get_if<typename P::PointIds>()) {
    return push_selected_point_ids(builder, element_of<K>(), ids->ids.ids().slice(), 0, std::move(context));
  }
  const auto* union_set = plan.template get_if<typename P::Union>();
  const auto* intersection = plan.template get_if<typename P::Intersect>();
  if (union_set != nullptr || intersection != nullptr) {
    const auto& members = union_set != nullptr ? union_set->members : intersection->members;
    const ExecMergeMode mode = union_set != nullptr ? ExecMergeMode::Union : ExecMergeMode::Intersection;
    auto push_merge = [&](StepContext merge_context) {
      return push_access_merge<K>(builder, members, mode, std::move(merge_context), delivered);
    };
    if (read_limit > 0) return push_then_limit(builder, read_limit, std::move(context), push_merge);
    return push_merge(std::move(context));
  }
  if (const auto* filtered = plan.template get_if<typename P::ScanThenFilter>()) {
    const AccessPlan<K>& source = filtered->source.plan();
    auto push_filtered = [&](StepContext filter_context) -> StepResult {
      const ExecStepId source_id = QUARN_TRY(push_access_plan(builder, source, 0, inner(filter_context)));
      DeliveredProperties filtered_rows = access_delivered_properties(source);
      filtered_rows.cardinality.lower = 0;
      const std::uint64_t rows = access_hard_upper_bound(source).value_or(builder.cost_profile().default_rows);
      return builder.push_step(StepDraft{std::move(filtered_rows), ExecOp::Filter{PredicatePlan{filtered->residual}},
                                         {source_id}, std::move(filter_context.output_variable),
                                         std::move(filter_context.condition), ExecSchedule::Any{},
                                         builder.cost_profile().filter(rows)});
    };
    if (read_limit > 0) return push_then_limit(builder, read_limit, std::move(context), push_filtered);
    return push_filtered(std::move(context));
  }
  std::optional<ExecElementAccessPlan<K>> leaf = exec_access(plan);
  if (!leaf) return std::unexpected(ExecPlanError::UnsupportedAccessLeaf{element_of<K>()});
  ExecAccessPlan access = *std::move(leaf);
  if (read_limit > 0) {
    access = ExecLimitedAccessPlan{std::get<ExecElementAccessPlan<K>>(std::move(access)),
                                   *PositiveUsize::try_new(read_limit)};
  }
  return builder.push_step(StepDraft{delivered, ExecOp::Source{ast::Box<ExecAccessPlan>(std::move(access))},
                                     std::move(context.dependencies), std::move(context.output_variable),
                                     std::move(context.condition), ExecSchedule::Any{},
                                     access_cost(plan, builder.cost_profile())});
}

template <class K>
StepResult push_access(ExecutableDagBuilder& builder, const AccessPlan<K>& plan, const PhysicalAccess& access,
                       std::uint64_t read_limit, StepContext context) {
  read_limit = effective_read_limit(plan, read_limit);
  const auto* kv = std::get_if<KvReadPlan>(&access.form());
  if (kv == nullptr) return push_access_plan(builder, plan, read_limit, std::move(context));
  DeliveredProperties delivered = access_delivered_properties(plan);
  const CostVector cost = access_cost(plan, builder.cost_profile());
  auto push_read = [&](KvReadPlan read, DeliveredProperties read_delivered, StepContext read_context) {
    return builder.push_step(StepDraft{std::move(read_delivered), ExecOp::KvRead{std::move(read)},
                                       std::move(read_context.dependencies), std::move(read_context.output_variable),
                                       std::move(read_context.condition), ExecSchedule::Any{}, cost});
  };
  if (read_limit == 0) return push_read(*kv, std::move(delivered), std::move(context));
  if (!is_id_source(plan)) {
    if (std::optional<KvReadPlan> limited = kv_read_with_upper_bound(*kv, read_limit)) {
      return push_read(*std::move(limited), delivered_after_limit(std::move(delivered), read_limit),
                       std::move(context));
    }
  }
  return push_then_limit(builder, read_limit, std::move(context),
                         [&](StepContext unlimited) { return push_read(*kv, delivered, std::move(unlimited)); });
}

// The access operation that starts `ops`, or none when it does not read the
// path.
const PhysicalAccess* access_prefix(const AccessPath& path, std::span<const PhysicalPipelineOp> ops,
                                    std::span<const PhysicalPipelineOp>& rest) {
  auto parts = selected_access_pipeline_parts(path, ops);
  if (!parts) return nullptr;
  rest = parts->second;
  return &std::get<PhysicalElementAccess>(ops.front().form()).access;
}

bool is_stream_op(const PhysicalPipelineOp& op, PhysicalStreamOp want) {
  const auto* stream = std::get_if<PhysicalStreamOp>(&op.form());
  return stream != nullptr && *stream == want;
}

// The order_by or dedup step over an access: materializes every row.
StepResult push_materialized_suffix(ExecutableDagBuilder& builder, const AccessPath& path,
                                    const PhysicalAccess& access, ExecOp op, DeliveredProperties delivered,
                                    StepContext context) {
  const ExecStepId access_id =
      QUARN_TRY(push_selected_access_path_with_read_limit(builder, path, access, 0, inner(context)));
  const std::uint64_t rows = selected_access_path_estimated_rows(path, builder.cost_profile());
  return builder.push_step(StepDraft{std::move(delivered), std::move(op), {access_id},
                                     std::move(context.output_variable), std::move(context.condition),
                                     ExecSchedule::Serial{}, builder.cost_profile().materializing(rows)});
}

StreamRangePlan literal_range(std::uint64_t start, std::uint64_t end) {
  auto range = StreamRangePlan::create(ast::StreamBound(start), ast::StreamBound(end));
  if (!range) base::program_fault("a literal range is built with its start not after its end");
  return *std::move(range);
}

}  // namespace

std::optional<ExecNodeAccessPlan> node_exec_access(const NodeAccessPlan& plan) { return exec_access(plan); }
std::optional<ExecEdgeAccessPlan> edge_exec_access(const EdgeAccessPlan& plan) { return exec_access(plan); }

StepResult push_selected_node_access_with_read_limit(ExecutableDagBuilder& builder, const NodeAccessPlan& plan,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context) {
  return push_access(builder, plan, access, read_limit, std::move(context));
}

StepResult push_selected_edge_access_with_read_limit(ExecutableDagBuilder& builder, const EdgeAccessPlan& plan,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context) {
  return push_access(builder, plan, access, read_limit, std::move(context));
}

StepResult push_selected_node_access_plan_with_read_limit(ExecutableDagBuilder& builder, const NodeAccessPlan& plan,
                                                          std::uint64_t read_limit, StepContext context) {
  return push_access_plan(builder, plan, read_limit, std::move(context));
}

StepResult push_selected_edge_access_plan_with_read_limit(ExecutableDagBuilder& builder, const EdgeAccessPlan& plan,
                                                          std::uint64_t read_limit, StepContext context) {
  return push_access_plan(builder, plan, read_limit, std::move(context));
}

StepResult push_selected_access_path_with_read_limit(ExecutableDagBuilder& builder, const AccessPath& path,
                                                     const PhysicalAccess& access, std::uint64_t read_limit,
                                                     StepContext context) {
  return std::visit(
      [&](const auto& side) -> StepResult {
        if (selected_node_access_match(*side.source, access) != SelectedAccessMatch::Full) {
          return contract(C::AccessPathMismatch);
        }
        return push_access(builder, *side.source, access, read_limit, std::move(context));
      },
      path.form());
}

StepResult push_compound_access_read_limit(ExecutableDagBuilder& builder, ExecStepId id, std::uint64_t read_limit,
                                           const DeliveredProperties& delivered,
                                           std::optional<NonEmptyString> output_variable,
                                           ExecStepCondition condition) {
  if (read_limit == 0) return id;
  const std::uint64_t rows = std::min(read_limit, estimated_rows(delivered, builder.cost_profile()));
  return builder.push_step(StepDraft{delivered_after_limit(delivered, read_limit),
                                     ExecOp::Limit{StreamBoundPlan(read_limit)}, {id}, std::move(output_variable),
                                     std::move(condition), ExecSchedule::Any{},
                                     builder.cost_profile().streaming(rows)});
}

StepResult push_selected_point_ids(ExecutableDagBuilder& builder, ElementKind element,
                                   std::span<const std::uint64_t> ids, std::uint64_t read_limit,
                                   StepContext context) {
  if (ids.empty()) return std::unexpected(ExecPlanError::EmptyMultiGet{});
  if (read_limit > 0 && read_limit < ids.size()) {
    return push_then_limit(builder, read_limit, std::move(context), [&](StepContext unlimited) {
      return push_selected_point_ids(builder, element, ids, 0, std::move(unlimited));
    });
  }
  const StorageCostProfile& profile = builder.cost_profile();
  auto delivered_rows = [&](std::uint64_t n) {
    DeliveredProperties delivered;
    delivered.element = element;
    delivered.cardinality = CardinalityBounds{n, n};
    delivered.key_locality = KeyLocality::Close;
    return delivered;
  };
  const ElementKeyspace keyspace = keyspace_of(element);
  if (ids.size() == 1) {
    ExecOp get = ExecOp::KvRead{KvReadPlan::Get{KvKey::from_id(keyspace, ids[0])}};
    return builder.push_step(StepDraft{delivered_rows(1), std::move(get),
                                       std::move(context.dependencies), std::move(context.output_variable),
                                       std::move(context.condition), ExecSchedule::Any{}, profile.point_read()});
  }
  std::vector<KvKey> keys;
  keys.reserve(ids.size());
  for (const std::uint64_t id : ids) keys.push_back(KvKey::from_id(keyspace, id));
  std::vector<KvMultiGetPlan> batches = QUARN_TRY(coalesce_multi_get_batches(keys, KeyLocality::Close, profile));
  if (batches.empty()) return std::unexpected(ExecPlanError::EmptyMultiGet{});
  if (batches.size() == 1) {
    const std::uint64_t k = batches.front().keys().size();
    return builder.push_step(StepDraft{delivered_rows(ids.size()), ExecOp::KvRead{std::move(batches.front())},
                                       std::move(context.dependencies), std::move(context.output_variable),
                                       std::move(context.condition), ExecSchedule::Any{},
                                       multi_get_batch_cost(k, profile)});
  }
  std::vector<ExecStepId> batch_ids;
  batch_ids.reserve(batches.size());
  for (KvMultiGetPlan& batch : batches) {
    const std::uint64_t k = batch.keys().size();
    const ExecStepId id = QUARN_TRY(builder.push_step(StepDraft{delivered_rows(k), ExecOp::KvRead{std::move(batch)},
                                                                context.dependencies, std::nullopt,
                                                                context.condition, ExecSchedule::Any{},
                                                                multi_get_batch_cost(k, profile)}));
    batch_ids.push_back(id);
  }
  return builder.push_native_merge(std::move(batch_ids), ExecMergeMode::PointIdBatches,
                                   std::move(context.output_variable), std::move(context.condition),
                                   delivered_rows(ids.size()), true);
}

std::optional<KvReadPlan> kv_read_with_upper_bound(const KvReadPlan& plan, std::uint64_t n) {
  const std::optional<PositiveUsize> bound = PositiveUsize::try_new(n);
  if (!bound) return std::nullopt;
  auto limited = [&](auto scan) -> std::optional<KvReadPlan> {
    if (!scan.limit || *scan.limit > *bound) scan.limit = *bound;
    return KvReadPlan(std::move(scan));
  };
  return std::visit(base::Overloaded{
                        [](const KvReadPlan::Get&) -> std::optional<KvReadPlan> { return std::nullopt; },
                        [](const KvMultiGetPlan&) -> std::optional<KvReadPlan> { return std::nullopt; },
                        [&](const KvReadPlan::RangeScan& scan) { return limited(scan); },
                        [&](const KvReadPlan::PrefixScan& scan) { return limited(scan); },
                    },
                    plan.form());
}

WindowAccessReadPlan WindowAccessReadPlan::for_window(const PhysicalAccess& access, const AccessWindowRange& window) {
  WindowAccessReadPlan plan{access, window.end.value_or(0), !(window.start == 0 && window.end && *window.end > 0)};
  if (window.end && *window.end > 0) {
    if (const auto* kv = std::get_if<KvReadPlan>(&access.form())) {
      if (std::optional<KvReadPlan> limited = kv_read_with_upper_bound(*kv, *window.end)) {
        plan.access = *std::move(limited);
      }
    }
  }
  return plan;
}

std::expected<StepDraft, ExecPlanError> selected_access_window_step_draft(
    const AccessWindowRange& window, ExecStepId previous, const DeliveredProperties& input, std::uint64_t rows,
    std::optional<NonEmptyString> output_variable, ExecStepCondition condition, const StorageCostProfile& profile) {
  if (window.end) {
    // A window that ends before it starts is never built from a request.
    if (*window.end < window.start) return contract(C::AccessWindowUnbounded);
    const std::uint64_t length = *window.end - window.start;
    return StepDraft{delivered_after_range(input, window.start, *window.end),
                     ExecOp::Range{literal_range(window.start, *window.end)},
                     {previous},
                     std::move(output_variable),
                     std::move(condition),
                     ExecSchedule::Any{},
                     profile.streaming(std::min(rows, length))};
  }
  if (window.start == 0) return contract(C::AccessPipelineIdentityWindow);
  return StepDraft{delivered_after_skip(input, window.start),
                   ExecOp::Skip{StreamBoundPlan(window.start)},
                   {previous},
                   std::move(output_variable),
                   std::move(condition),
                   ExecSchedule::Any{},
                   profile.streaming(rows)};
}

StepResult push_selected_access_filter(ExecutableDagBuilder& builder, const AccessFilter& filter,
                                       std::span<const PhysicalPipelineOp> ops, StepContext context) {
  std::span<const PhysicalPipelineOp> rest;
  const PhysicalAccess* access = access_prefix(filter.access, ops, rest);
  if (access == nullptr || rest.size() != 1 ||
      !std::holds_alternative<PhysicalPipelineOp::ResidualFilter>(rest.front().form())) {
    return contract(C::AccessFilterSource);
  }
  const ExecStepId access_id =
      QUARN_TRY(push_selected_access_path_with_read_limit(builder, filter.access, *access, 0, inner(context)));
  DeliveredProperties delivered = selected_access_path_delivered_properties(filter.access);
  delivered.cardinality.lower = 0;
  const std::uint64_t rows = selected_access_path_estimated_rows(filter.access, builder.cost_profile());
  return builder.push_step(StepDraft{std::move(delivered), ExecOp::Filter{PredicatePlan{filter.predicate}},
                                     {access_id}, std::move(context.output_variable), std::move(context.condition),
                                     ExecSchedule::Any{}, builder.cost_profile().filter(rows)});
}

StepResult push_selected_access_order(ExecutableDagBuilder& builder, const AccessOrder& order,
                                      std::span<const PhysicalPipelineOp> ops, StepContext context) {
  std::span<const PhysicalPipelineOp> rest;
  const PhysicalAccess* access = access_prefix(order.access, ops, rest);
  if (access == nullptr) return contract(C::AccessOrderSource);
  if (rest.size() != 1 || !std::holds_alternative<PhysicalPipelineOp::Sort>(rest.front().form())) {
    return contract(C::AccessOrderSuffix);
  }
  DeliveredProperties delivered = selected_access_path_delivered_properties(order.access);
  delivered.materialization = MaterializationKind::Materialized;
  delivered.ordering = order.ordering;
  return push_materialized_suffix(builder, order.access, *access, ExecOp::OrderBy{order.ordering},
                                  std::move(delivered), std::move(context));
}

StepResult push_selected_access_distinct(ExecutableDagBuilder& builder, const AccessDistinct& distinct,
                                         std::span<const PhysicalPipelineOp> ops, StepContext context) {
  std::span<const PhysicalPipelineOp> rest;
  const PhysicalAccess* access = access_prefix(distinct.access, ops, rest);
  if (access == nullptr) return contract(C::AccessDistinctSource);
  if (rest.size() != 1 || !is_stream_op(rest.front(), PhysicalStreamOp::Distinct)) {
    return contract(C::AccessDistinctSuffix);
  }
  DeliveredProperties delivered = selected_access_path_delivered_properties(distinct.access);
  delivered.cardinality.lower = 0;
  delivered.materialization = MaterializationKind::Materialized;
  return push_materialized_suffix(builder, distinct.access, *access, ExecOp::Dedup{}, std::move(delivered),
                                  std::move(context));
}

StepResult push_selected_access_window(ExecutableDagBuilder& builder, const AccessWindow& window,
                                       std::span<const PhysicalPipelineOp> ops, StepContext context) {
  std::span<const PhysicalPipelineOp> rest;
  const PhysicalAccess* access = access_prefix(window.access, ops, rest);
  if (access == nullptr) return contract(C::AccessWindowSource);
  const AccessWindowRange& range = window.window;
  if (range.is_identity() && rest.empty()) {
    return push_selected_access_path_with_read_limit(builder, window.access, *access, 0, std::move(context));
  }
  if (rest.size() != 1 || range.is_identity()) return contract(C::AccessWindowSuffix);
  const bool range_suffix = range.end.has_value();
  if (!is_stream_op(rest.front(), range_suffix ? PhysicalStreamOp::Range : PhysicalStreamOp::Skip)) {
    return contract(C::AccessWindowSuffix);
  }
  if (range_suffix && *range.end < range.start) return contract(C::AccessWindowUnbounded);
  const WindowAccessReadPlan read = WindowAccessReadPlan::for_window(*access, range);
  if (!read.needs_window_step) {
    return push_selected_access_path_with_read_limit(builder, window.access, read.access, read.read_limit,
                                                     std::move(context));
  }
  const ExecStepId access_id = QUARN_TRY(
      push_selected_access_path_with_read_limit(builder, window.access, read.access, read.read_limit, inner(context)));
  const DeliveredProperties path = selected_access_path_delivered_properties(window.access);
  const std::uint64_t rows = selected_access_path_estimated_rows(window.access, builder.cost_profile());
  DeliveredProperties delivered = range_suffix ? delivered_after_range(path, range.start, *range.end)
                                               : delivered_after_skip(path, range.start);
  ExecOp op = range_suffix ? ExecOp(ExecOp::Range{literal_range(range.start, *range.end)})
                           : ExecOp(ExecOp::Skip{StreamBoundPlan(range.start)});
  return builder.push_step(StepDraft{std::move(delivered), std::move(op), {access_id},
                                     std::move(context.output_variable), std::move(context.condition),
                                     ExecSchedule::Any{}, builder.cost_profile().streaming(rows)});
}

StepResult push_selected_access_pipeline(ExecutableDagBuilder& builder, const AccessPipeline& pipeline,
                                         std::span<const PhysicalPipelineOp> ops, StepContext context) {
  std::span<const PhysicalPipelineOp> rest;
  const PhysicalAccess* access = access_prefix(pipeline.access(), ops, rest);
  if (access == nullptr) return contract(C::AccessPipelineSource);
  const std::vector<StreamPipelineOp>& logical = pipeline.ops().items();
  if (!selected_stream_pipeline_ops_match(logical, rest)) return contract(C::AccessPipelineSuffix);
  PhysicalAccess read_access = *access;
  std::uint64_t read_limit = 0;
  bool absorbed = false;
  if (const auto* window = logical.front().get_if<StreamPipelineOp::Window>()) {
    WindowAccessReadPlan read = WindowAccessReadPlan::for_window(*access, window->window);
    read_access = std::move(read.access);
    read_limit = read.read_limit;
    absorbed = !read.needs_window_step;
  }
  const bool access_is_last = logical.size() == 1 && absorbed;
  StepContext access_context = inner(context);
  if (access_is_last) access_context.output_variable = context.output_variable;
  ExecStepId last = QUARN_TRY(push_selected_access_path_with_read_limit(builder, pipeline.access(), read_access,
                                                                        read_limit, std::move(access_context)));
  DeliveredProperties delivered = selected_access_path_delivered_properties(pipeline.access());
  for (std::size_t i = 0; i < logical.size(); ++i) {
    if (i > 0 || !absorbed) {
      std::optional<NonEmptyString> output;
      if (i + 1 == logical.size()) output = context.output_variable;
      last = QUARN_TRY(push_selected_stream_pipeline_op(builder, logical[i], last, delivered, std::move(output),
                                                        context.condition));
    }
    delivered = selected_stream_pipeline_delivered_properties(std::move(delivered), logical[i]);
  }
  return last;
}

}  // namespace quarn::planner
