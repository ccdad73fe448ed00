// Builders of node and edge access plans for the rule tests, written once
// over the element kind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules::testing {

using PV = ast::PropertyValue;

inline NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

inline ElementIds ids(std::vector<std::uint64_t> values) {
  return *ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(std::move(values)));
}

inline IndexValue literal(PV v) { return *SecondaryIndexLiteral::create(std::move(v)); }

template <class K>
struct Plans {
  using P = AccessPlan<K>;
  using S = AccessSourcePlan<K>;
  static constexpr bool kNode = std::is_same_v<K, NodeAccessKind>;

  static S source(P plan) { return S::from_unfiltered(std::move(plan)); }
  static AccessPath path(P plan) {
    if constexpr (kNode) {
      return AccessPath::node(std::move(plan));
    } else {
      return AccessPath::edge(std::move(plan));
    }
  }

  // The plan of the one access path `rule` answers for the path over
  // `plan`, or nothing when it is not applicable.
  static std::optional<P> rewritten_plan(const OptimizerRule& rule, P plan, const OptimizerConfig& config) {
    const LogicalExpr expr = path(std::move(plan));
    const RuleResult result =
        rule.apply(RuleContext{expr, config.rule_limits, config.stats, config.cost_profile, config.catalog});
    const auto* alternatives = std::get_if<RuleResult::LogicalAlternatives>(&result.form());
    if (alternatives == nullptr) {
      EXPECT_TRUE(std::holds_alternative<RuleResult::NotApplicable>(result.form()));
      return std::nullopt;
    }
    EXPECT_EQ(alternatives->exprs.size(), 1u);
    const AccessPath* rewritten = alternatives->exprs.front().get_if<AccessPath>();
    EXPECT_NE(rewritten, nullptr);
    if (rewritten == nullptr) return std::nullopt;
    if constexpr (kNode) {
      return *std::get<AccessPath::Node>(rewritten->form()).source;
    } else {
      return *std::get<AccessPath::Edge>(rewritten->form()).source;
    }
  }

  static P point_ids(std::vector<std::uint64_t> values) { return typename P::PointIds{ids(std::move(values))}; }
  static P label_scan(const std::string& label) { return typename P::LabelScan{name(label)}; }
  static P all_scan() { return typename P::AllScan{}; }
  static P empty() { return typename P::Empty{}; }

  static typename K::EqualityIndexMeta equality_meta(const std::string& label, const std::string& property,
                                                     bool unique = false) {
    const auto key = *catalog::ScopedPropertyKey::try_new(label, property);
    if constexpr (kNode) {
      return {catalog::node_equality_index_id(key),
              unique ? catalog::IndexUniqueness::Unique : catalog::IndexUniqueness::NonUnique};
    } else {
      (void)unique;
      return {catalog::edge_equality_index_id(key)};
    }
  }
  static typename K::RangeIndexMeta range_meta(const std::string& label, const std::string& property,
                                               ast::RangeIndexDirection direction) {
    const auto key = *catalog::ScopedPropertyDirectionKey::try_new(label, property, direction);
    if constexpr (kNode) {
      return {catalog::node_range_index_id(key)};
    } else {
      return {catalog::edge_range_index_id(key)};
    }
  }

  static P equality(const std::string& label, const std::string& property, PV value, bool unique = false) {
    return typename P::EqualityIndex{equality_meta(label, property, unique),
                                     *catalog::ScopedPropertyKey::try_new(label, property), literal(std::move(value))};
  }
  static P range(const std::string& label, const std::string& property, IndexRange r,
                 ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
    return typename P::RangeIndex{range_meta(label, property, direction),
                                  *catalog::ScopedPropertyDirectionKey::try_new(label, property, direction),
                                  std::move(r)};
  }

  static std::vector<S> sources(std::vector<P> members) {
    std::vector<S> out;
    for (P& member : members) out.push_back(source(std::move(member)));
    return out;
  }
  static P set_union(std::vector<P> members) {
    return typename P::Union{*AtLeast<S, 2>::try_from_vec(sources(std::move(members)))};
  }
  static P intersect(std::vector<P> members) {
    return typename P::Intersect{*AtLeast<S, 2>::try_from_vec(sources(std::move(members)))};
  }

  // Adds the index to the catalog under its own id.
  static void add_equality(catalog::IndexCatalogSnapshot& catalog, const std::string& label,
                           const std::string& property, bool unique = false) {
    const auto key = *catalog::ScopedPropertyKey::try_new(label, property);
    if constexpr (kNode) {
      catalog.node_equality_indexes.emplace(key, equality_meta(label, property, unique));
    } else {
      catalog.edge_equality_indexes.emplace(key, equality_meta(label, property, unique));
    }
  }
  static void add_range(catalog::IndexCatalogSnapshot& catalog, const std::string& label, const std::string& property,
                        ast::RangeIndexDirection direction) {
    const auto key = *catalog::ScopedPropertyDirectionKey::try_new(label, property, direction);
    if constexpr (kNode) {
      catalog.node_range_indexes.emplace(key, range_meta(label, property, direction));
    } else {
      catalog.edge_range_indexes.emplace(key, range_meta(label, property, direction));
    }
  }
};

// Every entry of the profile at the largest value.
inline StorageCostProfile largest_profile() {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  StorageCostProfile p;
  for (std::uint64_t StorageCostProfile::*field :
       {&StorageCostProfile::parallel_width, &StorageCostProfile::max_multi_get_batch,
        &StorageCostProfile::point_read_batch, &StorageCostProfile::point_read_latency,
        &StorageCostProfile::per_key_read_cost, &StorageCostProfile::multi_get_latency,
        &StorageCostProfile::per_key_multi_get_cost, &StorageCostProfile::seek_latency,
        &StorageCostProfile::per_row_scan_cost, &StorageCostProfile::per_row_predicate_cost,
        &StorageCostProfile::per_row_stream_cost, &StorageCostProfile::materialize_latency,
        &StorageCostProfile::per_row_materialize_cost, &StorageCostProfile::barrier_cost,
        &StorageCostProfile::source_latency, &StorageCostProfile::for_each_overhead,
        &StorageCostProfile::parallel_branch_overhead, &StorageCostProfile::row_read_bytes,
        &StorageCostProfile::row_buffer_bytes, &StorageCostProfile::default_rows,
        &StorageCostProfile::default_equality_rows, &StorageCostProfile::default_unique_rows}) {
    p.*field = kMax;
  }
  return p;
}

inline RangeIndexValue i64_bound(std::int64_t v) { return RangeIndexLiteral(RangeIndexLiteral::I64{v}); }
inline RangeIndexValue string_bound(std::string v) { return RangeIndexLiteral(RangeIndexLiteral::String{std::move(v)}); }
inline IndexRange i64_between(std::int64_t lo, std::int64_t hi) {
  return *IndexBetweenRange::create(IndexBound::inclusive(i64_bound(lo)), IndexBound::inclusive(i64_bound(hi)));
}
inline IndexRange above(RangeIndexValue v) { return IndexRange::Lower{IndexBound::exclusive(std::move(v))}; }

}  // namespace quarn::planner::rules::testing
