#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "base/program_fault.h"
#include "planner/ir/access.h"
#include "planner/ir/access_analysis.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;
using N = NodeAccessPlan;
using E = EdgeAccessPlan;
using NS = NodeAccessSourcePlan;
using ES = EdgeAccessSourcePlan;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

ElementIds ids(std::vector<std::uint64_t> values) {
  return *ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(std::move(values)));
}

NS ns(N plan) { return NS::from_unfiltered(std::move(plan)); }
ES es(E plan) { return ES::from_unfiltered(std::move(plan)); }

N point_ids(std::vector<std::uint64_t> values) { return N::PointIds{ids(std::move(values))}; }
N label_scan(const std::string& label) { return N::LabelScan{name(label)}; }

N node_union(std::vector<N> members) {
  std::vector<NS> sources;
  for (auto& m : members) sources.push_back(ns(std::move(m)));
  return N::Union{*AtLeast<NS, 2>::try_from_vec(std::move(sources))};
}
N node_intersect(std::vector<N> members) {
  std::vector<NS> sources;
  for (auto& m : members) sources.push_back(ns(std::move(m)));
  return N::Intersect{*AtLeast<NS, 2>::try_from_vec(std::move(sources))};
}

catalog::ScopedPropertyKey key(const std::string& label, const std::string& property) {
  return *catalog::ScopedPropertyKey::try_new(label, property);
}

N equality(const std::string& label, const std::string& property, IndexValue value,
           catalog::IndexUniqueness uniqueness = catalog::IndexUniqueness::NonUnique) {
  return N::EqualityIndex{catalog::NodeEqualityIndexMeta{name("eq"), uniqueness}, key(label, property),
                          std::move(value)};
}
IndexValue literal(PV v) { return *SecondaryIndexLiteral::create(std::move(v)); }

N range(const std::string& label, const std::string& property, IndexRange r,
        ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
  return N::RangeIndex{catalog::NodeRangeIndexMeta{name("range")},
                       *catalog::ScopedPropertyDirectionKey::try_new(label, property, direction), std::move(r)};
}
RangeIndexValue i64(std::int64_t v) { return RangeIndexLiteral(RangeIndexLiteral::I64{v}); }
IndexRange between(std::int64_t lo, std::int64_t hi) {
  return *IndexBetweenRange::create(IndexBound::inclusive(i64(lo)), IndexBound::inclusive(i64(hi)));
}

N text_search(const std::string& label, std::uint64_t k) {
  return N::TextSearch{catalog::NodeSearchIndexKey{name(label), name("body")},
                       SearchIndexPlan{name("text:node:" + label + ":body"), SearchTenantPlan::Unscoped{}},
                       TextQueryInputPlan(name("hello")), *SearchLimitPlan::literal(k)};
}

