// Sources of `source` steps: ids from parameters and variables, the folded
// read limit, the nine access kinds over a small stored graph, the index
// lookups behind them and the read path they take.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/encoding/v1/property/property_value.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/execution/access.h"
#include "db/search/legacy_index_reads.h"
#include "graph_writer.h"
#include "printers.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using base::Bytes;
using encoding::v1::DataScope;
using encoding::v1::IdSet;
using encoding::v1::SecondaryEqualityValue;
using planner::NonEmptyString;
using testing::TestHost;
using testing_support::error_of;

using NodePlan = planner::ExecNodeAccessPlan;
using EdgePlan = planner::ExecEdgeAccessPlan;
using N = NodePlan;
using E = EdgePlan;

const DataScope kScope = DataScope::legacy_unscoped();

NonEmptyString name(std::string_view text) { return *NonEmptyString::try_new(std::string(text)); }

planner::ExecAccessPlan limited(planner::ExecAccessPlan plan, std::uint64_t limit) {
  auto inner = std::visit(
      [](auto&& access) -> std::variant<NodePlan, EdgePlan> {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(access)>, planner::ExecLimitedAccessPlan>) {
          throw std::logic_error("a limit wraps one node or edge access");
        } else {
          return access;
        }
      },
      std::move(plan));
  return planner::ExecLimitedAccessPlan{std::move(inner), *planner::PositiveUsize::try_new(limit)};
}

Bytes id_set(std::initializer_list<std::uint64_t> ids) { return SecondaryEqualityValue::encode_ids(IdSet(ids)); }

std::string person_name_key() { return std::string("Person\x1F") + "name"; }
std::string knows_since_key() { return std::string("KNOWS\x1F") + "since"; }
std::string index_text(const encoding::v1::PropertyValue& value) {
  return encoding::v1::property_value_to_index_string(value);
}

// Nodes 2, 4, 7 (City) and 3, 5, 8 (Person); edges 10 (2->3) and 11 (3->5)
// of KNOWS, 12 (5->5) of LIKES. Index rows beside the graph: name "ann" on
// nodes {2, 6, 7} (node 6 has no row) and KNOWS since 2020 on edge {12}.
void write_small_graph(TestHost& host, const DataScope& scope = kScope) {
  testing::GraphWriter graph(scope);
  for (const std::uint64_t city : {2, 4, 7}) graph.node(city, "City");
  for (const std::uint64_t person : {3, 5, 8}) graph.node(person, "Person");
  graph.edge(10, 2, 3, "KNOWS").edge(11, 3, 5, "KNOWS").edge(12, 5, 5, "LIKES");
  const auto written = graph.write(host.db());
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  host.write({
      {search::legacy_equality_key(scope, person_name_key(), "ann"), id_set({7, 6, 2})},
      {search::global_edge_equality_key(scope, knows_since_key(),
                                        index_text(encoding::v1::PropertyValue::i64(2020))),
       id_set({12})},
  });
}

ExecutionValue rows_on(std::vector<ElementRef> elements) {
  std::vector<ExecutionRow> rows;
  for (const ElementRef element : elements) rows.push_back(ExecutionRow::current(element));
  return ExecutionValue::stream(std::move(rows));
}
std::vector<ElementRef> nodes(std::initializer_list<std::uint64_t> ids) {
  std::vector<ElementRef> out;
  for (const std::uint64_t id : ids) out.push_back(ElementRef::node(id));
  return out;
}
std::vector<ElementRef> edges(std::initializer_list<std::uint64_t> ids) {
  std::vector<ElementRef> out;
  for (const std::uint64_t id : ids) out.push_back(ElementRef::edge(id));
  return out;
}

ExecutionContext read_context(const TestHost& host, planner::ParamBindings params = {}) {
  ExecutionContext context(host.host(), kScope, std::move(params));
  EXPECT_TRUE(context.acquire_request_read_view().has_value());
  return context;
}

planner::ParamBindings with_property(std::string_view param, ast::PropertyValue value) {
  planner::ParamBindings params;
  params.properties.emplace(name(param), std::move(value));
  return params;
}

