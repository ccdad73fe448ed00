#include "planner/optimizer/driver.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/overloaded.h"

namespace quarn::planner {
namespace {

// Microseconds since `start`, rounded down.
std::uint64_t elapsed_micros(const base::Clock& clock, base::Instant start) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.monotonic_now() - start).count();
  return nanos <= 0 ? 0 : static_cast<std::uint64_t>(nanos) / 1000;
}

// Completes the statistics and builds the result.
OptimizationResult finish(Memo memo, MemoGroupId root, AtLeast<MemoGroupId, 1> roots, PendingAlternatives pending,
                          ExplorationStats stats, ExplorationStop stop, const base::Clock& clock,
                          base::Instant start) {
  stats.memo_groups = memo.group_count();
  stats.memo_expressions = memo.expression_count();
  stats.physical_alternatives = 0;
  for (const auto& [group, list] : pending) stats.physical_alternatives += list.size();
  stats.elapsed_micros = elapsed_micros(clock, start);
  stats.stopped_early = stop != ExplorationStop::Exhausted;
  return OptimizationResult::create(std::move(memo), root, std::move(roots), std::move(pending), stats, stop);
}

// The stop code a memo that grew past a limit calls for, if any.
std::optional<ExplorationStop> memo_limit_stop(const Memo& memo, const OptimizerLimits& limits) {
  if (memo.group_count() > limits.max_memo_groups) return ExplorationStop::GroupLimit;
  if (memo.expression_count() > limits.max_memo_expressions) return ExplorationStop::ExpressionLimit;
  return std::nullopt;
}

// The state of one run after its roots are memoised.
class ExplorationRun {
 public:
  ExplorationRun(const RuleSchedule& schedule, const OptimizerConfig& config, const base::Clock& clock,
                 base::Instant start, Memo memo, MemoExpressionMemoizer memoizer, ExplorationQueue queue,
                 std::vector<MemoGroupId> roots)
      : schedule_(schedule),
        config_(config),
        clock_(clock),
        start_(start),
        memo_(std::move(memo)),
        memoizer_(std::move(memoizer)),
        queue_(std::move(queue)),
        roots_(std::move(roots)) {}

  // Explores until the queue is empty or a limit stops the run.
  std::expected<ExplorationStop, MemoError> explore() {
    for (;;) {
      if (queue_.empty()) return ExplorationStop::Exhausted;
      ExplorationTask task = std::move(queue_.front());
      queue_.pop_front();
      if (elapsed_micros(clock_, start_) >= config_.limits.time_budget_micros) return ExplorationStop::TimeBudget;
      auto stop = explore_task(task);
      if (!stop) return std::unexpected(std::move(stop).error());
      if (*stop) return **stop;
    }
  }

  // Drops the memoizer and the unexplored tasks and builds the result.
  OptimizationResult finish(ExplorationStop stop) && {
    const MemoGroupId root = roots_.front();
    return planner::finish(std::move(memo_), root, *AtLeast<MemoGroupId, 1>::try_from_vec(std::move(roots_)),
                           std::move(pending_), stats_, stop, clock_, start_);
  }

 private:
  using Step = std::expected<std::optional<ExplorationStop>, MemoError>;

  Step explore_task(const ExplorationTask& task) {
    RuleCandidates candidates = schedule_.rules_for_expr(task.expr);
    while (const OptimizerRule* rule = candidates.next()) {
      if (stats_.rule_applications >= config_.limits.max_rule_applications) {
        return ExplorationStop::RuleApplicationLimit;
      }
      ++stats_.rule_applications;
      RuleResult result = rule->apply(
          RuleContext{task.expr, config_.rule_limits, config_.stats, config_.cost_profile, config_.catalog});
      Step step = std::visit(
          base::Overloaded{
              [](RuleResult::NotApplicable&) -> Step { return std::nullopt; },
              [&](RuleResult::Declined&) -> Step {
                stats_.declined = saturating_add(stats_.declined, 1);
                return std::nullopt;
              },
              [&](RuleResult::PhysicalAlternatives& found) -> Step {
                return record(task, rule->metadata().id, found.alternatives);
              },
              [&](RuleResult::LogicalAlternatives& found) -> Step { return add_exprs(task, found.exprs); },
          },
          result.form());
      if (!step || *step) return step;
    }
    return std::nullopt;
  }