TEST(AccessPlan, CanonicalFormsAndOrderedSets) {
  const N u = node_union({point_ids({1, 2}), point_ids({3})});
  EXPECT_EQ(ast::canonical_json(u), R"({"union":[{"point_ids":{"ids":[1,2]}},{"point_ids":{"ids":[3]}}]})");
  const N swapped = node_union({point_ids({3}), point_ids({1, 2})});
  EXPECT_NE(u, swapped);
  EXPECT_NE(PlanDigest::for_tagged_value(DigestTag::NodeAccessSource, u),
            PlanDigest::for_tagged_value(DigestTag::NodeAccessSource, swapped));
  EXPECT_EQ(N(u), u);  // deep copy

  EXPECT_EQ(ast::canonical_json(N(N::Empty{})), R"("empty")");
  EXPECT_EQ(ast::canonical_json(N(N::AllScan{})), R"("all_scan")");
  EXPECT_EQ(ast::canonical_json(N(N::FromParam{name("ids")})), R"({"from_param":{"param":"ids"}})");
  EXPECT_EQ(ast::canonical_json(N(N::FromVar{name("v")})), R"({"from_var":{"variable":"v"}})");
  EXPECT_EQ(ast::canonical_json(label_scan("Person")), ast::canonical_json(E(E::LabelScan{name("Person")})));
  EXPECT_EQ(ast::canonical_json(equality("Person", "email", literal(PV::string("a@b")),
                                         catalog::IndexUniqueness::Unique)),
            R"({"equality_index":{"index":{"index_id":"eq","uniqueness":"unique"},)"
            R"("key":{"label":"Person","property":"email"},"value":{"literal":{"string":"a@b"}}}})");
  EXPECT_EQ(ast::canonical_json(range("Person", "age", IndexRange::All{}, ast::RangeIndexDirection::Desc)),
            R"({"range_index":{"index":{"index_id":"range"},)"
            R"("key":{"label":"Person","property":"age","direction":"desc"},"range":"all"}})");
  EXPECT_EQ(ast::canonical_json(text_search("Doc", 10)),
            R"({"text_search":{"key":{"element":"node","label":"Doc","property":"body"},)"
            R"("index":{"index_id":"text:node:Doc:body","tenant":"unscoped"},"query_text":{"text":"hello"},)"
            R"("k":{"literal":10}}})");
  const E edge_vector = E::VectorSearch{catalog::EdgeSearchIndexKey{name("Rel"), name("e")},
                                        SearchIndexPlan{name("vector:edge:Rel:e"), SearchTenantPlan::Unscoped{}},
                                        *VectorQueryInputPlan::create(PV::f32_array({1.0f})),
                                        *SearchLimitPlan::literal(2)};
  EXPECT_EQ(ast::canonical_json(edge_vector),
            R"({"vector_search":{"key":{"element":"edge","label":"Rel","property":"e"},)"
            R"("index":{"index_id":"vector:edge:Rel:e","tenant":"unscoped"},"query_vector":{"vector":[1.0]},)"
            R"("k":{"literal":2}}})");
  const N filtered = N::ScanThenFilter{ns(label_scan("P")), ast::Predicate(ast::Predicate::IsNull{"x"})};
  EXPECT_EQ(ast::canonical_json(filtered),
            R"({"scan_then_filter":{"source":{"label_scan":{"label":"P"}},"residual":{"is_null":{"property":"x"}}}})");
}

TEST(AccessSourcePlan, FromUnfilteredRefusesAFilteredPlan) {
  EXPECT_NO_THROW(ns(N::Empty{}));
  EXPECT_NO_THROW(ns(node_union({point_ids({1}), point_ids({2})})));
  EXPECT_NO_THROW(ns(node_intersect({point_ids({1}), point_ids({2})})));
  try {
    ns(N::ScanThenFilter{ns(label_scan("P")), ast::Predicate(ast::Predicate::IsNull{"x"})});
    FAIL() << "a filtered node plan became a source";
  } catch (const base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "filtered node access cannot be used as an unfiltered node source");
  }
  try {
    es(E::ScanThenFilter{es(E::AllScan{}), ast::Predicate(ast::Predicate::IsNull{"x"})});
    FAIL() << "a filtered edge plan became a source";
  } catch (const base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "filtered edge access cannot be used as an unfiltered edge source");
  }
}

TEST(AccessAnalysis, CommonLabel) {
  const N people = node_union({label_scan("Person"), equality("Person", "email", literal(PV::i64(1)))});
  const NonEmptyString* label = common_label(people);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->value(), "Person");
  EXPECT_EQ(common_label(node_union({label_scan("Person"), label_scan("Company")})), nullptr);
  EXPECT_EQ(common_label(N(N::ScanThenFilter{ns(label_scan("Person")), ast::Predicate(ast::Predicate::IsNull{"x"})})), nullptr);
  EXPECT_EQ(common_label(node_intersect({label_scan("A"), point_ids({1})})), nullptr);
  EXPECT_EQ(common_label(es(E::LabelScan{name("R")}))->value(), "R");
  EXPECT_EQ(common_source_label<NodeAccessKind>(std::span<const NS>()), nullptr);
}

