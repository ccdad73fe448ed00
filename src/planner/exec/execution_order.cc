#include "planner/exec/execution_order.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/program_fault.h"
#include "base/try.h"

namespace quarn::planner {

std::optional<std::size_t> ValidatedStepIndex::find(ExecStepId id) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (it == ids_.end() || *it != id) return std::nullopt;
  return static_cast<std::size_t>(it - ids_.begin());
}

std::expected<ValidatedStepIndex, ExecPlanError> ValidatedStepIndex::create(std::span<const ExecStep> steps,
                                                                           ExecStepId root) {
  // Sorting (id, list position) pairs finds the first step, in list order,
  // whose id an earlier step already has.
  std::vector<std::pair<ExecStepId, std::size_t>> order;
  order.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) order.emplace_back(steps[i].id, i);
  std::sort(order.begin(), order.end());
  std::optional<std::size_t> first_duplicate;
  for (std::size_t i = 1; i < order.size(); ++i) {
    // order[i] is the second occurrence of its id, the earliest repeat of it.
    if (order[i].first == order[i - 1].first && (i < 2 || order[i - 2].first != order[i].first)) {
      if (!first_duplicate || order[i].second < *first_duplicate) first_duplicate = order[i].second;
    }
  }
  if (first_duplicate) return std::unexpected(ExecPlanError::DuplicateStepId{steps[*first_duplicate].id});

  std::vector<const ExecStep*> by_id;
  std::vector<ExecStepId> ids;
  by_id.reserve(order.size());
  ids.reserve(order.size());
  for (const auto& [id, position] : order) {
    by_id.push_back(&steps[position]);
    ids.push_back(id);
  }
  ValidatedStepIndex index(std::move(by_id), std::move(ids), root);
  if (!index.find(root)) return std::unexpected(ExecPlanError::MissingRoot{root});
  QUARN_TRY(index.validate_step_contracts());
  QUARN_TRY(index.reject_cycles());
  QUARN_TRY(index.reject_unreachable_steps());
  return index;
}

std::expected<void, ExecPlanError> ValidatedStepIndex::validate_step_contracts() const {
  for (const ExecStep* step : by_id_) {
    if (step->schedule.parallel() && step->dependencies.size() < 2) {
      return std::unexpected(ExecPlanError::ParallelTooFewDependencies{step->id, step->dependencies.size()});
    }
    if (const auto* condition = std::get_if<ExecStepCondition::PreviousResultNotEmpty>(&step->condition.form())) {
      if (!dependency_reachable_inner(step->dependencies, condition->step)) {
        return std::unexpected(ExecPlanError::ConditionOnNonDependency{step->id, condition->step});
      }
    }
    for (const ExecStepId dependency : step->dependencies) {
      if (dependency == step->id) return std::unexpected(ExecPlanError::SelfDependency{step->id});
      if (!find(dependency)) return std::unexpected(ExecPlanError::MissingDependency{step->id, dependency});
    }
  }
  return {};
}

