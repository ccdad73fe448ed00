// Small tools every set rule of the access paths builds its results with:
// duplicate removal, plans built from a list of sources, paths wrapped
// around plans, and the removal of set members another member makes
// redundant (the subsumption rule's step).
//
// Written once over the element kind K (`NodeAccessKind`,
// `EdgeAccessKind`).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "planner/digest/plan_digest.h"
#include "planner/ir/access.h"
#include "planner/ir/access_analysis.h"
#include "planner/logical/access_stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules {

// Drops every source equal to an earlier one, keeping the first of each in
// input order, and sets `changed` when it drops any. Sources are bucketed
// by the digest of (the kind's source tag, source) and compared in full
// within a bucket, so a digest collision keeps both.
template <class K>
void dedupe_sources(std::vector<AccessSourcePlan<K>>& sources, bool& changed) {
  std::map<PlanDigest, std::vector<std::size_t>> buckets;
  std::vector<AccessSourcePlan<K>> kept;
  kept.reserve(sources.size());
  for (AccessSourcePlan<K>& source : sources) {
    std::vector<std::size_t>& bucket = buckets[PlanDigest::for_tagged_value(K::kSourceTag, source)];
    bool repeated = false;
    for (std::size_t index : bucket) {
      if (kept[index] == source) {
        repeated = true;
        break;
      }
    }
    if (repeated) {
      changed = true;
      continue;
    }
    bucket.push_back(kept.size());
    kept.push_back(std::move(source));
  }
  sources = std::move(kept);
}

// No source gives `empty`, one gives that source's own plan, more give a
// union (an intersection) of them in list order.
template <class K>
AccessPlan<K> union_from_sources(std::vector<AccessSourcePlan<K>> sources) {
  if (sources.empty()) return typename AccessPlan<K>::Empty{};
  if (sources.size() == 1) return sources.front().plan();
  return typename AccessPlan<K>::Union{*AtLeast<AccessSourcePlan<K>, 2>::try_from_vec(std::move(sources))};
}

template <class K>
AccessPlan<K> intersection_from_sources(std::vector<AccessSourcePlan<K>> sources) {
  if (sources.empty()) return typename AccessPlan<K>::Empty{};
  if (sources.size() == 1) return sources.front().plan();
  return typename AccessPlan<K>::Intersect{*AtLeast<AccessSourcePlan<K>, 2>::try_from_vec(std::move(sources))};
}

// The plan as the source of a new path of its kind; nothing for a
// scan-then-filter plan, which cannot be a source.
std::optional<AccessPath> access_path_from_plan(NodeAccessPlan plan);
std::optional<AccessPath> access_path_from_plan(EdgeAccessPlan plan);
// A path of the same kind over the `empty` plan.
AccessPath empty_access_path_like(const AccessPath& path);

// The frame of the access path rules: the matched path rewritten by
// `rewrite` (a path to an optional path) as one logical alternative;
// NotApplicable for another expression or when nothing is rewritten.
template <class Rewrite>
RuleResult rewrite_access_path(const RuleContext& context, Rewrite&& rewrite) {
  const AccessPath* path = context.expr.get_if<AccessPath>();
  if (path == nullptr) return RuleResult::NotApplicable{};
  std::optional<AccessPath> rewritten = rewrite(*path);
  if (!rewritten) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(std::move(*rewritten))}};
}

// The same with `simplify` taking the path's plan and giving an optional
// plan of its kind.
template <class Simplify>
RuleResult rewrite_access_plan(const RuleContext& context, Simplify&& simplify) {
  return rewrite_access_path(context, [&](const AccessPath& path) {
    return std::visit(
        [&](const auto& side) -> std::optional<AccessPath> {
          auto plan = simplify(*side.source);
          if (!plan) return std::nullopt;
          return access_path_from_plan(std::move(*plan));
        },
        path.form());
  });
}

// The members no other member dominates: member i goes when some other
// member j dominates it, except that of two members dominating each other
// the earlier stays. Nothing when none goes. Every pair is compared.
template <class K, class Dominates>
std::optional<std::vector<AccessSourcePlan<K>>> remove_dominated_sources(const AtLeast<AccessSourcePlan<K>, 2>& members,
                                                                         Dominates&& dominates) {
  std::vector<AccessSourcePlan<K>> kept;
  for (std::size_t i = 0; i < members.size(); ++i) {
    bool dropped = false;
    for (std::size_t j = 0; j < members.size() && !dropped; ++j) {
      if (j == i || !dominates(members[j], members[i])) continue;
      dropped = j < i || !dominates(members[i], members[j]);
    }
    if (!dropped) kept.push_back(members[i]);
  }
  if (kept.size() == members.size()) return std::nullopt;
  return kept;
}

// A union member is redundant when another member yields all its rows.
template <class K>
std::optional<std::vector<AccessSourcePlan<K>>> remove_subsumed_union_sources(
    const AtLeast<AccessSourcePlan<K>, 2>& members) {
  return remove_dominated_sources<K>(members, [](const auto& j, const auto& i) { return subsumes(j, i); });
}

// An intersection member is redundant when it yields all rows of another
// member, so it restricts nothing.
template <class K>
std::optional<std::vector<AccessSourcePlan<K>>> remove_redundant_intersection_sources(
    const AtLeast<AccessSourcePlan<K>, 2>& members) {
  return remove_dominated_sources<K>(members, [](const auto& j, const auto& i) { return subsumes(i, j); });
}

// The plan without its redundant set members, or nothing when no member is
// redundant or the plan is no set.
template <class K>
std::optional<AccessPlan<K>> simplify_subsumed_sources(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  if (const auto* set = plan.template get_if<typename P::Intersect>()) {
    auto kept = remove_redundant_intersection_sources<K>(set->members);
    if (!kept) return std::nullopt;
    return intersection_from_sources<K>(std::move(*kept));
  }
  if (const auto* set = plan.template get_if<typename P::Union>()) {
    auto kept = remove_subsumed_union_sources<K>(set->members);
    if (!kept) return std::nullopt;
    return union_from_sources<K>(std::move(*kept));
  }
  return std::nullopt;
}

}  // namespace quarn::planner::rules
