// Simple cycles: the worked examples, parallel edges and self-loops, the
// cap, long paths, and networkx's simple_cycles on generated graphs of every
// kind.
#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"
#include "graph_algorithms/algorithms/cycles.h"
#include "json/read.h"
#include "python_oracle.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::generate;
using testing::id_index;
using testing::index_id;
using testing::named_nodes;
using testing::S;

// "[abc/e1 e2 e3] " per cycle, then "truncated" when the cap stopped it.
std::string show(const CycleResult& r) {
  std::string out;
  for (const Cycle& c : r.cycles) {
    out += "[";
    for (const ExternalId& id : c.node_ids) out += id.text();
    out += "/";
    for (std::size_t i = 0; i < c.edge_ids.size(); ++i) out += (i > 0 ? " " : "") + c.edge_ids[i].to_string();
    out += "] ";
  }
  return out + (r.truncated ? "truncated" : "");
}

TEST(Cycles, WorkedExamples) {
  const Graph di = build(GraphKind::MultiDiGraph, named_nodes({"a", "b", "c"}),
                         {edge("e1", S("a"), S("b")), edge("e2", S("b"), S("c")), edge("e3", S("c"), S("a")),
                          edge("e4", S("b"), S("a"))});
  const Graph triangle = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}),
                               {edge("e1", S("a"), S("b")), edge("e2", S("b"), S("c")), edge("e3", S("c"), S("a")),
                                edge("e5", S("a"), S("a"))});
  const Graph single = build(GraphKind::Graph, named_nodes({"a", "b"}), {edge("e1", S("a"), S("b"))});
  const Graph parallel = build(GraphKind::MultiGraph, named_nodes({"a", "b"}),
                               {edge("e2", S("a"), S("b")), edge("e1", S("b"), S("a"))});
  const Graph three_parallel = build(GraphKind::MultiDiGraph, named_nodes({"a", "b"}),
                                     {edge("p3", S("a"), S("b")), edge("p1", S("a"), S("b")),
                                      edge("p2", S("a"), S("b")), edge("q", S("b"), S("a"))});
  const Graph loop_only = build(GraphKind::DiGraph, named_nodes({"a", "z"}), {edge("l", S("a"), S("a"))});
  struct Case {
    const char* name;
    const Graph* graph;
    std::uint64_t bound;
    std::optional<std::uint64_t> cap;
    const char* expected;
  };
  const Case cases[] = {
      {"directed, bound 1", &di, 1, std::nullopt, ""},
      {"directed, bound 2", &di, 2, std::nullopt, "[ab/e1 e4] "},
      {"directed, bound 3", &di, 3, std::nullopt, "[ab/e1 e4] [abc/e1 e2 e3] "},
      {"directed, cap 1", &di, 3, 1, "[ab/e1 e4] truncated"},
      {"directed, cap at the count", &di, 3, 2, "[ab/e1 e4] [abc/e1 e2 e3] truncated"},
      {"triangle with a loop", &triangle, 3, std::nullopt, "[a/e5] [abc/e1 e2 e3] "},
      {"triangle, bound 2", &triangle, 2, std::nullopt, "[a/e5] "},
      {"single undirected edge", &single, 5, std::nullopt, ""},
      {"two parallel undirected edges", &parallel, 2, std::nullopt, "[ab/e1 e2] "},
      {"three parallel directed edges", &three_parallel, 4, std::nullopt, "[ab/p1 q] "},
      {"lone self-loop", &loop_only, 1, std::nullopt, "[a/l] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(c.graph->simple_cycles(c.bound, c.cap)), c.expected);
  }
}

// A ring of 100,000 nodes: both searches run that deep without recursion.
TEST(Cycles, LongRingNeedsNoDeepCallStack) {
  constexpr std::size_t kRing = 100'000;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < kRing; ++i) {
    nodes.push_back(testing::node(ExternalId::from_f64(static_cast<double>(i))));
    edges.push_back(edge(fmt::format("e{}", i), ExternalId::from_f64(static_cast<double>(i)),
                         ExternalId::from_f64(static_cast<double>((i + 1) % kRing))));
  }
  for (GraphKind kind : {GraphKind::DiGraph, GraphKind::Graph}) {
    const Graph g = build(kind, nodes, edges);
    const CycleResult r = g.simple_cycles(kRing, 1);
    ASSERT_EQ(r.cycles.size(), 1u);
    EXPECT_EQ(r.cycles[0].node_ids.size(), kRing);
    EXPECT_TRUE(r.truncated);
  }
}

