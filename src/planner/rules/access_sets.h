// The canonical form of access unions and intersections, and the static
// contradictions that make an intersection empty without reading data.
//
// Canonicalisation splices nested sets of the same kind into their parent,
// drops empty union members, turns an intersection with an empty member
// into `empty`, removes duplicates (first occurrence kept) and unwraps a
// set left with one member. The contradiction analysis compares every pair
// of intersection members and recurses into nested sets; its leaf tests
// are two different literal equality lookups on one property, and a literal
// equality lookup outside a range lookup on the same property.
//
// Written once over the element kind K (`NodeAccessKind`,
// `EdgeAccessKind`); instantiated for both.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/optimizer/registry.h"

namespace quarn::planner::rules {

template <class K>
using AccessMembers = AtLeast<AccessSourcePlan<K>, 2>;

// The canonical plan of a union (an intersection) with these members, or
// nothing when the set is already canonical.
template <class K>
std::optional<AccessPlan<K>> normalize_union(const AccessMembers<K>& members);
template <class K>
std::optional<AccessPlan<K>> normalize_intersection(const AccessMembers<K>& members);

// The path over the canonical form of its set, or nothing when the plan is
// no set or already canonical.
std::optional<AccessPath> simplify_access_set(const AccessPath& path);

// Whether member `position` of the intersection of `members` proves it
// empty: the member is statically empty or contradicts a later member.
template <class K>
bool has_static_contradiction(std::span<const AccessSourcePlan<K>> members, std::size_t position);
// Whether the plan yields no element, whatever the data.
template <class K>
bool is_statically_empty(const AccessPlan<K>& plan);
// Whether no element can be yielded by both plans.
template <class K>
bool plans_contradict(const AccessPlan<K>& a, const AccessPlan<K>& b);
// Two literal equality lookups on one label and property with values that
// are not equal.
template <class K>
bool literal_equalities_conflict(const AccessPlan<K>& a, const AccessPlan<K>& b);
// A literal equality lookup `e` whose value the range lookup `r` on the same
// label and property certainly refuses (the range's direction is ignored).
template <class K>
bool literal_equality_range_conflict(const AccessPlan<K>& e, const AccessPlan<K>& r);

// A path of the same kind over `empty` when the path's plan is an
// intersection with a static contradiction; nothing otherwise.
std::optional<AccessPath> simplify_access_contradiction(const AccessPath& path);

// Sets the schedule's static-contradiction member tests.
void set_access_set_feature_tests(RuleFeatureTests& tests);

}  // namespace quarn::planner::rules