planner::IndexValue literal(ast::PropertyValue value) {
  return *planner::SecondaryIndexLiteral::create(std::move(value));
}

planner::catalog::ScopedPropertyKey key(std::string_view label, std::string_view property) {
  return *planner::catalog::ScopedPropertyKey::try_new(label, property);
}

// ---- Ids from parameters ----

TEST(AccessParamIds, ShapesOfQueryLanguageValuesAndRequestParameters) {
  using P = ast::PropertyValue;
  using Q = ast::QueryValue;
  const std::string shape = "Query error: parameter `ids` must be an integer id or array of integer ids";
  const std::string element = "Query error: parameter `ids` must contain integer ids";
  struct Case {
    const char* label;
    std::variant<P, Q> value;
    std::expected<IdList, std::string> expected;
  };
  const std::vector<Case> cases{
      {"zero", P::i64(0), IdList{0}},
      {"negative single", P::i64(-1), std::unexpected(shape)},
      {"list keeps order and duplicates", P::i64_array({3, 3, 1}), IdList{3, 3, 1}},
      {"empty list", P::i64_array({}), IdList{}},
      {"negative element first", P::array({P::i64(1), P::i64(-2), P::string("x")}),
       std::unexpected("Query error: parameter `ids` contains negative id -2")},
      {"non-integer element first", P::array({P::i64(1), P::string("x"), P::i64(-2)}), std::unexpected(element)},
      {"negative in typed array", P::i64_array({4, -7}),
       std::unexpected("Query error: parameter `ids` contains negative id -7")},
      {"float", P::f64(1.0), std::unexpected(shape)},
      {"date_time holding an integer", P::date_time(5), std::unexpected(shape)},
      {"string array", P::string_array({"1"}), std::unexpected(shape)},
      {"null", P::null(), std::unexpected(shape)},
      {"nested array element", P::array({P::array({P::i64(1)})}), std::unexpected(element)},
      {"parameter i64", Q(std::int64_t{9}), IdList{9}},
      {"parameter negative", Q(std::int64_t{-9}), std::unexpected(shape)},
      {"parameter array", Q(std::vector<Q>{Q(std::int64_t{2}), Q(std::int64_t{2})}), IdList{2, 2}},
      {"parameter array with float", Q(std::vector<Q>{Q(std::int64_t{2}), Q(2.0)}), std::unexpected(element)},
      {"parameter array with negative", Q(std::vector<Q>{Q(std::int64_t{-3})}),
       std::unexpected("Query error: parameter `ids` contains negative id -3")},
      {"parameter string", Q(std::string("1")), std::unexpected(shape)},
      {"parameter f32", Q(1.0f), std::unexpected(shape)},
  };
  TestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    planner::ParamBindings params;
    if (const P* value = std::get_if<P>(&c.value)) params.properties.emplace(name("ids"), *value);
    else params.values.emplace(name("ids"), std::get<Q>(c.value));
    const ExecutionContext context(host.host(), kScope, params);
    const auto ids = param_ids(context, name("ids"));
    if (c.expected) {
      ASSERT_TRUE(ids.has_value()) << ids.error().to_string();
      EXPECT_EQ(*ids, *c.expected);
    } else {
      EXPECT_EQ(error_of(ids).to_string(), c.expected.error());
    }
  }
}

TEST(AccessParamIds, QueryLanguageBindingShadowsTheRequestParameter) {
  TestHost host;
  planner::ParamBindings params;
  params.properties.emplace(name("p"), ast::PropertyValue::i64(4));
  params.properties.emplace(name("bad"), ast::PropertyValue::string("no"));
  params.values.emplace(name("p"), ast::QueryValue(std::int64_t{5}));
  params.values.emplace(name("bad"), ast::QueryValue(std::int64_t{6}));
  const ExecutionContext context(host.host(), kScope, params);
  EXPECT_EQ(*param_ids(context, name("p")), IdList{4});
  // A refused binding is not retried among the request parameters.
  EXPECT_EQ(error_of(param_ids(context, name("bad"))).to_string(),
            "Query error: parameter `bad` must be an integer id or array of integer ids");
  EXPECT_EQ(error_of(param_ids(context, name("none"))).to_string(), "Query error: parameter `none` is not bound");
}

