// Expansion along edges, edge pair ids and the edge row readers, over
// graphs stored by the test graph writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/execution/execution_context.h"
#include "db/search/edge_rows.h"
#include "graph_writer.h"
#include "printers.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using encoding::v1::EdgeDirection;
using encoding::v1::IdSet;
using encoding::v1::TenantId;
using planner::ExpandDirection;
using planner::ExpandLabelPlan;
using planner::ExpandOutput;
using planner::ExpandPlan;
using testing::GraphWriter;
using testing::TestHost;
using testing_support::error_of;

ElementRef N(std::uint64_t id) { return ElementRef::node(id); }
ElementRef E(std::uint64_t id) { return ElementRef::edge(id); }

// A row that walked `path`; it stands on the path's last element.
ExecutionRow walked(std::vector<ElementRef> path) {
  ExecutionRow row = ExecutionRow::current(path.front());
  for (std::size_t i = 1; i < path.size(); ++i) row.set_current(path[i]);
  return row;
}

ExpandPlan plan(ExpandDirection direction, ExpandOutput output, std::string label = "") {
  return ExpandPlan{direction, output,
                    label.empty() ? ExpandLabelPlan::any()
                                  : ExpandLabelPlan::label(*planner::NonEmptyString::try_new(label))};
}

std::vector<ElementRef> currents(const ExecutionValue& value) {
  std::vector<ElementRef> out;
  for (const ExecutionRow& row : value.as_stream()) out.push_back(*row.current_element);
  return out;
}

ExecutionContext read_context(const TestHost& host, const DataScope& scope = DataScope::legacy_unscoped()) {
  ExecutionContext context(host.host(), scope, {});
  EXPECT_TRUE(context.acquire_request_read_view().has_value());
  return context;
}

// Parallel edges 10 and 11 from 1 to 2, edge 12 back from 2 to 1, a
// self-loop 13 on 3, 14 from 1 to 4 under another label, and from 5 one
// "knows" edge to 1 and two "likes" edges to 9 and 7. Node 6 has no edges.
GraphWriter fixture_graph(DataScope scope = DataScope::legacy_unscoped()) {
  GraphWriter graph(scope);
  for (std::uint64_t id : {1, 2, 3, 4, 5, 6, 7, 9}) graph.node(id, "person");
  graph.edge(10, 1, 2, "knows").edge(11, 1, 2, "knows").edge(12, 2, 1, "knows").edge(13, 3, 3, "knows");
  graph.edge(14, 1, 4, "likes").edge(15, 5, 1, "knows").edge(16, 5, 9, "likes").edge(17, 5, 7, "likes");
  return graph;
}

