// The access set canonicalisation and contradiction rules.
#include <utility>
#include <vector>

#include "planner/rules/access_sets.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {

namespace {

template <class K>
using Sources = std::vector<AccessSourcePlan<K>>;

// Appends the leaves of `member`: nested unions are spliced recursively and
// empty members dropped, both marking the set changed.
template <class K>
void flatten_union(const AccessSourcePlan<K>& member, Sources<K>& out, bool& changed) {
  using P = AccessPlan<K>;
  if (const auto* nested = member->template get_if<typename P::Union>()) {
    changed = true;
    for (const AccessSourcePlan<K>& inner : nested->members.slice())
      flatten_union(inner, out, changed);
    return;
  }
  if (member->template get_if<typename P::Empty>() != nullptr) {
    changed = true;
    return;
  }
  out.push_back(member);
}

// Appends the leaves of `member`: nested intersections are spliced
// recursively; an empty member is kept like any other.
template <class K>
void flatten_intersection(const AccessSourcePlan<K>& member, Sources<K>& out, bool& changed) {
  using P = AccessPlan<K>;
  if (const auto* nested = member->template get_if<typename P::Intersect>()) {
    changed = true;
    for (const AccessSourcePlan<K>& inner : nested->members.slice())
      flatten_intersection(inner, out, changed);
    return;
  }
  out.push_back(member);
}

template <class K>
const typename AccessPlan<K>::EqualityIndex* literal_equality(const AccessPlan<K>& plan) {
  const auto* equality = plan.template get_if<typename AccessPlan<K>::EqualityIndex>();
  if (equality == nullptr || equality->value.literal() == nullptr) return nullptr;
  return equality;
}

template <class K>
bool same_property(const typename AccessPlan<K>::EqualityIndex& e, const auto& other_key) {
  return e.key.label == other_key.label && e.key.property == other_key.property;
}

template <class K>
std::optional<AccessPath> simplify_set_of(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  std::optional<P> normalized;
  if (const auto* set = plan.template get_if<typename P::Union>())
    normalized = normalize_union<K>(set->members);
  if (const auto* set = plan.template get_if<typename P::Intersect>()) {
    normalized = normalize_intersection<K>(set->members);
  }
  if (!normalized) return std::nullopt;
  return access_path_from_plan(std::move(*normalized));
}

template <class K>
bool intersection_is_contradictory(const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>();
  if (set == nullptr) return false;
  for (std::size_t i = 0; i < set->members.size(); ++i) {
    if (has_static_contradiction<K>(set->members.slice(), i)) return true;
  }
  return false;
}

}  // namespace

template <class K>
std::optional<AccessPlan<K>> normalize_union(const AccessMembers<K>& members) {
  Sources<K> out;
  bool changed = false;
  for (const AccessSourcePlan<K>& member : members.slice()) flatten_union(member, out, changed);
  dedupe_sources<K>(out, changed);
  if (!changed) return std::nullopt;
  return union_from_sources<K>(std::move(out));
}

template <class K>
std::optional<AccessPlan<K>> normalize_intersection(const AccessMembers<K>& members) {
  using P = AccessPlan<K>;
  for (const AccessSourcePlan<K>& member : members.slice()) {
    if (member->template get_if<typename P::Empty>() != nullptr) return P(typename P::Empty{});
  }
  Sources<K> out;
  bool changed = false;
  for (const AccessSourcePlan<K>& member : members.slice())
    flatten_intersection(member, out, changed);
  dedupe_sources<K>(out, changed);
  if (!changed) return std::nullopt;
  return intersection_from_sources<K>(std::move(out));
}

std::optional<AccessPath> simplify_access_set(const AccessPath& path) {
  return std::visit([](const auto& side) { return simplify_set_of(*side.source); }, path.form());
}

template <class K>
bool has_static_contradiction(std::span<const AccessSourcePlan<K>> members, std::size_t position) {
  const AccessPlan<K>& member = members[position].plan();
  if (is_statically_empty(member)) return true;
  for (std::size_t j = position + 1; j < members.size(); ++j) {
    if (plans_contradict(member, members[j].plan())) return true;
  }
  return false;
}

