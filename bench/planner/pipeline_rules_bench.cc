// The pipeline contracts and the built-in rules: the contract of a root
// pipeline of 50 stream ops over a label scan, and the optimizer with the
// built-in rule set over a pure pipeline of 20 ops and over a batch of 10
// terminals (projections, aggregates, folds and variable writes over
// filtered scans, half of them answerable by an equality index).
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "planner/optimizer/driver.h"
#include "planner/rules/pipeline_contract.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner {
namespace {

using S = StreamPipelineOp;
using P = PureLogicalOp;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

OrderKeys keys(const std::string& property) {
  return *OrderKeys::create(
      *AtLeast<OrderKey, 1>::try_from_vec({OrderKey{name(property), ast::Order::Asc}}));
}

AccessPath people() { return AccessPath::node(NodeAccessPlan::LabelScan{name("Person")}); }

ast::Predicate name_is(const std::string& value) {
  return ast::Predicate::Eq{ast::Expr::property("name"),
                            ast::Expr::constant(ast::PropertyValue::string(value))};
}

// Filters, expands, orders, limits and variable ops in turn.
std::vector<S> fifty_stream_ops() {
  std::vector<S> ops;
  for (int i = 0; i < 50; ++i) {
    switch (i % 5) {
      case 0:
        ops.push_back(S::Filter{name_is("n" + std::to_string(i))});
        break;
      case 1:
        ops.push_back(S::Expand{ExpandPlan{ExpandDirection::Out, ExpandOutput::Nodes,
                                           ExpandLabelPlan::label(name("KNOWS"))}});
        break;
      case 2:
        ops.push_back(S::Order{keys("p" + std::to_string(i))});
        break;
      case 3:
        ops.push_back(S::Limit{StreamBoundPlan(static_cast<std::uint64_t>(100 + i))});
        break;
      default:
        ops.push_back(S::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Bind, "v"}});
        break;
    }
  }
  return ops;
}

void BM_RootPipelineContractOf50Ops(benchmark::State& state) {
  const RootPipeline pipeline = *RootPipeline::try_new(
      RootStream(AccessStream(people())), *AtLeast<S, 1>::try_from_vec(fifty_stream_ops()));
  const StorageCostProfile profile;
  const StatsSnapshot stats;
  for (auto _ : state)
    benchmark::DoNotOptimize(rules::root_pipeline_physical_contract(pipeline, profile, stats));
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_RootPipelineContractOf50Ops);

void run_optimizer(benchmark::State& state, AtLeast<LogicalExpr, 1> roots,
                   const OptimizerConfig& config) {
  const rules::SeedRuleSet seeds;
  const RuleSchedule schedule =
      RuleSchedule::create(seeds.registry(), rules::builtin_feature_tests());
  base::ManualClock clock;
  for (auto _ : state) {
    auto result = optimize_many(schedule, roots, config, clock);
    if (!result || result->stop != ExplorationStop::Exhausted) {
      state.SkipWithError("the optimizer did not run to an empty queue");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

// Windows, filters, orders and distincts, with the windows in adjacent
// pairs that the composition rule merges.
void BM_OptimizePurePipelineOf20Ops(benchmark::State& state) {
  std::vector<P> ops{P::Source{ElementKind::Node}};
  for (int i = 1; i < 20; ++i) {
    switch (i % 4) {
      case 0:
        ops.push_back(P::Filter{name_is("n" + std::to_string(i))});
        break;
      case 1:
        ops.push_back(P::Skip{StreamBoundPlan(std::uint64_t{2})});
        break;
      case 2:
        ops.push_back(P::Limit{StreamBoundPlan(static_cast<std::uint64_t>(50 + i))});
        break;
      default:
        ops.push_back(P::Order{RequiredOrdering(keys("p"))});
        break;
    }
  }
  OptimizerConfig config;
  config.limits.time_budget_micros = std::numeric_limits<std::uint64_t>::max();
  run_optimizer(state, AtLeast<LogicalExpr, 1>::from_one_and_rest(PurePipeline{std::move(ops)}, {}),
                config);
}
BENCHMARK(BM_OptimizePurePipelineOf20Ops);

void BM_OptimizeTenTerminals(benchmark::State& state) {
  OptimizerConfig config;
  config.limits.time_budget_micros = std::numeric_limits<std::uint64_t>::max();
  const auto key = *catalog::ScopedPropertyKey::try_new("Person", "name");
  config.catalog.node_equality_indexes.emplace(
      key, catalog::NodeEqualityIndexMeta{catalog::node_equality_index_id(key),
                                          catalog::IndexUniqueness::NonUnique});
  std::vector<LogicalExpr> roots;
  for (int i = 0; i < 10; ++i) {
    // Odd roots filter on a property without an index.
    const ast::Predicate predicate =
        i % 2 == 0 ? name_is("n" + std::to_string(i))
                   : ast::Predicate::Eq{ast::Expr::property("age"),
                                        ast::Expr::constant(ast::PropertyValue::i64(i))};
    ast::Box<RootStream> input(RootStream(AccessStream(AccessFilter{people(), predicate})));
    switch (i % 4) {
      case 0:
        roots.emplace_back(StreamProject{std::move(input), ProjectionPlan::Unit::Id});
        break;
      case 1: {
        const AggregatePlan counts = AggregatePlan::GroupCount{name("age")};
        roots.emplace_back(StreamAggregate{std::move(input), counts});
        break;
      }
      case 2:
        roots.emplace_back(StreamReserved{std::move(input), ReservedOp::Unit::Fold});
        break;
      default:
        roots.emplace_back(StreamVariableWrite{
            std::move(input), StreamVariableWriteOp{StreamVariableWriteOp::Kind::As, "r"}});
        break;
    }
  }
  run_optimizer(state, *AtLeast<LogicalExpr, 1>::try_from_vec(std::move(roots)), config);
}
BENCHMARK(BM_OptimizeTenTerminals);

}  // namespace
}  // namespace quarn::planner
