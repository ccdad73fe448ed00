// The analyses beside igraph's C library (same program) and networkx (a
// script started on the same edge list) on one seeded block-model graph of
// 20,000 nodes and 100,000 edges: betweenness from the same 256 sampled
// sources, Louvain and Leiden. Each peer line carries `x_quarn`, its time
// over ours, and each community line its modularity.
#include <benchmark/benchmark.h>
#include <igraph.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "graph_algorithms/algorithms/centrality.h"
#include "graph_algorithms/algorithms/leiden.h"
#include "igraph_peer.h"

#ifndef QUARN_NETWORKX_PEER
#error "QUARN_NETWORKX_PEER must name bench/graph_algorithms/networkx_peer.py"
#endif

namespace {

using namespace quarn::graph;

constexpr std::size_t kNodes = 20'000;
constexpr std::size_t kEdges = 100'000;
constexpr std::size_t kBlock = 200;  // 100 blocks
constexpr std::uint64_t kSamples = 256;
constexpr std::uint64_t kSeed = 7;

struct BlockModel {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  Graph graph;
  igraph_t peer;
  std::vector<std::size_t> sources;

  BlockModel() {
    // Four in five edges inside a block of 200 nodes, the rest anywhere.
    std::mt19937_64 rng(kSeed);
    std::set<std::pair<std::size_t, std::size_t>> seen;
    while (pairs.size() < kEdges) {
      std::size_t u = rng() % kNodes;
      std::size_t v = rng() % 5 != 0 ? (u / kBlock) * kBlock + rng() % kBlock : rng() % kNodes;
      if (u == v) continue;
      if (v < u) std::swap(u, v);
      if (seen.insert({u, v}).second) pairs.emplace_back(u, v);
    }
    std::vector<Node> nodes;
    for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(Node{ExternalId::from_f64(static_cast<double>(i)), {}, {}});
    std::vector<Edge> edges;
    for (std::size_t k = 0; k < kEdges; ++k) {
      Edge e;
      e.id = EdgeId{fmt::format("e{:06}", k), 0};
      e.source = nodes[pairs[k].first].id;
      e.target = nodes[pairs[k].second].id;
      edges.push_back(std::move(e));
    }
    graph = *Graph::with_attributes(GraphKind::Graph, {}, std::move(nodes), std::move(edges));
    for (std::size_t i = 0; i < kNodes; ++i) {
      if (graph.nodes()[i].id != ExternalId::from_f64(static_cast<double>(i))) std::abort();
    }
    igraph_undirected(&peer, pairs, kNodes);
    // Node i's identity is the float i, so node index i is vertex i.
    sources = centrality_sources(kNodes, BetweennessMode{BetweennessMode::Sampled{kSamples, kSeed}}).sources;
  }
};

BlockModel& model() {
  static BlockModel m;
  return m;
}

// Seconds per iteration of our side, by algorithm, for the peers' ratios.
std::map<std::string, double>& our_seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

template <typename F>
double seconds_per_iteration(benchmark::State& state, F&& body) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / static_cast<double>(state.iterations());
}

template <typename F>
void time_ours(benchmark::State& state, const std::string& name, F&& body) {
  our_seconds()[name] = seconds_per_iteration(state, body);
}

template <typename F>
void time_peer(benchmark::State& state, const std::string& name, F&& body) {
  const double seconds = seconds_per_iteration(state, body);
  if (our_seconds().contains(name)) state.counters["x_quarn"] = seconds / our_seconds()[name];
}

double igraph_modularity_of(const igraph_vector_int_t& membership) {
  igraph_real_t q = 0;
  igraph_modularity(&model().peer, &membership, nullptr, 1.0, false, &q);
  return q;
}

void Quarn_BetweennessSampled(benchmark::State& state) {
  const BetweennessOptions options{BetweennessMode{BetweennessMode::Sampled{kSamples, kSeed}}, false, false, false};
  time_ours(state, "betweenness", [&] { benchmark::DoNotOptimize(model().graph.betweenness_centrality(options)); });
}
BENCHMARK(Quarn_BetweennessSampled)->Unit(benchmark::kMillisecond)->Iterations(3);

void Igraph_BetweennessSubset(benchmark::State& state) {
  igraph_vector_int_t list;
  igraph_vector_int_init(&list, static_cast<igraph_integer_t>(kSamples));
  for (std::size_t i = 0; i < kSamples; ++i) VECTOR(list)[i] = static_cast<igraph_integer_t>(model().sources[i]);
  igraph_vector_t res;
  igraph_vector_init(&res, 0);
  time_peer(state, "betweenness", [&] {
    igraph_betweenness_subset(&model().peer, &res, igraph_vss_all(), false, igraph_vss_vector(&list), igraph_vss_all(),
                              nullptr);
  });
  igraph_vector_destroy(&res);
  igraph_vector_int_destroy(&list);
}
BENCHMARK(Igraph_BetweennessSubset)->Unit(benchmark::kMillisecond)->Iterations(3);

