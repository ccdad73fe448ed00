// The set and pipeline rules of access paths at the sizes the optimizer
// meets: canonicalising a 64-member union with nested unions and
// duplicates, the contradiction analysis of a 64-member intersection whose
// members all agree (every pair is compared), and the simplification of a
// 30-op access pipeline with one pair of adjacent filters at its end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "planner/rules/access_pipeline.h"
#include "planner/rules/access_sets.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;

NodeAccessSourcePlan lookup(const std::string& property, std::int64_t value) {
  const auto key = *catalog::ScopedPropertyKey::try_new("Person", property);
  return NodeAccessSourcePlan::from_unfiltered(NodeAccessPlan::EqualityIndex{
      {catalog::node_equality_index_id(key), catalog::IndexUniqueness::NonUnique},
      key,
      *SecondaryIndexLiteral::create(PV::i64(value))});
}

NodeAccessPlan union_of(std::vector<NodeAccessSourcePlan> members) {
  return NodeAccessPlan::Union{*AtLeast<NodeAccessSourcePlan, 2>::try_from_vec(std::move(members))};
}

// 48 direct members, every fourth a duplicate, and 8 nested unions of two.
AccessPath nested_union() {
  std::vector<NodeAccessSourcePlan> members;
  for (int i = 0; i < 48; ++i) members.push_back(lookup("p", i % 4 == 3 ? i - 1 : i));
  for (int i = 0; i < 8; ++i) {
    members.push_back(
        NodeAccessSourcePlan::from_unfiltered(union_of({lookup("q", i), lookup("q", i + 100)})));
  }
  return AccessPath::node(union_of(std::move(members)));
}

void BM_CanonicaliseNestedUnion(benchmark::State& state) {
  const AccessPath path = nested_union();
  for (auto _ : state) benchmark::DoNotOptimize(rules::simplify_access_set(path));
}
BENCHMARK(BM_CanonicaliseNestedUnion);

void BM_ContradictionOfAgreeingIntersection(benchmark::State& state) {
  std::vector<NodeAccessSourcePlan> members;
  for (int i = 0; i < 64; ++i) members.push_back(lookup("p" + std::to_string(i), i));
  const AccessPath path = AccessPath::node(NodeAccessPlan::Intersect{
      *AtLeast<NodeAccessSourcePlan, 2>::try_from_vec(std::move(members))});
  for (auto _ : state) benchmark::DoNotOptimize(rules::simplify_access_contradiction(path));
}
BENCHMARK(BM_ContradictionOfAgreeingIntersection);

void BM_SimplifyThirtyOpPipeline(benchmark::State& state) {
  std::vector<StreamPipelineOp> ops;
  for (int i = 0; i < 14; ++i) {
    ops.push_back(StreamPipelineOp::Filter{ast::Predicate::IsNull{"p" + std::to_string(i)}});
    ops.push_back(StreamPipelineOp::Limit{StreamBoundPlan(100 - i)});
  }
  ops.push_back(StreamPipelineOp::Filter{ast::Predicate::IsNull{"a"}});
  ops.push_back(StreamPipelineOp::Filter{ast::Predicate::IsNull{"b"}});
  const AccessPipeline pipeline = *AccessPipeline::try_new(
      AccessPath::node(NodeAccessPlan::LabelScan{*NonEmptyString::try_new("Person")}),
      *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops)));
  for (auto _ : state) benchmark::DoNotOptimize(rules::simplify_pipeline(pipeline));
}
BENCHMARK(BM_SimplifyThirtyOpPipeline);

}  // namespace
}  // namespace quarn::planner