TEST(AccessAnalysis, HardCardinalityUpperBound) {
  EXPECT_EQ(hard_cardinality_upper_bound(node_union({point_ids({1, 2, 3}), text_search("Doc", 10)})), 13u);
  EXPECT_EQ(hard_cardinality_upper_bound(node_intersect({N::AllScan{}, point_ids({1, 2})})), 2u);
  EXPECT_EQ(hard_cardinality_upper_bound(node_union({point_ids({1}), label_scan("A")})), std::nullopt);
  EXPECT_EQ(hard_cardinality_upper_bound(node_intersect({N::AllScan{}, label_scan("A")})), std::nullopt);
  EXPECT_EQ(hard_cardinality_upper_bound(N(N::Empty{})), 0u);
  EXPECT_EQ(hard_cardinality_upper_bound(
                equality("P", "email", IndexValue::Param{"p"}, catalog::IndexUniqueness::Unique)),
            1u);
  EXPECT_EQ(hard_cardinality_upper_bound(equality("P", "email", literal(PV::i64(1)))), std::nullopt);
  const E edge_lookup = E::EqualityIndex{catalog::EdgeEqualityIndexMeta{name("eq")}, key("R", "w"), literal(PV::i64(1))};
  EXPECT_EQ(hard_cardinality_upper_bound(edge_lookup), std::nullopt);
  const N by_expr = N::TextSearch{catalog::NodeSearchIndexKey{name("D"), name("b")},
                                  SearchIndexPlan{name("t"), SearchTenantPlan::Unscoped{}},
                                  TextQueryInputPlan(name("x")), SearchLimitPlan::expr(ExprPlan{ast::Expr::param("k")})};
  EXPECT_EQ(hard_cardinality_upper_bound(by_expr), std::nullopt);
  // The sum saturates.
  EXPECT_EQ(hard_cardinality_upper_bound(node_union({N::TextSearch{catalog::NodeSearchIndexKey{name("D"), name("b")},
                                                                   SearchIndexPlan{name("t"), SearchTenantPlan::Unscoped{}},
                                                                   TextQueryInputPlan(name("x")),
                                                                   *SearchLimitPlan::literal(UINT64_MAX)},
                                                     point_ids({1})})),
            UINT64_MAX);
}