// networkx's cycles in our canonical rotation (and direction when undirected).
std::vector<std::size_t> canonical(std::vector<std::size_t> nodes, bool undirected) {
  std::vector<std::size_t> best;
  for (int pass = 0; pass < (undirected ? 2 : 1); ++pass) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::vector<std::size_t> rotated(nodes.begin() + static_cast<std::ptrdiff_t>(i), nodes.end());
      rotated.insert(rotated.end(), nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(i));
      if (best.empty() || rotated < best) best = rotated;
    }
    std::reverse(nodes.begin(), nodes.end());
  }
  return best;
}

TEST(Oracle, CyclesMatchNetworkx) {
  for (GraphKind kind : {GraphKind::Graph, GraphKind::DiGraph, GraphKind::MultiGraph, GraphKind::MultiDiGraph}) {
    for (std::uint64_t seed : {51, 52, 53}) {
      SCOPED_TRACE(fmt::format("{} seed {}", kind_name(kind), seed));
      const std::size_t n = 10 + seed % 3;
      const auto gen = generate(kind, seed, n, n * 2);
      const Graph& g = gen.graph;
      auto answers = json::parse_value(testing::run_oracle("cycles", gen.oracle_input + "bounds 1 2 3 4 5 6\n"));
      ASSERT_TRUE(answers.has_value());
      const bool undirected = !g.is_directed();
      // The smallest edge index from u to v (either way when undirected).
      auto joining = [&](std::size_t u, std::size_t v) {
        std::vector<std::size_t> out;
        for (std::size_t k = 0; k < g.edge_count(); ++k) {
          const std::size_t s = id_index(g.edges()[k].source), t = id_index(g.edges()[k].target);
          if ((s == u && t == v) || (undirected && s == v && t == u)) out.push_back(k);
        }
        return out;
      };
      for (std::uint64_t bound = 1; bound <= 6; ++bound) {
        SCOPED_TRACE(bound);
        std::set<std::vector<std::size_t>> theirs;
        for (const json::Value& cycle : *answers->find(std::to_string(bound))->if_array()) {
          std::vector<std::size_t> nodes;
          for (const json::Value& v : *cycle.if_array()) nodes.push_back(v.if_number()->u);
          theirs.insert(canonical(nodes, undirected));
        }
        const CycleResult r = g.simple_cycles(bound, std::nullopt);
        EXPECT_FALSE(r.truncated);
        std::set<std::vector<std::size_t>> ours;
        for (const Cycle& c : r.cycles) {
          std::vector<std::size_t> nodes;
          for (const ExternalId& id : c.node_ids) nodes.push_back(id_index(id));
          ASSERT_EQ(c.edge_ids.size(), nodes.size());
          EXPECT_EQ(canonical(nodes, undirected), nodes) << "not in canonical rotation";
          ours.insert(nodes);
          // Each edge joins its node to the next and is the smallest such
          // edge not used earlier on the cycle.
          const std::size_t l = nodes.size();
          std::set<std::size_t> used;
          for (std::size_t i = 0; i < l; ++i) {
            std::vector<std::size_t> options = joining(nodes[i], nodes[(i + 1) % l]);
            std::size_t expected = g.edge_count();
            for (std::size_t k : options) {
              if (!used.contains(k)) {
                expected = k;
                break;
              }
            }
            ASSERT_LT(expected, g.edge_count());
            EXPECT_EQ(c.edge_ids[i], g.edges()[expected].id) << "position " << i;
            used.insert(expected);
          }
        }
        EXPECT_EQ(ours, theirs);
      }
    }
  }
}

}  // namespace
}  // namespace quarn::graph
