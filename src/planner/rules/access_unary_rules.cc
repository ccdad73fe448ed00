// The access order, distinct and window rules.
#include <utility>

#include "planner/ir/access_analysis.h"
#include "planner/rules/access_contract.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/access_unary.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {

namespace {

template <class K>
const auto& range_indexes(const catalog::IndexCatalogSnapshot& catalog) {
  if constexpr (std::is_same_v<K, NodeAccessKind>) {
    return catalog.node_range_indexes;
  } else {
    return catalog.edge_range_indexes;
  }
}

ast::RangeIndexDirection direction_of(ast::Order order) {
  return order == ast::Order::Asc ? ast::RangeIndexDirection::Asc : ast::RangeIndexDirection::Desc;
}

template <class K>
bool is_search(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  return plan.template get_if<typename P::VectorSearch>() != nullptr ||
         plan.template get_if<typename P::TextSearch>() != nullptr;
}

template <class K>
std::optional<std::uint64_t> literal_search_limit(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  if (const auto* search = plan.template get_if<typename P::VectorSearch>())
    return search->k.literal_count();
  if (const auto* search = plan.template get_if<typename P::TextSearch>())
    return search->k.literal_count();
  return std::nullopt;
}

// The order's access read through the range index of the order key's
// direction, when the order asks for the opposite of its range's direction.
std::optional<AccessPath> range_direction_path(const AccessOrder& order,
                                               const catalog::IndexCatalogSnapshot& catalog) {
  return std::visit(
      [&](const auto& side) -> std::optional<AccessPath> {
        auto plan = rewrite_access_order_range_direction(*side.source, order.ordering, catalog);
        if (!plan) return std::nullopt;
        return access_path_from_plan(std::move(*plan));
      },
      order.access.form());
}

}  // namespace

bool access_satisfies_order(const AccessOrder& order) {
  return order_has_order_elision_candidate(order);
}

bool access_makes_distinct_redundant(const AccessPath& access) {
  const std::optional<std::uint64_t> bound = access.hard_cardinality_upper_bound();
  if (bound && *bound < 2) return true;
  return access_source_kind(access) == AccessSourceKind::PointIds;
}

template <class K>
std::expected<AccessPlan<K>, RangeDirectionRefusal> rewrite_access_order_range_direction(
    const AccessPlan<K>& source, const OrderKeys& ordering,
    const catalog::IndexCatalogSnapshot& catalog) {
  using P = AccessPlan<K>;
  if (ordering.keys().size() != 1) return std::unexpected(RangeDirectionRefusal::NotOneKey);
  const auto* range = source.template get_if<typename P::RangeIndex>();
  if (range == nullptr) return std::unexpected(RangeDirectionRefusal::NotRangeIndex);
  const OrderKey& key = ordering.keys()[0];
  if (key.property != range->key.property)
    return std::unexpected(RangeDirectionRefusal::OtherProperty);
  const ast::RangeIndexDirection wanted = direction_of(key.order);
  if (wanted == range->key.direction) return std::unexpected(RangeDirectionRefusal::SameDirection);
  catalog::ScopedPropertyDirectionKey index_key{range->key.label, range->key.property, wanted};
  const auto& indexes = range_indexes<K>(catalog);
  const auto found = indexes.find(index_key);
  if (found == indexes.end()) return std::unexpected(RangeDirectionRefusal::NoIndex);
  return P(typename P::RangeIndex{found->second, std::move(index_key), range->range});
}

template <class K>
std::optional<AccessPlan<K>> search_source(const AccessPlan<K>& source, SearchLimitPlan k) {
  using P = AccessPlan<K>;
  if (const auto* search = source.template get_if<typename P::VectorSearch>()) {
    return P(
        typename P::VectorSearch{search->key, search->index, search->query_vector, std::move(k)});
  }
  if (const auto* search = source.template get_if<typename P::TextSearch>()) {
    return P(typename P::TextSearch{search->key, search->index, search->query_text, std::move(k)});
  }
  return std::nullopt;
}

template <class K>
std::optional<AccessPlan<K>> simplify_access_window(const AccessPlan<K>& source,
                                                    const AccessWindowRange& window) {
  using P = AccessPlan<K>;
  if (window.is_identity()) return source;
  if (window.end && *window.end == window.start) return P(typename P::Empty{});
  const std::optional<std::uint64_t> bound = hard_cardinality_upper_bound(source);
  if (bound && window.start >= *bound) return P(typename P::Empty{});
  if (bound && window.start == 0 && window.end && *window.end >= *bound) return source;
  // Literal point ids are not sliced: positions count the ids whose element
  // exists, which only reading tells.
  if (!is_search(source) || window.start > 0 || !window.end) return std::nullopt;
  const std::optional<std::uint64_t> k = literal_search_limit(source);
  if (!k || *window.end >= *k) return std::nullopt;
  return search_source(source, *SearchLimitPlan::literal(*window.end));
}

