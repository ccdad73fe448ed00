#include "planner/planning/batch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/try.h"
#include "planner/optimizer/driver.h"
#include "planner/optimizer/selection.h"
#include "planner/planning/native/conditions.h"
#include "planner/planning/native/context_usage.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/native/root.h"
#include "planner/planning/root_cache.h"
#include "planner/planning/selection.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner {
namespace {

using native::unsupported_plan;

struct SelectedBatchDraft;

// The draft of one entry: a query's pending root, or a for_each body.
struct EntryDraft {
  struct Query {
    std::size_t pending;
    const ast::NamedQuery* query;
  };
  struct ForEach {
    NonEmptyString param;
    std::unique_ptr<SelectedBatchDraft> body;
  };
  std::variant<Query, ForEach> form;
};

struct SelectedBatchDraft {
  EntryDraft initial;
  std::vector<EntryDraft> followups;
};

// The preparation pass over one batch.
class Preparation {
 public:
  explicit Preparation(const PlannerContext& context) : context_(context) {}

  std::expected<SelectedBatchDraft, PlannerError> prepare(const std::vector<ast::BatchEntry>& entries, BatchOp op) {
    if (entries.empty()) return std::unexpected(PlannerError::TooFewBatchEntries{op, 1, 0});
    EntryDraft initial = QUARN_TRY(prepare_entry(entries.front()));
    SelectedBatchDraft draft{std::move(initial), {}};
    draft.followups.reserve(entries.size() - 1);
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EntryDraft followup = QUARN_TRY(prepare_entry(entries[i]));
      draft.followups.push_back(std::move(followup));
    }
    return draft;
  }

  PendingSelectedRunRoots& pending() { return pending_; }

 private:
  std::expected<EntryDraft, PlannerError> prepare_entry(const ast::BatchEntry& entry) {
    if (const auto* query = std::get_if<std::unique_ptr<ast::NamedQuery>>(&entry.form)) {
      const std::size_t index = QUARN_TRY(prepare_query_root(*(*query)->root));
      return EntryDraft{EntryDraft::Query{index, query->get()}};
    }
    const ast::ForEach& each = std::get<ast::ForEach>(entry.form);
    NonEmptyString param = QUARN_TRY(native::required_name(each.param, NameField::Param));
    SelectedBatchDraft body = QUARN_TRY(prepare(each.body, BatchOp::Foreach));
    return EntryDraft{EntryDraft::ForEach{std::move(param), std::make_unique<SelectedBatchDraft>(std::move(body))}};
  }

  std::expected<std::size_t, PlannerError> prepare_query_root(const ast::AstNode& root) {
    QUARN_TRY(native::validate_ast_context(root, false));
    QUARN_TRY(native::validate_after_bind_with_context(root, false, native::StreamKind::Unknown));
    std::optional<SelectableRunRoot> selectable = QUARN_TRY(native::scoped_selectable_root_from_ast(context_, root, false));
    if (!selectable) return std::unexpected(unsupported_plan(native::kQueryRootNoContract));
    return pending_.push_or_reuse(*std::move(selectable));
  }

  const PlannerContext& context_;
  PendingSelectedRunRoots pending_;
};

// The run's statistics as planning statistics, without a cost.
PlanningStats run_stats(const ExplorationStats& stats) {
  PlanningStats out;
  out.run_counters = {stats.memo_groups, stats.memo_expressions, stats.rule_applications, stats.declined,
                      stats.physical_alternatives};
  out.planning_micros = stats.elapsed_micros;
  out.stopped_early = stats.stopped_early;
  return out;
}

std::expected<OptimizationResult, PlannerError> optimize(const RuleSchedule& schedule,
                                                         const AtLeast<LogicalExpr, 1>& roots,
                                                         const OptimizerConfig& config, const base::Clock& clock) {
  OptimizationResult result = QUARN_TRY(optimize_many(schedule, roots, config, clock));
  return result;
}

