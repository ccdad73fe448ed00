#include "planner/exec/lowering_contracts.h"

#include <algorithm>
#include <type_traits>

#include "base/overloaded.h"
#include "planner/ir/access_analysis.h"

namespace quarn::planner {

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

template <class K>
constexpr ElementKind element_of() {
  return std::is_same_v<K, NodeAccessKind> ? ElementKind::Node : ElementKind::Edge;
}

template <class K>
bool is_unique_lookup(const typename AccessPlan<K>::EqualityIndex& lookup) {
  if constexpr (requires { lookup.index.uniqueness; }) {
    return lookup.index.uniqueness == catalog::IndexUniqueness::Unique;
  } else {
    return false;
  }
}

template <class K>
std::optional<std::uint64_t> hard_bound(const AccessPlan<K>& plan) {
  if (const auto* filtered = plan.template get_if<typename AccessPlan<K>::ScanThenFilter>()) {
    return hard_bound(filtered->source.plan());
  }
  return hard_cardinality_upper_bound(plan);
}

template <class K>
DeliveredProperties delivered(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  DeliveredProperties out;
  out.element = element_of<K>();
  out.cardinality.upper = hard_bound(plan);
  if (const auto* ids = plan.template get_if<typename P::PointIds>()) {
    out.cardinality.lower = ids->ids.size();
  } else if (plan.template get_if<typename P::LabelScan>() != nullptr) {
    out.key_locality = KeyLocality::Close;
  } else if (const auto* lookup = plan.template get_if<typename P::EqualityIndex>()) {
    out.key_locality = KeyLocality::Close;
    if (is_unique_lookup<K>(*lookup)) out.cardinality.upper = 1;
  } else if (const auto* range = plan.template get_if<typename P::RangeIndex>()) {
    out.key_locality = KeyLocality::Close;
    const ast::Order order =
        range->key.direction == ast::RangeIndexDirection::Asc ? ast::Order::Asc : ast::Order::Desc;
    OrderKey key{range->key.property, order};
    out.ordering = *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(std::move(key), {}));
  }
  return out;
}

template <class K>
CostVector cost(const AccessPlan<K>& plan, const StorageCostProfile& profile) {
  using P = AccessPlan<K>;
  const auto rows = [&](const AccessPlan<K>& p) { return hard_bound(p).value_or(profile.default_rows); };
  auto sets = [&](const auto& members) {
    CostVector total;
    for (const AccessSourcePlan<K>& member : members) {
      total = CostVector::sequential(total, cost(member.plan(), profile));
    }
    return total;
  };
  return std::visit(
      base::Overloaded{
          [](const typename P::Empty&) { return CostVector::neutral(); },
          [&](const typename P::PointIds& ids) {
            const std::uint64_t n = ids.ids.size();
            return CostVector{
                .latency = saturating_mul(n, saturating_add(profile.point_read_latency, profile.per_key_read_cost)),
                .point_reads = n,
                .bytes = saturating_mul(n, profile.row_read_bytes)};
          },
          [&](const typename P::EqualityIndex& lookup) {
            return profile.scan(is_unique_lookup<K>(lookup) ? profile.default_unique_rows
                                                            : profile.default_equality_rows);
          },
          [&](const typename P::Intersect& set) { return sets(set.members); },
          [&](const typename P::Union& set) { return sets(set.members); },
          [&](const typename P::ScanThenFilter& filtered) {
            const std::uint64_t r = rows(filtered.source.plan());
            CostVector total = cost(filtered.source.plan(), profile);
            total.latency = saturating_add(total.latency, saturating_mul(profile.per_row_predicate_cost, r));
            total.rows_processed = saturating_add(total.rows_processed, r);
            total.width = std::max<std::uint64_t>(total.width, 1);
            return total;
          },
          // Id sources from the request, scans and searches.
          [&](const auto&) { return profile.scan(rows(plan)); },
      },
      plan.form());
}

}  // namespace

std::optional<std::uint64_t> access_hard_upper_bound(const NodeAccessPlan& plan) { return hard_bound(plan); }
std::optional<std::uint64_t> access_hard_upper_bound(const EdgeAccessPlan& plan) { return hard_bound(plan); }
DeliveredProperties access_delivered_properties(const NodeAccessPlan& plan) { return delivered(plan); }
DeliveredProperties access_delivered_properties(const EdgeAccessPlan& plan) { return delivered(plan); }
CostVector access_cost(const NodeAccessPlan& plan, const StorageCostProfile& profile) { return cost(plan, profile); }
CostVector access_cost(const EdgeAccessPlan& plan, const StorageCostProfile& profile) { return cost(plan, profile); }

CostVector multi_get_batch_cost(std::uint64_t keys, const StorageCostProfile& profile) {
  return CostVector{
      .latency = saturating_add(profile.multi_get_latency, saturating_mul(profile.per_key_multi_get_cost, keys)),
      .point_reads = keys,
      .batch_reads = 1,
      .bytes = saturating_mul(profile.row_read_bytes, keys)};
}

std::optional<std::uint64_t> selected_access_path_hard_upper_bound(const AccessPath& path) {
  return std::visit([](const auto& side) { return access_hard_upper_bound(*side.source); }, path.form());
}

DeliveredProperties selected_access_path_delivered_properties(const AccessPath& path) {
  return std::visit([](const auto& side) { return access_delivered_properties(*side.source); }, path.form());
}

std::uint64_t selected_access_path_estimated_rows(const AccessPath& path, const StorageCostProfile& profile) {
  return selected_access_path_hard_upper_bound(path).value_or(profile.default_rows);
}

