// The runtime index catalog: the secondary-index questions the write path
// asks for every property it writes (the key built from the scoped text and
// freed each time), and the planner snapshot taken for every query, over a
// catalog of 1,000 indexes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/config/runtime_index_catalog.h"

namespace quarn::db::config {
namespace {

using index_v2::model::IndexComponent;
using index_v2::model::IndexElementKind;
using index_v2::model::ValidatedSecondaryIndexDefinition;
using index_v2::model::ValidatedTextIndexDefinition;
using index_v2::model::ValidatedVectorIndexDefinition;

constexpr int kIndexes = 1000;

IndexComponent component(const std::string& text) {
  auto value = IndexComponent::try_new("label", text);
  if (!value) std::abort();
  return std::move(*value);
}

std::string label_of(int i) { return "Label" + std::to_string(i % 37); }
std::string property_of(int i) { return "property_" + std::to_string(i); }

// 250 node equality (every other one unique), 250 node range, 250 edge
// equality, 150 edge range, 50 vector and 50 text indexes.
RuntimeIndexCatalog catalog_of_1000() {
  RuntimeIndexCatalog catalog;
  for (int i = 0; i < kIndexes; ++i) {
    const std::string label = label_of(i);
    const std::string property = property_of(i);
    if (i < 250) {
      catalog.insert_dynamic_index(ValidatedSecondaryIndexDefinition::node_equality(
          component(label), component(property), i % 2 == 0));
    } else if (i < 500) {
      catalog.insert_dynamic_index(ValidatedSecondaryIndexDefinition::node_range(
          component(label), component(property),
          i % 2 == 0 ? ast::RangeIndexDirection::Asc : ast::RangeIndexDirection::Desc));
    } else if (i < 750) {
      catalog.insert_dynamic_index(
          ValidatedSecondaryIndexDefinition::edge_equality(component(label), component(property)));
    } else if (i < 900) {
      catalog.insert_dynamic_index(ValidatedSecondaryIndexDefinition::edge_range(
          component(label), component(property), ast::RangeIndexDirection::Asc));
    } else if (i < 950) {
      auto vector = ValidatedVectorIndexDefinition::try_new(IndexElementKind::Node, label, property,
                                                            std::nullopt,
                                                            {.dimension = 384,
                                                             .m = 16,
                                                             .m0 = 32,
                                                             .ef_construction = 200,
                                                             .ml = 0.36067376f,
                                                             .simhash_threshold = 43,
                                                             .sampling_ratio = 0.8f,
                                                             .adaptive_failure_probability = 0.1f});
      if (!vector) std::abort();
      catalog.insert_dynamic_index(*vector);
    } else {
      auto text = ValidatedTextIndexDefinition::try_new(IndexElementKind::Edge, label, property,
                                                        std::string("tenant"),
                                                        TextAnalyzerKind::StandardStemEn, true);
      if (!text) std::abort();
      catalog.insert_dynamic_index(*text);
    }
  }
  return catalog;
}

// Scoped texts of the node equality indexes (hits) and of properties no
// index covers (misses).
std::vector<std::string> scoped_texts(bool hits) {
  std::vector<std::string> out;
  for (int i = 0; i < 250; ++i) {
    out.push_back(scoped_secondary_index_property(
        label_of(i), hits ? property_of(i) : "missing_" + property_of(i)));
  }
  return out;
}

void BM_ContainsNodeEqualityScoped(benchmark::State& state) {
  const RuntimeIndexCatalog catalog = catalog_of_1000();
  const std::vector<std::string> texts = scoped_texts(state.range(0) == 1);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(catalog.contains_node_equality_scoped(texts[next]));
    next = next + 1 == texts.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_ContainsNodeEqualityScoped)->ArgName("hit")->Arg(1)->Arg(0);

// All seven questions for one written property, as the write path asks them.
void BM_ContainsAllSevenScoped(benchmark::State& state) {
  const RuntimeIndexCatalog catalog = catalog_of_1000();
  const std::vector<std::string> texts = scoped_texts(state.range(0) == 1);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next];
    benchmark::DoNotOptimize(catalog.contains_node_equality_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_node_unique_equality_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_edge_equality_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_node_range_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_node_range_desc_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_edge_range_scoped(text));
    benchmark::DoNotOptimize(catalog.contains_edge_range_desc_scoped(text));
    next = next + 1 == texts.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_ContainsAllSevenScoped)->ArgName("hit")->Arg(1)->Arg(0);

void BM_PlannerSnapshot(benchmark::State& state) {
  const RuntimeIndexCatalog catalog = catalog_of_1000();
  for (auto _ : state) {
    auto snapshot = catalog.planner_snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations() * kIndexes);
}
BENCHMARK(BM_PlannerSnapshot);

}  // namespace
}  // namespace quarn::db::config