template <class K>
bool is_statically_empty(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  if (plan.template get_if<typename P::Empty>() != nullptr) return true;
  if (const auto* set = plan.template get_if<typename P::Union>()) {
    for (const AccessSourcePlan<K>& member : set->members.slice()) {
      if (!is_statically_empty(member.plan())) return false;
    }
    return true;
  }
  return intersection_is_contradictory(plan);
}

template <class K>
bool plans_contradict(const AccessPlan<K>& a, const AccessPlan<K>& b) {
  using P = AccessPlan<K>;
  if (is_statically_empty(a) || is_statically_empty(b)) return true;
  if (const auto* set = a.template get_if<typename P::Union>()) {
    for (const AccessSourcePlan<K>& member : set->members.slice()) {
      if (!plans_contradict(member.plan(), b)) return false;
    }
    return true;
  }
  if (const auto* set = b.template get_if<typename P::Union>()) {
    for (const AccessSourcePlan<K>& member : set->members.slice()) {
      if (!plans_contradict(a, member.plan())) return false;
    }
    return true;
  }
  if (const auto* set = a.template get_if<typename P::Intersect>()) {
    for (const AccessSourcePlan<K>& member : set->members.slice()) {
      if (plans_contradict(member.plan(), b)) return true;
    }
    return false;
  }
  if (const auto* set = b.template get_if<typename P::Intersect>()) {
    for (const AccessSourcePlan<K>& member : set->members.slice()) {
      if (plans_contradict(a, member.plan())) return true;
    }
    return false;
  }
  return literal_equalities_conflict(a, b) || literal_equality_range_conflict(a, b) ||
         literal_equality_range_conflict(b, a);
}

template <class K>
bool literal_equalities_conflict(const AccessPlan<K>& a, const AccessPlan<K>& b) {
  const auto* ea = literal_equality(a);
  const auto* eb = literal_equality(b);
  if (ea == nullptr || eb == nullptr || !same_property<K>(*ea, eb->key)) return false;
  return !(ea->value.literal()->value() == eb->value.literal()->value());
}

template <class K>
bool literal_equality_range_conflict(const AccessPlan<K>& e, const AccessPlan<K>& r) {
  const auto* equality = literal_equality(e);
  const auto* range = r.template get_if<typename AccessPlan<K>::RangeIndex>();
  if (equality == nullptr || range == nullptr || !same_property<K>(*equality, range->key))
    return false;
  return range->range.excludes_secondary_literal(*equality->value.literal());
}

std::optional<AccessPath> simplify_access_contradiction(const AccessPath& path) {
  const bool contradictory = std::visit(
      [](const auto& side) { return intersection_is_contradictory(*side.source); }, path.form());
  if (!contradictory) return std::nullopt;
  return empty_access_path_like(path);
}

void set_access_set_feature_tests(RuleFeatureTests& tests) {
  tests.node_static_contradiction_member = has_static_contradiction<NodeAccessKind>;
  tests.edge_static_contradiction_member = has_static_contradiction<EdgeAccessKind>;
}

#define QUARN_ACCESS_SET_INSTANCES(K)                                                           \
  template std::optional<AccessPlan<K>> normalize_union<K>(const AccessMembers<K>&);            \
  template std::optional<AccessPlan<K>> normalize_intersection<K>(const AccessMembers<K>&);     \
  template bool has_static_contradiction<K>(std::span<const AccessSourcePlan<K>>, std::size_t); \
  template bool is_statically_empty<K>(const AccessPlan<K>&);                                   \
  template bool plans_contradict<K>(const AccessPlan<K>&, const AccessPlan<K>&);                \
  template bool literal_equalities_conflict<K>(const AccessPlan<K>&, const AccessPlan<K>&);     \
  template bool literal_equality_range_conflict<K>(const AccessPlan<K>&, const AccessPlan<K>&);
QUARN_ACCESS_SET_INSTANCES(NodeAccessKind)
QUARN_ACCESS_SET_INSTANCES(EdgeAccessKind)
#undef QUARN_ACCESS_SET_INSTANCES

template <>
RuleResult AccessSetSimplificationRule::apply(const RuleContext& context) const {
  return rewrite_access_path(context, simplify_access_set);
}

template <>
RuleResult AccessContradictionRule::apply(const RuleContext& context) const {
  return rewrite_access_path(context, simplify_access_contradiction);
}

}  // namespace quarn::planner::rules
