#include "planner/rules/access_contract.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "base/program_fault.h"
#include "planner/exec/kv_read.h"
#include "planner/rules/pipeline_contract.h"

namespace quarn::planner::rules {
namespace {

template <class K>
constexpr ElementKind element_of() {
  return K::kElement == catalog::ElementKind::Node ? ElementKind::Node : ElementKind::Edge;
}

ElementKeyspace keyspace_of(ElementKind element) {
  return element == ElementKind::Node ? ElementKeyspace::NodeProperty : ElementKeyspace::EdgeEndpoints;
}

DeliveredProperties delivered_for(ElementKind element) {
  DeliveredProperties delivered;
  delivered.element = element;
  return delivered;
}

AccessPhysicalContract scanned(ElementKind element, PhysicalAccess access, std::uint64_t rows,
                               const StorageCostProfile& profile, KeyLocality locality = KeyLocality::Unknown) {
  DeliveredProperties delivered = delivered_for(element);
  delivered.key_locality = locality;
  return AccessPhysicalContract{std::move(delivered), std::move(access), profile.scan(rows), rows};
}

template <class K>
std::uint64_t equality_rows(const typename AccessPlan<K>::EqualityIndex& lookup, const StorageCostProfile& profile,
                            const StatsSnapshot& stats) {
  catalog::IndexUniqueness uniqueness = catalog::IndexUniqueness::NonUnique;
  if constexpr (std::is_same_v<K, NodeAccessKind>) uniqueness = lookup.index.uniqueness;
  return estimate_equality_rows(stats, profile, K::kElement, lookup.key, uniqueness);
}

template <class K>
bool is_unique(const typename AccessPlan<K>::EqualityIndex& lookup) {
  if constexpr (std::is_same_v<K, NodeAccessKind>) {
    return lookup.index.uniqueness == catalog::IndexUniqueness::Unique;
  } else {
    return false;
  }
}

template <class K>
AccessPhysicalContract set_contract(const AtLeast<AccessSourcePlan<K>, 2>& members, bool is_union,
                                    const StorageCostProfile& profile, const StatsSnapshot& stats);

template <class K>
AccessPhysicalContract contract_of(const AccessPlan<K>& plan, const StorageCostProfile& profile,
                                   const StatsSnapshot& stats) {
  using P = AccessPlan<K>;
  constexpr ElementKind element = element_of<K>();
  return std::visit(
      [&](const auto& form) -> AccessPhysicalContract {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename P::Empty>) {
          DeliveredProperties delivered = delivered_for(element);
          delivered.cardinality = CardinalityBounds{0, 0};
          return AccessPhysicalContract{std::move(delivered), PhysicalAccess::Empty{}, CostVector::neutral(), 0};
        } else if constexpr (std::is_same_v<T, typename P::PointIds>) {
          const std::uint64_t n = form.ids.size();
          PointIdsAccess read = point_ids_access_contract(element, form.ids, profile);
          DeliveredProperties delivered = delivered_for(element);
          delivered.cardinality = CardinalityBounds{n, n};
          return AccessPhysicalContract{std::move(delivered), std::move(read.access), read.cost, n};
        } else if constexpr (std::is_same_v<T, typename P::FromParam> || std::is_same_v<T, typename P::FromVar>) {
          return AccessPhysicalContract{delivered_for(element), PhysicalAccess::RuntimeInput{}, profile.source(),
                                        profile.default_rows};
        } else if constexpr (std::is_same_v<T, typename P::AllScan>) {
          return whole_keyspace_scan_contract(element, profile);
        } else if constexpr (std::is_same_v<T, typename P::LabelScan>) {
          const std::uint64_t rows = estimate_label_scan_rows(stats, profile, K::kElement, form.label);
          return scanned(element, PhysicalAccess::LabelScan{}, rows, profile, KeyLocality::Close);
        } else if constexpr (std::is_same_v<T, typename P::EqualityIndex>) {
          AccessPhysicalContract contract = scanned(element, PhysicalAccess::EqualityIndex{},
                                                    equality_rows<K>(form, profile, stats), profile, KeyLocality::Close);
          if (is_unique<K>(form)) contract.delivered.cardinality.upper = 1;
          return contract;
        } else if constexpr (std::is_same_v<T, typename P::RangeIndex>) {
          const std::uint64_t rows = estimate_range_rows(stats, profile, K::kElement, form.key);
          AccessPhysicalContract contract =
              scanned(element, PhysicalAccess::RangeIndex{}, rows, profile, KeyLocality::Close);
          const ast::Order order =
              form.key.direction == ast::RangeIndexDirection::Asc ? ast::Order::Asc : ast::Order::Desc;
          contract.delivered.ordering =
              *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec({OrderKey{form.key.property, order}}));
          return contract;
        } else if constexpr (std::is_same_v<T, typename P::VectorSearch> || std::is_same_v<T, typename P::TextSearch>) {
          const std::optional<std::uint64_t> k = form.k.literal_count();
          PhysicalAccess access = std::is_same_v<T, typename P::VectorSearch> ? PhysicalAccess(PhysicalAccess::VectorSearch{})
                                                                              : PhysicalAccess(PhysicalAccess::TextSearch{});
          AccessPhysicalContract contract = scanned(element, std::move(access), k.value_or(profile.default_rows), profile);
          contract.delivered.cardinality.upper = k;
          return contract;
        } else if constexpr (std::is_same_v<T, typename P::Intersect>) {
          return set_contract<K>(form.members, false, profile, stats);
        } else if constexpr (std::is_same_v<T, typename P::Union>) {
          return set_contract<K>(form.members, true, profile, stats);
        } else {
          // The filter of a scan-then-filter runs over every scanned row.
          AccessPhysicalContract contract = contract_of(form.source.plan(), profile, stats);
          contract.cost = CostVector::sequential(contract.cost, profile.filter(contract.estimated_rows));
          return contract;
        }
      },
      plan.form());
}

