// The equality-range union, equality-range intersection and range
// intersection rules.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "planner/rules/access_range_sets.h"
#include "planner/rules/access_sources.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {

namespace {

template <class K>
struct RangeSetTags;
template <>
struct RangeSetTags<NodeAccessKind> {
  static constexpr DigestTag kUnionProperty = DigestTag::NodeEqualityRangeUnionProperty;
  static constexpr DigestTag kIntersectionProperty = DigestTag::NodeEqualityRangeProperty;
  static constexpr DigestTag kRangeKey = DigestTag::NodeRangeIntersectionKey;
};
template <>
struct RangeSetTags<EdgeAccessKind> {
  static constexpr DigestTag kUnionProperty = DigestTag::EdgeEqualityRangeUnionProperty;
  static constexpr DigestTag kIntersectionProperty = DigestTag::EdgeEqualityRangeProperty;
  static constexpr DigestTag kRangeKey = DigestTag::EdgeRangeIntersectionKey;
};

template <class K>
using Slots = std::vector<std::optional<AccessSourcePlan<K>>>;

// A range member of a set: its key, its range and its position.
struct RangeBucketEntry {
  const catalog::ScopedPropertyDirectionKey* key;
  const IndexRange* range;
  std::size_t position;
};
using RangeBuckets = std::map<PlanDigest, std::vector<RangeBucketEntry>>;

template <class K>
const typename AccessPlan<K>::RangeIndex* range_of(const AccessPlan<K>& plan) {
  return plan.template get_if<typename AccessPlan<K>::RangeIndex>();
}

template <class K>
const typename AccessPlan<K>::EqualityIndex* literal_lookup(const AccessPlan<K>& plan) {
  const auto* equality = plan.template get_if<typename AccessPlan<K>::EqualityIndex>();
  if (equality == nullptr || equality->value.literal() == nullptr) return nullptr;
  return equality;
}

bool same_property(const auto& a, const auto& b) {
  return a.label == b.label && a.property == b.property;
}

// Every range member, under the digest of its (label, property).
template <class K>
RangeBuckets range_buckets(std::span<const std::optional<AccessSourcePlan<K>>> slots,
                           DigestTag tag) {
  RangeBuckets buckets;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto* range = slots[i] ? range_of((*slots[i]).plan()) : nullptr;
    if (range == nullptr) continue;
    buckets[scoped_property_digest(tag, range->key.label.value(), range->key.property.value())]
        .push_back(RangeBucketEntry{&range->key, &range->range, i});
  }
  return buckets;
}

template <class K>
Slots<K> slots_of(const AtLeast<AccessSourcePlan<K>, 2>& members) {
  return Slots<K>(members.slice().begin(), members.slice().end());
}

