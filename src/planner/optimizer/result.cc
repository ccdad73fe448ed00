#include "planner/optimizer/result.h"

#include <limits>

#include "planner/optimizer/selection.h"

namespace quarn::planner {

std::optional<PhysicalAlternativeId> PhysicalAlternativeIdSequence::next() {
  if (ended_) return std::nullopt;
  const PhysicalAlternativeId id(next_);
  if (next_ == std::numeric_limits<std::uint64_t>::max()) {
    ended_ = true;
  } else {
    ++next_;
  }
  return id;
}

std::vector<GroupAlternatives> group_alternatives(PendingAlternatives pending, GroupIndex& index) {
  std::vector<GroupAlternatives> out;
  out.reserve(pending.size());
  for (auto& [group, list] : pending) {
    index.emplace(group, out.size());
    GroupAlternatives grouped{group, {}};
    grouped.alternatives.reserve(list.size());
    PhysicalAlternativeIdSequence ids;
    for (PendingPhysicalAlternative& item : list) {
      const std::optional<PhysicalAlternativeId> id = ids.next();
      if (!id) break;
      grouped.alternatives.push_back(
          PhysicalAlternativeEntry{std::move(item.alternative), std::move(item.rule), *id, item.expression});
    }
    out.push_back(std::move(grouped));
  }
  return out;
}

OptimizationResult OptimizationResult::create(Memo memo, MemoGroupId root, AtLeast<MemoGroupId, 1> roots,
                                              PendingAlternatives pending, ExplorationStats stats,
                                              ExplorationStop stop) {
  GroupIndex index;
  std::vector<GroupAlternatives> grouped = planner::group_alternatives(std::move(pending), index);
  OptimizationResult result{std::move(memo), std::move(roots), root, std::move(grouped), std::move(index), stats, stop};
  // A root that fails leaves the neutral cost, not the others' total.
  result.stats.root_cost = root_selection_summary(result).all_selected_cost().value_or(CostVector::neutral());
  return result;
}

const GroupAlternatives* OptimizationResult::alternatives_of(MemoGroupId group) const {
  const auto found = group_index.find(group);
  if (found == group_index.end() || found->second >= group_alternatives.size()) return nullptr;
  const GroupAlternatives& alternatives = group_alternatives[found->second];
  return alternatives.group == group ? &alternatives : nullptr;
}

std::optional<CostVector> RootSelectionSummary::all_selected_cost() const {
  if (const auto* all = std::get_if<AllSelected>(&form)) return all->cost;
  return std::nullopt;
}

RootSelectionSummary root_selection_summary(const OptimizationResult& result) {
  SelectionSession session(result);
  CostVector total = CostVector::neutral();
  std::vector<RootSelectionFailure> failures;
  for (MemoGroupId root : result.roots) {
    auto selected = session.best_default_selection(root);
    if (selected) {
      total = CostVector::sequential(total, selected->cost);
    } else {
      failures.push_back(RootSelectionFailure{std::move(selected).error(), root});
    }
  }
  if (failures.empty()) return RootSelectionSummary{RootSelectionSummary::AllSelected{total}};
  return RootSelectionSummary{RootSelectionSummary::Failures{std::move(failures), total}};
}

}  // namespace quarn::planner
