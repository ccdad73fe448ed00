// The optimizer engine: exploration of a batch root of 10,000 memo groups
// by 25 synthetic rules (250,000 rule applications, reported as
// applications per second), and default selection over 10,000 groups of 32
// alternatives each (alternatives per second).
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "planner/optimizer/driver.h"
#include "planner/optimizer/selection.h"

namespace quarn::planner {
namespace {

LogicalExpr leaf(const std::string& variable) { return VariableSource{variable}; }

// Rules that apply to every expression: one records an alternative, the
// others decline.
class SyntheticRule final : public OptimizerRule {
 public:
  SyntheticRule(int index, bool implements)
      : metadata_{RuleId(*NonEmptyString::try_new("synthetic_" + std::to_string(index))), RuleKind::Exploration,
                  RuleApplicability::any()},
        implements_(implements) {}

  const RuleMetadata& metadata() const override { return metadata_; }
  RuleResult apply(const RuleContext&) const override {
    if (!implements_) return RuleResult::Declined{""};
    CostVector cost;
    cost.latency = 10;
    return RuleResult::PhysicalAlternatives{{PhysicalAlternative(PhysicalExpr::NoOp{}, DeliveredProperties{}, cost)}};
  }

 private:
  RuleMetadata metadata_;
  bool implements_;
};

void BM_ExploreTenThousandGroups(benchmark::State& state) {
  std::vector<SyntheticRule> rules;
  for (int i = 0; i < 25; ++i) rules.emplace_back(i, i == 24);
  std::vector<const OptimizerRule*> pointers;
  for (const SyntheticRule& rule : rules) pointers.push_back(&rule);
  const RuleSchedule schedule = RuleSchedule::create(*OptimizerRuleRegistry::try_from_rules(pointers), RuleFeatureTests::none());
  // A union of 9,998 leaves over an input leaf: 10,000 groups.
  std::vector<LogicalExpr> plans;
  for (int i = 0; i < 9998; ++i) plans.push_back(leaf("v" + std::to_string(i)));
  const LogicalExpr root = RootBranch::make(
      leaf("in"), BranchPlan<LogicalExpr>::Union{*AtLeast<LogicalExpr, 2>::try_from_vec(std::move(plans))});
  OptimizerConfig config;
  config.limits.time_budget_micros = std::numeric_limits<std::uint64_t>::max();
  base::ManualClock clock;
  std::uint64_t applications = 0;
  for (auto _ : state) {
    auto result = optimize_many(schedule, AtLeast<LogicalExpr, 1>::from_one_and_rest(root, {}), config, clock);
    if (!result || result->stop != ExplorationStop::Exhausted || result->stats.memo_groups != 10000 ||
        result->stats.rule_applications != 250000) {
      state.SkipWithError("exploration did not explore the whole memo");
      return;
    }
    applications += result->stats.rule_applications;
  }
  state.counters["applications/s"] = benchmark::Counter(static_cast<double>(applications), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExploreTenThousandGroups)->Unit(benchmark::kMillisecond);

// Groups 1..10,000 in a binary tree (group i over 2i and 2i+1), 32
// alternatives each.
OptimizationResult selection_result() {
  constexpr std::uint64_t kGroups = 10000;
  Memo memo;
  PendingAlternatives pending;
  for (std::uint64_t group = 1; group <= kGroups; ++group) {
    MemoChildGroups children;
    for (std::uint64_t child : {2 * group, 2 * group + 1}) {
      if (child <= kGroups) children.groups.emplace_back(child);
    }
    const auto ids = memo.insert_group_with_expr_id(MemoExpression{leaf("g" + std::to_string(group)), children});
    for (std::uint64_t i = 0; i < 32; ++i) {
      CostVector cost;
      cost.latency = (group * 7 + i * 13) % 101;
      DeliveredProperties delivered;
      delivered.cardinality.lower = i;
      pending[ids->first].push_back(PendingPhysicalAlternative{
          PhysicalAlternative(PhysicalExpr::NoOp{}, delivered, cost), RuleId(KnownRuleId::SeedStream), ids->second});
    }
  }
  return OptimizationResult::create(std::move(memo), MemoGroupId(1),
                                    AtLeast<MemoGroupId, 1>::from_one_and_rest(MemoGroupId(1), {}),
                                    std::move(pending), ExplorationStats{}, ExplorationStop::Exhausted);
}

void BM_SelectTenThousandGroups(benchmark::State& state) {
  const OptimizationResult result = selection_result();
  for (auto _ : state) {
    SelectionSession session(result);
    auto selected = session.best_default_selection(MemoGroupId(1));
    if (!selected) {
      state.SkipWithError("selection failed");
      return;
    }
    benchmark::DoNotOptimize(selected->cost);
  }
  state.SetItemsProcessed(state.iterations() * 10000 * 32);
}
BENCHMARK(BM_SelectTenThousandGroups)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::planner
