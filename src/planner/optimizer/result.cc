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
  const RootSelectionSummary summary = root_selection_summary(result);
  result.stats.root_cost = summary.all_selected() ? summary.cost : CostVector::neutral();
  return result;
}

const GroupAlternatives* OptimizationResult::alternatives_of(MemoGroupId group) const {
  const auto found = group_index.find(group);
  if (found == group_index.end() || found->second >= group_alternatives.size()) return nullptr;
  const GroupAlternatives& alternatives = group_alternatives[found->second];
  return alternatives.group == group ? &alternatives : nullptr;
}

RootSelectionSummary root_selection_summary(const OptimizationResult& result) {
  SelectionSession session(result);
  RootSelectionSummary summary;
  for (MemoGroupId root : result.roots) {
    auto selected = session.best_default_selection(root);
    if (selected) {
      summary.cost = CostVector::sequential(summary.cost, selected->cost);
    } else {
      summary.failures.push_back(RootSelectionFailure{std::move(selected).error(), root});
    }
  }
  return summary;
}

}  // namespace quarn::planner
