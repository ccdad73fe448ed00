// Every algorithm run from several threads at once on one shared graph
// gives the same bits as a run alone (run under TSan to check the reads),
// and zero counts stop the program instead of wrapping.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "base/program_fault.h"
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

// Zero counts are refused by the exported layer; reaching an algorithm they
// are program faults, so no bound wraps and no winner is chosen from nothing.
TEST(Preconditions, ZeroCountsAreProgramFaults) {
  const auto gen = testing::generate(GraphKind::Graph, 72, 6, 8);
  const Graph& g = gen.graph;
  const auto one = *PositiveFiniteF64::make(1.0);
  const auto zero = *NonNegativeFiniteF64::make(0.0);
  const BetweennessOptions no_samples{BetweennessMode{BetweennessMode::Sampled{0, 1}}, false, false, false};
  EXPECT_THROW((void)g.betweenness_centrality(no_samples), base::ProgramFault);
  EXPECT_THROW((void)g.simple_cycles(0, std::nullopt), base::ProgramFault);
  EXPECT_THROW((void)g.simple_cycles(3, 0), base::ProgramFault);
  EXPECT_THROW((void)g.louvain_communities(LouvainOptions{one, zero, 1, 0}), base::ProgramFault);
  for (auto [trials, iterations, levels] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}, std::tuple{1, 1, 0}}) {
    EXPECT_THROW((void)g.leiden(LeidenOptions{one, one, 1, static_cast<std::uint64_t>(trials),
                                              static_cast<std::uint64_t>(iterations),
                                              static_cast<std::uint64_t>(levels)}),
                 base::ProgramFault);
  }
  EXPECT_THROW((void)g.spring_layout(LayoutOptions{std::nullopt, 0, 1, false, {}}), base::ProgramFault);
}

}  // namespace
}  // namespace quarn::graph
