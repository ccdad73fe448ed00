// The two tests that offer the access-filter rules to the optimizer: is
// there something to simplify, and could an index answer the filter. Pure;
// an analysis error counts as no candidate.
//
// Thread-safety: pure functions.
#pragma once

#include "planner/logical/access_stream.h"
#include "planner/optimizer/registry.h"

namespace quarn::planner::rules {

// The label every element of the access carries, or null.
const NonEmptyString* access_filter_label(const AccessPath& access);
// Whether the access reads the `empty` plan.
bool access_is_empty(const AccessPath& access);

bool access_filter_has_index_candidate(const AccessFilter& filter);
bool access_filter_has_simplification_candidate(const AccessFilter& filter);

// Sets the two access-filter members of the schedule's feature tests.
void set_access_filter_feature_tests(RuleFeatureTests& tests);

}  // namespace quarn::planner::rules
