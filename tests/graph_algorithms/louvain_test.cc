// Louvain communities and the checked option floats: the worked examples,
// the oscillating graph, degenerate weights.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numeric>

#include "fixtures.h"
#include "graph_algorithms/algorithms/louvain.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::community_names;
using testing::edge;
using testing::error_text;
using testing::index_id;
using testing::named_nodes;
using testing::S;

TEST(FiniteFloats, BitPatternRanges) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    bool positive;
    bool non_negative;
  };
  const Case cases[] = {
      {subnormal, true, true}, {DBL_MAX, true, true}, {1.0, true, true},      {0.0, false, true},
      {-0.0, false, true},     {inf, false, false},   {-inf, false, false},   {nan, false, false},
      {-subnormal, false, false}, {-1.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto p = PositiveFiniteF64::make(c.value);
    auto q = NonNegativeFiniteF64::make(c.value);
    EXPECT_EQ(p.has_value(), c.positive);
    EXPECT_EQ(q.has_value(), c.non_negative);
    if (!c.positive) {
      EXPECT_EQ(error_text(p), "invalid algorithm option: value must be finite and positive");
    }
    if (!c.non_negative) {
      EXPECT_EQ(error_text(q), "invalid algorithm option: value must be finite and non-negative");
    }
  }
  EXPECT_TRUE(std::signbit(NonNegativeFiniteF64::make(-0.0)->get()));
}

LouvainOptions options(std::uint64_t seed, std::uint64_t max_levels = 10, double threshold = 1e-7,
                       double resolution = 1.0) {
  return LouvainOptions{*PositiveFiniteF64::make(resolution), *NonNegativeFiniteF64::make(threshold), seed,
                        max_levels};
}

Graph triangles(bool joined) {
  std::vector<Edge> edges{edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c")), edge("ca", S("c"), S("a")),
                          edge("de", S("d"), S("e")), edge("ef", S("e"), S("f")), edge("fd", S("f"), S("d"))};
  if (joined) edges.push_back(edge("cd", S("c"), S("d")));
  return build(GraphKind::Graph, named_nodes({"a", "b", "c", "d", "e", "f"}), std::move(edges));
}

TEST(Louvain, WorkedExamples) {
  for (std::uint64_t seed : {0, 1, 2, 99}) {
    SCOPED_TRACE(seed);
    auto apart = triangles(false).louvain_communities(options(seed));
    ASSERT_TRUE(apart.has_value());
    EXPECT_EQ(community_names(apart->communities), "a:abc d:def ");
    EXPECT_EQ(apart->modularity, 0.5);
    EXPECT_EQ(apart->levels, 2u);

    auto joined = triangles(true).louvain_communities(options(seed));
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(community_names(joined->communities), "a:abc d:def ");
    // One ulp below 5 / 14 by the order of the sums.
    EXPECT_EQ(joined->modularity, 0.3571428571428571);
    EXPECT_EQ(joined->modularity, std::nextafter(5.0 / 14.0, 0.0));
    EXPECT_EQ(joined->levels, 2u);

    auto one = triangles(true).louvain_communities(options(seed, 1));
    EXPECT_EQ(one->levels, 1u);
    EXPECT_EQ(community_names(one->communities), "a:abc d:def ");
    EXPECT_EQ(triangles(true).louvain_communities(options(seed, 10, 1e9))->levels, 2u);
  }

  auto empty = Graph().louvain_communities(options(1));
  EXPECT_TRUE(empty->communities.empty());
  EXPECT_EQ(empty->modularity, 0.0);
  EXPECT_EQ(empty->levels, 0u);

  auto lonely = build(GraphKind::Graph, named_nodes({"x", "y"}), {}).louvain_communities(options(1));
  EXPECT_EQ(community_names(lonely->communities), "x:x y:y ");
  EXPECT_EQ(lonely->modularity, 0.0);
  EXPECT_EQ(lonely->levels, 1u);

  for (GraphKind kind : {GraphKind::DiGraph, GraphKind::MultiDiGraph}) {
    EXPECT_EQ(error_text(build(kind, named_nodes({"x"}), {}).louvain_communities(options(1))),
              "invalid algorithm option: Louvain requires an explicit undirected graph view");
  }
}

