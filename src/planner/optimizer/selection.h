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
// The search keeps its own stack of groups under way, so a path as long as
// the memo's group count never exhausts the thread's stack.
//
// Thread-safety: one session per planning call, on one thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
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
  // The result the session selects from.
  const OptimizationResult& result() const { return result_; }

 private:
  struct CachedFailure {
    SelectionError error;
    std::vector<MemoGroupId> entered;  // sorted, includes the group itself
  };
  using Selected = std::expected<DefaultSelection, SelectionError>;
  // One group whose selection is under way: its alternatives are tried in
  // order, each child group selected in turn.
  struct Frame {
    MemoGroupId group;
    RequiredProperties required;
    bool default_selection;            // entered into the visiting set, cached
    std::vector<MemoGroupId> entered;  // groups whose failures this computation used
    bool met_cycle = false;
    const GroupAlternatives* alternatives = nullptr;
    std::size_t entry = 0;  // the entry being tried
    std::size_t child = 0;  // its next child group
    CostVector total;
    std::optional<DefaultSelection> best;
    std::optional<SelectionError> first_error;
    bool tried = false;
  };

  // The answer for `group` without a new frame, or nothing after pushing one.
  std::optional<Selected> enter(MemoGroupId group);
  // Pushes a frame for `group`; REQUIRES: the group is in the visiting set
  // when `default_selection` is false.
  void push(MemoGroupId group, RequiredProperties required, bool default_selection);
  // Runs frames until the one at `base` has its answer, and pops it.
  Selected run(std::size_t base);
  // The child group the top frame needs next, or nothing when it is done.
  std::optional<MemoGroupId> next_child(Frame& frame);
  void take_child(Frame& frame, MemoGroupId child, Selected selected);
  Selected finish(Frame frame);
  bool reusable(const CachedFailure& failure) const;
  void note_entered(const std::vector<MemoGroupId>& groups);

  const OptimizationResult& result_;
  std::map<MemoGroupId, DefaultSelection> cache_;
  std::set<MemoGroupId> visiting_;
  std::map<MemoGroupId, CachedFailure> failures_;
  std::vector<Frame> frames_;
};

}  // namespace quarn::planner