  Step record(const ExplorationTask& task, const RuleId& rule, std::vector<PhysicalAlternative>& alternatives) {
    std::vector<PendingPhysicalAlternative>& list = pending_[task.group];
    for (PhysicalAlternative& alternative : alternatives) {
      if (list.size() >= config_.limits.max_alternatives_per_group) return ExplorationStop::AlternativesPerGroupLimit;
      list.push_back(PendingPhysicalAlternative{std::move(alternative), rule, task.id});
    }
    return std::nullopt;
  }

  Step add_exprs(const ExplorationTask& task, std::vector<LogicalExpr>& exprs) {
    for (LogicalExpr& expr : exprs) {
      if (memo_.expression_count() >= config_.limits.max_memo_expressions) return ExplorationStop::ExpressionLimit;
      auto expression = MemoExpression::try_with_derived_children(
          LogicalExpr(expr), [&](LogicalExpr child) { return memoizer_.insert_expr(memo_, std::move(child)); });
      if (!expression) return std::unexpected(std::move(expression).error());
      push_memoized(queue_, memoizer_.take_queue());
      if (auto stop = memo_limit_stop(memo_, config_.limits)) return *stop;
      const auto contained = memo_.contains_expr(task.group, *expression);
      if (!contained) return ExplorationStop::MemoFailure;
      if (*contained) continue;
      const auto ids = memo_.insert_expr(task.group, std::move(*expression));
      if (!ids) return ExplorationStop::MemoFailure;
      queue_.push_back(ExplorationTask{std::move(expr), task.group, ids->second});
    }
    return std::nullopt;
  }

  const RuleSchedule& schedule_;
  const OptimizerConfig& config_;
  const base::Clock& clock_;
  base::Instant start_;
  Memo memo_;
  MemoExpressionMemoizer memoizer_;
  ExplorationQueue queue_;
  std::vector<MemoGroupId> roots_;
  ExplorationStats stats_;
  PendingAlternatives pending_;
};

}  // namespace

void push_memoized(ExplorationQueue& queue, std::vector<QueuedMemoExpr> queued) {
  for (QueuedMemoExpr& item : queued) queue.push_back(ExplorationTask{std::move(item.expr), item.group, item.id});
}

std::expected<OptimizationResult, MemoError> optimize_many(const RuleSchedule& schedule,
                                                           AtLeast<LogicalExpr, 1> roots,
                                                           const OptimizerConfig& config, const base::Clock& clock) {
  const base::Instant start = clock.monotonic_now();
  Memo memo;
  MemoExpressionMemoizer memoizer;
  ExplorationQueue queue;
  std::vector<MemoGroupId> root_groups;
  auto [first, rest] = AtLeast<LogicalExpr, 1>::into_first_and_rest(std::move(roots));

  // Phase 1: memoise the roots; a limit here ends the run unexplored.
  auto end_early = [&](ExplorationStop stop) {
    const MemoGroupId root = root_groups.front();
    return finish(std::move(memo), root, *AtLeast<MemoGroupId, 1>::try_from_vec(std::move(root_groups)), {},
                  ExplorationStats{}, stop, clock, start);
  };
  auto memoise = [&](LogicalExpr expr) -> std::expected<std::optional<ExplorationStop>, MemoError> {
    auto group = memoizer.insert_expr(memo, std::move(expr));
    if (!group) return std::unexpected(std::move(group).error());
    root_groups.push_back(*group);
    push_memoized(queue, memoizer.take_queue());
    return memo_limit_stop(memo, config.limits);
  };
  auto stop = memoise(std::move(first));
  if (!stop) return std::unexpected(std::move(stop).error());
  if (*stop) return end_early(**stop);
  for (LogicalExpr& root : rest) {
    if (memo.group_count() >= config.limits.max_memo_groups) return end_early(ExplorationStop::GroupLimit);
    stop = memoise(std::move(root));
    if (!stop) return std::unexpected(std::move(stop).error());
    if (*stop) return end_early(**stop);
  }

  // Phase 2: explore task by task.
  ExplorationRun run(schedule, config, clock, start, std::move(memo), std::move(memoizer), std::move(queue),
                     std::move(root_groups));
  auto end = run.explore();
  if (!end) return std::unexpected(std::move(end).error());
  return std::move(run).finish(*end);
}

}  // namespace quarn::planner
