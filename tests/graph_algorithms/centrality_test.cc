// Betweenness: the worked examples, networkx on generated simple graphs
// (exact and subset sums), and igraph's C library on multigraphs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "fixtures.h"
#include "igraph_copy.h"
#include "graph_algorithms/algorithms/centrality.h"
#include "graph_algorithms/algorithms/seeded.h"
#include "json/read.h"
#include "python_oracle.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::edge;
using testing::error_text;
using testing::generate;
using testing::id_index;
using testing::IgraphCopy;
using testing::named_nodes;
using testing::S;
using testing::Weights;

BetweennessOptions exact(bool normalized, bool endpoints = false, bool weighted = false) {
  return BetweennessOptions{BetweennessMode{BetweennessMode::Exact{}}, normalized, endpoints, weighted};
}

// The scores of a betweenness result, in its order.
template <typename Result>
std::vector<double> scores_of(const Result& r) {
  EXPECT_TRUE(r.has_value()) << error_text(r);
  std::vector<double> out;
  if (r) {
    for (const auto& s : *r) out.push_back(s.score);
  }
  return out;
}
std::vector<double> node_scores(const Graph& g, const BetweennessOptions& options) {
  return scores_of(g.betweenness_centrality(options));
}
std::vector<double> edge_scores(const Graph& g, const BetweennessOptions& options) {
  return scores_of(g.edge_betweenness_centrality(options));
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + 1e-300; }

TEST(Seeded, ShufflesOfTheWorkedExamples) {
  std::uint64_t state = 0;
  EXPECT_EQ(shuffled_indices(5, state), (std::vector<std::size_t>{3, 0, 1, 4, 2}));
  state = 42;
  EXPECT_EQ(shuffled_indices(3, state), (std::vector<std::size_t>{1, 0, 2}));
  state = 9;
  EXPECT_EQ(shuffled_indices(1, state), (std::vector<std::size_t>{0}));
  EXPECT_EQ(state, 9u) << "no step for fewer than two items";
}