// One optimizer run over `roots`; when the time budget stopped it before
// every root had a selectable alternative, a second run without the budget.
// The statistics are those of both runs.
std::expected<std::pair<OptimizationResult, PlanningStats>, PlannerError> optimize_batch(
    const RuleSchedule& schedule, const AtLeast<LogicalExpr, 1>& roots, const OptimizerConfig& config,
    const base::Clock& clock) {
  OptimizationResult result = QUARN_TRY(optimize(schedule, roots, config, clock));
  PlanningStats stats = run_stats(result.stats);
  if (result.stop != ExplorationStop::TimeBudget || root_selection_summary(result).all_selected_cost()) {
    return std::pair{std::move(result), stats};
  }
  OptimizerConfig unbudgeted = config;
  unbudgeted.limits.time_budget_micros = std::numeric_limits<std::uint64_t>::max();
  OptimizationResult again = QUARN_TRY(optimize(schedule, roots, unbudgeted, clock));
  stats = accumulate(stats, run_stats(again.stats));
  stats.stopped_early = true;
  return std::pair{std::move(again), stats};
}

bool lacks_alternative(const SelectionError& error) {
  return std::holds_alternative<SelectionError::NoPhysicalAlternatives>(error.form()) ||
         std::holds_alternative<SelectionError::NoSatisfyingAlternative>(error.form());
}

// The selected plan of every pending root, in pending order.
std::expected<std::vector<SelectedRunRoot>, PlannerError> select_roots(const OptimizationResult& result,
                                                                      std::size_t pending,
                                                                      const PlanningStats& run) {
  if (result.roots.size() != pending) return std::unexpected(unsupported_plan(selected::kRootCountMismatch));
  SelectionSession session(result);
  const selected::SelectedCascadesPlanner planner;
  std::vector<SelectedRunRoot> roots;
  roots.reserve(pending);
  for (std::size_t i = 0; i < pending; ++i) {
    const MemoGroupId group = result.roots[i];
    auto selection = session.best_default_selection(group);
    if (!selection) {
      if (lacks_alternative(selection.error())) return std::unexpected(unsupported_plan(selected::kNoBestAlternative));
      return std::unexpected(PlannerError(std::move(selection).error()));
    }
    const std::optional<selected::MemoPlanChoice> choice = selected::choice_of(result.memo, group, *selection);
    if (!choice) {
      return std::unexpected(PlannerError(SelectionError(
          SelectionError::MissingExpression{group, selection->entry->id, selection->entry->expression})));
    }
    SelectedExecutableRunRoot root = QUARN_TRY(planner.selected_run_root_from_optimizer_plan(session, *choice));
    PlanningStats stats = i == 0 ? run : PlanningStats{};
    stats.cost = selection->cost;
    roots.push_back(SelectedRunRoot{std::move(root), stats});
  }
  return roots;
}

// The materialisation pass.
class Materialization {
 public:
  Materialization(OptimizedSelectedRunRoots roots, const StorageCostProfile& profile)
      : roots_(std::move(roots)), profile_(profile) {}

  std::expected<SelectedBatchPlan, PlannerError> materialize(const SelectedBatchDraft& draft) {
    using Initial = SelectedInitialExecutableBatchEntry;
    auto [initial, stats] = QUARN_TRY((materialize_entry<Initial, BatchVariableConditionPlan>(
        draft.initial, [](const ast::BatchCondition& condition) { return native::conditions::initial(condition); })));
    SelectedBatchPlan plan{SelectedExecutableBatchEntries{std::move(initial), {}}, stats};
    for (const EntryDraft& followup : draft.followups) {
      auto [entry, entry_stats] = QUARN_TRY(
          (materialize_entry<SelectedFollowupExecutableBatchEntry, BatchConditionPlan>(followup, followup_condition)));
      plan.entries.followups.push_back(std::move(entry));
      plan.stats = accumulate(plan.stats, entry_stats);
    }
    return plan;
  }

