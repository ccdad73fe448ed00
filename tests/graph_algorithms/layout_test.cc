// Spring layout: seeded start positions bit for bit, the fixed jitter,
// rescaling, which edges pull, and the checks of initial positions.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "graph_algorithms/algorithms/layout.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::error_text;
using testing::generate;
using testing::named_nodes;
using testing::S;

LayoutOptions layout(std::uint64_t iterations = 50, std::uint64_t seed = 0, bool weighted = false,
                     std::vector<NodePosition> initial = {}) {
  return LayoutOptions{std::nullopt, iterations, seed, weighted, std::move(initial)};
}

std::vector<NodePosition> run(const Graph& g, const LayoutOptions& options) {
  auto r = g.spring_layout(options);
  EXPECT_TRUE(r.has_value()) << error_text(r);
  return r ? *r : std::vector<NodePosition>{};
}

TEST(Layout, StartPositionsOfSeedZero) {
  const std::vector<Point> p = start_positions(3, 0);
  const double expected[][2] = {{0.07820865487829388, 0.10169876029679305},
                                {0.6053233226252336, 0.4012162036953008},
                                {0.38362579661966417, 0.5608596333339085}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].x, expected[i][0]) << i;
    EXPECT_EQ(p[i].y, expected[i][1]) << i;
  }
}

TEST(Layout, CoincidentNodesPartAlongTheFixedJitter) {
  const Graph g = build(GraphKind::Graph, named_nodes({"a", "b"}), {});
  const auto p = run(g, layout(1, 0, false, {{S("a"), 0.5, 0.5}, {S("b"), 0.5, 0.5}}));
  ASSERT_EQ(p.size(), 2u);
  // Indices 0 and 1: ((17 * 1) xor (31 * 0)) mod 360 = 17 degrees.
  const double angle = std::atan2(p[0].y - p[1].y, p[0].x - p[1].x) * 180 / 3.141592653589793;
  EXPECT_NEAR(angle, 17.0, 1e-9);
  EXPECT_EQ(p[0].x, 1.0);
  EXPECT_EQ(p[1].x, -1.0);
}

TEST(Layout, SmallGraphsAndRescaling) {
  EXPECT_TRUE(run(Graph(), layout()).empty());
  const Graph one = build(GraphKind::Graph, named_nodes({"a"}), {});
  EXPECT_EQ(run(one, layout(5, 1, false, {{S("a"), 5, 5}})), (std::vector<NodePosition>{{S("a"), 0.0, 0.0}}));

  for (GraphKind kind : {GraphKind::Graph, GraphKind::MultiDiGraph}) {
    const auto gen = generate(kind, 61, 30, 60);
    const auto p = run(gen.graph, layout(40, 3, true));
    double largest = 0, sum_x = 0, sum_y = 0;
    for (const NodePosition& n : p) {
      EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y));
      largest = std::max({largest, std::fabs(n.x), std::fabs(n.y)});
      sum_x += n.x;
      sum_y += n.y;
    }
    EXPECT_EQ(largest, 1.0);
    EXPECT_NEAR(sum_x / p.size(), 0.0, 1e-12);
    EXPECT_NEAR(sum_y / p.size(), 0.0, 1e-12);
    EXPECT_EQ(p, run(gen.graph, layout(40, 3, true))) << "same seed, same bits";
  }

  std::vector<Point> same{{2, 3}, {2, 3}};
  rescale_positions(same);
  EXPECT_EQ(same[0].x, 2.0) << "a zero scale leaves positions alone";
}

TEST(Layout, WhichEdgesPull) {
  Edge zero = edge("z", S("a"), S("c"));
  zero.weight = 0.0;
  const Graph plain = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}), {edge("ab", S("a"), S("b"))});
  const Graph looped = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}),
                             {edge("ab", S("a"), S("b")), edge("l", S("c"), S("c"))});
  const Graph zeroed = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}), {edge("ab", S("a"), S("b")), zero});
  EXPECT_EQ(run(looped, layout(30, 4)), run(plain, layout(30, 4)));
  EXPECT_EQ(run(zeroed, layout(30, 4, true)), run(plain, layout(30, 4, true)));
  EXPECT_NE(run(zeroed, layout(30, 4, false)), run(plain, layout(30, 4, false)));
}

TEST(Layout, JoinedClustersLieApart) {
  std::vector<Edge> edges;
  const char* left[] = {"a", "b", "c", "d", "e"};
  const char* right[] = {"f", "g", "h", "i", "j"};
  for (const auto& side : {left, right}) {
    for (int i = 0; i < 5; ++i) {
      for (int j = i + 1; j < 5; ++j) edges.push_back(edge(std::string(side[i]) + side[j], S(side[i]), S(side[j])));
    }
  }
  edges.push_back(edge("ef", S("e"), S("f")));
  const Graph g = build(GraphKind::Graph, named_nodes({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), edges);
  const auto p = run(g, layout(100, 8));
  auto centre = [&](std::size_t from) {
    Point c;
    for (std::size_t i = from; i < from + 5; ++i) {
      c.x += p[i].x / 5;
      c.y += p[i].y / 5;
    }
    return c;
  };
  const Point l = centre(0), r = centre(5);
  const double apart = std::hypot(l.x - r.x, l.y - r.y);
  for (std::size_t i = 0; i < 10; ++i) {
    const Point& own = i < 5 ? l : r;
    EXPECT_LT(std::hypot(p[i].x - own.x, p[i].y - own.y), apart / 2) << "node " << i;
  }
}

TEST(Layout, InitialPositionChecks) {
  const Graph g = build(GraphKind::Graph, named_nodes({"a", "b"}), {});
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::string a = S("a").to_string(), q = S("q").to_string();
  struct Case {
    const char* name;
    std::vector<NodePosition> initial;
    std::string error;
  };
  const Case cases[] = {
      {"infinite", {{S("a"), inf, 0}}, "invalid algorithm option: initial position for " + a + " must be finite"},
      {"NaN before unknown", {{S("q"), 0, nan}}, "invalid algorithm option: initial position for " + q + " must be finite"},
      {"unknown", {{S("q"), 0, 0}}, "unknown node ID: " + q},
      {"duplicate", {{S("a"), 0, 0}, {S("a"), 1, 1}}, "invalid algorithm option: duplicate initial position for " + a},
      {"first fault wins", {{S("q"), 0, 0}, {S("a"), inf, 0}}, "unknown node ID: " + q},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(g.spring_layout(layout(1, 0, false, c.initial))), c.error);
  }
  EXPECT_EQ(error_text(Graph().spring_layout(layout(1, 0, false, {{S("a"), 0, 0}}))), "unknown node ID: " + a);
}

}  // namespace
}  // namespace quarn::graph