std::uint64_t estimated_rows(const DeliveredProperties& delivered, const StorageCostProfile& profile) {
  return delivered.cardinality.upper.value_or(profile.default_rows);
}

DeliveredProperties delivered_after_limit(DeliveredProperties input, std::uint64_t n) {
  input.cardinality.lower = std::min(n, input.cardinality.lower);
  if (!input.cardinality.upper || *input.cardinality.upper > n) input.cardinality.upper = n;
  return input;
}

DeliveredProperties delivered_after_skip(DeliveredProperties input, std::uint64_t n) {
  input.cardinality.lower = saturating_sub(input.cardinality.lower, n);
  if (input.cardinality.upper) input.cardinality.upper = saturating_sub(*input.cardinality.upper, n);
  return input;
}

DeliveredProperties delivered_after_range(DeliveredProperties input, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t length = saturating_sub(end, start);
  input.cardinality.lower = std::min(length, saturating_sub(input.cardinality.lower, start));
  input.cardinality.upper =
      input.cardinality.upper ? std::min(length, saturating_sub(*input.cardinality.upper, start)) : length;
  return input;
}

DeliveredProperties variable_source_delivered_properties() { return DeliveredProperties{}; }

DeliveredProperties selected_stream_pipeline_delivered_properties(DeliveredProperties input,
                                                                  const StreamPipelineOp& op) {
  using O = StreamPipelineOp;
  // Rows whose number and order the operation cannot know.
  auto reshaped = [&](DeliveredProperties props) {
    props.cardinality = CardinalityBounds{};
    props.ordering = Unordered{};
    props.materialization = MaterializationKind::Streaming;
    return props;
  };
  auto lower_zero = [&](DeliveredProperties props) {
    props.cardinality.lower = 0;
    return props;
  };
  return std::visit(
      base::Overloaded{
          [&](const O::Filter&) { return lower_zero(std::move(input)); },
          [&](const O::Window& w) {
            if (w.window.end) return delivered_after_range(std::move(input), w.window.start, *w.window.end);
            return delivered_after_skip(std::move(input), w.window.start);
          },
          [&](const O::Limit& limit) {
            const std::optional<std::uint64_t> n = limit.count.literal();
            return n ? delivered_after_limit(std::move(input), *n) : input;
          },
          [&](const O::Skip& skip) {
            const std::optional<std::uint64_t> n = skip.count.literal();
            return n ? delivered_after_skip(std::move(input), *n) : input;
          },
          [&](const O::Range& range) {
            const auto* literal = std::get_if<StreamRangePlan::Literal>(&range.range.form());
            return literal ? delivered_after_range(std::move(input), literal->start, literal->end) : input;
          },
          [&](const O::Order& order) {
            input.materialization = MaterializationKind::Materialized;
            input.ordering = order.ordering;
            return input;
          },
          [&](const O::Expand& expand) {
            DeliveredProperties out = reshaped(std::move(input));
            out.element = expand.plan.output == ExpandOutput::Nodes ? ElementKind::Node : ElementKind::Edge;
            out.key_locality = expand.plan.label.name() != nullptr ? KeyLocality::Close : KeyLocality::Unknown;
            return out;
          },
          [&](const O::Variable& variable) {
            using V = PureStreamVariableOp::Kind;
            switch (variable.op.kind) {
              case V::Bind:
                return input;
              case V::Within:
              case V::Without:
                return lower_zero(std::move(input));
              case V::Select:
              case V::Inject:
                break;
            }
            DeliveredProperties out = reshaped(std::move(input));
            out.effect = EffectKind::Pure;
            out.key_locality = KeyLocality::Unknown;
            return out;
          },
          [&](const O::VariableWrite&) {
            input.effect = EffectKind::Barrier;
            return input;
          },
          [&](const O::Distinct&) {
            DeliveredProperties out = lower_zero(std::move(input));
            out.materialization = MaterializationKind::Materialized;
            return out;
          },
      },
      op.form());
}

DeliveredProperties selected_access_stream_delivered_properties(const AccessStream& stream) {
  return std::visit(
      base::Overloaded{
          [](const AccessPath& path) { return selected_access_path_delivered_properties(path); },
          [](const AccessFilter& filter) {
            DeliveredProperties out = selected_access_path_delivered_properties(filter.access);
            out.cardinality.lower = 0;
            return out;
          },
          [](const AccessWindow& window) {
            return selected_stream_pipeline_delivered_properties(
                selected_access_path_delivered_properties(window.access), StreamPipelineOp::Window{window.window});
          },
          [](const AccessOrder& order) {
            DeliveredProperties out = selected_access_path_delivered_properties(order.access);
            out.materialization = MaterializationKind::Materialized;
            out.ordering = order.ordering;
            return out;
          },
          [](const AccessDistinct& distinct) {
            DeliveredProperties out = selected_access_path_delivered_properties(distinct.access);
            out.cardinality.lower = 0;
            out.materialization = MaterializationKind::Materialized;
            return out;
          },
          [](const AccessPipeline& pipeline) {
            DeliveredProperties out = selected_access_path_delivered_properties(pipeline.access());
            for (const StreamPipelineOp& op : pipeline.ops()) {
              out = selected_stream_pipeline_delivered_properties(std::move(out), op);
            }
            return out;
          },
      },
      stream);
}

DeliveredProperties selected_root_stream_input_delivered_properties(const SelectedRootStreamInput& input) {
  return std::visit(base::Overloaded{
                        [](const AccessStream& stream) { return selected_access_stream_delivered_properties(stream); },
                        [](const VariableSource&) { return variable_source_delivered_properties(); },
                        [](const auto& root) { return root->plan.delivered; },
                    },
                    input.form());
}

}  // namespace quarn::planner
