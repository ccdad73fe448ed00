// The graph model: construction checks in order, node and arc order, the
// merged arc enumeration, EdgeId forms and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::error_text;
using testing::I;
using testing::named_nodes;
using testing::node;
using testing::S;

ExternalId nested65() {
  ExternalId id;
  for (int i = 0; i < 65; ++i) id = ExternalId::tuple({std::move(id)});
  return id;
}

std::vector<std::string> row_edges(const Graph& g, std::size_t u, TraversalDirection d) {
  std::vector<std::string> out;
  ArcIter it = g.arcs(u, d);
  while (auto arc = it.next()) out.push_back(g.edges()[arc->edge].id.to_string());
  return out;
}

TEST(Graph, ConstructionFaultsInOrder) {
  const std::string a = S("a").to_string(), b = S("b").to_string();
  struct Case {
    const char* name;
    GraphKind kind;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::string expected;
  };
  auto weighted = [](double w) {
    Edge e = edge("e", S("a"), S("b"));
    e.weight = w;
    return e;
  };
  const Case cases[] = {
      {"empty", GraphKind::MultiDiGraph, {}, {}, "ok"},
      {"invalid then duplicate", GraphKind::Graph, {node(nested65()), node(S("a")), node(S("a"))}, {},
       "invalid external identity: identity nesting exceeds 64 levels"},
      {"duplicate then invalid", GraphKind::Graph, {node(S("a")), node(S("a")), node(nested65())}, {},
       "duplicate node ID: " + a},
      {"empty id before endpoints", GraphKind::Graph, named_nodes({"a"}), {edge("", S("x"), S("y"))},
       "edge ID must not be empty"},
      {"both endpoints missing", GraphKind::Graph, named_nodes({"a"}), {edge("e", S("x"), S("y"))},
       "edge e references missing source node " + S("x").to_string()},
      {"target missing", GraphKind::Graph, named_nodes({"a"}), {edge("e", S("a"), S("y"))},
       "edge e references missing target node " + S("y").to_string()},
      {"weight -0.5", GraphKind::Graph, named_nodes({"a", "b"}), {weighted(-0.5)},
       "edge e weight must be finite and non-negative, got -0.5"},
      {"weight NaN", GraphKind::Graph, named_nodes({"a", "b"}), {weighted(NAN)},
       "edge e weight must be finite and non-negative, got NaN"},
      {"weight -inf", GraphKind::Graph, named_nodes({"a", "b"}), {weighted(-INFINITY)},
       "edge e weight must be finite and non-negative, got -inf"},
      {"weight -0.0", GraphKind::Graph, named_nodes({"a", "b"}), {weighted(-0.0)}, "ok"},
      {"duplicate edge then bad weight", GraphKind::MultiGraph, named_nodes({"a", "b"}),
       {edge("e", S("a"), S("b")), edge("e", S("b"), S("a")), weighted(-1)}, "duplicate edge ID: e"},
      {"bad weight then duplicate edge", GraphKind::MultiGraph, named_nodes({"a", "b"}),
       {weighted(-1), edge("e", S("a"), S("b")), edge("e", S("b"), S("a"))},
       "edge e weight must be finite and non-negative, got -1"},
      {"generations differ", GraphKind::MultiGraph, named_nodes({"a", "b"}),
       {edge("e", S("a"), S("b"), 0), edge("e", S("a"), S("b"), 1)}, "ok"},
      {"reverse pair in Graph", GraphKind::Graph, named_nodes({"a", "b"}),
       {edge("e1", S("b"), S("a")), edge("e2", S("a"), S("b"))},
       "Graph does not permit parallel edges between " + a + " and " + b},
      {"reverse pair in DiGraph", GraphKind::DiGraph, named_nodes({"a", "b"}),
       {edge("e1", S("b"), S("a")), edge("e2", S("a"), S("b"))}, "ok"},
      {"same pair in DiGraph", GraphKind::DiGraph, named_nodes({"a", "b"}),
       {edge("e2", S("b"), S("a")), edge("e1", S("b"), S("a"))},
       "DiGraph does not permit parallel edges between " + b + " and " + a},
      {"two loops in Graph", GraphKind::Graph, named_nodes({"a"}),
       {edge("e1", S("a"), S("a")), edge("e2", S("a"), S("a"))},
       "Graph does not permit parallel edges between " + a + " and " + a},
      {"two loops in DiGraph", GraphKind::DiGraph, named_nodes({"a"}),
       {edge("e1", S("a"), S("a")), edge("e2", S("a"), S("a"))},
       "DiGraph does not permit parallel edges between " + a + " and " + a},
      {"two loops in MultiGraph", GraphKind::MultiGraph, named_nodes({"a"}),
       {edge("e1", S("a"), S("a")), edge("e2", S("a"), S("a"))}, "ok"},
      {"pairs in MultiDiGraph", GraphKind::MultiDiGraph, named_nodes({"a", "b"}),
       {edge("e1", S("a"), S("b")), edge("e2", S("a"), S("b")), edge("e3", S("b"), S("a"))}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(Graph::with_attributes(c.kind, {}, c.nodes, c.edges)), c.expected);
  }
}

