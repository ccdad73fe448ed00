// The run-root caches of one batch: equal roots of different entries
// (for_each bodies included) are explored and selected once and shared.
//
// `PendingSelectedRunRoots` collects the distinct roots while the entries
// are prepared. Roots are bucketed by digest and a digest match is always
// confirmed by structural equality, so a collision registers a second root
// instead of merging unequal ones. `OptimizedSelectedRunRoots` holds the
// selected plan of each distinct root while the entries are materialised;
// only the first use of a root carries the optimizer's counters and time,
// every use carries the plan's cost.
//
// Thread-safety: plain values, used on one planning thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "planner/exec/selected_plan.h"
#include "planner/planning/planning_stats.h"
#include "planner/planning/selectable_root.h"

namespace quarn::planner {

using PendingSelectedRunRoot = SelectableRunRoot;

class PendingSelectedRunRoots {
 public:
  // The pending index of a root equal to `root`, registering it first when
  // there is none.
  std::size_t push_or_reuse(PendingSelectedRunRoot root);

  const std::vector<PendingSelectedRunRoot>& roots() const { return roots_; }
  std::size_t size() const { return roots_.size(); }

  // The roots in pending order and copies of their expressions for the
  // optimizer; nothing when no root was registered.
  struct OptimizerBatch {
    std::vector<PendingSelectedRunRoot> roots;
    AtLeast<LogicalExpr, 1> exprs;
  };
  std::optional<OptimizerBatch> into_optimizer_batch() &&;

 private:
  std::vector<PendingSelectedRunRoot> roots_;
  std::map<PlanDigest, std::vector<std::size_t>> by_digest_;
};

// The selected plan of one pending root.
struct SelectedRunRoot {
  SelectedExecutableRunRoot root;
  PlanningStats stats;
};

class OptimizedSelectedRunRoots {
 public:
  struct CountMismatch {
    std::size_t expected;
    std::size_t actual;
    friend bool operator==(const CountMismatch&, const CountMismatch&) = default;
  };
  static std::expected<OptimizedSelectedRunRoots, CountMismatch> create(std::vector<SelectedRunRoot> roots,
                                                                        std::size_t pending);

  // A copy of root `index`: with its full statistics at the first use, with
  // zero counters and time, a clear flag and the same cost afterwards.
  // Nothing for an index outside the list.
  std::optional<SelectedRunRoot> use(std::size_t index);

 private:
  struct Slot {
    SelectedRunRoot root;
    bool used = false;
  };
  std::vector<Slot> slots_;
};

}  // namespace quarn::planner
