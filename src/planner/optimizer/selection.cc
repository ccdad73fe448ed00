#include "planner/optimizer/selection.h"

#include <algorithm>
#include <iterator>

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
  if (std::optional<Selected> answer = enter(group)) return std::move(*answer);
  return run(frames_.size() - 1);
}

std::expected<DefaultSelection, SelectionError> SelectionSession::best_alternative_entry_and_cost_in_visiting_group(
    MemoGroupId group, const RequiredProperties& required) {
  push(group, required, false);
  return run(frames_.size() - 1);
}

std::optional<SelectionSession::Selected> SelectionSession::enter(MemoGroupId group) {
  if (auto hit = cache_.find(group); hit != cache_.end()) return hit->second;
  if (result_.memo.group(group) == nullptr) return std::unexpected(SelectionError::GroupMissing{group});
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
  visiting_.insert(group);
  push(group, RequiredProperties{}, true);
  return std::nullopt;
}

void SelectionSession::push(MemoGroupId group, RequiredProperties required, bool default_selection) {
  frames_.push_back(Frame{group, std::move(required), default_selection, {group}, false,
                          result_.alternatives_of(group), 0, 0, CostVector::neutral(), std::nullopt, std::nullopt,
                          false});
}

SelectionSession::Selected SelectionSession::run(std::size_t base) {
  for (;;) {
    Frame& top = frames_.back();
    if (std::optional<MemoGroupId> child = next_child(top)) {
      if (std::optional<Selected> answer = enter(*child)) take_child(frames_.back(), *child, std::move(*answer));
      continue;
    }
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    const MemoGroupId group = done.group;
    Selected selected = finish(std::move(done));
    if (frames_.size() == base) return selected;
    take_child(frames_.back(), group, std::move(selected));
  }
}

std::optional<MemoGroupId> SelectionSession::next_child(Frame& frame) {
  if (frame.alternatives == nullptr) return std::nullopt;
  const auto& entries = frame.alternatives->alternatives;
  while (frame.entry < entries.size()) {
    const PhysicalAlternativeEntry& entry = entries[frame.entry];
    if (frame.child == 0) {
      // Starting the entry: skip it unless it satisfies the requirement.
      if (!satisfies(entry.alternative.delivered(), frame.required)) {
        ++frame.entry;
        continue;
      }
      frame.tried = true;
      frame.total = entry.alternative.cost();
    }
    const MemoExpr* expression = result_.memo.expression(entry.expression);
    if (expression == nullptr) {
      if (!frame.first_error) frame.first_error = SelectionError::MissingExpression{frame.group, entry.id, entry.expression};
      ++frame.entry;
      frame.child = 0;
      continue;
    }
    const auto& children = expression->expression.children.groups;
    if (frame.child < children.size()) return children[frame.child];
    // Every child selected: the entry competes on its total.
    if (!frame.best || beats(entry, frame.total, *frame.best)) frame.best = DefaultSelection{&entry, frame.total};
    ++frame.entry;
    frame.child = 0;
  }
  return std::nullopt;
}

void SelectionSession::take_child(Frame& frame, MemoGroupId child, Selected selected) {
  if (selected) {
    frame.total = CostVector::sequential(frame.total, selected->cost);
    ++frame.child;
    return;
  }
  // The entry fails; its remaining children are not selected.
  if (!frame.first_error) frame.first_error = SelectionError::child_failed(frame.group, child, std::move(selected).error());
  ++frame.entry;
  frame.child = 0;
}

SelectionSession::Selected SelectionSession::finish(Frame frame) {
  Selected selected = [&]() -> Selected {
    if (frame.alternatives == nullptr || frame.alternatives->alternatives.empty()) {
      return std::unexpected(SelectionError::NoPhysicalAlternatives{frame.group});
    }
    if (frame.best) return *frame.best;
    if (frame.tried) return std::unexpected(std::move(*frame.first_error));
    return std::unexpected(SelectionError::NoSatisfyingAlternative{frame.required, frame.group});
  }();
  if (!frame.default_selection) return selected;
  visiting_.erase(frame.group);
  if (selected) {
    cache_.emplace(frame.group, *selected);
    return selected;
  }
  note_entered(frame.entered);
  if (!frame.met_cycle) failures_.insert_or_assign(frame.group, CachedFailure{selected.error().clone(), frame.entered});
  return selected;
}

bool SelectionSession::reusable(const CachedFailure& failure) const {
  return std::none_of(failure.entered.begin(), failure.entered.end(),
                      [&](MemoGroupId g) { return visiting_.contains(g); });
}

void SelectionSession::note_entered(const std::vector<MemoGroupId>& groups) {
  if (!frames_.empty()) merge_sorted(frames_.back().entered, groups);
}

}  // namespace quarn::planner