TEST(Graph, NodesSortedAndLookups) {
  Graph g = build(GraphKind::Graph, {node(S("1")), node(S("b")), node(I("1")), node(S("a"))},
                  {edge("e", S("b"), S("a"))});
  std::vector<std::string> order;
  for (const Node& n : g.nodes()) order.push_back(n.id.debug());
  EXPECT_EQ(order, (std::vector<std::string>{"Integer(\"1\")", "String(\"1\")", "String(\"a\")", "String(\"b\")"}));
  EXPECT_EQ(*g.node_index(S("a")), 2u);
  EXPECT_EQ(g.node_index(S("zz")).error().to_string(), "unknown node ID: " + S("zz").to_string());
  EXPECT_EQ(g.node(S("zz")), nullptr);
  EXPECT_TRUE(g.contains_edge(EdgeId{"e", 0}));
  EXPECT_FALSE(g.contains_edge(EdgeId{"e", 1}));
  EXPECT_EQ(g.edge(EdgeId{"e", 0})->source, S("b"));
  Graph copy = g;
  EXPECT_TRUE(copy.same_as(g));
}

TEST(Graph, MultiDiGraphArcOrderByKey) {
  auto keyed = [](const char* id, std::optional<ExternalId> key) {
    Edge e = edge(id, S("a"), S("b"));
    e.edge_key = std::move(key);
    return e;
  };
  for (int rotation = 0; rotation < 3; ++rotation) {
    std::vector<Edge> edges = {keyed("e0", S("x")), keyed("e1", I("5")), keyed("e2", std::nullopt)};
    std::rotate(edges.begin(), edges.begin() + rotation, edges.end());
    Graph g = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}), edges);
    EXPECT_EQ(row_edges(g, 0, TraversalDirection::Out), (std::vector<std::string>{"e2", "e1", "e0"}));
    EXPECT_EQ(row_edges(g, 1, TraversalDirection::In), (std::vector<std::string>{"e2", "e1", "e0"}));
  }
}

TEST(Graph, SelfLoopArcs) {
  Graph undirected = build(GraphKind::Graph, named_nodes({"a", "b"}), {edge("l", S("a"), S("a")), edge("e", S("b"), S("a"))});
  for (auto d : {TraversalDirection::Out, TraversalDirection::In, TraversalDirection::Both}) {
    EXPECT_EQ(row_edges(undirected, 0, d), (std::vector<std::string>{"l", "e"}));
  }
  Graph directed = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("l", S("a"), S("a")), edge("e", S("b"), S("a"))});
  EXPECT_EQ(row_edges(directed, 0, TraversalDirection::Out), (std::vector<std::string>{"l"}));
  EXPECT_EQ(row_edges(directed, 0, TraversalDirection::In), (std::vector<std::string>{"l", "e"}));
  EXPECT_EQ(row_edges(directed, 0, TraversalDirection::Both), (std::vector<std::string>{"l", "e"}));
}