TEST(Expand, MovesRowsAlongEdges) {
  TestHost host;
  ASSERT_TRUE(fixture_graph().write(host.db()).has_value());
  const ExecutionContext context = read_context(host);
  constexpr auto Out = ExpandDirection::Out;
  constexpr auto In = ExpandDirection::In;
  constexpr auto Both = ExpandDirection::Both;
  constexpr auto Nodes = ExpandOutput::Nodes;
  constexpr auto Edges = ExpandOutput::Edges;
  struct Case {
    const char* name;
    std::vector<ExecutionRow> input;
    ExpandPlan plan;
    std::vector<ElementRef> expected;
  };
  const std::vector<Case> cases{
      {"parallel edges give one neighbour", {walked({N(1)})}, plan(Out, Nodes), {N(2), N(4)}},
      {"parallel edges give both edges", {walked({N(1)})}, plan(Out, Edges), {E(10), E(11), E(14)}},
      {"label keeps its neighbours only", {walked({N(1)})}, plan(Out, Nodes, "knows"), {N(2)}},
      {"label keeps its edges only", {walked({N(1)})}, plan(Out, Edges, "knows"), {E(10), E(11)}},
      {"edges both ways give the neighbour once", {walked({N(1)})}, plan(Both, Nodes), {N(2), N(4), N(5)}},
      {"both ways to edges", {walked({N(1)})}, plan(Both, Edges), {E(10), E(11), E(12), E(14), E(15)}},
      {"incoming with a label", {walked({N(1)})}, plan(In, Nodes, "knows"), {N(2), N(5)}},
      {"incoming edges with a label", {walked({N(1)})}, plan(In, Edges, "knows"), {E(12), E(15)}},
      {"self-loop out", {walked({N(3)})}, plan(Out, Nodes), {N(3)}},
      {"self-loop in", {walked({N(3)})}, plan(In, Nodes), {N(3)}},
      {"self-loop both", {walked({N(3)})}, plan(Both, Nodes, "knows"), {N(3)}},
      {"self-loop edge once under both", {walked({N(3)})}, plan(Both, Edges), {E(13)}},
      {"self-loop labelled edge once under both", {walked({N(3)})}, plan(Both, Edges, "knows"), {E(13)}},
      {"rows stay grouped by input row", {walked({N(5)}), walked({N(3)})}, plan(Out, Nodes), {N(1), N(7), N(9), N(3)}},
      {"no dedup across rows", {walked({N(1)}), walked({N(1)})}, plan(Out, Nodes, "knows"), {N(2), N(2)}},
      {"node without adjacency row", {walked({N(6)})}, plan(Both, Nodes), {}},
      {"node without edges of the label", {walked({N(6)})}, plan(Both, Edges, "knows"), {}},
      {"row without a current element", {ExecutionRow()}, plan(Both, Nodes), {}},
      {"edge row to edges gives nothing", {walked({E(12)})}, plan(Out, Edges), {}},
      {"edge row out", {walked({E(12)})}, plan(Out, Nodes), {N(1)}},
      {"edge row in", {walked({E(12)})}, plan(In, Nodes), {N(2)}},
      {"edge row both, arrived from the source", {walked({N(2), E(12)})}, plan(Both, Nodes), {N(1)}},
      {"edge row both, arrived from the target", {walked({N(1), E(12)})}, plan(Both, Nodes), {N(2)}},
      {"edge row both, no node in the path", {walked({E(12)})}, plan(Both, Nodes), {N(2), N(1)}},
      {"edge row both, a foreign node in the path", {walked({N(7), E(12)})}, plan(Both, Nodes), {N(2), N(1)}},
      {"self-loop edge row both", {walked({E(13)})}, plan(Both, Nodes), {N(3)}},
      {"the label does not filter edge rows", {walked({E(12)})}, plan(Out, Nodes, "likes"), {N(1)}},
      {"edge row without endpoints row", {walked({E(99)})}, plan(Both, Nodes), {}},
      {"label that no edge carries", {walked({N(1)}), walked({N(5)})}, plan(Both, Edges, "hates"), {}},
      {"empty input", {}, plan(Both, Edges), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto expanded = context.expand(ExecutionValue::stream(c.input), c.plan);
    ASSERT_TRUE(expanded.has_value()) << expanded.error().to_string();
    EXPECT_EQ(currents(*expanded), c.expected);
  }
}

TEST(Expand, OutputRowsKeepTheInputRowAndExtendItsPath) {
  TestHost host;
  ASSERT_TRUE(fixture_graph().write(host.db()).has_value());
  const ExecutionContext context = read_context(host);
  ExecutionRow input = walked({N(1), E(10), N(3)});
  input.bindings.emplace(*planner::NonEmptyString::try_new("a"), N(1));
  input.virtual_properties.values.emplace(*planner::NonEmptyString::try_new("$distance"),
                                          PropertyValue::f64(0.5));
  input.set_sack(PropertyValue::i64(7));
  input.mark_path_visible();

  auto expanded = context.expand(ExecutionValue::stream({input}), plan(ExpandDirection::Out, ExpandOutput::Nodes));
  ASSERT_TRUE(expanded.has_value()) << expanded.error().to_string();
  ASSERT_EQ(expanded->as_stream().size(), 1U);
  const ExecutionRow& row = expanded->as_stream()[0];
  // A self-loop puts its node in the path twice.
  EXPECT_EQ(row.path.elements, (std::vector<ElementRef>{N(1), E(10), N(3), N(3)}));
  EXPECT_TRUE(row.virtual_properties.values.empty());
  EXPECT_EQ(row.bindings, input.bindings);
  EXPECT_EQ(row.sack, input.sack);
  EXPECT_TRUE(row.path_visible);
}

TEST(Expand, InputThatIsNotAStreamFails) {
  TestHost host;
  const ExecutionContext context = read_context(host);
  const auto step = plan(ExpandDirection::Out, ExpandOutput::Nodes);
  EXPECT_EQ(error_of(context.expand(ExecutionValue::folded_stream({}), step)).to_string(),
            "Query error: expand expected stream input, got folded stream; use unfold first");
  EXPECT_EQ(error_of(context.expand(ExecutionValue::count(3), step)).to_string(),
            "Query error: expand expected stream input, got Count(3)");
}

TEST(Expand, RoutedThroughTheOperationDispatch) {
  TestHost host;
  ASSERT_TRUE(fixture_graph().write(host.db()).has_value());
  ExecutionContext context = read_context(host);
  const planner::ExecOp op = planner::ExecOp::Expand{plan(ExpandDirection::Out, ExpandOutput::Edges, "knows")};
  auto expanded = context.execute_op(op, ExecutionValue::stream({walked({N(1)})}));
  ASSERT_TRUE(expanded.has_value()) << expanded.error().to_string();
  EXPECT_EQ(currents(*expanded), (std::vector<ElementRef>{E(10), E(11)}));
}

// Stored bytes that do not decode fail the whole call with an encoding
// error; nothing is returned and nothing stops the process.
TEST(Expand, UndecodableRowsAreEncodingErrors) {
  const GraphWriter graph = fixture_graph();
  const base::Bytes garbage = base::Bytes::from_string("\x07garbage");
  const base::Bytes empty;
  struct Case {
    const char* name;
    base::Bytes key;
    base::Bytes value;
    ExecutionRow input;
    ExpandPlan plan;
    std::string error;
  };
  const std::vector<Case> cases{
      {"bad adjacency tag", graph.adjacency_key(1), garbage, walked({N(1)}),
       plan(ExpandDirection::Out, ExpandOutput::Nodes), "Encoding error: "},
      {"truncated adjacency", graph.adjacency_key(1), base::Bytes::from_string("\x10\x05"), walked({N(1)}),
       plan(ExpandDirection::In, ExpandOutput::Edges), "Encoding error: "},
      {"pair row", graph.pair_key(1, 2), garbage, walked({N(1)}), plan(ExpandDirection::Out, ExpandOutput::Edges),
       "Encoding error: IO error: "},
      {"empty pair row", graph.pair_key(2, 1), empty, walked({N(1)}), plan(ExpandDirection::In, ExpandOutput::Edges),
       "Encoding error: IO error: "},
      {"label-neighbour row", graph.label_neighbor_key(EdgeDirection::Out, 1, "knows"), garbage, walked({N(1)}),
       plan(ExpandDirection::Out, ExpandOutput::Nodes, "knows"), "Encoding error: IO error: "},
      {"edge-label row", graph.edge_label_key("knows"), garbage, walked({N(1)}),
       plan(ExpandDirection::Out, ExpandOutput::Edges, "knows"), "Encoding error: IO error: "},
      {"short endpoints row", graph.endpoints_key(12), base::Bytes(std::vector<std::uint8_t>(15, 1)),
       walked({E(12)}), plan(ExpandDirection::Out, ExpandOutput::Nodes),
       "Encoding error: Buffer too short: expected at least 16 bytes, got 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    ASSERT_TRUE(graph.write(host.db()).has_value());
    host.write({{c.key, c.value}});
    const ExecutionContext context = read_context(host);
    const std::string error = error_of(context.expand(ExecutionValue::stream({c.input}), c.plan)).to_string();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

// Longer endpoint values are read by their first 16 bytes.
TEST(EdgeRows, EndpointsReadTheFirstSixteenBytes) {
  TestHost host;
  std::vector<std::uint8_t> long_value(24, 0xEE);
  for (int i = 0; i < 16; ++i) long_value[i] = 0;
  long_value[7] = 4;
  long_value[15] = 5;
  const GraphWriter graph;
  host.write({{graph.endpoints_key(20), base::Bytes(long_value)}});
  const ExecutionContext context = read_context(host);
  const auto ends = context.get_edge_endpoints(20);
  ASSERT_TRUE(ends.has_value());
  EXPECT_EQ(*ends, (encoding::v1::EdgeEndpointsValue{4, 5}));
  EXPECT_EQ(*context.get_edge_endpoints(21), std::nullopt);
}

TEST(EdgeRows, ReadsStayInsideTheirTenant) {
  const DataScope tenant_a = DataScope::tenant(TenantId{0, 1});
  const DataScope tenant_b = DataScope::tenant(TenantId{0, 2});
  TestHost host;
  ASSERT_TRUE(fixture_graph(tenant_a).write(host.db()).has_value());
  for (const DataScope& scope : {tenant_b, DataScope::legacy_unscoped()}) {
    const ExecutionContext context = read_context(host, scope);
    EXPECT_EQ(*context.get_edge_endpoints(10), std::nullopt);
    EXPECT_TRUE(context.lookup_out_neighbors_by_label(1, "knows")->empty());
    EXPECT_TRUE(context.edge_output_label("knows")->empty());
    std::set<std::uint64_t> edges;
    ASSERT_TRUE(context.extend_pair_edge_ids(edges, 1, 2, nullptr).has_value());
    EXPECT_TRUE(edges.empty());
  }
  const ExecutionContext context = read_context(host, tenant_a);
  EXPECT_EQ(*context.get_edge_endpoints(10), (encoding::v1::EdgeEndpointsValue{1, 2}));
  EXPECT_EQ(*context.lookup_in_neighbors_by_label(1, "knows"), (IdSet{2, 5}));
  EXPECT_EQ(*context.edge_output_label("knows"), (IdSet{10, 11, 12, 13, 15}));
}

TEST(EdgePairIds, AddsTheEdgesOfOneOrderedPair) {
  constexpr std::uint64_t kHigh = (std::uint64_t{1} << 32) + 5;
  TestHost host;
  GraphWriter graph;
  graph.edge(10, 1, 2, "knows").edge(11, 1, 2, "knows").edge(12, 2, 1, "knows").edge(kHigh, 1, 2, "knows");
  ASSERT_TRUE(graph.write(host.db()).has_value());
  const ExecutionContext context = read_context(host);
  const IdSet none;
  const IdSet only_11{11, 12};
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    const IdSet* allowed;
    std::set<std::uint64_t> expected;
  };
  const std::vector<Case> cases{
      {"pair without row", {{2, 3}}, nullptr, {}},
      {"forward pair, ids above 32 bits kept whole", {{1, 2}}, nullptr, {10, 11, kHigh}},
      {"the pair is ordered", {{2, 1}}, nullptr, {12}},
      {"an id reached twice is held once", {{1, 2}, {1, 2}, {2, 1}}, nullptr, {10, 11, 12, kHigh}},
      {"allowed set filters", {{1, 2}}, &only_11, {11}},
      {"empty allowed set adds nothing", {{1, 2}}, &none, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::uint64_t> edges;
    for (const auto& [source, target] : c.pairs) {
      ASSERT_TRUE(context.extend_pair_edge_ids(edges, source, target, c.allowed).has_value());
    }
    EXPECT_EQ(edges, c.expected);
  }

  // A failing pair leaves what earlier pairs added.
  host.write({{graph.pair_key(2, 1), base::Bytes::from_string("bad")}});
  const ExecutionContext later = read_context(host);
  std::set<std::uint64_t> edges;
  ASSERT_TRUE(later.extend_pair_edge_ids(edges, 1, 2, nullptr).has_value());
  EXPECT_FALSE(later.extend_pair_edge_ids(edges, 2, 1, nullptr).has_value());
  EXPECT_EQ(edges, (std::set<std::uint64_t>{10, 11, kHigh}));
}

// Without a write transaction or a read view nothing reads the live store.
TEST(EdgeRows, ReadsWithoutAReadViewFail) {
  TestHost host;
  ASSERT_TRUE(fixture_graph().write(host.db()).has_value());
  const ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  const auto text = [](const auto& result) { return error_of(result).to_string(); };
  std::set<std::uint64_t> edges;
  const std::string prefix = "Storage invariant violated: ";
  EXPECT_EQ(text(context.get_edge_endpoints(10)), prefix + "edge endpoints read escaped its request read view");
  EXPECT_EQ(text(context.lookup_out_neighbors_by_label(1, "knows")),
            prefix + "edge label lookup escaped its request read view");
  EXPECT_EQ(text(context.lookup_in_neighbors_by_label(1, "knows")),
            prefix + "edge label lookup escaped its request read view");
  EXPECT_EQ(text(context.edge_output_label("knows")), prefix + "edge label lookup escaped its request read view");
  EXPECT_EQ(text(context.extend_pair_edge_ids(edges, 1, 2, nullptr)),
            prefix + "edge pair lookup escaped its request read view");
  EXPECT_EQ(text(context.expand(ExecutionValue::stream({walked({N(1)})}),
                                plan(ExpandDirection::Out, ExpandOutput::Nodes))),
            prefix + "storage read escaped its request read view");
  EXPECT_EQ(text(context.expand(ExecutionValue::stream({walked({E(10)})}),
                                plan(ExpandDirection::Out, ExpandOutput::Nodes))),
            prefix + "edge endpoints read escaped its request read view");
}

// Edges committed after the request pinned its view stay invisible to every
// read of the request: adjacency, endpoints, label and pair rows.
TEST(EdgeRows, ACommitAfterTheViewIsInvisible) {
  TestHost host;
  GraphWriter graph = fixture_graph();
  ASSERT_TRUE(graph.write(host.db()).has_value());
  const ExecutionContext context = read_context(host);

  graph.edge(30, 1, 6, "knows").edge(31, 1, 2, "knows").edge(32, 6, 1, "likes");
  ASSERT_TRUE(graph.write(host.db()).has_value());

  const auto out_nodes = context.expand(ExecutionValue::stream({walked({N(1)})}),
                                        plan(ExpandDirection::Both, ExpandOutput::Nodes));
  ASSERT_TRUE(out_nodes.has_value());
  EXPECT_EQ(currents(*out_nodes), (std::vector<ElementRef>{N(2), N(4), N(5)}));
  const auto labelled = context.expand(ExecutionValue::stream({walked({N(1)})}),
                                       plan(ExpandDirection::Out, ExpandOutput::Edges, "knows"));
  ASSERT_TRUE(labelled.has_value());
  EXPECT_EQ(currents(*labelled), (std::vector<ElementRef>{E(10), E(11)}));
  const auto any_edges = context.expand(ExecutionValue::stream({walked({N(1)})}),
                                        plan(ExpandDirection::Out, ExpandOutput::Edges));
  ASSERT_TRUE(any_edges.has_value());
  EXPECT_EQ(currents(*any_edges), (std::vector<ElementRef>{E(10), E(11), E(14)}));
  EXPECT_EQ(*context.get_edge_endpoints(30), std::nullopt);
  EXPECT_EQ(*context.row_property(walked({E(30)}), "$from"), std::nullopt);
  EXPECT_EQ(*context.lookup_out_neighbors_by_label(1, "knows"), (IdSet{2}));
  EXPECT_EQ(*context.edge_output_label("likes"), (IdSet{14, 16, 17}));

  // A request that starts now sees them.
  const ExecutionContext fresh = read_context(host);
  EXPECT_EQ(*fresh.get_edge_endpoints(30), (encoding::v1::EdgeEndpointsValue{1, 6}));
  EXPECT_EQ(*fresh.edge_output_label("likes"), (IdSet{14, 16, 17, 32}));
}

// Inside a write scope every read goes through its transaction and sees the
// rows the request has put but not committed.
TEST(EdgeRows, AWriteScopeSeesItsOwnUncommittedRows) {
  TestHost host;
  GraphWriter graph = fixture_graph();
  ASSERT_TRUE(graph.write(host.db()).has_value());
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.enable_request_write_scope().has_value());
  graph.edge(30, 1, 6, "knows").edge(31, 1, 2, "knows");
  ASSERT_TRUE(graph.put_into(*context.request_write_scope->tx).has_value());

  const auto nodes = context.expand(ExecutionValue::stream({walked({N(1)})}),
                                    plan(ExpandDirection::Out, ExpandOutput::Nodes, "knows"));
  ASSERT_TRUE(nodes.has_value()) << nodes.error().to_string();
  EXPECT_EQ(currents(*nodes), (std::vector<ElementRef>{N(2), N(6)}));
  const auto edges = context.expand(ExecutionValue::stream({walked({N(1)})}),
                                    plan(ExpandDirection::Out, ExpandOutput::Edges, "knows"));
  ASSERT_TRUE(edges.has_value()) << edges.error().to_string();
  EXPECT_EQ(currents(*edges), (std::vector<ElementRef>{E(10), E(11), E(30), E(31)}));
  const auto from_edge = context.expand(ExecutionValue::stream({walked({E(30)})}),
                                        plan(ExpandDirection::In, ExpandOutput::Nodes));
  ASSERT_TRUE(from_edge.has_value());
  EXPECT_EQ(currents(*from_edge), (std::vector<ElementRef>{N(1)}));
  EXPECT_EQ(**context.row_property(walked({E(30)}), "$to"), PropertyValue::i64(6));

  // Dropping the scope leaves nothing behind.
  context.abort_request_write_scope();
  const ExecutionContext after = read_context(host);
  EXPECT_EQ(*after.get_edge_endpoints(30), std::nullopt);
}

}  // namespace
}  // namespace quarn::db::execution
