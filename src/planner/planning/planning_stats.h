// The counters of planning that travel with a selected plan into the
// executable plan: sixteen words, informational.
//
// Thread-safety: plain values.
#pragma once

#include <array>
#include <cstdint>

#include "planner/cost/cost.h"

namespace quarn::planner {

struct PlanningStats {
  std::array<std::uint64_t, 5> run_counters{};  // the optimizer run's five counters
  CostVector cost;                              // cost of the selected plan
  std::uint64_t planning_micros = 0;            // optimizer time; in a finished plan, all planning
  bool stopped_early = false;                   // the run ended before its task queue ran empty
  friend bool operator==(const PlanningStats&, const PlanningStats&) = default;
};

}  // namespace quarn::planner
