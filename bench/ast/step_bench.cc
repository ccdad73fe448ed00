// Reading traversal steps: one long chain, and a write request of many
// add_n steps with literal property lists, the shape of a bulk insert.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "json/read.h"

namespace {

using namespace quarn::ast;

// A chain of `steps` steps over `nodes`, cycling through navigation,
// filters, windows and ordering so every step reader of a typical read path
// is exercised. 120 steps stay within the nesting budget.
std::string chain(int steps) {
  static const char* const kOpen[] = {
      R"({"out": {"label": "knows", "input": )",
      R"({"has_label": {"label": "Person", "input": )",
      R"({"has": {"property": "age", "value": {"i64": 42}, "input": )",
      R"({"dedup": {"input": )",
      R"({"where": {"predicate": {"gt": [{"property": "score"}, {"constant": {"f64": 0.5}}]}, "input": )",
      R"({"order_by": {"property": "name", "order": "desc", "input": )",
      R"({"range": {"start": {"literal": 0}, "end": {"literal": 100}, "input": )",
      R"({"in_e": {"input": )",
  };
  std::string out;
  for (int i = 0; i < steps; ++i) out += kOpen[i % std::size(kOpen)];
  out += R"({"nodes": {"reference": {"ids": [1, 2, 3]}}})";
  for (int i = 0; i < steps; ++i) out += "}}";
  return out;
}

void BM_ReadStepChain(benchmark::State& state) {
  const std::string input = chain(static_cast<int>(state.range(0)));
  if (!quarn::json::read_document(input, read_ast_node)) std::abort();
  for (auto _ : state) {
    auto step = quarn::json::read_document(input, read_ast_node);
    benchmark::DoNotOptimize(step);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadStepChain)->Arg(120);

// A write request of `entries` add_n steps, each adding one node with five
// literal properties.
std::string bulk_insert(int entries) {
  std::string out = R"({"request_type": "write", "query": {"write": {"entries": [)";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    if (i != 0) out += ",";
    out += R"({"query": {"name": "n)" + n +
           R"(", "root": {"add_n": {"label": "Person", "properties": [)";
    out += R"(["name", {"value": {"string": "person )" + n + R"("}}],)";
    out += R"(["age", {"value": {"i64": )" + std::to_string(i % 90) + "}}],";
    out += R"(["score", {"value": {"f64": )" + std::to_string(i * 0.25) + "}}],";
    out += R"(["tags", {"value": {"string_array": ["a", "b", "c"]}}],)";
    out += R"(["embedding", {"value": {"f32_array": [0.1, 0.2, 0.3, 0.4]}}]]}}}})";
  }
  out += "]}}}";
  return out;
}

void BM_ReadBulkInsertRequest(benchmark::State& state) {
  const std::string input = bulk_insert(static_cast<int>(state.range(0)));
  if (!read_query_request(input)) std::abort();
  for (auto _ : state) {
    auto request = read_query_request(input);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBulkInsertRequest)->Arg(1000);

}  // namespace
