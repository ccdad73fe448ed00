#include "graph_algorithms/algorithms/centrality.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "graph_algorithms/algorithms/seeded.h"

namespace quarn::graph {
namespace {

// Per-source search state, reused across sources: only the entries a search
// touched are reset before the next one.
class PathSearch {
 public:
  explicit PathSearch(const Graph& graph)
      : graph_(graph),
        distance_(graph.node_count(), kUnset),
        settled_(graph.node_count(), 0) {
    paths_.predecessors.resize(graph.node_count());
    paths_.sigma.assign(graph.node_count(), 0.0);
  }

  const SingleSourcePaths& run(std::size_t source, bool weighted) {
    reset();
    if (weighted) {
      dijkstra(source);
    } else {
      breadth_first(source);
    }
    return paths_;
  }

  SingleSourcePaths take() && { return std::move(paths_); }

 private:
  static constexpr double kUnset = std::numeric_limits<double>::infinity();

  void reset() {
    for (std::size_t v : touched_) {
      distance_[v] = kUnset;
      settled_[v] = 0;
      paths_.sigma[v] = 0.0;
      paths_.predecessors[v].clear();
    }
    touched_.clear();
    paths_.settle_order.clear();
  }

  void reach(std::size_t v) {
    if (distance_[v] == kUnset && settled_[v] == 0) touched_.push_back(v);
  }

  void breadth_first(std::size_t s) {
    // Distances are whole numbers of steps, held exactly as doubles.
    reach(s);
    distance_[s] = 0;
    paths_.sigma[s] = 1;
    std::vector<std::size_t>& queue = paths_.settle_order;  // every queued node settles in queue order
    queue.push_back(s);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t u = queue[head];
      const double next = distance_[u] + 1;
      ArcIter it = graph_.arcs(u, TraversalDirection::Out);
      while (auto arc = it.next()) {
        const std::size_t v = arc->neighbor;
        if (distance_[v] == kUnset) {
          reach(v);
          distance_[v] = next;
          queue.push_back(v);
        }
        if (distance_[v] == next) {
          paths_.sigma[v] = paths_.sigma[u] + paths_.sigma[v];
          paths_.predecessors[v].push_back(ArcRef{u, arc->edge});
        }
      }
    }
  }

  void dijkstra(std::size_t s) {
    using Entry = std::tuple<double, std::uint64_t, std::size_t>;  // distance, sequence, node
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    const std::vector<double>& cost = graph_.inner().arc_weights;
    std::uint64_t sequence = 0;
    reach(s);
    distance_[s] = 0;
    paths_.sigma[s] = 1;
    heap.emplace(0.0, sequence++, s);
    while (!heap.empty()) {
      const auto [d, seq, u] = heap.top();
      heap.pop();
      if (settled_[u] != 0 || d > distance_[u]) continue;
      settled_[u] = 1;
      paths_.settle_order.push_back(u);
      ArcIter it = graph_.arcs(u, TraversalDirection::Out);
      while (auto arc = it.next()) {
        const std::size_t v = arc->neighbor;
        const double t = d + cost[arc->edge];
        if (t < distance_[v]) {
          reach(v);
          distance_[v] = t;
          paths_.sigma[v] = paths_.sigma[u];
          paths_.predecessors[v].assign(1, ArcRef{u, arc->edge});
          heap.emplace(t, sequence++, v);
        } else if (t == distance_[v]) {
          paths_.sigma[v] = paths_.sigma[u] + paths_.sigma[v];
          paths_.predecessors[v].push_back(ArcRef{u, arc->edge});
        }
      }
    }
  }

  const Graph& graph_;
  std::vector<double> distance_;
  std::vector<std::uint8_t> settled_;
  std::vector<std::size_t> touched_;
  SingleSourcePaths paths_;
};

std::expected<void, GraphError> check_weights(const Graph& graph, bool weighted) {
  if (!weighted) return {};
  for (const Edge& e : graph.edges()) {
    if (e.weight.has_value() && *e.weight == 0) {
      return std::unexpected(GraphError::InvalidOption{
          fmt::format("weighted Brandes requires positive weights; edge {} has zero weight", e.id.to_string())});
    }
  }
  return {};
}

std::optional<double> node_scale(std::size_t n, bool directed, const BetweennessOptions& options) {
  const auto count = static_cast<std::uint64_t>(n);
  if (!options.normalized) return directed ? std::nullopt : std::optional<double>(0.5);
  if (options.endpoints) {
    if (n < 2) return std::nullopt;
    return 1 / static_cast<double>(count * (count - 1));
  }
  if (n < 3) return std::nullopt;
  return 1 / static_cast<double>((count - 1) * (count - 2));
}

std::optional<double> edge_scale(std::size_t n, bool directed, const BetweennessOptions& options) {
  const auto count = static_cast<std::uint64_t>(n);
  if (!options.normalized) return directed ? std::nullopt : std::optional<double>(0.5);
  if (n < 2) return std::nullopt;
  return 1 / static_cast<double>(count * (count - 1));
}

void rescale(std::vector<double>& scores, std::size_t n, std::optional<double> scale,
             const CentralitySources& sources) {
  if (!scale) return;
  double factor = *scale;
  if (sources.sample_size && *sources.sample_size > 0) {
    factor = (static_cast<double>(n) / static_cast<double>(*sources.sample_size)) * factor;
  }
  for (double& s : scores) s *= factor;
}

}  // namespace

