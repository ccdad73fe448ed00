// Static predicate analysis at request sizes: an `or` of 64 branches, an
// `is_in` of 10,000 values, and two such lists intersected (bucketed, so
// linear rather than quadratic); and the index plan of the 64-branch `or`.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "planner/analysis/index_atoms.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/rules/access_filter_atoms.h"

namespace quarn::planner {
namespace {

using ast::Expr;
using ast::Predicate;
using PV = ast::PropertyValue;

Predicate or_of(int n) {
  std::vector<Predicate> branches;
  for (int i = 0; i < n; ++i) {
    branches.push_back(Predicate::And{{Predicate::Eq{Expr::property("x"), Expr::constant(PV::i64(i))},
                                       Predicate::Gt{Expr::property("y"), Expr::constant(PV::i64(i))}}});
  }
  return Predicate::Or{std::move(branches)};
}

Predicate is_in_of(std::int64_t n, std::int64_t offset) {
  std::vector<std::int64_t> values;
  for (std::int64_t i = 0; i < n; ++i) values.push_back(i + offset);
  return Predicate::IsIn{Expr::property("x"), Expr::constant(PV::i64_array(std::move(values)))};
}

void BM_Or64Analysis(benchmark::State& state) {
  const Predicate p = or_of(64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis::static_predicate_value(p));
    benchmark::DoNotOptimize(analysis::predicate_is_statically_impossible(p));
    benchmark::DoNotOptimize(analysis::prune_statically_impossible_branches_inner(p));
  }
}
BENCHMARK(BM_Or64Analysis);

void BM_Or64IndexPlan(benchmark::State& state) {
  const Predicate p = or_of(64);
  for (auto _ : state) benchmark::DoNotOptimize(rules::access_filter_index_plan(p, "L", 64));
}
BENCHMARK(BM_Or64IndexPlan);

void BM_IsIn10000Analysis(benchmark::State& state) {
  const Predicate p = is_in_of(10'000, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis::predicate_is_statically_impossible(p));
    benchmark::DoNotOptimize(analysis::prune_statically_impossible_branches_inner(p));
  }
}
BENCHMARK(BM_IsIn10000Analysis);

void BM_IsIn10000Intersection(benchmark::State& state) {
  const Predicate p = Predicate::And{{is_in_of(10'000, 0), is_in_of(10'000, 5'000)}};
  for (auto _ : state) benchmark::DoNotOptimize(analysis::predicate_is_statically_impossible(p));
}
BENCHMARK(BM_IsIn10000Intersection);

}  // namespace
}  // namespace quarn::planner