TEST(AccessAnalysis, Subsumes) {
  struct Case {
    const char* what;
    N a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"label scan covers its range index", label_scan("Person"), range("Person", "age", between(0, 9)), true},
      {"label scan of another label", label_scan("Person"), range("Company", "age", between(0, 9)), false},
      {"label scan vs point ids", label_scan("Person"), point_ids({1}), false},
      {"range covers literal lookup", range("Person", "age", between(0, 100)),
       equality("Person", "age", literal(PV::i64(42))), true},
      {"range vs parameter lookup", range("Person", "age", between(0, 100)),
       equality("Person", "age", IndexValue::Param{"p"}), false},
      {"range vs lookup outside", range("Person", "age", between(0, 100)),
       equality("Person", "age", literal(PV::i64(142))), false},
      {"range vs other property", range("Person", "age", between(0, 100)),
       equality("Person", "height", literal(PV::i64(42))), false},
      {"range direction not compared", range("P", "a", between(0, 100), ast::RangeIndexDirection::Desc),
       range("P", "a", between(1, 2)), true},
      {"anything covers empty", point_ids({1}), N::Empty{}, true},
      {"empty does not cover all", N::Empty{}, N::AllScan{}, false},
      {"all covers a union", N::AllScan{}, node_union({point_ids({1}), label_scan("A")}), true},
      {"union on the right member by member", node_union({label_scan("A"), label_scan("B")}),
       node_union({label_scan("B"), label_scan("A")}), true},
      {"intersection on the right needs one member", label_scan("A"), node_intersect({label_scan("B"), label_scan("A")}),
       true},
      {"intersection on the left needs every member", node_intersect({label_scan("A"), N::AllScan{}}),
       range("A", "x", between(0, 1)), true},
      {"union on the left needs one member", node_union({point_ids({9}), label_scan("A")}),
       range("A", "x", between(0, 1)), true},
      {"point ids do not cover other ids", point_ids({1, 2}), point_ids({1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(subsumes(c.a, c.b), c.want);
  }
}

TEST(AccessAnalysis, SubsumptionCandidates) {
  auto sub = [](const NS& x, const NS& y) { return subsumes(x, y); };
  auto members = [](std::vector<N> plans) {
    std::vector<NS> out;
    for (auto& p : plans) out.push_back(ns(std::move(p)));
    return out;
  };
  struct Case {
    const char* what;
    std::vector<N> plans;
    bool in_union, in_intersection;
  };
  const std::vector<Case> cases = {
      {"unrelated", {label_scan("Person"), point_ids({1})}, false, false},
      {"scan over lookup", {label_scan("Person"), equality("Person", "name", literal(PV::string("x")))}, true, true},
      {"identical", {label_scan("A"), label_scan("A")}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<NS> m = members(c.plans);
    EXPECT_EQ(union_has_subsumption_candidate(std::span<const NS>(m), sub), c.in_union);
    EXPECT_EQ(intersection_has_subsumption_candidate(std::span<const NS>(m), sub), c.in_intersection);
  }
  EXPECT_TRUE(has_set_subsumption_candidate(es(E::Union{*AtLeast<ES, 2>::try_from_vec(
      {es(E::LabelScan{name("R")}), es(E::LabelScan{name("R")})})})));
  EXPECT_FALSE(has_set_subsumption_candidate(es(E::LabelScan{name("R")})));

  // Calls stay within 2n(n-1) even when every pair is related.
  for (std::size_t n : {2u, 5u, 9u}) {
    std::vector<NS> same;
    for (std::size_t k = 0; k < n; ++k) same.push_back(ns(label_scan("A")));
    std::vector<NS> chain;  // nothing related: every pair is tested once each way at most
    for (std::size_t k = 0; k < n; ++k) chain.push_back(ns(point_ids({k + 1})));
    for (const auto* list : {&same, &chain}) {
      std::size_t calls = 0;
      auto counted = [&](const NS& x, const NS& y) {
        ++calls;
        return subsumes(x, y);
      };
      union_has_subsumption_candidate(std::span<const NS>(*list), counted);
      EXPECT_LE(calls, 2 * n * (n - 1));
      calls = 0;
      intersection_has_subsumption_candidate(std::span<const NS>(*list), counted);
      EXPECT_LE(calls, 2 * n * (n - 1));
    }
  }
}

TEST(AccessAnalysis, DuplicateSourcesAreFoundByEquality) {
  std::vector<NS> aba = {ns(label_scan("A")), ns(label_scan("B")), ns(label_scan("A"))};
  EXPECT_TRUE(access_sources_have_duplicate(std::span<const NS>(aba), DigestTag::NodeAccessSource));
  std::vector<NS> ab = {ns(label_scan("A")), ns(label_scan("B"))};
  EXPECT_FALSE(access_sources_have_duplicate(std::span<const NS>(ab), DigestTag::NodeAccessSource));
  // Zeros of two signs compare equal yet write apart: not found, by design.
  auto zero = [](double v) {
    return ns(range("P", "x", IndexRange::Lower{IndexBound::inclusive(RangeIndexLiteral(RangeIndexLiteral::F64{v}))}));
  };
  std::vector<NS> zeros = {zero(0.0), zero(-0.0)};
  EXPECT_EQ(zeros[0], zeros[1]);
  EXPECT_FALSE(access_sources_have_duplicate(std::span<const NS>(zeros), DigestTag::NodeAccessSource));
}

}  // namespace
}  // namespace quarn::planner