TEST(Graph, CsrFromRows) {
  Csr csr = Csr::from_rows({{ArcRef{1, 0}}, {}, {ArcRef{0, 1}, ArcRef{2, 2}}});
  EXPECT_EQ(csr.offsets, (std::vector<std::size_t>{0, 1, 1, 3}));
  EXPECT_EQ(csr.row(2).size(), 2u);
  EXPECT_EQ(Csr::from_rows({}).offsets, (std::vector<std::size_t>{0}));
}

TEST(EdgeId, FormsAndOrder) {
  EXPECT_EQ((EdgeId{"e", 0}).to_string(), "e");
  EXPECT_EQ((EdgeId{"e7", 3}).to_string(), "reverse#3(e7)");
  EXPECT_EQ((EdgeId{"e\"", 1}).to_json(), R"({"stored_id":"e\"","reverse_generation":1})");
  EXPECT_EQ((EdgeId{"e", 2}).debug(), R"(EdgeId { stored_id: "e", reverse_generation: 2 })");
  EXPECT_LT((EdgeId{"e", 5}), (EdgeId{"e1", 0}));
  EXPECT_LT((EdgeId{"z", 0}), (EdgeId{"\xC3\xA9", 0}));
  EXPECT_LT((EdgeId{"e", 1}), (EdgeId{"e", 2}));

  struct Case {
    const char* json;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"reverse_generation":4,"stored_id":"x"})", "reverse#4(x)"},
      {R"(["x",0])", "x"},
      {R"({"stored_id":"x"})", "missing field `reverse_generation` at line 1 column 17"},
      {R"("x")", "invalid type: string \"x\", expected struct EdgeId at line 1 column 3"},
      {R"({"stored_id":"x","reverse_generation":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_edge_id(c.json);
    const std::string got = r ? r->to_string()
                              : r.error().message() + " at line " + std::to_string(r.error().line()) + " column " +
                                    std::to_string(r.error().column());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(GraphError, DisplaysAndWeights) {
  const std::pair<double, const char*> weights[] = {
      {1e21, "1000000000000000000000"}, {-1.0, "-1"}, {-0.5, "-0.5"}, {1.5e-7, "0.00000015"},
      {-0.0, "-0"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "NaN"}, {0.1, "0.1"}, {123.25, "123.25"},
  };
  for (const auto& [w, text] : weights) EXPECT_EQ(weight_text(w), text);
  const std::string a = S("a").to_string();
  const std::pair<GraphError, std::string> errors[] = {
      {GraphError::UnknownEdge{EdgeId{"e", 1}}, "unknown edge ID: reverse#1(e)"},
      {GraphError::RelabelCollision{S("a"), S("a"), S("a")},
       "relabel target " + a + " is produced by both " + a + " and " + a},
      {GraphError::KindMismatch{}, "cannot compose graphs with different kinds"},
      {GraphError::ConflictingEdge{EdgeId{"e", 0}}, "edge e has conflicting endpoints across composed graphs"},
      {GraphError::EdgeIdentityExhausted{"e"}, "edge e exhausted synthesized reverse generations"},
      {GraphError::InvalidOption{"x"}, "invalid algorithm option: x"},
      {GraphError::DuplicateEdge{EdgeId{"e", 2}}, "duplicate edge ID: reverse#2(e)"},
  };
  for (const auto& [error, text] : errors) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(GraphError(GraphError::InvalidWeight{EdgeId{"e", 0}, -2}).debug(),
            R"(InvalidWeight { edge_id: EdgeId { stored_id: "e", reverse_generation: 0 }, weight: -2 })");
  EXPECT_EQ(GraphError(GraphError::EmptyEdgeId{}).debug(), "EmptyEdgeId");
}

}  // namespace
}  // namespace quarn::graph
