// Execution rows: the cost of deep copies and of the total order when rows
// carry virtual properties (whose values order by their debug texts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/execution/row.h"
#include "db/execution/sets.h"

namespace quarn::db::execution {
namespace {

// Rows on `count` nodes; with `virtual_properties`, each carries a distance
// and a score, a binding and a sack, as a vector search hit does.
std::vector<ExecutionRow> make_rows(std::size_t count, bool virtual_properties, bool same_element) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> distance(0.0, 2.0);
  std::vector<ExecutionRow> rows;
  rows.reserve(count);
  const auto distance_name = *NonEmptyString::try_new("$distance");
  const auto score_name = *NonEmptyString::try_new("$score");
  const auto binding = *NonEmptyString::try_new("hit");
  for (std::size_t i = 0; i < count; ++i) {
    const ElementRef element = ElementRef::node(same_element ? 1 : rng() % (count * 4));
    ExecutionRow row = ExecutionRow::current(element);
    if (virtual_properties) {
      row.virtual_properties.values.emplace(distance_name, PropertyValue::f64(distance(rng)));
      row.virtual_properties.values.emplace(
          score_name, PropertyValue::i64(static_cast<std::int64_t>(rng() % 1000)));
      row.bindings.emplace(binding, element);
      row.set_sack(PropertyValue::string("sack " + std::to_string(i % 97)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_RowCopy(benchmark::State& state) {
  const auto rows = make_rows(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, false);
  for (auto _ : state) {
    std::vector<ExecutionRow> copy = rows;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowCopy)->ArgsProduct({{10000}, {0, 1}})->ArgNames({"rows", "virtual"});

// Rows all on one element, so every comparison reaches the virtual
// properties and renders their debug texts.
void BM_RowSort(benchmark::State& state) {
  const auto rows =
      make_rows(static_cast<std::size_t>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ExecutionRow> copy = rows;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowSort)
    ->ArgsProduct({{10000}, {0, 1}, {0, 1}})
    ->ArgNames({"rows", "virtual", "same_element"});

// Whole-row set membership, as an intersection builds it.
void BM_RowIntersect(benchmark::State& state) {
  const auto rows = make_rows(static_cast<std::size_t>(state.range(0)), true, state.range(1) != 0);
  for (auto _ : state) {
    std::vector<std::vector<ExecutionRow>> streams = {rows, rows};
    auto merged = merge_streams(std::move(streams), planner::ExecMergeMode::Intersection);
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowIntersect)->ArgsProduct({{10000}, {0, 1}})->ArgNames({"rows", "same_element"});

}  // namespace
}  // namespace quarn::db::execution