TEST(Betweenness, SourceSelection) {
  using M = BetweennessMode;
  struct Case {
    const char* name;
    std::size_t n;
    M mode;
    std::vector<std::size_t> sources;
    std::optional<std::size_t> sample;
  };
  const Case cases[] = {
      {"exact", 3, M{M::Exact{}}, {0, 1, 2}, std::nullopt},
      {"sampled 2 of 5", 5, M{M::Sampled{2, 0}}, {3, 0}, 2},
      {"sampled more than n", 3, M{M::Sampled{10, 42}}, {1, 0, 2}, 3},
      {"auto at n is exact", 3, M{M::Auto{3, 1, 42}}, {0, 1, 2}, std::nullopt},
      {"auto below n samples", 3, M{M::Auto{2, 1, 42}}, {1}, 1},
      {"empty", 0, M{M::Sampled{4, 1}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CentralitySources s = centrality_sources(c.n, c.mode);
    EXPECT_EQ(s.sources, c.sources);
    EXPECT_EQ(s.sample_size, c.sample);
  }
}

TEST(Betweenness, WorkedExamples) {
  const Graph path = build(GraphKind::Graph, named_nodes({"a", "b", "c"}),
                           {edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c"))});
  const Graph dipath = build(GraphKind::DiGraph, named_nodes({"a", "b", "c"}),
                             {edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c"))});
  const Graph pair = build(GraphKind::Graph, named_nodes({"a", "b"}), {edge("ab", S("a"), S("b"))});
  struct Case {
    const char* name;
    const Graph* graph;
    BetweennessOptions options;
    std::vector<double> nodes;
  };
  const Case cases[] = {
      {"path", &path, exact(false), {0, 1, 0}},
      {"path normalized", &path, exact(true), {0, 1, 0}},
      {"path endpoints", &path, exact(false, true), {2, 3, 2}},
      {"directed path", &dipath, exact(false), {0, 1, 0}},
      {"pair normalized endpoints", &pair, exact(true, true), {1, 1}},
      {"pair normalized", &pair, exact(true, false), {0, 0}},
      {"sampled past n", &path, {BetweennessMode{BetweennessMode::Sampled{7, 3}}, true, false, false}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_scores(*c.graph, c.options), c.nodes);
  }
  EXPECT_EQ(edge_scores(dipath, exact(false)), (std::vector<double>{2, 2}));
  EXPECT_TRUE(Graph().betweenness_centrality(exact(true, true))->empty());
  EXPECT_TRUE(Graph().edge_betweenness_centrality(exact(true))->empty());
}

TEST(Betweenness, ParallelEdgesCarryTheirOwnShare) {
  const Graph single = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}),
                             {edge("ab1", S("a"), S("b")), edge("bc", S("b"), S("c"))});
  const Graph doubled = build(GraphKind::MultiGraph, named_nodes({"a", "b", "c"}),
                              {edge("ab1", S("a"), S("b")), edge("ab2", S("a"), S("b")), edge("bc", S("b"), S("c"))});
  EXPECT_EQ(node_scores(doubled, exact(false)), node_scores(single, exact(false)));
  const std::vector<double> edges = edge_scores(doubled, exact(false));
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], edges[1]);
  EXPECT_EQ(edges[0] + edges[1], edge_scores(single, exact(false))[0]);
}

TEST(Betweenness, WeightsChooseThePath) {
  auto weighted_edge = [](std::string id, const char* s, const char* t, double w) {
    Edge e = edge(std::move(id), S(s), S(t));
    e.weight = w;
    return e;
  };
  const Graph g = build(GraphKind::Graph, named_nodes({"a", "b", "c"}),
                        {weighted_edge("ab", "a", "b", 1), weighted_edge("ac", "a", "c", 3),
                         weighted_edge("bc", "b", "c", 1)});
  EXPECT_EQ(node_scores(g, exact(false, false, true)), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(node_scores(g, exact(false, false, false)), (std::vector<double>{0, 0, 0}));

  const Graph zero = build(GraphKind::Graph, named_nodes({"a", "b", "c"}),
                           {weighted_edge("ab", "a", "b", 1), weighted_edge("bc", "b", "c", -0.0)});
  EXPECT_EQ(error_text(zero.betweenness_centrality(exact(false, false, true))),
            "invalid algorithm option: weighted Brandes requires positive weights; edge bc has zero weight");
  EXPECT_EQ(error_text(zero.edge_betweenness_centrality(exact(false, false, true))),
            "invalid algorithm option: weighted Brandes requires positive weights; edge bc has zero weight");
  EXPECT_EQ(node_scores(zero, exact(false)), (std::vector<double>{0, 1, 0}));
}

TEST(Betweenness, SameSeedSameBits) {
  const auto gen = generate(GraphKind::Graph, 5, 40, 90, Weights::Positive);
  const BetweennessOptions options{BetweennessMode{BetweennessMode::Sampled{6, 77}}, true, false, true};
  const auto first = gen.graph.betweenness_centrality(options);
  const auto again = gen.graph.betweenness_centrality(options);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, *again);
}

// Our edges as (source, target) node numbers, unordered when undirected.
std::pair<std::size_t, std::size_t> edge_pair(const Graph& g, std::size_t k) {
  std::size_t u = id_index(g.edges()[k].source), v = id_index(g.edges()[k].target);
  if (!g.is_directed() && v < u) std::swap(u, v);
  return {u, v};
}

void expect_edges_match(const Graph& g, const std::vector<double>& ours, const json::Value& theirs, double factor) {
  std::map<std::pair<std::size_t, std::size_t>, double> expected;
  for (const json::Value& row : *theirs.if_array()) {
    const auto& r = *row.if_array();
    std::size_t u = r[0].if_number()->u, v = r[1].if_number()->u;
    if (!g.is_directed() && v < u) std::swap(u, v);
    expected[{u, v}] = r[2].if_number()->to_f64();
  }
  ASSERT_EQ(ours.size(), g.edge_count());
  for (std::size_t k = 0; k < ours.size(); ++k) {
    const auto pair = edge_pair(g, k);
    ASSERT_TRUE(expected.contains(pair));
    EXPECT_TRUE(close(ours[k] * factor, expected[pair])) << "edge " << k << ": " << ours[k] << " vs " << expected[pair];
  }
}

TEST(Oracle, BetweennessMatchesNetworkx) {
  for (GraphKind kind : {GraphKind::Graph, GraphKind::DiGraph}) {
    for (std::uint64_t seed : {11, 12, 13}) {
      SCOPED_TRACE(fmt::format("{} seed {}", kind_name(kind), seed));
      const std::size_t n = 18 + seed;
      const auto gen = generate(kind, seed, n, n * 2, Weights::Positive);
      const Graph& g = gen.graph;
      const BetweennessMode sampled{BetweennessMode::Sampled{7, seed}};
      const CentralitySources sources = centrality_sources(n, sampled);
      std::string input = gen.oracle_input + "sources";
      for (std::size_t s : sources.sources) input += fmt::format(" {}", s);
      auto answers = json::parse_value(testing::run_oracle("betweenness", input + "\n"));
      ASSERT_TRUE(answers.has_value());

      for (bool normalized : {false, true}) {
        for (bool weighted : {false, true}) {
          for (bool endpoints : {false, true}) {
            SCOPED_TRACE(fmt::format("normalized {} endpoints {} weighted {}", normalized, endpoints, weighted));
            const auto& theirs =
                *answers->find("node")->find(fmt::format("{:d}{:d}{:d}", normalized, endpoints, weighted))->if_array();
            const std::vector<double> ours = node_scores(g, exact(normalized, endpoints, weighted));
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t i = 0; i < n; ++i) {
              EXPECT_TRUE(close(ours[i], theirs[i].if_number()->to_f64()))
                  << "node " << i << ": " << ours[i] << " vs " << theirs[i].if_number()->to_f64();
            }
          }
          expect_edges_match(g, edge_scores(g, exact(normalized, false, weighted)),
                             *answers->find("edge")->find(fmt::format("{:d}{:d}", normalized, weighted)), 1.0);
        }
      }

      // Sampled, unnormalized: networkx's subset sums halve undirected
      // graphs like our 0.5 scale, but leave out our n / k correction.
      const double correction =
          g.is_directed() ? 1.0 : static_cast<double>(sources.sources.size()) / static_cast<double>(n);
      for (bool weighted : {false, true}) {
        SCOPED_TRACE(fmt::format("sampled, weighted {}", weighted));
        const BetweennessOptions options{sampled, false, false, weighted};
        const auto& theirs = *answers->find("subset_node")->find(fmt::format("{:d}", weighted))->if_array();
        const std::vector<double> ours = node_scores(g, options);
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_TRUE(close(ours[i] * correction, theirs[i].if_number()->to_f64())) << "node " << i;
        }
        expect_edges_match(g, edge_scores(g, options), *answers->find("subset_edge")->find(fmt::format("{:d}", weighted)),
                           correction);
      }
    }
  }
}