 private:
  static std::expected<BatchConditionPlan, PlannerError> followup_condition(const ast::BatchCondition& condition) {
    if (condition.kind() == ast::BatchCondition::Kind::PrevNotEmpty) return BatchPreviousResultNotEmpty{};
    BatchVariableConditionPlan plan = QUARN_TRY(native::conditions::initial(condition));
    return BatchConditionPlan(std::move(plan));
  }

  template <class Entry, class Condition, class Convert>
  std::expected<std::pair<Entry, PlanningStats>, PlannerError> materialize_entry(const EntryDraft& draft,
                                                                                 Convert convert) {
    if (const auto* each = std::get_if<EntryDraft::ForEach>(&draft.form)) {
      SelectedBatchPlan body = QUARN_TRY(materialize(*each->body));
      PlanningStats stats = body.stats;
      stats.cost.latency = saturating_add(stats.cost.latency, profile_.for_each_overhead);
      stats.cost.rows_processed = saturating_add(stats.cost.rows_processed, 1);
      stats.cost.width = std::max<std::uint64_t>(stats.cost.width, 1);
      return std::pair{Entry(SelectedForEachBatch{each->param, ast::Box<SelectedExecutableBatchEntries>(
                                                                      std::move(body.entries))}),
                       stats};
    }
    const EntryDraft::Query& query = std::get<EntryDraft::Query>(draft.form);
    std::optional<SelectedRunRoot> root = roots_.use(query.pending);
    if (!root) return std::unexpected(unsupported_plan(selected::kRootUseMismatch));
    std::optional<NonEmptyString> name;
    if (query.query->name) name = QUARN_TRY(native::required_name(*query.query->name, NameField::Name));
    std::optional<Condition> condition;
    if (query.query->condition) condition = QUARN_TRY(convert(*query.query->condition));
    using Run = SelectedExecutableRunEntry<Condition>;
    return std::pair{Entry(ast::Box<Run>(Run{std::move(root->root), std::move(name), std::move(condition)})),
                     root->stats};
  }

  OptimizedSelectedRunRoots roots_;
  const StorageCostProfile& profile_;
};

}  // namespace

PlanningStats accumulate(const PlanningStats& total, const PlanningStats& stats) {
  PlanningStats out;
  for (std::size_t i = 0; i < out.run_counters.size(); ++i) {
    out.run_counters[i] = saturating_add(total.run_counters[i], stats.run_counters[i]);
  }
  out.cost = CostVector::sequential(total.cost, stats.cost);
  out.planning_micros = saturating_add(total.planning_micros, stats.planning_micros);
  out.stopped_early = total.stopped_early || stats.stopped_early;
  return out;
}

std::expected<SelectedBatchPlan, PlannerError> cascades_batch_entries_from_ast_entries(
    const std::vector<ast::BatchEntry>& entries, const PlannerContext& context, BatchOp op, const base::Clock& clock) {
  const rules::SeedRuleSet seeds;
  const OptimizerConfig config = derive_optimizer_config(context);
  Preparation preparation(context);
  const SelectedBatchDraft draft = QUARN_TRY(preparation.prepare(entries, op));
  std::optional<PendingSelectedRunRoots::OptimizerBatch> batch = std::move(preparation.pending()).into_optimizer_batch();
  if (!batch) return std::unexpected(unsupported_plan(selected::kRootCountMismatch));
  const OptimizerRuleRegistry registry = seeds.registry();
  const RuleSchedule schedule = RuleSchedule::create(registry, rules::builtin_feature_tests());
  auto [result, run] = QUARN_TRY(optimize_batch(schedule, batch->exprs, config, clock));
  std::vector<SelectedRunRoot> selected = QUARN_TRY(select_roots(result, batch->roots.size(), run));
  auto optimized = OptimizedSelectedRunRoots::create(std::move(selected), batch->roots.size());
  if (!optimized) return std::unexpected(unsupported_plan(selected::kOptimizedCountMismatch));
  Materialization materialization(*std::move(optimized), context.cost_profile);
  return materialization.materialize(draft);
}

}  // namespace quarn::planner
