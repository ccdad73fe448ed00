// Neighbourhood queries, degrees, traversal and shortest path on small
// graphs whose answers are known by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "graph_algorithms/algorithms/traversal.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::edge_names;
using testing::error_text;
using testing::named_nodes;
using testing::S;

constexpr auto kOut = TraversalDirection::Out;
constexpr auto kIn = TraversalDirection::In;
constexpr auto kBoth = TraversalDirection::Both;

std::string names(const std::vector<ExternalId>& ids) {
  std::string out;
  for (const ExternalId& id : ids) out += id.text();
  return out;
}

TEST(Neighbourhood, SelfLoopsAndDirections) {
  Graph di = build(GraphKind::DiGraph, named_nodes({"a", "b", "z"}), {edge("l", S("a"), S("a")), edge("e", S("a"), S("b"))});
  EXPECT_EQ(edge_names(*di.edge_ids_for(S("a"), kBoth)), (std::vector<std::string>{"l", "e"}));
  EXPECT_EQ(edge_names(*di.edge_ids_for(S("a"), kOut)), (std::vector<std::string>{"l", "e"}));
  EXPECT_EQ(edge_names(*di.edge_ids_for(S("a"), kIn)), (std::vector<std::string>{"l"}));
  EXPECT_EQ(names(*di.neighbors(S("a"), kOut)), "ab");
  EXPECT_EQ(names(*di.neighbors(S("b"), kIn)), "a");
  EXPECT_EQ(di.degree(S("a"), DegreeKind::Total)->degree, 3u);
  EXPECT_EQ(di.degree(S("a"), DegreeKind::Out)->degree, 2u);
  EXPECT_EQ(di.degree(S("a"), DegreeKind::In)->degree, 1u);
  EXPECT_TRUE(*di.has_edge_between(S("a"), S("b"), kOut));
  EXPECT_FALSE(*di.has_edge_between(S("a"), S("b"), kIn));
  EXPECT_TRUE(*di.has_edge_between(S("b"), S("a"), kIn));
  EXPECT_TRUE(*di.has_edge_between(S("b"), S("a"), kBoth));
  EXPECT_EQ(edge_names(*di.edges_between(S("a"), S("a"), kBoth)), (std::vector<std::string>{"l"}));
  EXPECT_EQ(error_text(di.edges_between(S("x"), S("y"), kOut)), "unknown node ID: " + S("x").to_string());

  const NodeDegree isolated = *di.degree(S("z"), DegreeKind::Total);
  EXPECT_EQ(isolated.degree, 0u);
  EXPECT_TRUE(std::signbit(isolated.weighted_degree));
  EXPECT_TRUE(di.edge_ids_for(S("z"), kBoth)->empty());

  Graph un = build(GraphKind::Graph, named_nodes({"a", "b"}), {edge("l", S("a"), S("a")), edge("e", S("b"), S("a"))});
  for (auto d : {kOut, kIn, kBoth}) {
    EXPECT_EQ(edge_names(*un.edge_ids_for(S("a"), d)), (std::vector<std::string>{"l", "e"}));
    EXPECT_TRUE(*un.has_edge_between(S("a"), S("b"), d));
  }
  for (auto k : {DegreeKind::In, DegreeKind::Out, DegreeKind::Total}) EXPECT_EQ(un.degree(S("a"), k)->degree, 3u);
}

TEST(Neighbourhood, ParallelEdgesAndWeights) {
  Edge keyed = edge("e0", S("a"), S("b"));
  keyed.edge_key = S("k");
  Graph m = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}), {keyed, edge("e9", S("a"), S("b"))});
  EXPECT_EQ(edge_names(*m.edges_between(S("a"), S("b"), kOut)), (std::vector<std::string>{"e9", "e0"}));
  EXPECT_EQ(names(*m.neighbors(S("a"), kOut)), "b");
  EXPECT_EQ(m.degree(S("a"), DegreeKind::Out)->degree, 2u);

  Edge half = edge("h", S("a"), S("b"));
  half.weight = 0.5;
  Graph w = build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {half, edge("n", S("c"), S("a"))});
  const NodeDegree d = *w.degree(S("a"), DegreeKind::Out);
  EXPECT_EQ(d.degree, 2u);
  EXPECT_EQ(d.weighted_degree, 1.5);
  EXPECT_EQ(w.degrees(DegreeKind::Total).size(), 3u);
  EXPECT_TRUE(Graph().degrees(DegreeKind::Total).empty());
}