TEST(Oracle, IgraphCountsParallelEdgesAsSeparatePaths) {
  // a-b twice and b-d against a-c-d: two of the three a..d paths pass b.
  const Graph g = build(GraphKind::MultiGraph, {testing::node(testing::index_id(0)), testing::node(testing::index_id(1)),
                                                testing::node(testing::index_id(2)), testing::node(testing::index_id(3))},
                        {edge("e0", testing::index_id(0), testing::index_id(1)),
                         edge("e1", testing::index_id(0), testing::index_id(1)),
                         edge("e2", testing::index_id(1), testing::index_id(3)),
                         edge("e3", testing::index_id(0), testing::index_id(2)),
                         edge("e4", testing::index_id(2), testing::index_id(3))});
  IgraphCopy peer(g);
  const std::vector<double> theirs = peer.nodes(false);
  ASSERT_EQ(theirs.size(), 4u);
  // Counting parallel edges once would give b and c one half each.
  EXPECT_TRUE(close(theirs[1], 2.0 / 3.0)) << theirs[1];
  EXPECT_TRUE(close(theirs[2], 1.0 / 3.0)) << theirs[2];
  EXPECT_EQ(node_scores(g, exact(false)), theirs);
}

TEST(Oracle, BetweennessOfMultigraphsMatchesIgraph) {
  for (GraphKind kind : {GraphKind::MultiGraph, GraphKind::MultiDiGraph}) {
    for (std::uint64_t seed : {21, 22, 23}) {
      SCOPED_TRACE(fmt::format("{} seed {}", kind_name(kind), seed));
      const std::size_t n = 20 + seed % 5;
      const auto gen = generate(kind, seed, n, n * 3, Weights::Positive);
      IgraphCopy peer(gen.graph);
      for (bool weighted : {false, true}) {
        const std::vector<double> ours = node_scores(gen.graph, exact(false, false, weighted));
        const std::vector<double> theirs = peer.nodes(weighted);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
          EXPECT_TRUE(close(ours[i], theirs[i])) << "node " << i << " weighted " << weighted;
        }
        const std::vector<double> our_edges = edge_scores(gen.graph, exact(false, false, weighted));
        const std::vector<double> their_edges = peer.edges(weighted);
        ASSERT_EQ(our_edges.size(), their_edges.size());
        for (std::size_t k = 0; k < our_edges.size(); ++k) {
          EXPECT_TRUE(close(our_edges[k], their_edges[k])) << "edge " << k << " weighted " << weighted;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::graph
