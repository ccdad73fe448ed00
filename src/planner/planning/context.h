// The planner context: everything a plan is made from besides the request.
//
// The database handle builds one per query and passes it by reference; the
// planner never changes it and keeps no reference to it once planning
// returns. The optimizer does not read the context itself but an
// `OptimizerConfig` derived from it once per planning call, with the
// runtime feedback overlaid on the statistics.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <map>

#include "ast/property_value.h"
#include "ast/query_value.h"
#include "planner/catalog/catalog.h"
#include "planner/cost/cost.h"
#include "planner/feedback/stats.h"
#include "planner/ir/contracts.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner {

// A request's parameter values by name: as query-model values and as the
// request gave them. Carried to the plan's runner; no planning step reads
// them, so a plan never depends on parameter values.
struct ParamBindings {
  std::map<NonEmptyString, ast::PropertyValue> properties;
  std::map<NonEmptyString, ast::QueryValue> values;

  friend bool operator==(const ParamBindings&, const ParamBindings&) = default;
};

// The most branches of a disjunctive index plan every query gets; 0 turns
// disjunctive index plans off.
inline constexpr std::uint64_t kDefaultMaxIndexBranches = 64;

struct PlannerContext {
  catalog::IndexCatalogSnapshot catalog;
  StatsSnapshot stats;                // empty as the database handle builds it
  RuntimeFeedbackSnapshot feedback;   // empty as the database handle builds it
  StorageCostProfile cost_profile;    // the 22 constants every query uses
  OptimizerLimits limits;             // the five limits every query uses
  ParamBindings params;
  std::uint64_t max_index_branches = kDefaultMaxIndexBranches;
};

// The optimizer's settings for one planning call: copies of the catalog,
// cost profile, limits and `max_index_branches`, and of the statistics with
// every feedback entry inserted under its key (replacing a statistic with
// the same key).
OptimizerConfig derive_optimizer_config(const PlannerContext& context);

}  // namespace quarn::planner
