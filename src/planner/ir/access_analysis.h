// Facts about access plans that hold whatever the data: the one label every
// row carries, a bound on the number of rows, whether one access yields
// every row of another, and whether a set holds a member a set rule would
// drop. Every answer is conservative: none or false means "not
// established", never an error.
//
// Thread-safety: pure functions over immutable plans.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "planner/digest/plan_digest.h"
#include "planner/ir/access.h"

namespace quarn::planner {

// The label every row of `plan` carries, borrowed from the plan, or null.
template <class K>
const NonEmptyString* common_label(const AccessPlan<K>& plan);

// The label common to every source of the list, or null (also for none).
template <class K>
const NonEmptyString* common_source_label(std::span<const AccessSourcePlan<K>> sources) {
  if (sources.empty()) return nullptr;
  const NonEmptyString* first = common_label(sources.front().plan());
  if (first == nullptr) return nullptr;
  for (const AccessSourcePlan<K>& source : sources.subspan(1)) {
    const NonEmptyString* label = common_label(source.plan());
    if (label == nullptr || *label != *first) return nullptr;
  }
  return first;
}

template <class K>
const NonEmptyString* common_label(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  return std::visit(
      [](const auto& form) -> const NonEmptyString* {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename P::LabelScan>) {
          return &form.label;
        } else if constexpr (std::is_same_v<T, typename P::EqualityIndex> ||
                             std::is_same_v<T, typename P::RangeIndex> ||
                             std::is_same_v<T, typename P::VectorSearch> ||
                             std::is_same_v<T, typename P::TextSearch>) {
          return &form.key.label;
        } else if constexpr (std::is_same_v<T, typename P::Union> || std::is_same_v<T, typename P::Intersect>) {
          return common_source_label<K>(form.members.slice());
        } else {
          return nullptr;
        }
      },
      plan.form());
}

// A bound on the rows `plan` yields, whatever the data, or none.
template <class K>
std::optional<std::uint64_t> hard_cardinality_upper_bound(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  return std::visit(
      [](const auto& form) -> std::optional<std::uint64_t> {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename P::Empty>) {
          return 0;
        } else if constexpr (std::is_same_v<T, typename P::PointIds>) {
          return form.ids.size();
        } else if constexpr (std::is_same_v<T, typename P::EqualityIndex>) {
          // Only node equality entries carry a uniqueness; an edge lookup
          // has no bound.
          if constexpr (requires { form.index.uniqueness; }) {
            if (form.index.uniqueness == catalog::IndexUniqueness::Unique) return 1;
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, typename P::VectorSearch> ||
                             std::is_same_v<T, typename P::TextSearch>) {
          return form.k.literal_count();
        } else if constexpr (std::is_same_v<T, typename P::Intersect>) {
          std::optional<std::uint64_t> smallest;
          for (const auto& member : form.members) {
            const std::optional<std::uint64_t> bound = hard_cardinality_upper_bound(member.plan());
            if (bound && (!smallest || *bound < *smallest)) smallest = bound;
          }
          return smallest;
        } else if constexpr (std::is_same_v<T, typename P::Union>) {
          std::uint64_t sum = 0;
          for (const auto& member : form.members) {
            const std::optional<std::uint64_t> bound = hard_cardinality_upper_bound(member.plan());
            if (!bound) return std::nullopt;
            sum = (*bound > std::numeric_limits<std::uint64_t>::max() - sum) ? std::numeric_limits<std::uint64_t>::max()
                                                                             : sum + *bound;
          }
          return sum;
        } else {
          return std::nullopt;
        }
      },
      plan.form());
}

template <class K>
const NonEmptyString* common_label(const AccessSourcePlan<K>& source) {
  return common_label(source.plan());
}

template <class K>
std::optional<std::uint64_t> hard_cardinality_upper_bound(const AccessSourcePlan<K>& source) {
  return hard_cardinality_upper_bound(source.plan());
}

