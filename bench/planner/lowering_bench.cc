// Lowering selected roots into validated, ordered step graphs: 300 literal
// ids (two multi-get batches and their merge), a union of 64 label scans,
// and a root pipeline of 50 stream operations over a label scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "planner/exec/lower_selected.h"

namespace quarn::planner {
namespace {

const StorageCostProfile kProfile;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

SelectedRootProvenance provenance() {
  return SelectedRootProvenance{MemoChildGroups{}, RuleId(KnownRuleId::SeedStream), MemoGroupId(1),
                                MemoExpressionId(1), PhysicalAlternativeId(1)};
}

SelectedExecutableRunRoot access_root(NodeAccessPlan plan, PhysicalAccess access) {
  PhysicalExpr physical = PhysicalElementAccess{ElementKind::Node, std::move(access)};
  auto root = SelectedExecutableAlternativeRoot::new_classified(
      AccessPath::node(std::move(plan)), SelectedPhysicalPlan{DeliveredProperties{}, std::move(physical), CostVector{}},
      provenance(), SelectedExecutableAlternativeFamily::NodeAccessPath);
  return ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root));
}

SelectedExecutableRunRoot literal_ids(std::uint64_t n) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= n; ++id) ids.push_back(id * 7);
  NodeAccessPlan plan = NodeAccessPlan::PointIds{*ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(ids))};
  return access_root(std::move(plan), PhysicalAccess::PointReads{KeyLocality::Close});
}

SelectedExecutableRunRoot label_union(std::size_t members) {
  std::vector<NodeAccessSourcePlan> sources;
  for (std::size_t i = 0; i < members; ++i) {
    sources.push_back(NodeAccessSourcePlan::from_unfiltered(NodeAccessPlan::LabelScan{name("L" + std::to_string(i))}));
  }
  NodeAccessPlan plan = NodeAccessPlan::Union{*AtLeast<NodeAccessSourcePlan, 2>::try_from_vec(std::move(sources))};
  return access_root(std::move(plan), PhysicalAccess::SetUnion{});
}

SelectedExecutableRunRoot long_pipeline(std::size_t ops) {
  std::vector<StreamPipelineOp> logical;
  std::vector<PhysicalPipelineOp> physical;
  physical.emplace_back(PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}});
  const ExpandPlan expand{ExpandDirection::Out, ExpandOutput::Nodes, ExpandLabelPlan::label(name("knows"))};
  // Named values: temporaries of these variants trip a false
  // maybe-uninitialized warning of g++ 12 here.
  const PhysicalPipelineOp expand_op = PhysicalStreamOp::Expand;
  const PhysicalPipelineOp residual_op = PhysicalPipelineOp::ResidualFilter{};
  const PhysicalPipelineOp distinct_op = PhysicalStreamOp::Distinct;
  const PhysicalPipelineOp limit_op = PhysicalStreamOp::Limit;
  for (std::size_t i = 0; i < ops; ++i) {
    switch (i % 4) {
      case 0:
        logical.push_back(StreamPipelineOp::Expand{expand});
        physical.push_back(expand_op);
        break;
      case 1:
        logical.push_back(StreamPipelineOp::Filter{ast::Predicate(ast::Predicate::IsNull{"age"})});
        physical.push_back(residual_op);
        break;
      case 2:
        logical.push_back(StreamPipelineOp::Distinct{});
        physical.push_back(distinct_op);
        break;
      default:
        logical.push_back(StreamPipelineOp::Limit{StreamBoundPlan(100)});
        physical.push_back(limit_op);
        break;
    }
  }
  SelectedPhysicalPlan plan{DeliveredProperties{},
                            PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(physical))},
                            CostVector{}};
  auto root = SelectedRootPipeline::create(std::move(plan), provenance(),
                                           AccessStream(AccessPath::node(NodeAccessPlan::LabelScan{name("Person")})),
                                           *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(logical)));
  return ast::Box<SelectedRootPipeline>(*std::move(root));
}

void lower(benchmark::State& state, const SelectedExecutableRunRoot& root) {
  std::size_t steps = 0;
  for (auto _ : state) {
    auto plan = lower_selected_run_root_as_subplan(root, kProfile);
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      return;
    }
    steps = plan->steps().size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["steps"] = static_cast<double>(steps);
}

void BM_LowerLiteralIds300(benchmark::State& state) { lower(state, literal_ids(300)); }
void BM_LowerUnion64(benchmark::State& state) { lower(state, label_union(64)); }
void BM_LowerPipeline50(benchmark::State& state) { lower(state, long_pipeline(50)); }

BENCHMARK(BM_LowerLiteralIds300);
BENCHMARK(BM_LowerUnion64);
BENCHMARK(BM_LowerPipeline50);

}  // namespace
}  // namespace quarn::planner