AccessWindowRewrite rewrite_access_window(const AccessWindow& window) {
  const AccessWindowRange& range = window.window;
  return std::visit(
      [&](const auto& side) -> AccessWindowRewrite {
        const auto& source = *side.source;
        if (auto simplified = simplify_access_window(source, range)) {
          if (auto path = access_path_from_plan(std::move(*simplified))) return {std::move(*path)};
          return {};
        }
        const std::optional<std::uint64_t> k = literal_search_limit(source);
        if (!range.end || *range.end == 0 || !k || *k <= *range.end) return {};
        auto limited = search_source(source, *SearchLimitPlan::literal(*range.end));
        auto path = access_path_from_plan(std::move(*limited));
        return {AccessWindow{std::move(*path), range}};
      },
      window.access.form());
}

RuleResult AccessWindowRewrite::into_rule_result() && {
  if (auto* path = std::get_if<AccessPath>(&form))
    return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*path))}};
  if (auto* window = std::get_if<AccessWindow>(&form)) {
    return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*window))}};
  }
  return RuleResult::NotApplicable{};
}

#define QUARN_UNARY_INSTANCES(K)                                                             \
  template std::expected<AccessPlan<K>, RangeDirectionRefusal>                               \
  rewrite_access_order_range_direction<K>(const AccessPlan<K>&, const OrderKeys&,            \
                                          const catalog::IndexCatalogSnapshot&);             \
  template std::optional<AccessPlan<K>> simplify_access_window<K>(const AccessPlan<K>&,      \
                                                                  const AccessWindowRange&); \
  template std::optional<AccessPlan<K>> search_source<K>(const AccessPlan<K>&, SearchLimitPlan);
QUARN_UNARY_INSTANCES(NodeAccessKind)
QUARN_UNARY_INSTANCES(EdgeAccessKind)
#undef QUARN_UNARY_INSTANCES

template <>
RuleResult AccessOrderRule::apply(const RuleContext& context) const {
  const AccessOrder* order = context.expr.get_if<AccessOrder>();
  if (order == nullptr || !access_satisfies_order(*order)) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(order->access)}};
}

template <>
RuleResult AccessOrderRangeDirectionRule::apply(const RuleContext& context) const {
  const AccessOrder* order = context.expr.get_if<AccessOrder>();
  if (order == nullptr) return RuleResult::NotApplicable{};
  std::optional<AccessPath> path = range_direction_path(*order, context.catalog);
  if (!path) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*path))}};
}

template <>
RuleResult AccessOrderImplementationRule::apply(const RuleContext& context) const {
  const AccessOrder* order = context.expr.get_if<AccessOrder>();
  if (order == nullptr || access_satisfies_order(*order) ||
      range_direction_path(*order, context.catalog)) {
    return RuleResult::NotApplicable{};
  }
  return access_pipeline_result(
      access_order_pipeline_contract(*order, context.cost_profile, context.stats));
}

template <>
RuleResult AccessDistinctRule::apply(const RuleContext& context) const {
  const AccessDistinct* distinct = context.expr.get_if<AccessDistinct>();
  if (distinct == nullptr || !access_makes_distinct_redundant(distinct->access))
    return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(distinct->access)}};
}

template <>
RuleResult AccessDistinctImplementationRule::apply(const RuleContext& context) const {
  const AccessDistinct* distinct = context.expr.get_if<AccessDistinct>();
  if (distinct == nullptr || access_makes_distinct_redundant(distinct->access))
    return RuleResult::NotApplicable{};
  return access_pipeline_result(
      access_distinct_pipeline_contract(*distinct, context.cost_profile, context.stats));
}

template <>
RuleResult AccessWindowRule::apply(const RuleContext& context) const {
  const AccessWindow* window = context.expr.get_if<AccessWindow>();
  if (window == nullptr) return RuleResult::NotApplicable{};
  return rewrite_access_window(*window).into_rule_result();
}

template <>
RuleResult AccessWindowImplementationRule::apply(const RuleContext& context) const {
  const AccessWindow* window = context.expr.get_if<AccessWindow>();
  if (window == nullptr) return RuleResult::NotApplicable{};
  if (window_has_rewrite_candidate(*window) &&
      std::holds_alternative<AccessPath>(rewrite_access_window(*window).form)) {
    return RuleResult::NotApplicable{};
  }
  return access_pipeline_result(
      access_window_pipeline_contract(*window, context.cost_profile, context.stats));
}

}  // namespace quarn::planner::rules