// ---- Ids from variables ----

TEST(AccessVariableIds, StreamsGiveTheirIdsOtherValuesFail) {
  TestHost host;
  ExecutionContext context(host.host(), kScope, {});
  const std::vector<ExecutionRow> mixed{ExecutionRow::current(ElementRef::node(4)),
                                        ExecutionRow::current(ElementRef::edge(9)),
                                        ExecutionRow::current(ElementRef::node(1)),
                                        ExecutionRow::current(ElementRef::node(4))};
  context.variables.emplace(name("mixed"), ExecutionValue::stream(mixed));
  context.variables.emplace(name("folded"), ExecutionValue::folded_stream(FoldedStream{mixed}));
  context.variables.emplace(name("edges"), rows_on(edges({7, 8})));
  context.variables.emplace(name("count"), ExecutionValue::count(3));
  context.variables.emplace(name("scalars"), ExecutionValue::scalars({ExecutionScalar::node_id(1)}));

  struct Case {
    const char* variable;
    std::expected<IdList, std::string> nodes;
    std::expected<IdList, std::string> access_nodes;
    std::expected<IdList, std::string> access_edges;
  };
  const std::vector<Case> cases{
      {"mixed", IdList{4, 1, 4}, IdList{4, 1, 4}, IdList{9}},
      {"folded", IdList{4, 1, 4}, IdList{4, 1, 4}, IdList{9}},
      {"edges", IdList{}, IdList{}, IdList{7, 8}},
      {"unbound", std::unexpected("Query error: variable `unbound` is not bound"), IdList{}, IdList{}},
      {"count", std::unexpected("Query error: variable `count` is not a node stream: Count(3)"),
       std::unexpected("Query error: variable `count` is not a node stream: Count(3)"),
       std::unexpected("Query error: variable `count` is not an edge stream: Count(3)")},
      {"scalars", std::unexpected("Query error: variable `scalars` is not a node stream: Scalars([NodeId(1)])"),
       std::unexpected("Query error: variable `scalars` is not a node stream: Scalars([NodeId(1)])"),
       std::unexpected("Query error: variable `scalars` is not an edge stream: Scalars([NodeId(1)])")},
  };
  const auto check = [](const std::expected<IdList, QuarnDbError>& got,
                        const std::expected<IdList, std::string>& expected) {
    if (expected) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, *expected);
    } else {
      EXPECT_EQ(error_of(got).to_string(), expected.error());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    check(variable_nodes(context, name(c.variable)), c.nodes);
    check(access_variable_nodes(context, name(c.variable)), c.access_nodes);
    check(access_variable_edges(context, name(c.variable)), c.access_edges);
  }
}

// ---- Limits ----