// True when `a` provably yields every row that `b` yields. The first rule
// that applies decides; sets on the right are taken apart before sets on
// the left.
template <class K>
bool subsumes(const AccessPlan<K>& a, const AccessPlan<K>& b) {
  using P = AccessPlan<K>;
  if (a == b) return true;
  if (b.template get_if<typename P::Empty>()) return true;
  if (a.template get_if<typename P::AllScan>()) return true;
  if (const auto* set = b.template get_if<typename P::Intersect>()) {
    for (const auto& member : set->members) {
      if (subsumes(a, member.plan())) return true;
    }
    return false;
  }
  if (const auto* set = b.template get_if<typename P::Union>()) {
    for (const auto& member : set->members) {
      if (!subsumes(a, member.plan())) return false;
    }
    return true;
  }
  if (const auto* scan = a.template get_if<typename P::LabelScan>()) {
    const bool labelled = b.template get_if<typename P::LabelScan>() || b.template get_if<typename P::EqualityIndex>() ||
                          b.template get_if<typename P::RangeIndex>() ||
                          b.template get_if<typename P::VectorSearch>() || b.template get_if<typename P::TextSearch>();
    if (!labelled) return false;
    return *common_label(b) == scan->label;
  }
  if (const auto* range = a.template get_if<typename P::RangeIndex>()) {
    auto same_property = [&](const auto& key) {
      return key.label == range->key.label && key.property == range->key.property;
    };
    if (const auto* lookup = b.template get_if<typename P::EqualityIndex>()) {
      const SecondaryIndexLiteral* literal = lookup->value.literal();
      return literal != nullptr && same_property(lookup->key) && range->range.contains_secondary_literal(*literal);
    }
    if (const auto* other = b.template get_if<typename P::RangeIndex>()) {
      return same_property(other->key) && range->range.contains_range(other->range);
    }
    return false;
  }
  if (const auto* set = a.template get_if<typename P::Intersect>()) {
    for (const auto& member : set->members) {
      if (!subsumes(member.plan(), b)) return false;
    }
    return true;
  }
  if (const auto* set = a.template get_if<typename P::Union>()) {
    for (const auto& member : set->members) {
      if (subsumes(member.plan(), b)) return true;
    }
    return false;
  }
  return false;
}

template <class K>
bool subsumes(const AccessSourcePlan<K>& a, const AccessSourcePlan<K>& b) {
  return subsumes(a.plan(), b.plan());
}

// True when some member j subsumes a member i (i != j) and either j comes
// first or i does not subsume j: that member i is redundant in the union.
// The reverse call is made only after a hit, so n members cost at most
// 2n(n-1) calls of `subsumes_fn`.
template <class Member, class Subsumes>
bool union_has_subsumption_candidate(std::span<const Member> members, Subsumes&& subsumes_fn) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (i == j || !subsumes_fn(members[j], members[i])) continue;
      if (j < i || !subsumes_fn(members[i], members[j])) return true;
    }
  }
  return false;
}

// True when some member i subsumes a member j (i != j) and either j comes
// first or j does not subsume i: the broader member i is redundant in the
// intersection. The same bound on calls holds.
template <class Member, class Subsumes>
bool intersection_has_subsumption_candidate(std::span<const Member> members, Subsumes&& subsumes_fn) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (i == j || !subsumes_fn(members[i], members[j])) continue;
      if (j < i || !subsumes_fn(members[j], members[i])) return true;
    }
  }
  return false;
}

// The candidate test that fits a set source; false for every other plan.
template <class K>
bool has_set_subsumption_candidate(const AccessSourcePlan<K>& source) {
  using P = AccessPlan<K>;
  auto test = [](const AccessSourcePlan<K>& x, const AccessSourcePlan<K>& y) { return subsumes(x, y); };
  if (const auto* set = source->template get_if<typename P::Intersect>()) {
    return intersection_has_subsumption_candidate(set->members.slice(), test);
  }
  if (const auto* set = source->template get_if<typename P::Union>()) {
    return union_has_subsumption_candidate(set->members.slice(), test);
  }
  return false;
}

// True when two members are equal plans. Members are bucketed by the digest
// of (tag, member) and compared in full only within a bucket, so a digest
// collision never reports a duplicate.
template <class K>
bool access_sources_have_duplicate(std::span<const AccessSourcePlan<K>> members, DigestTag tag) {
  std::map<PlanDigest, std::vector<const AccessSourcePlan<K>*>> buckets;
  for (const AccessSourcePlan<K>& member : members) {
    std::vector<const AccessSourcePlan<K>*>& bucket = buckets[PlanDigest::for_tagged_value(tag, member)];
    for (const AccessSourcePlan<K>* earlier : bucket) {
      if (*earlier == member) return true;
    }
    bucket.push_back(&member);
  }
  return false;
}

}  // namespace quarn::planner
