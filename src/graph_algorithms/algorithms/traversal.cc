#include "graph_algorithms/algorithms/traversal.h"

#include <algorithm>

#include "base/program_fault.h"
#include "base/try.h"

namespace quarn::graph {
namespace {

struct QueueEntry {
  std::size_t node;
  std::uint64_t depth;
};

// The edge as walked from node `from`: Forward when `from` is its stored source.
TraversedEdge traversed_edge(const GraphInner& g, std::size_t from, const Edge& edge) {
  const auto direction =
      g.nodes[from].id == edge.source ? EdgeTraversalDirection::Forward : EdgeTraversalDirection::Reverse;
  return TraversedEdge{edge.id, edge.edge_key, edge.source, edge.target, direction, edge.label};
}

}  // namespace

bool edge_label_allowed(const Edge& edge, const std::set<std::string>& allowed_labels) {
  if (allowed_labels.empty()) return true;
  return edge.label.has_value() && allowed_labels.contains(*edge.label);
}

std::expected<TraversalResult, GraphError> Graph::traverse(const TraversalOptions& options) const {
  if (options.seeds.empty()) return std::unexpected(GraphError::InvalidOption{"traversal requires at least one seed"});
  const GraphInner& g = *inner_;
  std::vector<std::uint8_t> is_seed(g.nodes.size(), 0);
  std::vector<std::size_t> seeds;
  for (const ExternalId& id : options.seeds) {
    const std::size_t u = QUARN_TRY(node_index(id));
    if (is_seed[u] == 0) {
      is_seed[u] = 1;
      seeds.push_back(u);
    }
  }
  auto expands = [&](std::size_t n, std::uint64_t d) {
    if (d >= options.max_depth) return false;
    const auto* stop = std::get_if<HubExpansionPolicy::StopNonSeedAtOrAbove>(&options.hub_policy.value);
    if (is_seed[n] != 0 || stop == nullptr) return true;
    return unweighted_degree_at(n, DegreeKind::Total) < stop->degree;
  };

  std::vector<std::uint8_t> visited(g.nodes.size(), 0);
  TraversalResult result;
  auto visit = [&](std::size_t n, std::uint64_t d) {
    result.visits.push_back(Visit{g.nodes[n].id, d, static_cast<std::uint64_t>(result.visits.size())});
  };

  if (options.strategy == TraversalStrategy::BreadthFirst) {
    // Each node enters the queue once, so a vector with a read position is
    // the whole ring.
    std::vector<QueueEntry> queue;
    queue.reserve(g.nodes.size());
    for (std::size_t s : seeds) {
      visited[s] = 1;
      queue.push_back({s, 0});
      visit(s, 0);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const QueueEntry entry = queue[head];
      if (!expands(entry.node, entry.depth)) continue;
      ArcIter it = arcs(entry.node, options.direction);
      while (auto arc = it.next()) {
        const Edge& edge = g.edges[arc->edge];
        if (!edge_label_allowed(edge, options.allowed_labels) || visited[arc->neighbor] != 0) continue;
        visited[arc->neighbor] = 1;
        queue.push_back({arc->neighbor, entry.depth + 1});
        visit(arc->neighbor, entry.depth + 1);
        result.discovery_edges.push_back(traversed_edge(g, entry.node, edge));
      }
    }
    return result;
  }

  struct StackEntry {
    std::size_t node;
    std::uint64_t depth;
    std::size_t parent;
    std::size_t edge;  // kNone for seeds
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<StackEntry> stack;
  for (auto it = seeds.rbegin(); it != seeds.rend(); ++it) {
    visited[*it] = 1;
    stack.push_back({*it, 0, kNone, kNone});
  }
  std::vector<ArcRef> kept;
  std::set<std::size_t> seen_here;
  while (!stack.empty()) {
    const StackEntry entry = stack.back();
    stack.pop_back();
    visit(entry.node, entry.depth);
    if (entry.edge != kNone) result.discovery_edges.push_back(traversed_edge(g, entry.parent, g.edges[entry.edge]));
    if (!expands(entry.node, entry.depth)) continue;
    kept.clear();
    seen_here.clear();
    ArcIter it = arcs(entry.node, options.direction);
    while (auto arc = it.next()) {
      if (visited[arc->neighbor] != 0 || !edge_label_allowed(g.edges[arc->edge], options.allowed_labels)) continue;
      if (!seen_here.insert(arc->neighbor).second) continue;
      kept.push_back(*arc);
    }
    for (auto k = kept.rbegin(); k != kept.rend(); ++k) {
      visited[k->neighbor] = 1;
      stack.push_back({k->neighbor, entry.depth + 1, entry.node, k->edge});
    }
  }
  return result;
}

PathResult Graph::shortest_path(const ExternalId& source, const ExternalId& target, TraversalDirection direction,
                                const std::set<std::string>& allowed_labels,
                                std::optional<std::uint64_t> max_depth) const {
  const GraphInner& g = *inner_;
  const std::optional<std::size_t> s = find_node(source);
  if (!s) return PathResult{PathResult::MissingSource{}};
  const std::optional<std::size_t> t = find_node(target);
  if (!t) return PathResult{PathResult::MissingTarget{}};
  if (*s == *t) return PathResult{PathResult::Found{{g.nodes[*s].id}, {}}};

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Predecessor {
    std::size_t node = kNone;
    std::size_t edge = kNone;
  };
  std::vector<std::uint8_t> visited(g.nodes.size(), 0);
  std::vector<Predecessor> predecessor(g.nodes.size());
  std::vector<QueueEntry> queue;
  queue.push_back({*s, 0});
  visited[*s] = 1;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const QueueEntry entry = queue[head];
    if (max_depth && entry.depth >= *max_depth) continue;
    ArcIter it = arcs(entry.node, direction);
    while (auto arc = it.next()) {
      if (visited[arc->neighbor] != 0 || !edge_label_allowed(g.edges[arc->edge], allowed_labels)) continue;
      visited[arc->neighbor] = 1;
      predecessor[arc->neighbor] = {entry.node, arc->edge};
      if (arc->neighbor != *t) {
        queue.push_back({arc->neighbor, entry.depth + 1});
        continue;
      }
      // Reconstruct from the target back to the source.
      std::vector<std::size_t> path{*t};
      std::vector<PathEdge> edges;
      for (std::size_t current = *t; current != *s;) {
        const Predecessor p = predecessor[current];
        if (p.node == kNone) base::program_fault("shortest path: a reached node has no predecessor");
        const Edge& edge = g.edges[p.edge];
        edges.push_back(PathEdge{traversed_edge(g, p.node, edge), edge.attributes});
        path.push_back(p.node);
        current = p.node;
      }
      std::reverse(path.begin(), path.end());
      std::reverse(edges.begin(), edges.end());
      PathResult::Found found;
      found.node_ids.reserve(path.size());
      for (std::size_t n : path) found.node_ids.push_back(g.nodes[n].id);
      found.edges = std::move(edges);
      return PathResult{std::move(found)};
    }
  }
  return PathResult{PathResult::NoPath{}};
}

}  // namespace quarn::graph