TEST(AccessLimits, FoldTruncateAndIdSets) {
  EXPECT_EQ(tightest_access_limit(0, 5), 5u);
  EXPECT_EQ(tightest_access_limit(10, 3), 3u);
  EXPECT_EQ(tightest_access_limit(3, 10), 3u);

  struct Case {
    std::uint64_t limit;
    IdList truncated;  // of [9, 3, 7]
    IdList from_set;   // of {9, 3, 7}
  };
  const std::vector<Case> cases{
      {0, {9, 3, 7}, {3, 7, 9}}, {2, {9, 3}, {3, 7}}, {3, {9, 3, 7}, {3, 7, 9}}, {5, {9, 3, 7}, {3, 7, 9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    IdList list{9, 3, 7};
    truncate_search_results(list, c.limit);
    EXPECT_EQ(list, c.truncated);
    EXPECT_EQ(limited_index_ids(IdSet{9, 3, 7}, c.limit), c.from_set);
  }
  // Ids of several 32-bit buckets come out ascending across buckets.
  const std::uint64_t high = std::uint64_t{1} << 40;
  EXPECT_EQ(limited_index_ids(IdSet{high + 1, 5, high}, 2), (IdList{5, high}));
  EXPECT_EQ(limited_search_k(10, 3), 3u);
  EXPECT_EQ(limited_search_k(10, 0), 10u);
  EXPECT_EQ(limited_search_k(2, 3), 2u);
}

// ---- The access kinds over a stored graph ----

TEST(LimitedAccess, SourcesLimitsAndOrders) {
  using P = ast::PropertyValue;
  struct Case {
    const char* label;
    planner::ExecAccessPlan plan;
    std::uint64_t start_limit;
    planner::ParamBindings params;
    std::vector<ElementRef> expected;
  };
  const std::vector<Case> cases{
      {"empty", N(N::Empty{}), 0, {}, {}},
      {"all nodes", N(N::AllScan{}), 0, {}, nodes({2, 3, 4, 5, 7, 8})},
      {"all edges", E(E::AllScan{}), 0, {}, edges({10, 11, 12})},
      {"all nodes under a limit", limited(N(N::AllScan{}), 2), 0, {}, nodes({2, 3})},
      {"outer 10 around inner 3", limited(N(N::AllScan{}), 3), 10, {}, nodes({2, 3, 4})},
      {"outer 3 around inner 10", limited(N(N::AllScan{}), 10), 3, {}, nodes({2, 3, 4})},
      {"parameter ids with duplicates", N(N::FromParam{name("ids")}), 0, with_property("ids", P::i64_array({5, 2, 5})),
       nodes({5, 2, 5})},
      // The limit keeps id 9, which has no row: it counts ids, not rows.
      {"limit counts ids", limited(N(N::FromParam{name("ids")}), 1), 0, with_property("ids", P::i64_array({9, 4})), {}},
      {"missing ids are skipped", N(N::FromParam{name("ids")}), 0, with_property("ids", P::i64_array({9, 4, 10})),
       nodes({4})},
      {"edge ids from a parameter", E(E::FromParam{name("ids")}), 0, with_property("ids", P::i64_array({12, 2})),
       edges({12})},
      {"unbound variable", N(N::FromVar{name("v")}), 0, {}, {}},
      {"node label ascending", N(N::LabelScan{name("Person")}), 0, {}, nodes({3, 5, 8})},
      {"node label under a limit", limited(N(N::LabelScan{name("Person")}), 2), 0, {}, nodes({3, 5})},
      {"unknown node label", N(N::LabelScan{name("Robot")}), 0, {}, {}},
      {"edge label", E(E::LabelScan{name("KNOWS")}), 0, {}, edges({10, 11})},
      {"edge label under a limit", limited(E(E::LabelScan{name("KNOWS")}), 1), 0, {}, edges({10})},
      {"node equality literal, rowless id skipped",
       N(N::EqualityIndex{key("Person", "name"), literal(P::string("ann")), false}), 0, {}, nodes({2, 7})},
      {"node equality under a limit counting the rowless id",
       limited(N(N::EqualityIndex{key("Person", "name"), literal(P::string("ann")), false}), 2), 0, {}, nodes({2})},
      {"node equality parameter", N(N::EqualityIndex{key("Person", "name"), planner::IndexValue::Param{"who"}, false}),
       0, with_property("who", P::string("ann")), nodes({2, 7})},
      {"node equality without a row", N(N::EqualityIndex{key("Person", "name"), literal(P::string("bob")), false}), 0,
       {}, {}},
      {"edge equality", E(E::EqualityIndex{key("KNOWS", "since"), literal(P::i64(2020)), false}), 0, {}, edges({12})},
      {"edge equality without a row", E(E::EqualityIndex{key("KNOWS", "since"), literal(P::i64(1999)), false}), 0, {},
       {}},
  };
  TestHost host;
  write_small_graph(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExecutionContext context = read_context(host, c.params);
    const auto value = execute_limited_access(context, c.plan, c.start_limit);
    ASSERT_TRUE(value.has_value()) << value.error().to_string();
    EXPECT_EQ(*value, rows_on(c.expected));
  }
}

TEST(LimitedAccess, ErrorsOfTheSources) {
  using P = ast::PropertyValue;
  const std::string too_long(65536, 'p');
  const planner::ExecAccessPlan edge_since =
      E(E::EqualityIndex{key("KNOWS", "since"), planner::IndexValue::Param{"since"}, false});
  struct Case {
    const char* label;
    planner::ExecAccessPlan plan;
    bool read_view;
    planner::ParamBindings params;
    std::string error;
  };
  const std::vector<Case> cases{
      {"unbound parameter", N(N::FromParam{name("ids")}), true, {}, "Query error: parameter `ids` is not bound"},
      {"bad parameter", E(E::FromParam{name("ids")}), true, with_property("ids", P::string("7")),
       "Query error: parameter `ids` must be an integer id or array of integer ids"},
      {"no view, node scan", N(N::AllScan{}), false, {},
       "Storage invariant violated: storage range scan escaped its request read view"},
      {"no view, node label", N(N::LabelScan{name("Person")}), false, {},
       "Storage invariant violated: secondary equality lookup escaped its request read view"},
      {"no view, edge label", E(E::LabelScan{name("KNOWS")}), false, {},
       "Storage invariant violated: edge label lookup escaped its request read view"},
      {"no view, edge equality", edge_since, false, with_property("since", P::i64(2020)),
       "Storage invariant violated: edge secondary equality lookup escaped its request read view"},
      // The value is resolved before the store is chosen.
      {"no view, edge equality on an unbound parameter", edge_since, false, {},
       "Query error: parameter `since` is not bound"},
      {"over-long edge property before any read",
       E(E::EqualityIndex{key("KNOWS", too_long), literal(P::i64(1)), false}), false, {},
       "Invalid V2 index model: index property is 65536 bytes; maximum is 65535"},
      {"over-long node label before any read",
       N(N::EqualityIndex{key(std::string(65536, 'L'), "name"), literal(P::i64(1)), false}), false, {},
       "Invalid V2 index model: index label is 65536 bytes; maximum is 65535"},
      {"range index without index state",
       N(N::RangeIndex{*planner::catalog::ScopedPropertyDirectionKey::try_new("Person", "age",
                                                                             ast::RangeIndexDirection::Asc),
                       planner::IndexRange::All{}}),
       true, {}, "Index lifecycle unavailable for secondary: canonical V2 state is not installed"},
      {"vector search without index state",
       N(N::VectorSearch{planner::catalog::NodeSearchIndexKey{name("Doc"), name("embedding")},
                         planner::SearchIndexPlan{name("vec"), planner::SearchTenantPlan::Unscoped{}},
                         *planner::SearchVector::create({1.0f, 0.0f}), *planner::SearchLimitPlan::literal(10)}),
       true, {}, "Index lifecycle unavailable for vector: canonical V2 state is not installed"},
      {"text search without index state",
       E(E::TextSearch{planner::catalog::EdgeSearchIndexKey{name("KNOWS"), name("note")},
                       planner::SearchIndexPlan{name("txt"), planner::SearchTenantPlan::Unscoped{}}, name("hello"),
                       *planner::SearchLimitPlan::literal(10)}),
       true, {}, "Index lifecycle unavailable for text: canonical V2 state is not installed"},
  };
  TestHost host;
  write_small_graph(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExecutionContext context(host.host(), kScope, c.params);
    if (c.read_view) {
      ASSERT_TRUE(context.acquire_request_read_view().has_value());
    }
    EXPECT_EQ(error_of(execute_limited_access(context, c.plan, 0)).to_string(), c.error);
  }
}

TEST(LimitedAccess, UndecodableIdSetRowIsAnEncodingError) {
  TestHost host;
  write_small_graph(host);
  host.write({{search::global_edge_label_key(kScope, "BROKEN"), Bytes()}});
  ExecutionContext context = read_context(host);
  const auto result = execute_limited_access(context, E(E::LabelScan{name("BROKEN")}), 0);
  EXPECT_EQ(error_of(result).kind(), QuarnDbError::Kind::Encoding);
  EXPECT_TRUE(error_of(result).to_string().starts_with("Encoding error: IO error: ")) << error_of(result).to_string();
}

// ---- Managed equality, vector and text answers through a fake ----

class FakeIndexAccess final : public IndexAccess {
 public:
  std::optional<IdSet> managed;
  std::vector<TypedVectorSearchResult> hits;
  std::vector<std::uint64_t> text_ids;
  std::vector<std::string> calls;

  std::expected<std::optional<IdSet>, QuarnDbError> lookup_managed_equality_in_view(
      ExecutionContext&, const RequestStore&, const index_v2::model::IndexIdentity& identity,
      std::string_view value_text) override {
    calls.push_back("managed " + identity.debug() + " " + std::string(value_text));
    return managed;
  }
  std::expected<std::vector<std::uint64_t>, QuarnDbError> node_range_index_ids(
      ExecutionContext&, const planner::catalog::ScopedPropertyDirectionKey&, const planner::IndexRange&,
      std::uint64_t limit) override {
    calls.push_back("node range " + std::to_string(limit));
    return std::vector<std::uint64_t>{8, 2, 9};
  }
  std::expected<std::vector<std::uint64_t>, QuarnDbError> edge_range_index_ids(
      ExecutionContext&, const planner::catalog::ScopedPropertyDirectionKey&, const planner::IndexRange&,
      std::uint64_t) override {
    return std::vector<std::uint64_t>{};
  }
  std::expected<std::vector<TypedVectorSearchResult>, QuarnDbError> vector_search_results(
      ExecutionContext&, const planner::catalog::SearchIndexKey&, const planner::SearchIndexPlan&,
      const planner::VectorQueryInputPlan&, const planner::SearchLimitPlan&, std::uint64_t limit) override {
    calls.push_back("vector " + std::to_string(limit));
    return hits;
  }
  std::expected<std::vector<std::uint64_t>, QuarnDbError> text_search_ids(
      ExecutionContext&, const planner::catalog::SearchIndexKey&, const planner::SearchIndexPlan&,
      const planner::TextQueryInputPlan&, const planner::SearchLimitPlan&, std::uint64_t limit) override {
    calls.push_back("text " + std::to_string(limit));
    return text_ids;
  }
};

planner::ExecAccessPlan node_vector_search() {
  return N(N::VectorSearch{planner::catalog::NodeSearchIndexKey{name("Doc"), name("embedding")},
                           planner::SearchIndexPlan{name("vec"), planner::SearchTenantPlan::Unscoped{}},
                           *planner::SearchVector::create({1.0f}), *planner::SearchLimitPlan::literal(10)});
}

ExecutionRow hit_row(ElementRef element, float distance) {
  RowVirtualProperties properties;
  properties.values.emplace(name("$distance"), encoding::v1::PropertyValue::f64(static_cast<double>(distance)));
  return ExecutionRow::current_with_virtual_properties(element, std::move(properties));
}

TEST(LimitedAccessThroughIndexes, ManagedEqualityAnswersWithoutTheLegacyRow) {
  TestHost host;
  write_small_graph(host);
  auto fake = std::make_shared<FakeIndexAccess>();
  fake->managed = IdSet{3, 11};
  host.set_index_access(fake);
  ExecutionContext context = read_context(host);

  // The legacy row of since 2020 holds edge 12; the managed answer wins.
  const auto edges_found = execute_limited_access(
      context, E(E::EqualityIndex{key("KNOWS", "since"), literal(ast::PropertyValue::i64(2020)), false}), 0);
  ASSERT_TRUE(edges_found.has_value()) << edges_found.error().to_string();
  EXPECT_EQ(*edges_found, rows_on(edges({11})));
  const auto nodes_found = execute_limited_access(
      context, N(N::EqualityIndex{key("Person", "name"), literal(ast::PropertyValue::string("zed")), false}), 0);
  ASSERT_TRUE(nodes_found.has_value()) << nodes_found.error().to_string();
  EXPECT_EQ(*nodes_found, rows_on(nodes({3})));
  // "$label" has no separator: only the legacy row answers.
  const auto labelled = execute_limited_access(context, N(N::LabelScan{name("Person")}), 0);
  ASSERT_TRUE(labelled.has_value());
  EXPECT_EQ(*labelled, rows_on(nodes({3, 5, 8})));

  EXPECT_EQ(fake->calls,
            (std::vector<std::string>{
                "managed IndexIdentity { family: SecondaryEquality, element_kind: Edge, label: "
                "IndexComponent(\"KNOWS\"), property: IndexComponent(\"since\") } " +
                    index_text(encoding::v1::PropertyValue::i64(2020)),
                "managed IndexIdentity { family: SecondaryEquality, element_kind: Node, label: "
                "IndexComponent(\"Person\"), property: IndexComponent(\"name\") } zed"}));
}

TEST(LimitedAccessThroughIndexes, VectorHitsBecomeRowsWithTheirDistance) {
  TestHost host;
  write_small_graph(host);
  auto fake = std::make_shared<FakeIndexAccess>();
  // Node 6 has no row (deleted after indexing).
  fake->hits = {{ElementRef::node(7), 0.25f}, {ElementRef::node(6), 0.5f}, {ElementRef::node(2), 0.1f},
                {ElementRef::node(3), 0.75f}, {ElementRef::node(4), 1.5f}};
  host.set_index_access(fake);
  ExecutionContext context = read_context(host);

  const auto all = execute_limited_access(context, node_vector_search(), 0);
  ASSERT_TRUE(all.has_value()) << all.error().to_string();
  EXPECT_EQ(*all, ExecutionValue::stream({hit_row(ElementRef::node(7), 0.25f), hit_row(ElementRef::node(2), 0.1f),
                                          hit_row(ElementRef::node(3), 0.75f), hit_row(ElementRef::node(4), 1.5f)}));
  // The limit reaches the search and cuts the hits before rows are read;
  // the missing node 6 uses up one of the three.
  const auto three = execute_limited_access(context, limited(node_vector_search(), 3), 0);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three, ExecutionValue::stream({hit_row(ElementRef::node(7), 0.25f), hit_row(ElementRef::node(2), 0.1f)}));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"vector 0", "vector 3"}));

  // A hit on the other element kind stops the walk.
  fake->hits = {{ElementRef::node(7), 0.25f}, {ElementRef::edge(10), 0.5f}};
  EXPECT_EQ(error_of(execute_limited_access(context, node_vector_search(), 0)).to_string(),
            "Storage invariant violated: edge-bound vector result reached node row materialization");
  EXPECT_EQ(error_of(edge_search_rows(context, {{ElementRef::edge(10), 0.5f}, {ElementRef::node(7), 0.25f}}))
                .to_string(),
            "Storage invariant violated: node-bound vector result reached edge row materialization");
}

