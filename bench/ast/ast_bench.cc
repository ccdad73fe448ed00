// Reading query-model trees and digesting them in canonical form.
//
// The digest runs for every expression the optimizer inserts or looks up,
// so its cost per tree matters; reading runs once per request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ast/canonical_json.h"
#include "ast/read.h"
#include "base/fnv.h"

namespace {

using namespace quarn::ast;

// A filter of the shape a planner digests often: a conjunction of range and
// equality tests with literals of several kinds.
const std::string kPredicate = R"({"and":{"predicates":[
  {"gte":{"left":{"property":"age"},"right":{"constant":{"i64":30}}}},
  {"lt":{"left":{"property":"score"},"right":{"constant":{"f64":0.125}}}},
  {"is_in":{"value":{"property":"city"},"values":{"constant":{"string_array":["Oslo","Bergen","Trondheim"]}}}},
  {"not":{"predicate":{"starts_with":{"value":{"property":"name"},"prefix":{"constant":{"string":"tmp \"x\""}}}}}},
  {"compare":{"left":{"add":[{"property":"a"},{"param":"b"}]},"op":"lte","right":{"constant":{"f32":2.5}}}}
]}})";

void BM_ReadPredicate(benchmark::State& state) {
  for (auto _ : state) {
    auto p = quarn::json::read_document(kPredicate, read_predicate);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPredicate.size()));
}
BENCHMARK(BM_ReadPredicate);

void BM_DigestPredicate(benchmark::State& state) {
  const Predicate p = *quarn::json::read_document(kPredicate, read_predicate);
  const std::size_t bytes = canonical_json(p).size();
  for (auto _ : state) {
    std::uint64_t digest = quarn::base::kFnv64OffsetBasis;
    DigestWriter writer(digest);
    write_canonical(writer, p);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DigestPredicate);

void BM_ReadRequestWithParameters(benchmark::State& state) {
  std::string input = R"({"request_type":"read","query":{"read":{"entries":[]}},"parameters":{"v":[)";
  for (int i = 0; i < 1536; ++i) input += (i ? "," : "") + std::to_string(i * 0.001 - 0.7);
  input += R"(],"name":"x","tags":["a","b"]}})";
  for (auto _ : state) {
    auto r = read_query_request(input);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadRequestWithParameters);

}  // namespace