void Quarn_Louvain(benchmark::State& state) {
  const LouvainOptions options{*PositiveFiniteF64::make(1.0), *NonNegativeFiniteF64::make(1e-7), kSeed, 100};
  double q = 0;
  time_ours(state, "louvain", [&] { q = model().graph.louvain_communities(options)->modularity; });
  state.counters["modularity"] = q;
}
BENCHMARK(Quarn_Louvain)->Unit(benchmark::kMillisecond)->Iterations(3);

void Igraph_Multilevel(benchmark::State& state) {
  igraph_rng_seed(igraph_rng_default(), kSeed);
  igraph_vector_int_t membership;
  igraph_vector_int_init(&membership, 0);
  time_peer(state, "louvain",
            [&] { igraph_community_multilevel(&model().peer, nullptr, 1.0, &membership, nullptr, nullptr); });
  state.counters["modularity"] = igraph_modularity_of(membership);
  igraph_vector_int_destroy(&membership);
}
BENCHMARK(Igraph_Multilevel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The refinement weighs a move by exp(gain / randomness) with the gain in
// modularity units, about 1e-5 on this graph: at 0.01 the choice is close to
// uniform, and the refined partition it returns scores far lower. The cold
// line shows the quality a near-greedy refinement reaches.
void quarn_leiden(benchmark::State& state, double randomness, const char* name) {
  const LeidenOptions options{*PositiveFiniteF64::make(1.0), *PositiveFiniteF64::make(randomness), kSeed, 1, 100, 100};
  double q = 0;
  time_ours(state, name, [&] { q = model().graph.leiden(options)->modularity; });
  state.counters["modularity"] = q;
}
void Quarn_Leiden(benchmark::State& state) { quarn_leiden(state, 0.01, "leiden"); }
void Quarn_LeidenCold(benchmark::State& state) { quarn_leiden(state, 1e-6, "leiden_cold"); }
BENCHMARK(Quarn_Leiden)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Quarn_LeidenCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void Igraph_Leiden(benchmark::State& state) {
  // The modularity objective: degrees as node weights, resolution 1 / 2m.
  igraph_rng_seed(igraph_rng_default(), kSeed);
  igraph_vector_t degree;
  igraph_vector_init(&degree, 0);
  igraph_strength(&model().peer, &degree, igraph_vss_all(), IGRAPH_ALL, true, nullptr);
  igraph_vector_int_t membership;
  igraph_vector_int_init(&membership, 0);
  igraph_integer_t clusters = 0;
  igraph_real_t quality = 0;
  time_peer(state, "leiden", [&] {
    igraph_community_leiden(&model().peer, nullptr, &degree, 1.0 / (2.0 * kEdges), 0.01, false, -1, &membership,
                            &clusters, &quality);
  });
  state.counters["modularity"] = igraph_modularity_of(membership);
  igraph_vector_int_destroy(&membership);
  igraph_vector_destroy(&degree);
}
BENCHMARK(Igraph_Leiden)->Unit(benchmark::kMillisecond)->Iterations(3);

// networkx reports its own times; they become this benchmark's manual time.
const nlohmann::json& networkx_answers() {
  static const nlohmann::json answers = [] {
    char path[] = "/tmp/quarn_networkx_peer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return nlohmann::json();
    close(fd);
    {
      std::ofstream out(path);
      out << kNodes << "\nsources";
      for (std::size_t s : model().sources) out << ' ' << s;
      out << '\n';
      for (const auto& [u, v] : model().pairs) out << u << ' ' << v << '\n';
    }
    std::string text;
    if (FILE* pipe = popen(("python3 '" QUARN_NETWORKX_PEER "' " + std::string(path)).c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      pclose(pipe);
    }
    std::remove(path);
    return nlohmann::json::parse(text, nullptr, false);
  }();
  return answers;
}

void networkx_line(benchmark::State& state, const char* name, const char* key) {
  const nlohmann::json& answers = networkx_answers();
  if (!answers.is_object() || !answers.contains(key)) {
    state.SkipWithError("networkx peer did not run (python3 with networkx needed)");
    return;
  }
  const double seconds = answers[key].get<double>();
  for (auto _ : state) state.SetIterationTime(seconds);
  if (our_seconds().contains(name)) state.counters["x_quarn"] = seconds / our_seconds()[name];
  if (std::string(name) == "louvain") state.counters["modularity"] = answers["louvain_modularity"].get<double>();
}

void Networkx_BetweennessSubset(benchmark::State& state) { networkx_line(state, "betweenness", "betweenness_seconds"); }
BENCHMARK(Networkx_BetweennessSubset)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void Networkx_Louvain(benchmark::State& state) { networkx_line(state, "louvain", "louvain_seconds"); }
BENCHMARK(Networkx_Louvain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
