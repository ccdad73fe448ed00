// Builds a small graph of any kind from bytes and runs every algorithm on
// it with small bounds. Checks: scores finite and non-negative, each node in
// exactly one community named by its smallest member, cycles well formed
// (edges join consecutive nodes, smallest node first, no node twice, within
// the bound, each reported once), layout coordinates finite within [-1, 1].
//
// Bytes: kind, node count (up to 12), option bits, seed, then per edge
// source, target and weight (0: none, else (w - 1) / 4).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "graph_algorithms/algorithms/centrality.h"
#include "graph_algorithms/algorithms/cycles.h"
#include "graph_algorithms/algorithms/layout.h"
#include "graph_algorithms/algorithms/leiden.h"

namespace {

using namespace quarn::graph;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_scores(const std::vector<double>& scores) {
  for (double s : scores) check(std::isfinite(s) && s >= 0);
}

void check_partition(const Graph& g, const std::vector<Community>& communities) {
  std::vector<int> seen(g.node_count(), 0);
  for (std::size_t c = 0; c < communities.size(); ++c) {
    const auto& ids = communities[c].node_ids;
    check(!ids.empty() && communities[c].id == ids.front());
    check(c == 0 || communities[c - 1].id < communities[c].id);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      check(i == 0 || ids[i - 1] < ids[i]);
      auto index = g.find_node(ids[i]);
      check(index.has_value() && seen[*index]++ == 0);
    }
  }
  for (int s : seen) check(s == 1);
}

void check_cycles(const Graph& g, const CycleResult& r, std::uint64_t bound, std::optional<std::uint64_t> cap) {
  std::set<std::vector<ExternalId>> lists;
  for (const Cycle& c : r.cycles) {
    const std::size_t l = c.node_ids.size();
    check(l >= 1 && l <= bound && c.edge_ids.size() == l);
    check(lists.insert(c.node_ids).second);
    check(std::set<ExternalId>(c.node_ids.begin(), c.node_ids.end()).size() == l);
    check(std::set<EdgeId>(c.edge_ids.begin(), c.edge_ids.end()).size() == l);
    for (std::size_t i = 0; i < l; ++i) {
      check(i == 0 || c.node_ids[0] < c.node_ids[i]);
      const Edge* e = g.edge(c.edge_ids[i]);
      check(e != nullptr);
      const ExternalId& from = c.node_ids[i];
      const ExternalId& to = c.node_ids[(i + 1) % l];
      const bool forward = e->source == from && e->target == to;
      const bool backward = e->source == to && e->target == from;
      check(forward || (!g.is_directed() && backward));
    }
  }
  check(r.truncated == (cap.has_value() && r.cycles.size() >= *cap));
  if (cap) check(r.cycles.size() <= *cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto kind = static_cast<GraphKind>(data[0] & 3);
  const std::size_t n = data[1] % 13;
  const std::uint64_t bits = data[2];
  const std::uint64_t seed = data[3];
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < n; ++i) nodes.push_back(Node{ExternalId::from_f64(static_cast<double>(i)), {}, {}});
  std::vector<Edge> edges;
  for (std::size_t at = 4; n > 0 && at + 2 < size && edges.size() < 40; at += 3) {
    Edge e;
    e.id = EdgeId{fmt::format("e{}", edges.size()), 0};
    e.source = nodes[data[at] % n].id;
    e.target = nodes[data[at + 1] % n].id;
    if (data[at + 2] != 0) e.weight = static_cast<double>(data[at + 2] - 1) / 4;
    edges.push_back(std::move(e));
  }
  auto built = Graph::with_attributes(kind, {}, std::move(nodes), std::move(edges));
  if (!built) return 0;  // parallel edges in a simple kind
  const Graph& g = *built;

  BetweennessOptions options;
  if ((bits & 3) == 1) options.mode.value = BetweennessMode::Sampled{1 + (seed % 5), seed};
  if ((bits & 3) == 2) options.mode.value = BetweennessMode::Auto{seed % 8, 1 + (seed % 3), seed};
  options.normalized = (bits & 4) != 0;
  options.endpoints = (bits & 8) != 0;
  options.weighted = (bits & 16) != 0;
  if (auto nodes_scores = g.betweenness_centrality(options)) {
    std::vector<double> scores;
    for (const NodeScore& s : *nodes_scores) scores.push_back(s.score);
    check_scores(scores);
    auto edge_scores = g.edge_betweenness_centrality(options);
    check(edge_scores.has_value());
    scores.clear();
    for (const EdgeScore& s : *edge_scores) scores.push_back(s.score);
    check_scores(scores);
  } else {
    check(options.weighted);
  }

  const double resolution = 0.25 + (bits >> 6);
  auto louvain =
      g.louvain_communities(LouvainOptions{*PositiveFiniteF64::make(resolution), *NonNegativeFiniteF64::make(0.0),
                                           seed, 1 + (bits >> 5) % 4});
  auto leiden = g.leiden(LeidenOptions{*PositiveFiniteF64::make(resolution),
                                       *PositiveFiniteF64::make((bits & 32) != 0 ? 1e-300 : 0.01), seed,
                                       1 + seed % 3, 1 + bits % 5, 1 + (bits >> 5) % 4});
  check(louvain.has_value() != g.is_directed() && leiden.has_value() != g.is_directed());
  if (louvain) check_partition(g, louvain->communities);
  if (leiden) check_partition(g, leiden->communities);

  const std::uint64_t bound = 1 + seed % 5;
  const std::optional<std::uint64_t> cap =
      (bits & 64) != 0 ? std::optional<std::uint64_t>(1 + bits % 4) : std::nullopt;
  check_cycles(g, g.simple_cycles(bound, cap), bound, cap);

  auto layout = g.spring_layout(LayoutOptions{std::nullopt, 1 + seed % 4, seed, options.weighted, {}});
  check(layout.has_value() && layout->size() == g.node_count());
  for (const NodePosition& p : *layout) check(std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= 1 && std::fabs(p.y) <= 1);
  return 0;
}
