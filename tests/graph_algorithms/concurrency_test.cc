// Every algorithm run from several threads at once on one shared graph
// gives the same bits as a run alone (run under TSan to check the reads).
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"
#include "graph_algorithms/algorithms/centrality.h"
#include "graph_algorithms/algorithms/cycles.h"
#include "graph_algorithms/algorithms/layout.h"
#include "graph_algorithms/algorithms/leiden.h"

namespace quarn::graph {
namespace {

struct Outcome {
  std::vector<NodeScore> nodes;
  std::vector<EdgeScore> edges;
  CommunityResult louvain;
  LeidenResult leiden;
  CycleResult cycles;
  std::vector<NodePosition> layout;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome run_all(const Graph& g) {
  const BetweennessOptions sampled{BetweennessMode{BetweennessMode::Sampled{9, 4}}, true, true, true};
  Outcome out;
  out.nodes = *g.betweenness_centrality(sampled);
  out.edges = *g.edge_betweenness_centrality(sampled);
  out.louvain = *g.louvain_communities(
      LouvainOptions{*PositiveFiniteF64::make(1.0), *NonNegativeFiniteF64::make(1e-7), 6, 10});
  out.leiden = *g.leiden(LeidenOptions{*PositiveFiniteF64::make(1.0), *PositiveFiniteF64::make(0.01), 6, 3, 10, 10});
  out.cycles = g.simple_cycles(4, std::nullopt);
  out.layout = *g.spring_layout(LayoutOptions{std::nullopt, 20, 6, true, {}});
  return out;
}

TEST(Concurrency, SameSeedSameBitsAcrossThreads) {
  const auto gen = testing::generate(GraphKind::MultiGraph, 71, 40, 90, testing::Weights::Positive);
  const Outcome alone = run_all(gen.graph);
  constexpr int kThreads = 4;
  std::vector<Outcome> outcomes(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { outcomes[t] = run_all(gen.graph); });
  }
  for (const Outcome& o : outcomes) EXPECT_TRUE(o == alone);
}

}  // namespace
}  // namespace quarn::graph