TEST(LimitedAccessThroughIndexes, TextAndRangeIdsKeepTheirOrderAndCarryNoDistance) {
  TestHost host;
  write_small_graph(host);
  auto fake = std::make_shared<FakeIndexAccess>();
  fake->text_ids = {12, 99, 10};
  host.set_index_access(fake);
  ExecutionContext context = read_context(host);
  const auto text = execute_limited_access(
      context,
      E(E::TextSearch{planner::catalog::EdgeSearchIndexKey{name("KNOWS"), name("note")},
                      planner::SearchIndexPlan{name("txt"), planner::SearchTenantPlan::Unscoped{}}, name("hello"),
                      *planner::SearchLimitPlan::literal(10)}),
      0);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(*text, rows_on(edges({12, 10})));

  // A range source that returns more than asked is still cut to the limit.
  const auto range = execute_limited_access(
      context,
      limited(N(N::RangeIndex{*planner::catalog::ScopedPropertyDirectionKey::try_new("Person", "age",
                                                                                   ast::RangeIndexDirection::Desc),
                              planner::IndexRange::All{}}),
              2),
      0);
  ASSERT_TRUE(range.has_value()) << range.error().to_string();
  EXPECT_EQ(*range, rows_on(nodes({8, 2})));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"text 0", "node range 2"}));
}

