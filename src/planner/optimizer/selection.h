// Plan selection: for a memo group, the one recorded alternative to run.
// Among the alternatives whose delivered properties satisfy a requirement,
// the one with the smallest total cost wins (its own cost followed by the
// best totals of its memo expression's child groups, combined
// sequentially); equal totals go to the smaller digest, then the smaller id.
//
// A session caches each group's first successful default selection and
// keeps the groups on the current recursion path, so a cycle fails with
// RecursiveSelection instead of looping. A failure that met no cycle is
// cached too, with every group its computation entered, and reused only
// while none of those groups is on the current path: then recomputing
// would give the same answer, and a failing child shared by many
// alternatives is not searched again at every level.
//
// Selection recurses once per group on the path; paths are bounded by the
// memo's group count.
//
// Thread-safety: one session per planning call, on one thread.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "planner/optimizer/result.h"
#include "planner/optimizer/selection_error.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// A chosen entry, pointing into the result, and its total cost.
struct DefaultSelection {
  const PhysicalAlternativeEntry* entry;
  CostVector cost;
};

class SelectionSession {
 public:
  // REQUIRES: `result` outlives the session and every selection it returns.
  explicit SelectionSession(const OptimizationResult& result) : result_(result) {}

  // The best alternative of `group` under the default requirement.
  std::expected<DefaultSelection, SelectionError> best_default_selection(MemoGroupId group);

  // The best alternative of `group` among those satisfying `required`.
  // REQUIRES: the caller has entered `group` into the visiting set (this
  // does not look at it).
  std::expected<DefaultSelection, SelectionError> best_alternative_entry_and_cost_in_visiting_group(
      MemoGroupId group, const RequiredProperties& required);

  // Groups on the current path; empty between top-level calls.
  const std::set<MemoGroupId>& visiting() const { return visiting_; }

 private:
  struct CachedFailure {
    SelectionError error;
    std::vector<MemoGroupId> entered;  // sorted, includes the group itself
  };
  // One default selection under way.
  struct Frame {
    MemoGroupId group;
    std::vector<MemoGroupId> entered;  // groups whose failures this computation used
    bool met_cycle = false;
  };

  std::expected<DefaultSelection, SelectionError> compute(MemoGroupId group);
  bool reusable(const CachedFailure& failure) const;
  void note_entered(const std::vector<MemoGroupId>& groups);

  const OptimizationResult& result_;
  std::map<MemoGroupId, DefaultSelection> cache_;
  std::set<MemoGroupId> visiting_;
  std::map<MemoGroupId, CachedFailure> failures_;
  std::vector<Frame> frames_;
};

}  // namespace quarn::planner