template <class K>
AccessPhysicalContract set_contract(const AtLeast<AccessSourcePlan<K>, 2>& members, bool is_union,
                                    const StorageCostProfile& profile, const StatsSnapshot& stats) {
  std::vector<DeliveredProperties> delivered;
  std::vector<CostVector> costs;
  std::vector<std::uint64_t> rows;
  for (const AccessSourcePlan<K>& member : members) {
    AccessPhysicalContract contract = contract_of(member.plan(), profile, stats);
    delivered.push_back(std::move(contract.delivered));
    costs.push_back(contract.cost);
    rows.push_back(contract.estimated_rows);
  }
  DeliveredProperties result = delivered_for(element_of<K>());
  result.cardinality = is_union ? set_union_cardinality(delivered) : set_intersection_cardinality(delivered);
  PhysicalAccess access =
      is_union ? PhysicalAccess(PhysicalAccess::SetUnion{}) : PhysicalAccess(PhysicalAccess::SetIntersection{});
  return AccessPhysicalContract{std::move(result), std::move(access), profile.parallel(costs, profile.parallel_width),
                                is_union ? set_union_estimated_rows(rows) : set_intersection_estimated_rows(rows)};
}

PipelinePhysicalContract over_access(const AccessPath& path, const StorageCostProfile& profile,
                                     const StatsSnapshot& stats, std::uint64_t& estimated_rows) {
  AccessPhysicalContract source = access_path_contract(path, profile, stats);
  estimated_rows = source.estimated_rows;
  PipelinePhysicalContract contract{std::move(source.delivered), {}, source.cost};
  contract.ops.emplace_back(PhysicalElementAccess{access_path_element(path), std::move(source.access)});
  return contract;
}

void then(PipelinePhysicalContract& contract, const CostVector& cost) {
  contract.cost = CostVector::sequential(contract.cost, cost);
}

}  // namespace

AccessPhysicalContract whole_keyspace_scan_contract(ElementKind element, const StorageCostProfile& profile) {
  const KvReadPlan whole =
      KvReadPlan::RangeScan{keyspace_of(element), KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, std::nullopt};
  return scanned(element, whole, profile.default_rows, profile);
}

PipelinePhysicalContract from_pipeline(NonEmptyPipelineContract contract) {
  return PipelinePhysicalContract{std::move(contract.delivered), contract.ops.items(), contract.cost};
}

PhysicalAlternative pipeline_alternative(NonEmptyPipelineContract contract) {
  return PhysicalAlternative(PhysicalPipeline{std::move(contract.ops)}, std::move(contract.delivered), contract.cost);
}

RuleResult access_pipeline_result(PipelinePhysicalContract contract) {
  auto ops = AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(contract.ops));
  if (!ops) base::program_fault("an access pipeline contract begins with its access op");
  return RuleResult::PhysicalAlternatives{{pipeline_alternative(
      NonEmptyPipelineContract{std::move(contract.delivered), std::move(*ops), contract.cost})}};
}

AccessPhysicalContract access_contract(const NodeAccessPlan& plan, const StorageCostProfile& profile,
                                       const StatsSnapshot& stats) {
  return contract_of(plan, profile, stats);
}

AccessPhysicalContract access_contract(const EdgeAccessPlan& plan, const StorageCostProfile& profile,
                                       const StatsSnapshot& stats) {
  return contract_of(plan, profile, stats);
}

AccessPhysicalContract access_path_contract(const AccessPath& path, const StorageCostProfile& profile,
                                            const StatsSnapshot& stats) {
  return std::visit([&](const auto& side) { return contract_of(*side.source, profile, stats); }, path.form());
}

ElementKind access_path_element(const AccessPath& path) {
  return std::holds_alternative<AccessPath::Node>(path.form()) ? ElementKind::Node : ElementKind::Edge;
}

