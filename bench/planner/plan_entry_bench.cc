// The planner entry on whole requests: a 20-step traversal, an `or` of 64
// indexed equalities, a 50-entry batch whose entries share 5 roots, ten
// branches and repeats nested in each other's sub-traversals, and a batch
// of text and vector searches.
// Each reports the memo groups and rule applications of its optimizer run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tests/planner/planning/catalog_fixture.h"
#include "ast/read.h"
#include "base/clock.h"
#include "planner/planning/plan.h"

namespace quarn::planner {
namespace {

ast::QueryRequest read_request(const std::string& entries) {
  auto request = ast::read_query_request(R"({"request_type":"read","query":{"read":{"entries":)" + entries +
                                         R"(,"returns":[]}}})");
  if (!request) {
    std::fprintf(stderr, "request does not read: %s\n", request.error().to_string().c_str());
    std::abort();
  }
  return std::move(*request);
}

std::string query(const std::string& root) { return R"({"query":{"root":)" + root + "}}"; }

// `nodes` of Person then 19 steps cycling through an expansion, a filter, a
// limit and a variable write.
std::string traversal() {
  std::string chain = R"({"has_label":[{"nodes":["all"]},"Person"]})";
  for (int i = 1; i < 20; ++i) {
    switch (i % 4) {
      case 0:
        chain = R"({"out":[)" + chain + R"(,"KNOWS"]})";
        break;
      case 1:
        chain = R"({"has":[)" + chain + R"(,"p)" + std::to_string(i) + R"(",{"i64":)" + std::to_string(i) + "}]}";
        break;
      case 2:
        chain = R"({"limit":[)" + chain + R"(,{"literal":)" + std::to_string(100 + i) + "}]}";
        break;
      default:
        chain = R"({"as":[)" + chain + R"(,"v)" + std::to_string(i) + R"("]})";
        break;
    }
  }
  return chain;
}

std::string indexed_or(int branches) {
  std::string predicates;
  for (int i = 0; i < branches; ++i) {
    if (i) predicates += ",";
    predicates += R"({"eq":[{"property":"name"},{"constant":{"string":"v)" + std::to_string(i) + R"("}}]})";
  }
  return R"({"where":{"input":{"has_label":[{"nodes":["all"]},"Person"]},"predicate":{"or":{"predicates":[)" +
         predicates + "]}}}}";
}

std::string shared_batch(int entries, int distinct) {
  std::string list = "[";
  for (int i = 0; i < entries; ++i) {
    if (i) list += ",";
    list += query(R"({"count":[{"has":[{"has_label":[{"nodes":["all"]},"Person"]},"age",{"i64":)" +
                  std::to_string(i % distinct) + "}]}]}");
  }
  return list + "]";
}

// Ten control-flow steps, unions and repeats in turn, each the sub-traversal
// of the one outside it; the innermost expands from `context`.
std::string nested_control_flow(int levels) {
  std::string inner = R"({"out":["context","KNOWS"]})";
  for (int i = 1; i < levels; ++i) {
    const std::string sub = R"({"root":)" + inner + "}";
    if (i % 2 == 1) {
      inner = R"({"union":["context",[)" + sub + R"(,{"root":"context"}]]})";
    } else {
      inner = R"({"repeat":["context",[)" + sub + R"(,2,null,"none",null,3]]})";
    }
  }
  return R"({"union":[{"has_label":[{"nodes":["all"]},"Person"]},[{"root":)" + inner + R"(},{"root":"context"}]]})";
}

// Text and vector searches over the sample catalog's Doc indexes.
std::string searches() {
  return "[" +
         query(R"({"text_search_nodes":{"label":"Doc","property":"body","tenant_value":null,)"
               R"("query_text":{"value":{"string":"graph"}},"k":{"literal":10}}})") +
         "," +
         query(R"({"range":[{"vector_search_nodes":{"label":"Doc","property":"emb","tenant_value":null,)"
               R"("query_vector":{"value":{"f32_array":[0.5,1,0]}},"k":{"literal":50}}},{"literal":0},{"literal":10}]})") +
         "," +
         query(R"({"count":[{"text_search_nodes":{"label":"Doc","property":"body","tenant_value":null,)"
               R"("query_text":{"expr":{"param":"q"}},"k":{"expr":{"param":"k"}}}}]})") +
         "]";
}

void plan_request(benchmark::State& state, const ast::QueryRequest& request) {
  PlannerContext context;
  context.catalog = testing::sample_catalog();
  const base::MonotonicClock clock;
  PlanningStats stats;
  for (auto _ : state) {
    auto planned = plan(request, context, clock);
    if (!planned) {
      state.SkipWithError(planned.error().message().c_str());
      return;
    }
    stats = planned->planning_stats();
    benchmark::DoNotOptimize(planned);
  }
  state.counters["memo_groups"] = static_cast<double>(stats.run_counters[0]);
  state.counters["rule_applications"] = static_cast<double>(stats.run_counters[2]);
  state.counters["stopped_early"] = stats.stopped_early ? 1 : 0;
}

void BM_PlanTraversalOf20Steps(benchmark::State& state) {
  plan_request(state, read_request("[" + query(traversal()) + "]"));
}
BENCHMARK(BM_PlanTraversalOf20Steps)->Unit(benchmark::kMicrosecond);

void BM_PlanIndexedOrOf64Branches(benchmark::State& state) {
  plan_request(state, read_request("[" + query(indexed_or(64)) + "]"));
}
BENCHMARK(BM_PlanIndexedOrOf64Branches)->Unit(benchmark::kMicrosecond);

void BM_PlanBatchOf50EntriesSharing5Roots(benchmark::State& state) {
  plan_request(state, read_request(shared_batch(50, 5)));
}
BENCHMARK(BM_PlanBatchOf50EntriesSharing5Roots)->Unit(benchmark::kMicrosecond);

void BM_PlanTenNestedBranchesAndRepeats(benchmark::State& state) {
  plan_request(state, read_request("[" + query(nested_control_flow(10)) + "]"));
}
BENCHMARK(BM_PlanTenNestedBranchesAndRepeats)->Unit(benchmark::kMicrosecond);

void BM_PlanTextAndVectorSearches(benchmark::State& state) { plan_request(state, read_request(searches())); }
BENCHMARK(BM_PlanTextAndVectorSearches)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn::planner
