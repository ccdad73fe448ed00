// The optimization result: what one exploration run hands to the rest of
// the planner. The memo, the root groups, the physical alternatives
// recorded per group (numbered 1, 2, 3, ... within each group, grouped in
// ascending group order with an index from group to position), the run's
// statistics and the reason it stopped.
//
// Built once at the end of a run and read only afterwards; selection refers
// into it and must not outlive it.
//
// Thread-safety: immutable after construction, read on one planning thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "planner/cost/cost.h"
#include "planner/ids.h"
#include "planner/ir/contracts.h"
#include "planner/memo/memo.h"
#include "planner/optimizer/rule.h"
#include "planner/optimizer/selection_error.h"
#include "planner/physical/physical_expr.h"

namespace quarn::planner {

// An alternative as the driver records it.
struct PendingPhysicalAlternative {
  PhysicalAlternative alternative;
  RuleId rule;                 // the rule that produced it
  MemoExpressionId expression;  // the memo expression it implements
};

// The ids 1, 2, 3, ... of one group's alternatives; ends after the largest
// 64-bit value instead of wrapping to 0.
class PhysicalAlternativeIdSequence {
 public:
  std::optional<PhysicalAlternativeId> next();

 private:
  std::uint64_t next_ = 1;
  bool ended_ = false;
};

struct PhysicalAlternativeEntry {
  PhysicalAlternative alternative;
  RuleId rule;
  PhysicalAlternativeId id;
  // Its child groups are the alternative's inputs.
  MemoExpressionId expression;
};

struct GroupAlternatives {
  MemoGroupId group;
  std::vector<PhysicalAlternativeEntry> alternatives;  // ids 1..n in recording order
};

using PendingAlternatives = std::map<MemoGroupId, std::vector<PendingPhysicalAlternative>>;
using GroupIndex = std::map<MemoGroupId, std::size_t>;

// Numbers each group's pending alternatives and groups them in ascending
// group order, filling `index` with each group's position.
std::vector<GroupAlternatives> group_alternatives(PendingAlternatives pending, GroupIndex& index);

// Why a run ended.
enum class ExplorationStop : std::uint8_t {
  GroupLimit = 0,
  ExpressionLimit = 1,
  RuleApplicationLimit = 2,
  AlternativesPerGroupLimit = 3,
  TimeBudget = 4,
  MemoFailure = 5,
  Exhausted = 255,
};

struct ExplorationStats {
  std::uint64_t memo_groups = 0;
  std::uint64_t memo_expressions = 0;
  std::uint64_t rule_applications = 0;
  std::uint64_t declined = 0;  // saturating
  std::uint64_t physical_alternatives = 0;
  CostVector root_cost = CostVector::neutral();  // filled by OptimizationResult::create
  std::uint64_t elapsed_micros = 0;
  bool stopped_early = false;
  friend bool operator==(const ExplorationStats&, const ExplorationStats&) = default;
};

struct OptimizationResult {
  Memo memo;
  AtLeast<MemoGroupId, 1> roots;  // in batch order; equal roots repeat their group
  MemoGroupId root;               // roots[0]
  std::vector<GroupAlternatives> group_alternatives;
  GroupIndex group_index;
  ExplorationStats stats;
  ExplorationStop stop;

  // Numbers the pending alternatives, assembles the result and sets
  // stats.root_cost from a selection over all roots (the neutral cost when
  // any root fails). Never fails.
  static OptimizationResult create(Memo memo, MemoGroupId root, AtLeast<MemoGroupId, 1> roots,
                                   PendingAlternatives pending, ExplorationStats stats, ExplorationStop stop);

  // The alternatives of `group`, or null when none were recorded.
  const GroupAlternatives* alternatives_of(MemoGroupId group) const;
};

struct RootSelectionFailure {
  SelectionError error;
  MemoGroupId root;
};

// The outcome of selecting every root.
struct RootSelectionSummary {
  // Every root has a default selection; `cost` combines their totals.
  struct AllSelected {
    CostVector cost;
  };
  // At least one root failed (in root order); `cost` combines the totals of
  // the roots that did not.
  struct Failures {
    std::vector<RootSelectionFailure> failures;
    CostVector cost;
  };
  std::variant<AllSelected, Failures> form;

  // The cost of AllSelected, or nothing.
  std::optional<CostVector> all_selected_cost() const;
};

// Selects every root in one fresh session.
RootSelectionSummary root_selection_summary(const OptimizationResult& result);

}  // namespace quarn::planner