TraversalOptions options(TraversalStrategy strategy, std::vector<ExternalId> seeds, std::uint64_t depth) {
  TraversalOptions o;
  o.strategy = strategy;
  o.seeds = std::move(seeds);
  o.max_depth = depth;
  o.direction = kOut;
  return o;
}

// "node@depth" for visits, "edge" for discovery edges.
std::string walk(const std::expected<TraversalResult, GraphError>& r) {
  if (!r) return r.error().to_string();
  std::string out;
  for (const Visit& v : r->visits) out += v.node_id.text() + "@" + std::to_string(v.depth) + " ";
  out += "|";
  for (const TraversedEdge& e : r->discovery_edges) {
    out += " " + e.edge_id.to_string() + (e.traversal_direction == EdgeTraversalDirection::Reverse ? "~" : "");
  }
  return out;
}

TEST(Traversal, Cases) {
  constexpr auto kBfs = TraversalStrategy::BreadthFirst;
  constexpr auto kDfs = TraversalStrategy::DepthFirst;
  Graph triangle = build(GraphKind::Graph, named_nodes({"a", "b", "c"}),
                         {edge("ab", S("a"), S("b")), edge("ac", S("a"), S("c")), edge("bc", S("b"), S("c"))});
  Graph path = build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c"))});
  // Hub: s - h, h has degree 3 (s, x, y); y - z.
  Graph hub = build(GraphKind::Graph, named_nodes({"s", "h", "x", "y", "z", "m"}),
                    {edge("sh", S("s"), S("h")), edge("hx", S("h"), S("x")), edge("hy", S("h"), S("y")),
                     edge("sm", S("s"), S("m")), edge("mz", S("m"), S("z"))});
  Graph directed = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("ba", S("b"), S("a")), edge("aa", S("a"), S("a"))});
  Edge labelled = edge("x", S("a"), S("b"));
  labelled.label = "L";
  Graph labels = build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {labelled, edge("y", S("a"), S("c"))});
  Edge keyed = edge("p0", S("a"), S("b"));
  keyed.edge_key = S("k");
  Graph parallel = build(GraphKind::MultiGraph, named_nodes({"a", "b"}), {keyed, edge("p9", S("a"), S("b"))});

  struct Case {
    const char* name;
    const Graph* graph;
    TraversalOptions options;
    std::string expected;
  };
  auto with = [](TraversalOptions o, auto&& change) {
    change(o);
    return o;
  };
  const Case cases[] = {
      {"depth 0", &triangle, options(kBfs, {S("a")}, 0), "a@0 |"},
      {"seeds a b a", &triangle, options(kBfs, {S("a"), S("b"), S("a")}, 0), "a@0 b@0 |"},
      {"bfs triangle", &triangle, options(kBfs, {S("a")}, 5), "a@0 b@1 c@1 | ab ac"},
      {"dfs triangle", &triangle, options(kDfs, {S("a")}, 5), "a@0 b@1 c@1 | ab ac"},
      {"bfs path", &path, options(kBfs, {S("a")}, 5), "a@0 b@1 c@2 | ab bc"},
      {"dfs path", &path, options(kDfs, {S("a")}, 5), "a@0 b@1 c@2 | ab bc"},
      {"dfs two seeds", &path, options(kDfs, {S("c"), S("a")}, 5), "c@0 b@1 a@0 | bc~"},
      {"bfs two seeds", &path, options(kBfs, {S("c"), S("a")}, 5), "c@0 a@0 b@1 | bc~"},
      {"hub stops at 3", &hub, with(options(kBfs, {S("s")}, 9), [](auto& o) { o.hub_policy = HubExpansionPolicy{HubExpansionPolicy::StopNonSeedAtOrAbove{3}}; }),
       "s@0 h@1 m@1 z@2 | sh sm mz"},
      {"hub seed expands", &hub, with(options(kBfs, {S("h")}, 9), [](auto& o) { o.hub_policy = HubExpansionPolicy{HubExpansionPolicy::StopNonSeedAtOrAbove{1}}; }),
       "h@0 s@1 x@1 y@1 | sh~ hx hy"},
      {"hub expand all", &hub, options(kBfs, {S("s")}, 9), "s@0 h@1 m@1 x@2 y@2 z@2 | sh sm hx hy mz"},
      {"labels", &labels, with(options(kBfs, {S("a")}, 9), [](auto& o) { o.allowed_labels = {"L"}; }), "a@0 b@1 | x"},
      {"no labels", &labels, options(kBfs, {S("a")}, 9), "a@0 b@1 c@1 | x y"},
      {"parallel", &parallel, options(kDfs, {S("a")}, 9), "a@0 b@1 | p9"},
      {"directed out", &directed, options(kBfs, {S("a")}, 9), "a@0 |"},
      {"directed in", &directed, with(options(kBfs, {S("a")}, 9), [](auto& o) { o.direction = kIn; }), "a@0 b@1 | ba~"},
      {"no seeds", &path, options(kBfs, {}, 9), "invalid algorithm option: traversal requires at least one seed"},
      {"unknown seed", &path, options(kBfs, {S("a"), S("q"), S("r")}, 9), "unknown node ID: " + S("q").to_string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.graph->traverse(c.options)), c.expected);
  }
  auto r = triangle.traverse(options(kBfs, {S("a")}, 5));
  for (std::size_t i = 0; i < r->visits.size(); ++i) EXPECT_EQ(r->visits[i].discovery_order, i);
}