bool ValidatedStepIndex::dependency_reachable_inner(std::span<const ExecStepId> dependencies,
                                                    ExecStepId target) const {
  // A fresh visited set per search; the set holds positions of steps of the
  // DAG (an id outside it has no dependencies to follow).
  std::set<std::size_t> visited;
  std::vector<ExecStepId> pending(dependencies.rbegin(), dependencies.rend());
  while (!pending.empty()) {
    const ExecStepId dependency = pending.back();
    pending.pop_back();
    if (dependency == target) return true;
    const std::optional<std::size_t> position = find(dependency);
    if (!position || !visited.insert(*position).second) continue;
    const std::vector<ExecStepId>& next = by_id_[*position]->dependencies;
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return false;
}

std::expected<void, ExecPlanError> ValidatedStepIndex::reject_cycles() const {
  enum class Mark : std::uint8_t { Unvisited, OnPath, Finished };
  std::vector<Mark> marks(by_id_.size(), Mark::Unvisited);
  // Each frame is a step on the current path and the next dependency of it
  // to visit.
  std::vector<std::pair<std::size_t, std::size_t>> path;
  for (std::size_t start = 0; start < by_id_.size(); ++start) {
    if (marks[start] != Mark::Unvisited) continue;
    marks[start] = Mark::OnPath;
    path.emplace_back(start, 0);
    while (!path.empty()) {
      auto& [position, next] = path.back();
      const std::vector<ExecStepId>& dependencies = by_id_[position]->dependencies;
      if (next == dependencies.size()) {
        marks[position] = Mark::Finished;
        path.pop_back();
        continue;
      }
      const ExecStepId dependency = dependencies[next++];
      const std::size_t target = *find(dependency);  // every dependency exists after the contract checks
      if (marks[target] == Mark::Finished) continue;
      if (marks[target] == Mark::OnPath) return std::unexpected(ExecPlanError::DependencyCycle{dependency});
      marks[target] = Mark::OnPath;
      path.emplace_back(target, 0);
    }
  }
  return {};
}

std::vector<bool> ValidatedStepIndex::collect_reachable() const {
  std::vector<bool> reachable(by_id_.size(), false);
  std::vector<std::size_t> pending;
  const std::size_t root = *find(root_);
  reachable[root] = true;
  pending.push_back(root);
  while (!pending.empty()) {
    const std::size_t position = pending.back();
    pending.pop_back();
    for (const ExecStepId dependency : by_id_[position]->dependencies) {
      const std::size_t target = *find(dependency);
      if (reachable[target]) continue;
      reachable[target] = true;
      pending.push_back(target);
    }
  }
  return reachable;
}

std::expected<void, ExecPlanError> ValidatedStepIndex::reject_unreachable_steps() const {
  const std::vector<bool> reachable = collect_reachable();
  for (std::size_t i = 0; i < by_id_.size(); ++i) {
    if (!reachable[i]) return std::unexpected(ExecPlanError::UnreachableStep{by_id_[i]->id, root_});
  }
  return {};
}

namespace {

// The dependencies of one parallel step, which become one parallel stage
// when they are exactly the smallest ready steps.
struct ParallelDependencyGroup {
  std::vector<std::size_t> dependencies;  // positions, in the step's own order
  std::vector<std::size_t> sorted;        // the same, ascending
  PositiveUsize width;
  bool independent_branches;
};

class StageOrderer {
 public:
  explicit StageOrderer(const ValidatedStepIndex& index) : index_(index), steps_(index.steps()) {
    const std::size_t n = steps_.size();
    groups_.resize(n);
    remaining_.resize(n);
    dependents_.resize(n);
    emitted_.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      const ExecStep& step = *steps_[i];
      std::vector<std::size_t> dependencies;
      dependencies.reserve(step.dependencies.size());
      for (const ExecStepId dependency : step.dependencies) dependencies.push_back(*index_.find(dependency));
      for (const std::size_t dependency : dependencies) dependents_[dependency].push_back(i);
      remaining_[i] = dependencies.size();
      if (remaining_[i] == 0) ready_.insert(i);
      if (const ExecSchedule::Parallel* parallel = step.schedule.parallel()) {
        std::vector<std::size_t> sorted = dependencies;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t smallest = sorted.front();
        groups_[smallest].push_back(
            ParallelDependencyGroup{std::move(dependencies), std::move(sorted), parallel->width,
                                    parallel->independent_branches});
      }
    }
    for (auto& list : groups_) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.dependencies.size() < b.dependencies.size();
      });
    }
  }

  std::expected<ExecExecutionOrder, ExecPlanError> run() {
    if (ready_.empty()) return std::unexpected(ExecPlanError::EmptyStage{0});
    ExecExecutionOrder order;
    std::vector<std::size_t> stage;
    while (!ready_.empty()) {
      stage.clear();
      order.push_back(next_stage(stage));
      for (const std::size_t position : stage) emit(position);
    }
    if (emitted_count_ != steps_.size()) {
      return std::unexpected(ExecPlanError::OrderIncomplete{emitted_count_, steps_.size()});
    }
    return order;
  }

 private:
  const ExecSchedule& schedule_of(std::size_t position) const {
    if (position >= steps_.size()) base::program_fault("ready stage IDs must come from validated executable steps");
    return steps_[position]->schedule;
  }

  ExecStepId id_of(std::size_t position) const { return steps_[position]->id; }

  // Chooses the next stage from the smallest ready step; its positions go to
  // `stage` and leave the ready set.
  ExecExecutionStage next_stage(std::vector<std::size_t>& stage) {
    const std::size_t first = *ready_.begin();
    if (schedule_of(first).is_serial()) {
      ready_.erase(ready_.begin());
      stage.push_back(first);
      return ExecExecutionStage::Serial{id_of(first)};
    }
    for (const ParallelDependencyGroup& group : groups_[first]) {
      if (!qualifies(group)) continue;
      std::vector<ExecStepId> ids;
      ids.reserve(group.dependencies.size());
      for (const std::size_t member : group.dependencies) {
        ready_.erase(member);
        stage.push_back(member);
        ids.push_back(id_of(member));
      }
      return ExecExecutionStage::Parallel{*AtLeast<ExecStepId, 2>::try_from_vec(std::move(ids)), group.width,
                                          group.independent_branches};
    }
    return drain_next_ready_stage(stage);
  }

  // A group qualifies when no member is serial and its members are exactly
  // the smallest ready steps.
  bool qualifies(const ParallelDependencyGroup& group) const {
    if (group.sorted.size() > ready_.size()) return false;
    auto it = ready_.begin();
    for (const std::size_t member : group.sorted) {
      if (schedule_of(member).is_serial() || *it != member) return false;
      ++it;
    }
    return true;
  }

  // The smallest ready step and the following ready steps that are neither
  // serial nor the smallest member of a parallel group.
  ExecExecutionStage drain_next_ready_stage(std::vector<std::size_t>& stage) {
    auto it = ready_.begin();
    stage.push_back(*it);
    for (++it; it != ready_.end(); ++it) {
      if (schedule_of(*it).is_serial() || !groups_[*it].empty()) break;
      stage.push_back(*it);
    }
    ready_.erase(ready_.begin(), it);
    if (stage.size() == 1) return ExecExecutionStage::Serial{id_of(stage.front())};
    std::vector<ExecStepId> ids;
    ids.reserve(stage.size());
    for (const std::size_t position : stage) ids.push_back(id_of(position));
    return ExecExecutionStage::Parallel{*AtLeast<ExecStepId, 2>::try_from_vec(std::move(ids)),
                                        *PositiveUsize::try_new(stage.size()), true};
  }

  void emit(std::size_t position) {
    emitted_[position] = true;
    ++emitted_count_;
    for (const std::size_t dependent : dependents_[position]) {
      if (--remaining_[dependent] == 0 && !emitted_[dependent]) ready_.insert(dependent);
    }
  }

  const ValidatedStepIndex& index_;
  const std::vector<const ExecStep*>& steps_;
  std::vector<std::vector<ParallelDependencyGroup>> groups_;  // filed under their smallest member
  std::vector<std::size_t> remaining_;
  std::vector<std::vector<std::size_t>> dependents_;  // one entry per dependency entry, ascending
  std::set<std::size_t> ready_;
  std::vector<bool> emitted_;
  std::size_t emitted_count_ = 0;
};

}  // namespace

std::expected<ExecExecutionOrder, ExecPlanError> execution_order(std::span<const ExecStep> steps, ExecStepId root) {
  const ValidatedStepIndex index = QUARN_TRY(ValidatedStepIndex::create(steps, root));
  return StageOrderer(index).run();
}

}  // namespace quarn::planner