// ---- Read path ----

// A write committed after the request pinned its view is invisible to the
// label reads; a later request sees it.
TEST(LimitedAccessReadPath, LabelReadsStayOnThePinnedView) {
  TestHost host;
  write_small_graph(host);
  ExecutionContext pinned = read_context(host);
  host.write({{search::global_edge_label_key(kScope, "KNOWS"), id_set({10, 11, 12})},
              {search::legacy_equality_key(kScope, "$label", "Person"), id_set({2})}});

  const auto check = [&](ExecutionContext& context, const std::vector<ElementRef>& edge_rows,
                         const std::vector<ElementRef>& node_rows) {
    const auto labelled_edges = execute_limited_access(context, E(E::LabelScan{name("KNOWS")}), 0);
    ASSERT_TRUE(labelled_edges.has_value()) << labelled_edges.error().to_string();
    EXPECT_EQ(*labelled_edges, rows_on(edge_rows));
    const auto labelled_nodes = execute_limited_access(context, N(N::LabelScan{name("Person")}), 0);
    ASSERT_TRUE(labelled_nodes.has_value()) << labelled_nodes.error().to_string();
    EXPECT_EQ(*labelled_nodes, rows_on(node_rows));
  };
  check(pinned, edges({10, 11}), nodes({3, 5, 8}));
  ExecutionContext fresh = read_context(host);
  check(fresh, edges({10, 11, 12}), nodes({2}));
}