template <class K>
std::vector<AccessSourcePlan<K>> filled(Slots<K> slots) {
  std::vector<AccessSourcePlan<K>> out;
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

// The bucket entries whose label and property are those of `key`.
template <class Key>
std::vector<RangeBucketEntry> entries_for(const RangeBuckets& buckets, DigestTag tag,
                                          const Key& key) {
  std::vector<RangeBucketEntry> out;
  auto found = buckets.find(scoped_property_digest(tag, key.label.value(), key.property.value()));
  if (found == buckets.end()) return out;
  for (const RangeBucketEntry& entry : found->second) {
    if (same_property(*entry.key, key)) out.push_back(entry);
  }
  return out;
}

// Union members that survive: a literal lookup some range of the same
// property contains is dropped.
template <class K>
std::optional<std::vector<AccessSourcePlan<K>>> remove_covered_sources(
    const AtLeast<AccessSourcePlan<K>, 2>& members) {
  const Slots<K> slots = slots_of<K>(members);
  const RangeBuckets buckets = range_buckets<K>(slots, RangeSetTags<K>::kUnionProperty);
  std::vector<AccessSourcePlan<K>> kept;
  for (const AccessSourcePlan<K>& member : members.slice()) {
    const auto* equality = literal_lookup(member.plan());
    bool covered = false;
    if (equality != nullptr) {
      for (const RangeBucketEntry& entry :
           entries_for(buckets, RangeSetTags<K>::kUnionProperty, equality->key)) {
        covered = covered || entry.range->contains_secondary_literal(*equality->value.literal());
      }
    }
    if (!covered) kept.push_back(member);
  }
  if (kept.size() == members.size()) return std::nullopt;
  return kept;
}

template <class K>
std::optional<AccessPlan<K>> equality_range_union(const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Union>();
  if (set == nullptr) return std::nullopt;
  auto kept = remove_covered_sources<K>(set->members);
  if (!kept) return std::nullopt;
  return union_from_sources<K>(std::move(*kept));
}

// A union of literal lookups replaced by the new source, and a range made
// redundant by it.
template <class K>
struct Restriction {
  AccessPlan<K> source;
  std::size_t union_position;
  std::size_t range_position;
};

// The literal lookups of one label and property a union holds, or nothing
// when some member is not such a lookup.
template <class K>
std::optional<std::vector<const typename AccessPlan<K>::EqualityIndex*>> literal_union_members(
    const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Union>();
  if (set == nullptr) return std::nullopt;
  std::vector<const typename AccessPlan<K>::EqualityIndex*> lookups;
  for (const AccessSourcePlan<K>& member : set->members.slice()) {
    const auto* equality = literal_lookup(member.plan());
    if (equality == nullptr ||
        (!lookups.empty() && !same_property(equality->key, lookups.front()->key))) {
      return std::nullopt;
    }
    lookups.push_back(equality);
  }
  return lookups;
}

template <class K>
std::optional<Restriction<K>> find_restriction(const Slots<K>& slots) {
  using P = AccessPlan<K>;
  const RangeBuckets buckets = range_buckets<K>(slots, RangeSetTags<K>::kIntersectionProperty);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    const auto lookups = literal_union_members((*slots[i]).plan());
    if (!lookups) continue;
    for (const RangeBucketEntry& entry :
         entries_for(buckets, RangeSetTags<K>::kIntersectionProperty, lookups->front()->key)) {
      std::vector<AccessSourcePlan<K>> restricted;
      bool rejected = false;
      for (const auto* lookup : *lookups) {
        const SecondaryIndexLiteral& literal = *lookup->value.literal();
        if (!same_property(lookup->key, *entry.key)) {
          rejected = true;
        } else if (entry.range->contains_secondary_literal(literal)) {
          restricted.push_back(AccessSourcePlan<K>::from_unfiltered(P(*lookup)));
        } else if (!entry.range->excludes_secondary_literal(literal)) {
          rejected = true;
        }
        if (rejected) break;
      }
      if (!rejected)
        return Restriction<K>{union_from_sources<K>(std::move(restricted)), i, entry.position};
    }
  }
  return std::nullopt;
}

}  // namespace

PlanDigest scoped_property_digest(DigestTag tag, std::string_view label,
                                  std::string_view property) {
  return PlanDigest::for_tagged_value(tag, *catalog::ScopedPropertyKey::try_new(label, property));
}

std::optional<AccessPath> simplify_access_equality_range_union(const AccessPath& path) {
  return std::visit(
      [](const auto& side) -> std::optional<AccessPath> {
        auto plan = equality_range_union(*side.source);
        if (!plan) return std::nullopt;
        return access_path_from_plan(std::move(*plan));
      },
      path.form());
}

bool access_path_has_equality_range_union_candidate(const AccessPath& path) {
  return simplify_access_equality_range_union(path).has_value();
}

template <class K>
std::optional<AccessPlan<K>> simplify_equality_range_intersection(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  const auto* set = plan.template get_if<typename P::Intersect>();
  if (set == nullptr) return std::nullopt;
  Slots<K> slots = slots_of<K>(set->members);
  std::optional<Restriction<K>> restriction = find_restriction<K>(slots);
  if (!restriction) return std::nullopt;
  if (restriction->source.template get_if<typename P::Empty>() != nullptr)
    return P(typename P::Empty{});
  const std::size_t first = std::min(restriction->union_position, restriction->range_position);
  const std::size_t second = std::max(restriction->union_position, restriction->range_position);
  slots[first] = AccessSourcePlan<K>::from_unfiltered(std::move(restriction->source));
  slots[second].reset();
  return intersection_from_sources<K>(filled<K>(std::move(slots)));
}

template <class K>
bool has_equality_range_intersection_candidate(const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>();
  return set != nullptr && find_restriction<K>(slots_of<K>(set->members)).has_value();
}

