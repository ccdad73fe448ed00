// Plan digests: streaming the canonical text into the hash versus writing
// it to a string first and hashing that, side by side over one large value;
// and the parallel cost combination over many children.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ast/canonical_sink.h"
#include "ast/expr.h"
#include "base/bytes.h"
#include "base/fnv.h"
#include "planner/cost/cost.h"
#include "planner/digest/plan_digest.h"
#include "planner/ir/expr.h"
#include "planner/properties/properties.h"

namespace quarn::planner {
namespace {

using ast::Expr;
using ast::Predicate;
using ast::PropertyValue;

// A filter with 2,000 comparisons of mixed literal kinds, about 150 KB of
// canonical text, paired with delivered properties as an alternative is.
struct LargeValue {
  std::vector<PredicatePlan> filters;
  DeliveredProperties delivered;
};

void write_canonical(CanonicalSink& sink, const LargeValue& value) {
  CanonicalRecord(sink).member("filters", value.filters).member("delivered", value.delivered);
}

LargeValue make_large_value() {
  std::vector<Predicate> members;
  for (int i = 0; i < 2000; ++i) {
    PropertyValue literal = i % 3 == 0   ? PropertyValue::f64(i * 0.125 + 1e-7)
                            : i % 3 == 1 ? PropertyValue::string("name \"" + std::to_string(i) + "\"\n")
                                         : PropertyValue::i64_array({i, -i, i * 1000});
    members.push_back(Predicate::Eq{Expr::property("property_" + std::to_string(i)), Expr::constant(literal)});
  }
  LargeValue value;
  value.filters.push_back(PredicatePlan{Predicate::And{std::move(members)}});
  value.delivered.element = ElementKind::Node;
  value.delivered.cardinality = {0, 1000};
  return value;
}

void BM_DigestStreamed(benchmark::State& state) {
  const LargeValue value = make_large_value();
  ast::StringSink text;
  write_canonical(text, value);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlanDigest::for_tagged_value(DigestTag::MemoExpr, value));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.text().size()));
}
BENCHMARK(BM_DigestStreamed);

void BM_DigestViaString(benchmark::State& state) {
  const LargeValue value = make_large_value();
  std::size_t size = 0;
  for (auto _ : state) {
    ast::StringSink sink;
    sink.write('[');
    ast::write_canonical_string(sink, tag_text(DigestTag::MemoExpr));
    sink.write(',');
    write_canonical(sink, value);
    sink.write(']');
    benchmark::DoNotOptimize(base::fnv1a64(base::as_bytes(sink.text())));
    size = sink.text().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DigestViaString);

void BM_Parallel(benchmark::State& state) {
  const StorageCostProfile profile;
  std::vector<CostVector> children;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    CostVector c = profile.scan(static_cast<std::uint64_t>(i * 37 % 1000));
    c.peak_memory = static_cast<std::uint64_t>(i * 7919 % 100'000);
    children.push_back(c);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(profile.parallel(children, profile.parallel_width));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Parallel)->Arg(1000);

}  // namespace
}  // namespace quarn::planner
