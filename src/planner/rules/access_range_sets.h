// The equality and range index set rules: equality lookups a range of the
// same union covers are dropped, an intersection of a range with a union of
// literal lookups keeps only the literals inside the range, and range
// lookups on one index key in an intersection are merged.
//
// Range members are found through buckets keyed by the digest of their
// (label, property) or whole key; every digest match is confirmed by
// comparing the strings, so a collision never joins unrelated members.
//
// Written once over the element kind K; instantiated for both.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "planner/digest/plan_digest.h"
#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/optimizer/registry.h"

namespace quarn::planner::rules {

// The digest of (label, property) under `tag`.
PlanDigest scoped_property_digest(DigestTag tag, std::string_view label, std::string_view property);

// The union without the literal equality lookups a range member on the same
// label and property contains; nothing when none is dropped.
std::optional<AccessPath> simplify_access_equality_range_union(const AccessPath& path);
bool access_path_has_equality_range_union_candidate(const AccessPath& path);

// The intersection with a range lookup dropped and a union of literal
// lookups on its property restricted to the literals inside it (`empty`
// when none lies inside); nothing when no such pair is found.
template <class K>
std::optional<AccessPlan<K>> simplify_equality_range_intersection(const AccessPlan<K>& plan);
template <class K>
bool has_equality_range_intersection_candidate(const AccessPlan<K>& plan);

// Two range lookups on one key (label, property and direction) whose ranges
// intersect, as one lookup with the first's index and key; else nothing.
template <class K>
std::optional<AccessPlan<K>> merge_range_sources(const AccessPlan<K>& a, const AccessPlan<K>& b);
// The intersection with its mergeable range lookups merged, each where the
// first of its chain stood; nothing when none merges.
template <class K>
std::optional<AccessPlan<K>> simplify_range_intersection(const AccessPlan<K>& plan);
bool access_path_has_range_intersection_candidate(const AccessPath& path);

// Sets the schedule's equality-range and range-intersection tests.
void set_access_range_set_feature_tests(RuleFeatureTests& tests);

}  // namespace quarn::planner::rules