PointIdsAccess point_ids_access_contract(ElementKind element, const ElementIds& ids,
                                         const StorageCostProfile& profile) {
  const ElementKeyspace keyspace = keyspace_of(element);
  const std::uint64_t n = ids.size();
  const CostVector cost = profile.point_id_list(n);
  if (n == 1) return PointIdsAccess{KvReadPlan(KvReadPlan::Get{KvKey::from_id(keyspace, ids.ids().front())}), cost};
  if (n <= profile.point_read_batch) {
    std::vector<IndexedKvKey> keys;
    keys.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) keys.push_back(IndexedKvKey{i, KvKey::from_id(keyspace, ids.ids()[i])});
    KvMultiGetKeys batch{*AtLeast<IndexedKvKey, 1>::try_from_vec(std::move(keys)), profile.point_read_batch};
    return PointIdsAccess{KvReadPlan(KvMultiGetPlan::from_keys(std::move(batch), KeyLocality::Unknown)), cost};
  }
  return PointIdsAccess{PhysicalAccess::PointReads{KeyLocality::Unknown}, cost};
}

CardinalityBounds set_union_cardinality(const std::vector<DeliveredProperties>& members) {
  std::optional<std::uint64_t> upper = 0;
  for (const DeliveredProperties& member : members) {
    if (!upper || !member.cardinality.upper) return CardinalityBounds{0, std::nullopt};
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(*upper, *member.cardinality.upper, &sum)) return CardinalityBounds{0, std::nullopt};
    upper = sum;
  }
  return CardinalityBounds{0, upper};
}

CardinalityBounds set_intersection_cardinality(const std::vector<DeliveredProperties>& members) {
  std::optional<std::uint64_t> upper;
  for (const DeliveredProperties& member : members) {
    if (member.cardinality.upper) upper = upper ? std::min(*upper, *member.cardinality.upper) : *member.cardinality.upper;
  }
  return CardinalityBounds{0, upper};
}

std::uint64_t set_union_estimated_rows(const std::vector<std::uint64_t>& members) {
  std::uint64_t sum = 0;
  for (std::uint64_t rows : members) sum = saturating_add(sum, rows);
  return sum;
}

std::uint64_t set_intersection_estimated_rows(const std::vector<std::uint64_t>& members) {
  if (members.empty()) return 0;
  return *std::min_element(members.begin(), members.end());
}

PipelinePhysicalContract access_filter_pipeline_contract(const AccessFilter& filter, const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats) {
  std::uint64_t rows = 0;
  PipelinePhysicalContract contract = over_access(filter.access, profile, stats, rows);
  contract.ops.emplace_back(PhysicalPipelineOp::ResidualFilter{});
  contract.delivered.cardinality.lower = 0;
  then(contract, profile.filter(rows));
  return contract;
}

PipelinePhysicalContract access_window_pipeline_contract(const AccessWindow& window, const StorageCostProfile& profile,
                                                         const StatsSnapshot& stats) {
  std::uint64_t rows = 0;
  PipelinePhysicalContract contract = over_access(window.access, profile, stats, rows);
  // A window that keeps every row adds no op.
  if (window.window.is_identity()) return contract;
  const StreamPipelineOp op = StreamPipelineOp::Window{window.window};
  append_stream_pipeline_ops(contract, rows, std::span<const StreamPipelineOp>(&op, 1), profile);
  return contract;
}

PipelinePhysicalContract access_order_pipeline_contract(const AccessOrder& order, const StorageCostProfile& profile,
                                                        const StatsSnapshot& stats) {
  std::uint64_t rows = 0;
  PipelinePhysicalContract contract = over_access(order.access, profile, stats, rows);
  contract.ops.emplace_back(PhysicalPipelineOp::Sort{});
  contract.delivered.ordering = order.ordering;
  contract.delivered.materialization = MaterializationKind::Materialized;
  then(contract, profile.materializing(rows));
  return contract;
}

PipelinePhysicalContract access_distinct_pipeline_contract(const AccessDistinct& distinct,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats) {
  std::uint64_t rows = 0;
  PipelinePhysicalContract contract = over_access(distinct.access, profile, stats, rows);
  contract.ops.emplace_back(PhysicalStreamOp::Distinct);
  contract.delivered.cardinality.lower = 0;
  contract.delivered.materialization = MaterializationKind::Materialized;
  then(contract, profile.materializing(rows));
  return contract;
}

NonEmptyPipelineContract access_pipeline_physical_contract(const AccessPipeline& pipeline,
                                                           const StorageCostProfile& profile,
                                                           const StatsSnapshot& stats) {
  std::uint64_t rows = 0;
  PipelinePhysicalContract contract = over_access(pipeline.access(), profile, stats, rows);
  append_stream_pipeline_ops(contract, rows, pipeline.ops().slice(), profile);
  return NonEmptyPipelineContract{std::move(contract.delivered),
                                  *AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(contract.ops)),
                                  contract.cost};
}

}  // namespace quarn::planner::rules
