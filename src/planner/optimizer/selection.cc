#include "planner/optimizer/selection.h"

#include <algorithm>

namespace quarn::planner {
namespace {

// A beats B on a smaller total, then a smaller digest; on equal totals and
// digests the earlier entry stays.
bool beats(const PhysicalAlternativeEntry& a, const CostVector& a_total, const DefaultSelection& b) {
  if (a_total != b.cost) return a_total < b.cost;
  return a.alternative.digest().value() < b.entry->alternative.digest().value();
}

void merge_sorted(std::vector<MemoGroupId>& into, const std::vector<MemoGroupId>& from) {
  std::vector<MemoGroupId> merged;
  merged.reserve(into.size() + from.size());
  std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
  into = std::move(merged);
}

}  // namespace

std::expected<DefaultSelection, SelectionError> SelectionSession::best_default_selection(MemoGroupId group) {
  if (auto hit = cache_.find(group); hit != cache_.end()) return hit->second;
  const MemoGroup* stored = result_.memo.group(group);
  if (stored == nullptr) return std::unexpected(SelectionError::GroupMissing{group});
  if (auto failed = failures_.find(group); failed != failures_.end() && reusable(failed->second)) {
    note_entered(failed->second.entered);
    return std::unexpected(failed->second.error.clone());
  }
  if (visiting_.contains(group)) {
    // Every computation from the group's own frame upward ran with it on
    // the path: their outcomes depend on the path and are not cached.
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
      frame->met_cycle = true;
      if (frame->group == group) break;
    }
    return std::unexpected(SelectionError::RecursiveSelection{group});
  }
  return compute(group);
}

std::expected<DefaultSelection, SelectionError> SelectionSession::compute(MemoGroupId group) {
  visiting_.insert(group);
  frames_.push_back(Frame{group, {group}, false});
  auto selected = best_alternative_entry_and_cost_in_visiting_group(group, RequiredProperties{});
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  visiting_.erase(group);
  if (selected) {
    cache_.emplace(group, *selected);
    return selected;
  }
  note_entered(frame.entered);
  if (!frame.met_cycle) {
    failures_.insert_or_assign(group, CachedFailure{selected.error().clone(), frame.entered});
  }
  return selected;
}

bool SelectionSession::reusable(const CachedFailure& failure) const {
  return std::none_of(failure.entered.begin(), failure.entered.end(),
                      [&](MemoGroupId g) { return visiting_.contains(g); });
}

void SelectionSession::note_entered(const std::vector<MemoGroupId>& groups) {
  if (!frames_.empty()) merge_sorted(frames_.back().entered, groups);
}

std::expected<DefaultSelection, SelectionError> SelectionSession::best_alternative_entry_and_cost_in_visiting_group(
    MemoGroupId group, const RequiredProperties& required) {
  const GroupAlternatives* alternatives = result_.alternatives_of(group);
  if (alternatives == nullptr || alternatives->alternatives.empty()) {
    return std::unexpected(SelectionError::NoPhysicalAlternatives{group});
  }
  std::optional<DefaultSelection> best;
  std::optional<SelectionError> first_error;
  bool tried = false;
  for (const PhysicalAlternativeEntry& entry : alternatives->alternatives) {
    if (!satisfies(entry.alternative.delivered(), required)) continue;
    tried = true;
    std::optional<SelectionError> failure;
    CostVector total = entry.alternative.cost();
    const MemoExpr* expression = result_.memo.expression(entry.expression);
    if (expression == nullptr) {
      failure = SelectionError::MissingExpression{group, entry.id, entry.expression};
    } else {
      for (MemoGroupId child : expression->expression.children.groups) {
        auto selected = best_default_selection(child);
        if (!selected) {
          failure = SelectionError::child_failed(group, child, std::move(selected).error());
          break;
        }
        total = CostVector::sequential(total, selected->cost);
      }
    }
    if (failure) {
      if (!first_error) first_error = std::move(failure);
      continue;
    }
    if (!best || beats(entry, total, *best)) best = DefaultSelection{&entry, total};
  }
  if (best) return *best;
  if (tried) return std::unexpected(std::move(*first_error));
  return std::unexpected(SelectionError::NoSatisfyingAlternative{required, group});
}

}  // namespace quarn::planner