CentralitySources centrality_sources(std::size_t node_count, const BetweennessMode& mode) {
  std::uint64_t sample_count = 0, seed = 0;
  bool sampled = false;
  if (const auto* s = std::get_if<BetweennessMode::Sampled>(&mode.value)) {
    sampled = true;
    sample_count = s->sample_count;
    seed = s->seed;
  } else if (const auto* a = std::get_if<BetweennessMode::Auto>(&mode.value)) {
    sampled = a->exact_through < node_count;
    sample_count = a->sample_count;
    seed = a->seed;
  }
  CentralitySources out;
  if (!sampled) {
    out.sources.resize(node_count);
    std::iota(out.sources.begin(), out.sources.end(), std::size_t{0});
    return out;
  }
  base::check_invariant(sample_count > 0, "betweenness: sample_count must be non-zero");
  std::uint64_t state = seed;
  out.sources = shuffled_indices(node_count, state);
  const std::size_t k = sample_count < node_count ? static_cast<std::size_t>(sample_count) : node_count;
  out.sources.resize(k);
  out.sample_size = k;
  return out;
}

SingleSourcePaths Graph::single_source_paths(std::size_t source, bool weighted) const {
  PathSearch search(*this);
  search.run(source, weighted);
  return std::move(search).take();
}

std::expected<std::vector<NodeScore>, GraphError> Graph::betweenness_centrality(
    const BetweennessOptions& options) const {
  if (auto r = check_weights(*this, options.weighted); !r) return std::unexpected(std::move(r).error());
  const std::size_t n = node_count();
  const CentralitySources sources = centrality_sources(n, options.mode);
  std::vector<double> score(n, 0.0), delta(n, 0.0);
  PathSearch search(*this);
  for (std::size_t s : sources.sources) {
    const SingleSourcePaths& paths = search.run(s, options.weighted);
    for (std::size_t w : paths.settle_order) delta[w] = 0.0;
    if (options.endpoints) score[s] += static_cast<double>(paths.settle_order.size() - 1);
    for (auto it = paths.settle_order.rbegin(); it != paths.settle_order.rend(); ++it) {
      const std::size_t w = *it;
      const double sigma_w = paths.sigma[w];
      if (!(sigma_w > 0)) base::program_fault("betweenness: a settled node has no shortest path");
      for (const ArcRef& p : paths.predecessors[w]) {
        delta[p.neighbor] = delta[p.neighbor] + ((delta[w] + 1) / sigma_w) * paths.sigma[p.neighbor];
      }
      if (w != s) score[w] += options.endpoints ? delta[w] + 1 : delta[w];
    }
  }
  rescale(score, n, node_scale(n, is_directed(), options), sources);
  std::vector<NodeScore> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(NodeScore{inner_->nodes[i].id, score[i]});
  return out;
}

std::expected<std::vector<EdgeScore>, GraphError> Graph::edge_betweenness_centrality(
    const BetweennessOptions& options) const {
  if (auto r = check_weights(*this, options.weighted); !r) return std::unexpected(std::move(r).error());
  const std::size_t n = node_count();
  const CentralitySources sources = centrality_sources(n, options.mode);
  std::vector<double> score(edge_count(), 0.0), delta(n, 0.0);
  PathSearch search(*this);
  for (std::size_t s : sources.sources) {
    const SingleSourcePaths& paths = search.run(s, options.weighted);
    for (std::size_t w : paths.settle_order) delta[w] = 0.0;
    for (auto it = paths.settle_order.rbegin(); it != paths.settle_order.rend(); ++it) {
      const std::size_t w = *it;
      const double sigma_w = paths.sigma[w];
      if (!(sigma_w > 0)) base::program_fault("betweenness: a settled node has no shortest path");
      for (const ArcRef& p : paths.predecessors[w]) {
        const double c = ((delta[w] + 1) / sigma_w) * paths.sigma[p.neighbor];
        score[p.edge] = c + score[p.edge];
        delta[p.neighbor] = c + delta[p.neighbor];
      }
    }
  }
  rescale(score, n, edge_scale(n, is_directed(), options), sources);
  std::vector<EdgeScore> out;
  out.reserve(edge_count());
  for (std::size_t k = 0; k < edge_count(); ++k) {
    const Edge& e = inner_->edges[k];
    out.push_back(EdgeScore{e.id, e.edge_key, e.source, e.target, score[k]});
  }
  return out;
}

}  // namespace quarn::graph