// Inside a write scope the sources see the scope's uncommitted rows, and
// nothing of them leaks before the commit.
TEST(LimitedAccessReadPath, WriteScopeSeesItsOwnRows) {
  TestHost host;
  write_small_graph(host);
  ExecutionContext writer(host.host(), kScope, {});
  ASSERT_TRUE(writer.enable_request_write_scope().has_value());
  const auto& tx = *writer.request_write_scope->tx;
  // Edge 13 joins the KNOWS rows; edge 10 loses its endpoints row.
  const auto put = testing::GraphWriter(kScope)
                       .edge(10, 2, 3, "KNOWS")
                       .edge(11, 3, 5, "KNOWS")
                       .edge(13, 4, 2, "KNOWS")
                       .put_into(tx);
  ASSERT_TRUE(put.has_value()) << put.error().to_string();
  ASSERT_TRUE(tx.del(TestHost::edge_key(kScope, 10).view()).has_value());

  const auto inside = execute_limited_access(writer, E(E::LabelScan{name("KNOWS")}), 0);
  ASSERT_TRUE(inside.has_value()) << inside.error().to_string();
  EXPECT_EQ(*inside, rows_on(edges({11, 13})));
  ExecutionContext outside = read_context(host);
  const auto before_commit = execute_limited_access(outside, E(E::LabelScan{name("KNOWS")}), 0);
  ASSERT_TRUE(before_commit.has_value());
  EXPECT_EQ(*before_commit, rows_on(edges({10, 11})));
  writer.abort_request_write_scope();
}

