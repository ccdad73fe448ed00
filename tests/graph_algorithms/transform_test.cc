// Transforms: shared handles when nothing changes, reverse generations,
// kind changes, compose merging, relabel collisions, induced subgraphs.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::error_text;
using testing::named_nodes;
using testing::node;
using testing::S;

std::vector<std::string> edge_list(const Graph& g) {
  std::vector<std::string> out;
  for (const Edge& e : g.edges()) {
    out.push_back(e.id.to_string() + ":" + e.source.text() + ">" + e.target.text());
  }
  return out;
}

TEST(Transform, ToDirected) {
  Graph di = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("e", S("a"), S("b"))});
  EXPECT_TRUE(di.to_directed()->same_as(di));

  Edge rich = edge("e", S("a"), S("b"));
  rich.weight = 2.5;
  rich.label = "L";
  rich.edge_key = S("k");
  rich.attributes["x"] = json::Value(1);
  Graph g = build(GraphKind::Graph, named_nodes({"a", "b"}), {rich});
  auto d = g.to_directed();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->kind(), GraphKind::DiGraph);
  EXPECT_EQ(edge_list(*d), (std::vector<std::string>{"e:a>b", "reverse#1(e):b>a"}));
  const Edge& reverse = d->edges()[1];
  EXPECT_EQ(reverse.weight, 2.5);
  EXPECT_EQ(reverse.label, "L");
  EXPECT_EQ(reverse.edge_key, S("k"));
  EXPECT_EQ(reverse.attributes, rich.attributes);

  Graph loop = build(GraphKind::Graph, named_nodes({"a"}), {edge("l", S("a"), S("a"))});
  EXPECT_EQ(loop.to_directed()->edge_count(), 1u);

  Graph multi = build(GraphKind::MultiGraph, named_nodes({"a", "b"}),
                      {edge("e", S("a"), S("b"), 0), edge("e", S("b"), S("a"), 1)});
  auto md = multi.to_directed();
  EXPECT_EQ(md->kind(), GraphKind::MultiDiGraph);
  EXPECT_EQ(edge_list(*md),
            (std::vector<std::string>{"e:a>b", "reverse#1(e):b>a", "reverse#2(e):b>a", "reverse#3(e):a>b"}));

  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  Graph exhausted = build(GraphKind::MultiGraph, named_nodes({"a", "b"}), {edge("e", S("a"), S("b"), top)});
  EXPECT_EQ(error_text(exhausted.to_directed()), "edge e exhausted synthesized reverse generations");
  Graph top_loop = build(GraphKind::MultiGraph, named_nodes({"a"}), {edge("e", S("a"), S("a"), top)});
  EXPECT_TRUE(top_loop.to_directed().has_value());
}

TEST(Transform, ToUndirected) {
  Graph g = build(GraphKind::Graph, named_nodes({"a"}), {});
  EXPECT_TRUE(g.to_undirected().same_as(g));
  Graph one_way = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("e", S("a"), S("b"))});
  EXPECT_EQ(one_way.to_undirected().kind(), GraphKind::Graph);
  Graph both_ways = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("e1", S("a"), S("b")), edge("e2", S("b"), S("a"))});
  Graph u = both_ways.to_undirected();
  EXPECT_EQ(u.kind(), GraphKind::MultiGraph);
  EXPECT_EQ(edge_list(u), (std::vector<std::string>{"e1:a>b", "e2:b>a"}));
  Graph mdi = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}), {edge("e1", S("a"), S("b")), edge("e2", S("a"), S("b"))});
  EXPECT_EQ(mdi.to_undirected().kind(), GraphKind::MultiGraph);
  EXPECT_EQ(mdi.to_undirected().edge_count(), 2u);
  Graph round = build(GraphKind::Graph, named_nodes({"a", "b"}), {edge("e", S("a"), S("b"))}).to_directed()->to_undirected();
  EXPECT_EQ(round.kind(), GraphKind::MultiGraph);
  EXPECT_EQ(round.edge_count(), 2u);
}