std::string path_text(const PathResult& r) {
  if (std::holds_alternative<PathResult::MissingSource>(r.value)) return "missing source";
  if (std::holds_alternative<PathResult::MissingTarget>(r.value)) return "missing target";
  if (std::holds_alternative<PathResult::NoPath>(r.value)) return "no path";
  std::string out = names(r.found()->node_ids) + " |";
  for (const PathEdge& e : r.found()->edges) {
    out += " " + e.edge_id.to_string() + (e.traversal_direction == EdgeTraversalDirection::Reverse ? "~" : "");
  }
  return out;
}

TEST(ShortestPath, Outcomes) {
  Graph line = build(GraphKind::Graph, named_nodes({"a", "b", "c", "d"}),
                     {edge("ab", S("a"), S("b")), edge("cb", S("c"), S("b")), edge("cd", S("c"), S("d")),
                      edge("ad", S("a"), S("d"))});
  Graph directed = build(GraphKind::DiGraph, named_nodes({"a", "b"}), {edge("ba", S("b"), S("a"))});
  Edge labelled = edge("x", S("a"), S("b"));
  labelled.label = "L";
  labelled.attributes["w"] = json::Value(1);
  Graph labels = build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {labelled, edge("y", S("b"), S("c"))});
  const std::set<std::string> none;
  struct Case {
    const char* name;
    const Graph* graph;
    const char* source;
    const char* target;
    TraversalDirection direction;
    std::set<std::string> labels;
    std::optional<std::uint64_t> depth;
    std::string expected;
  };
  const Case cases[] = {
      {"same node", &labels, "a", "a", kOut, {"nothing"}, 0, "a |"},
      {"missing both", &line, "x", "y", kOut, none, std::nullopt, "missing source"},
      {"missing target", &line, "a", "y", kOut, none, std::nullopt, "missing target"},
      {"depth 0", &line, "a", "b", kOut, none, 0, "no path"},
      {"two steps", &line, "a", "c", kOut, none, std::nullopt, "abc | ab cb~"},
      {"depth 1", &line, "a", "c", kOut, none, 1, "no path"},
      {"depth 2", &line, "a", "c", kOut, none, 2, "abc | ab cb~"},
      {"against direction", &directed, "a", "b", kOut, none, std::nullopt, "no path"},
      {"in", &directed, "a", "b", kIn, none, std::nullopt, "ab | ba~"},
      {"both", &directed, "a", "b", kBoth, none, std::nullopt, "ab | ba~"},
      {"labels stop", &labels, "a", "c", kOut, {"L"}, std::nullopt, "no path"},
      {"labels pass", &labels, "a", "b", kOut, {"L"}, std::nullopt, "ab | x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_text(c.graph->shortest_path(S(c.source), S(c.target), c.direction, c.labels, c.depth)), c.expected);
  }
  PathResult found = labels.shortest_path(S("a"), S("b"), kOut, {}, std::nullopt);
  EXPECT_EQ(found.found()->edges[0].attributes, labelled.attributes);
  EXPECT_EQ(found.found()->edges[0].label, "L");
}

}  // namespace
}  // namespace quarn::graph
