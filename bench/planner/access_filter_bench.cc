// The index rewrite of an access filter over a catalog of 1,000 indexes:
// one string equality, the same equality with a parameter (never looked
// up, so the rewrite gives up after the catalog check), a numeric equality
// (two lookups), a 64-branch `or`, and a 1,000-value `is_in`, which has
// more branches than the limit of 64 and is refused.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "planner/rules/access_filter_rules.h"

namespace quarn::planner {
namespace {

using ast::Expr;
using ast::Predicate;
using PV = ast::PropertyValue;

catalog::IndexCatalogSnapshot thousand_indexes() {
  catalog::IndexCatalogSnapshot snapshot;
  for (int i = 0; i < 1000; ++i) {
    const std::string property = "p" + std::to_string(i);
    const auto key = *catalog::ScopedPropertyKey::try_new("Person", property);
    if (i % 2 == 0) {
      snapshot.node_equality_indexes.emplace(
          key, catalog::NodeEqualityIndexMeta{catalog::node_equality_index_id(key), catalog::IndexUniqueness::NonUnique});
    } else {
      const auto range = *catalog::ScopedPropertyDirectionKey::try_new("Person", property, ast::RangeIndexDirection::Asc);
      snapshot.node_range_indexes.emplace(range, catalog::NodeRangeIndexMeta{catalog::node_range_index_id(range)});
    }
  }
  return snapshot;
}

AccessFilter filter_of(Predicate predicate) {
  return AccessFilter{AccessPath::node(NodeAccessPlan::LabelScan{*NonEmptyString::try_new("Person")}),
                      std::move(predicate)};
}

void run(benchmark::State& state, const Predicate& predicate) {
  const catalog::IndexCatalogSnapshot snapshot = thousand_indexes();
  const AccessFilter filter = filter_of(predicate);
  for (auto _ : state) benchmark::DoNotOptimize(rules::index_access_filter(filter, snapshot, 64));
}

void BM_IndexRewriteStringEquality(benchmark::State& state) {
  run(state, Predicate::Eq{Expr::property("p500"), Expr::constant(PV::string("v"))});
}
BENCHMARK(BM_IndexRewriteStringEquality);

void BM_IndexRewriteParameterEquality(benchmark::State& state) {
  run(state, Predicate::Eq{Expr::property("p500"), Expr::param("v")});
}
BENCHMARK(BM_IndexRewriteParameterEquality);

void BM_IndexRewriteNumericEquality(benchmark::State& state) {
  run(state, Predicate::Eq{Expr::property("p500"), Expr::constant(PV::i64(7))});
}
BENCHMARK(BM_IndexRewriteNumericEquality);

void BM_IndexRewriteOr64(benchmark::State& state) {
  std::vector<Predicate> branches;
  for (int i = 0; i < 64; ++i) {
    const std::string property = "p" + std::to_string(i * 15);
    if (i % 2 == 0) {
      branches.push_back(Predicate::Eq{Expr::property(property), Expr::constant(PV::string("v"))});
    } else {
      branches.push_back(Predicate::Gt{Expr::property(property), Expr::constant(PV::string("m"))});
    }
  }
  run(state, Predicate::Or{std::move(branches)});
}
BENCHMARK(BM_IndexRewriteOr64);

void BM_IndexRewriteIsIn1000(benchmark::State& state) {
  std::vector<std::string> values;
  for (int i = 0; i < 1000; ++i) values.push_back("v" + std::to_string(i));
  run(state, Predicate::IsIn{Expr::property("p500"), Expr::constant(PV::string_array(std::move(values)))});
}
BENCHMARK(BM_IndexRewriteIsIn1000);

}  // namespace
}  // namespace quarn::planner