TEST(Transform, Compose) {
  EXPECT_EQ(error_text(Graph().compose(build(GraphKind::DiGraph, {}, {}))),
            "cannot compose graphs with different kinds");

  std::vector<Node> left_nodes = {node(S("a"), "left"), node(S("b"), "keep")};
  left_nodes[0].attributes = {{"x", json::Value(1)}, {"only_left", json::Value(true)}};
  std::vector<Node> right_nodes = {node(S("a")), node(S("b"), "right"), node(S("c"))};
  right_nodes[0].attributes = {{"x", json::Value(2)}};
  Edge left_edge = edge("e", S("a"), S("b"));
  left_edge.weight = 1;
  left_edge.label = "L";
  Edge right_edge = edge("e", S("a"), S("b"));
  right_edge.weight = 3;
  Graph left = *Graph::with_attributes(GraphKind::Graph, {{"g", json::Value(1)}, {"h", json::Value(1)}}, left_nodes, {left_edge});
  Graph right = *Graph::with_attributes(GraphKind::Graph, {{"g", json::Value(2)}}, right_nodes, {right_edge});
  auto merged = left.compose(right);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->attributes(), (Attributes{{"g", json::Value(2)}, {"h", json::Value(1)}}));
  EXPECT_EQ(merged->node_count(), 3u);
  EXPECT_EQ(merged->nodes()[0].label, "left");
  EXPECT_EQ(merged->nodes()[0].attributes, (Attributes{{"only_left", json::Value(true)}, {"x", json::Value(2)}}));
  EXPECT_EQ(merged->nodes()[1].label, "right");
  EXPECT_EQ(merged->edges()[0].weight, 3);
  EXPECT_EQ(merged->edges()[0].label, "L");

  for (GraphKind kind : {GraphKind::Graph, GraphKind::DiGraph, GraphKind::MultiGraph, GraphKind::MultiDiGraph}) {
    Graph l = build(kind, named_nodes({"a", "b"}), {edge("e", S("a"), S("b"))});
    Graph r = build(kind, named_nodes({"a", "b"}), {edge("e", S("b"), S("a"))});
    EXPECT_EQ(error_text(l.compose(r)), "edge e has conflicting endpoints across composed graphs");
  }
  Graph l = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("e1", S("a"), S("b"))});
  Graph r = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("e2", S("a"), S("b"))});
  EXPECT_EQ(error_text(l.compose(r)), "DiGraph does not permit parallel edges between " + S("a").to_string() +
                                          " and " + S("b").to_string());
  Graph ml = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}), {edge("e1", S("a"), S("b"))});
  Graph mr = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}), {edge("e2", S("a"), S("b"))});
  EXPECT_EQ(ml.compose(mr)->edge_count(), 2u);
}

TEST(Transform, Relabel) {
  Graph g = build(GraphKind::DiGraph, named_nodes({"a", "b", "c"}), {edge("e", S("a"), S("c"))});
  const std::string a = S("a").to_string(), b = S("b").to_string(), c = S("c").to_string();
  struct Case {
    const char* name;
    std::map<ExternalId, ExternalId> mapping;
    std::string expected;  // "ok" or the error
  };
  ExternalId deep;
  for (int i = 0; i < 65; ++i) deep = ExternalId::tuple({std::move(deep)});
  const Case cases[] = {
      {"empty", {}, "ok"},
      {"swap", {{S("a"), S("c")}, {S("c"), S("a")}}, "ok"},
      {"two to one", {{S("a"), S("z")}, {S("b"), S("z")}},
       "relabel target " + S("z").to_string() + " is produced by both " + a + " and " + b},
      {"onto unmapped", {{S("a"), S("b")}}, "relabel target " + b + " is produced by both " + a + " and " + b},
      {"unmapped below", {{S("c"), S("a")}}, "relabel target " + a + " is produced by both " + a + " and " + c},
      {"too deep", {{S("b"), deep}}, "invalid external identity: identity nesting exceeds 64 levels"},
      {"not a node", {{S("q"), S("r")}}, "ok"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(error_text(g.relabel(cs.mapping)), cs.expected);
  }
  auto swapped = g.relabel({{S("a"), S("c")}, {S("c"), S("a")}});
  EXPECT_EQ(swapped->edges()[0].source, S("c"));
  EXPECT_EQ(swapped->edges()[0].target, S("a"));
  Edge keyed = edge("e", S("a"), S("b"));
  keyed.edge_key = S("a");
  auto relabelled = build(GraphKind::Graph, named_nodes({"a", "b"}), {keyed}).relabel({{S("a"), S("x")}});
  EXPECT_EQ(relabelled->edges()[0].edge_key, S("a"));
  EXPECT_EQ(relabelled->nodes()[1].id, S("x"));
}

TEST(Transform, InducedSubgraph) {
  Graph tri = *Graph::with_attributes(GraphKind::Graph, {{"g", json::Value(1)}}, named_nodes({"a", "b", "c"}),
                                      {edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c")), edge("ca", S("c"), S("a"))});
  auto empty = tri.induced_subgraph({});
  EXPECT_EQ(empty->node_count(), 0u);
  EXPECT_EQ(empty->attributes(), tri.attributes());
  const std::vector<ExternalId> ab = {S("b"), S("a"), S("b")};
  auto sub = tri.induced_subgraph(ab);
  EXPECT_EQ(sub->node_count(), 2u);
  EXPECT_EQ(edge_list(*sub), (std::vector<std::string>{"ab:a>b"}));
  const std::vector<ExternalId> missing = {S("z"), S("y"), S("a")};
  EXPECT_EQ(error_text(tri.induced_subgraph(missing)), "unknown node ID: " + S("y").to_string());
}

}  // namespace
}  // namespace quarn::graph