TEST(Louvain, ZeroWeightsSelfLoopsAndHugeWeights) {
  auto weighted = [](std::string id, const char* s, const char* t, double w) {
    Edge e = edge(std::move(id), S(s), S(t));
    e.weight = w;
    return e;
  };
  auto zero = build(GraphKind::Graph, named_nodes({"a", "b", "c"}),
                    {weighted("ab", "a", "b", 0), weighted("bc", "b", "c", 0)})
                  .louvain_communities(options(3));
  EXPECT_EQ(community_names(zero->communities), "a:a b:b c:c ");
  EXPECT_EQ(zero->modularity, 0.0);

  // A self-loop adds twice its weight to a's strength and once to m.
  const LevelGraph level = LevelGraph::from_original(build(
      GraphKind::MultiGraph, named_nodes({"a", "b"}), {weighted("aa", "a", "a", 2), weighted("ab", "a", "b", 1)}));
  EXPECT_EQ(level.strength(), (std::vector<double>{5, 1}));
  EXPECT_EQ(level.total_weight(), 3.0);
  EXPECT_EQ(level.adjacency(0).size(), 1u);
  // Everything in one community: internal 3 of m 3, degrees 6 of 6.
  EXPECT_EQ(modularity(2, level.edges(), {0, 0}, 1.0), 0.0);
  EXPECT_EQ(modularity(2, level.edges(), {0, 1}, 1.0), (2.0 / 3 - (5.0 / 6) * (5.0 / 6)) + (0.0 / 3 - (1.0 / 6) * (1.0 / 6)));

  // Totals overflow to infinity: the modularity may be NaN, the call ends.
  auto huge = build(GraphKind::Graph, named_nodes({"a", "b", "c", "d"}),
                    {weighted("ab", "a", "b", DBL_MAX), weighted("bc", "b", "c", DBL_MAX),
                     weighted("cd", "c", "d", DBL_MAX)})
                  .louvain_communities(options(5));
  ASSERT_TRUE(huge.has_value());
  std::size_t members = 0;
  for (const Community& c : huge->communities) members += c.node_ids.size();
  EXPECT_EQ(members, 4u);
}

// With gamma 1 and seed 1 the first level moves nodes 0 and 2 back and
// forth on every pass; the pass limit ends it.
TEST(Louvain, OscillatingLocalMovingStops) {
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < 7; ++i) nodes.push_back(testing::node(index_id(i)));
  const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {0, 5}, {0, 6}, {1, 2}, {1, 4}, {2, 3}, {2, 5}, {2, 6}, {3, 4}};
  std::vector<Edge> edges;
  for (auto [u, v] : pairs) edges.push_back(edge(fmt::format("e{}{}", u, v), index_id(u), index_id(v)));
  const Graph g = build(GraphKind::Graph, std::move(nodes), std::move(edges));

  const LevelGraph level = LevelGraph::from_original(g);
  Labels identity(7);
  std::iota(identity.begin(), identity.end(), std::size_t{0});
  std::uint64_t a = 1, b = 1;
  const auto even = level.local_move(identity, a, 100, 1.0);
  const auto odd = level.local_move(identity, b, 101, 1.0);
  EXPECT_NE(even.labels, odd.labels) << "still moving after 100 passes";

  auto r = g.louvain_communities(options(1));
  ASSERT_TRUE(r.has_value());
  std::size_t members = 0;
  for (const Community& c : r->communities) members += c.node_ids.size();
  EXPECT_EQ(members, 7u);
  EXPECT_EQ(*g.louvain_communities(options(1)), *r);
}

}  // namespace
}  // namespace quarn::graph
