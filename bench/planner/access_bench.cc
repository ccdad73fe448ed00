// Access-plan analyses at the sizes the rules meet: the subsumption
// candidate tests over unions of 8, 64 and 512 members, the duplicate test
// over 10,000 sources, and range intersection.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "planner/ir/access.h"
#include "planner/ir/access_analysis.h"
#include "planner/ir/index.h"

namespace quarn::planner {
namespace {

using N = NodeAccessPlan;
using NS = NodeAccessSourcePlan;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

RangeIndexValue i64(std::int64_t v) { return RangeIndexLiteral(RangeIndexLiteral::I64{v}); }

// Range lookups on distinct properties of one label: no member subsumes
// another, so the candidate tests walk every pair.
std::vector<NS> unrelated_ranges(std::size_t n) {
  std::vector<NS> members;
  for (std::size_t i = 0; i < n; ++i) {
    IndexRange range = *IndexBetweenRange::create(IndexBound::inclusive(i64(0)), IndexBound::exclusive(i64(100)));
    members.push_back(NS::from_unfiltered(
        N::RangeIndex{catalog::NodeRangeIndexMeta{name("range")},
                      *catalog::ScopedPropertyDirectionKey::try_new("Person", "p" + std::to_string(i),
                                                                    ast::RangeIndexDirection::Asc),
                      std::move(range)}));
  }
  return members;
}

void BM_UnionSubsumptionCandidate(benchmark::State& state) {
  const std::vector<NS> members = unrelated_ranges(static_cast<std::size_t>(state.range(0)));
  auto test = [](const NS& a, const NS& b) { return subsumes(a, b); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(union_has_subsumption_candidate(std::span<const NS>(members), test));
  }
}
BENCHMARK(BM_UnionSubsumptionCandidate)->Arg(8)->Arg(64)->Arg(512);

void BM_IntersectionSubsumptionCandidate(benchmark::State& state) {
  const std::vector<NS> members = unrelated_ranges(static_cast<std::size_t>(state.range(0)));
  auto test = [](const NS& a, const NS& b) { return subsumes(a, b); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(intersection_has_subsumption_candidate(std::span<const NS>(members), test));
  }
}
BENCHMARK(BM_IntersectionSubsumptionCandidate)->Arg(8)->Arg(64)->Arg(512);

void BM_DuplicateSources(benchmark::State& state) {
  std::vector<NS> members;
  for (std::uint64_t i = 0; i < 10000; ++i) {
    members.push_back(NS::from_unfiltered(N::PointIds{*ElementIds::create(AtLeast<std::uint64_t, 1>::from_one_and_rest(
        i, {i + 1'000'000}))}));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(access_sources_have_duplicate(std::span<const NS>(members), DigestTag::NodeAccessSource));
  }
}
BENCHMARK(BM_DuplicateSources);

void BM_IndexRangeIntersect(benchmark::State& state) {
  const IndexRange a = IndexRange::Lower{IndexBound::inclusive(i64(3))};
  const IndexRange b = *IndexBetweenRange::create(IndexBound::exclusive(i64(1)), IndexBound::inclusive(i64(10)));
  for (auto _ : state) benchmark::DoNotOptimize(a.intersect(b));
}
BENCHMARK(BM_IndexRangeIntersect);

}  // namespace
}  // namespace quarn::planner