template <class K>
std::optional<AccessPlan<K>> merge_range_sources(const AccessPlan<K>& a, const AccessPlan<K>& b) {
  const auto* ra = range_of(a);
  const auto* rb = range_of(b);
  if (ra == nullptr || rb == nullptr || !same_property(ra->key, rb->key) ||
      ra->key.direction != rb->key.direction) {
    return std::nullopt;
  }
  std::optional<IndexRange> both = ra->range.intersect(rb->range);
  if (!both) return std::nullopt;
  return AccessPlan<K>(typename AccessPlan<K>::RangeIndex{ra->index, ra->key, std::move(*both)});
}

template <class K>
std::optional<AccessPlan<K>> simplify_range_intersection(const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>();
  if (set == nullptr) return std::nullopt;
  Slots<K> slots = slots_of<K>(set->members);
  std::map<PlanDigest, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (const auto* range = range_of((*slots[i]).plan())) {
      groups[PlanDigest::for_tagged_value(RangeSetTags<K>::kRangeKey, range->key)].push_back(i);
    }
  }
  bool changed = false;
  for (const auto& [digest, positions] : groups) {
    std::vector<std::pair<std::size_t, AccessPlan<K>>> merged;
    for (std::size_t position : positions) {
      AccessPlan<K> member = (*slots[position]).plan();
      slots[position].reset();
      bool absorbed = false;
      for (auto& [at, source] : merged) {
        if (auto both = merge_range_sources(source, member)) {
          source = std::move(*both);
          absorbed = changed = true;
          break;
        }
      }
      if (!absorbed) merged.emplace_back(position, std::move(member));
    }
    for (auto& [at, source] : merged)
      slots[at] = AccessSourcePlan<K>::from_unfiltered(std::move(source));
  }
  if (!changed) return std::nullopt;
  return intersection_from_sources<K>(filled<K>(std::move(slots)));
}

namespace {

template <class K>
bool has_range_intersection_candidate(const AccessPlan<K>& plan) {
  const auto* set = plan.template get_if<typename AccessPlan<K>::Intersect>();
  if (set == nullptr) return false;
  const auto members = set->members.slice();
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      if (merge_range_sources(members[i].plan(), members[j].plan())) return true;
    }
  }
  return false;
}

}  // namespace

bool access_path_has_range_intersection_candidate(const AccessPath& path) {
  return std::visit([](const auto& side) { return has_range_intersection_candidate(*side.source); },
                    path.form());
}

void set_access_range_set_feature_tests(RuleFeatureTests& tests) {
  tests.range_intersection = access_path_has_range_intersection_candidate;
  tests.node_equality_range_intersection =
      has_equality_range_intersection_candidate<NodeAccessKind>;
  tests.edge_equality_range_intersection =
      has_equality_range_intersection_candidate<EdgeAccessKind>;
  tests.equality_range_union = access_path_has_equality_range_union_candidate;
}

#define QUARN_RANGE_SET_INSTANCES(K)                                                  \
  template std::optional<AccessPlan<K>> simplify_equality_range_intersection<K>(      \
      const AccessPlan<K>&);                                                          \
  template bool has_equality_range_intersection_candidate<K>(const AccessPlan<K>&);   \
  template std::optional<AccessPlan<K>> merge_range_sources<K>(const AccessPlan<K>&,  \
                                                               const AccessPlan<K>&); \
  template std::optional<AccessPlan<K>> simplify_range_intersection<K>(const AccessPlan<K>&);
QUARN_RANGE_SET_INSTANCES(NodeAccessKind)
QUARN_RANGE_SET_INSTANCES(EdgeAccessKind)
#undef QUARN_RANGE_SET_INSTANCES

template <>
RuleResult AccessEqualityRangeUnionRule::apply(const RuleContext& context) const {
  return rewrite_access_plan(context, [](const auto& plan) { return equality_range_union(plan); });
}

template <>
RuleResult AccessEqualityRangeIntersectionRule::apply(const RuleContext& context) const {
  return rewrite_access_plan(
      context, [](const auto& plan) { return simplify_equality_range_intersection(plan); });
}

template <>
RuleResult AccessRangeIntersectionRule::apply(const RuleContext& context) const {
  return rewrite_access_plan(context,
                             [](const auto& plan) { return simplify_range_intersection(plan); });
}

}  // namespace quarn::planner::rules