// Under a tenant scope every source reads that tenant's rows only.
TEST(LimitedAccessReadPath, TenantsDoNotSeeEachOthersRows) {
  const DataScope tenant = DataScope::tenant(encoding::v1::TenantId{0, 7});
  TestHost host;
  write_small_graph(host, tenant);
  ASSERT_TRUE(testing::GraphWriter(kScope).edge(40, 1, 1, "KNOWS").write(host.db()).has_value());
  ExecutionContext context(host.host(), tenant, {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  const auto labelled = execute_limited_access(context, E(E::LabelScan{name("KNOWS")}), 0);
  ASSERT_TRUE(labelled.has_value()) << labelled.error().to_string();
  EXPECT_EQ(*labelled, rows_on(edges({10, 11})));
  const auto all = execute_limited_access(context, E(E::AllScan{}), 0);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, rows_on(edges({10, 11, 12})));
}

TEST(LimitedAccessRouting, SourceStepsRunThroughExecuteOp) {
  TestHost host;
  write_small_graph(host);
  ExecutionContext context = read_context(host);
  const planner::ExecOp op = planner::ExecOp::Source{ast::Box<planner::ExecAccessPlan>(
      limited(N(N::LabelScan{name("Person")}), 2))};
  const auto value = context.execute_op(op, ExecutionValue::stream({}));
  ASSERT_TRUE(value.has_value()) << value.error().to_string();
  EXPECT_EQ(*value, rows_on(nodes({3, 5})));
}

}  // namespace
}  // namespace quarn::db::execution
