#include "graph_algorithms/algorithms/cycles.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/program_fault.h"

namespace quarn::graph {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

using Components = std::vector<std::vector<std::size_t>>;

// Tarjan's strongly connected components over outgoing arcs, started from
// each unindexed node in index order; members and components ascending.
Components strongly_connected_components(const Graph& graph) {
  const std::size_t n = graph.node_count();
  std::vector<std::size_t> index(n, kNone), low(n, 0);
  std::vector<std::uint8_t> on_stack(n, 0);
  std::vector<std::size_t> stack;
  struct Frame {
    std::size_t node;
    ArcIter arcs;
  };
  std::vector<Frame> frames;
  std::size_t next_index = 0;
  Components out;
  auto enter = [&](std::size_t v) {
    index[v] = low[v] = next_index++;
    stack.push_back(v);
    on_stack[v] = 1;
    frames.push_back(Frame{v, graph.arcs(v, TraversalDirection::Out)});
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    enter(root);
    while (!frames.empty()) {
      const std::size_t v = frames.back().node;
      if (auto arc = frames.back().arcs.next()) {
        const std::size_t w = arc->neighbor;
        if (index[w] == kNone) {
          enter(w);
        } else if (on_stack[w] != 0) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const std::size_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
      if (low[v] != index[v]) continue;
      std::vector<std::size_t> component;
      std::size_t w = kNone;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = 0;
        component.push_back(w);
      } while (w != v);
      std::sort(component.begin(), component.end());
      out.push_back(std::move(component));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return out;
}

// Breadth-first components from each unreached node in index order; each
// lists its nodes in the order they leave the queue.
Components connected_components(const Graph& graph) {
  std::vector<std::uint8_t> reached(graph.node_count(), 0);
  Components out;
  for (std::size_t start = 0; start < graph.node_count(); ++start) {
    if (reached[start] != 0) continue;
    reached[start] = 1;
    std::vector<std::size_t> queue{start};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      ArcIter it = graph.arcs(queue[head], TraversalDirection::Both);
      while (auto arc = it.next()) {
        if (reached[arc->neighbor] != 0) continue;
        reached[arc->neighbor] = 1;
        queue.push_back(arc->neighbor);
      }
    }
    out.push_back(std::move(queue));
  }
  return out;
}

class CycleSearch {
 public:
  CycleSearch(const Graph& graph, std::uint64_t length_bound, std::optional<std::uint64_t> max_cycles)
      : graph_(graph),
        bound_(length_bound),
        cap_(max_cycles),
        component_of_(graph.node_count(), kNone),
        visited_(graph.node_count(), 0),
        on_path_(graph.edge_count(), 0) {}

  CycleResult run() {
    const Components components =
        graph_.is_directed() ? strongly_connected_components(graph_) : connected_components(graph_);
    bool capped = false;
    for (std::size_t c = 0; c < components.size() && !capped; ++c) {
      const auto& members = components[c];
      if (members.size() == 1 && !has_self_loop(members.front())) continue;
      for (std::size_t v : members) component_of_[v] = c;
      for (std::size_t s : members) {
        if (search_from(s, c)) {
          capped = true;
          break;
        }
      }
    }
    CycleResult result;
    result.truncated = capped;
    result.cycles.reserve(found_.size());
    for (const auto& [nodes, edges] : found_) {
      Cycle cycle;
      for (std::size_t v : nodes) cycle.node_ids.push_back(graph_.nodes()[v].id);
      for (std::size_t e : edges) cycle.edge_ids.push_back(graph_.edges()[e].id);
      result.cycles.push_back(std::move(cycle));
    }
    return result;
  }

 private:
  bool has_self_loop(std::size_t v) const {
    for (const ArcRef& arc : graph_.inner().outgoing.row(v)) {
      if (arc.neighbor == v) return true;
    }
    return false;
  }

  // Returns true when the cap was reached.
  bool search_from(std::size_t s, std::size_t component) {
    struct Frame {
      std::size_t node;
      ArcIter arcs;
    };
    std::vector<Frame> frames;
    frames.push_back(Frame{s, graph_.arcs(s, TraversalDirection::Out)});
    nodes_.assign(1, s);
    edges_.clear();
    visited_[s] = 1;
    bool capped = false;
    while (!frames.empty() && !capped) {
      const std::optional<ArcRef> arc = frames.back().arcs.next();
      if (!arc) {
        frames.pop_back();
        if (!frames.empty()) {
          visited_[nodes_.back()] = 0;
          nodes_.pop_back();
          on_path_[edges_.back()] = 0;
          edges_.pop_back();
        }
        continue;
      }
      const std::size_t y = arc->neighbor, e = arc->edge;
      if (component_of_[y] != component || on_path_[e] != 0) continue;
      const auto length = static_cast<std::uint64_t>(edges_.size());
      if (y == s) {
        if (length >= bound_) continue;
        edges_.push_back(e);
        capped = record();
        edges_.pop_back();
        continue;
      }
      if (visited_[y] != 0 || length >= bound_ - 1) continue;
      visited_[y] = 1;
      on_path_[e] = 1;
      nodes_.push_back(y);
      edges_.push_back(e);
      frames.push_back(Frame{y, graph_.arcs(y, TraversalDirection::Out)});
    }
    // Clear what an early stop left marked.
    for (std::size_t v : nodes_) visited_[v] = 0;
    for (std::size_t e : edges_) on_path_[e] = 0;
    return capped;
  }

  // Enters the path closed by its last edge in canonical form; true when
  // the cap is reached. Node indices order like identities and edge indices
  // like EdgeIds, so the smallest candidate by index is the canonical one.
  // Nodes on a simple cycle are distinct, so among the rotations of one
  // direction only the one starting at the smallest node can win.
  bool record() {
    const std::size_t l = nodes_.size();
    const std::size_t first =
        static_cast<std::size_t>(std::min_element(nodes_.begin(), nodes_.end()) - nodes_.begin());
    std::vector<std::size_t> best_nodes(l), best_edges(l);
    for (std::size_t k = 0; k < l; ++k) {
      best_nodes[k] = nodes_[(first + k) % l];
      best_edges[k] = edges_[(first + k) % l];
    }
    if (!graph_.is_directed()) {
      // Reversed: nodes x(L-1) .. x(0), the k-th edge e((2L - k - 2) mod L);
      // x(first) sits at reversed position L - 1 - first.
      std::vector<std::size_t> nodes(l), edges(l);
      const std::size_t start = l - 1 - first;
      for (std::size_t k = 0; k < l; ++k) {
        const std::size_t r = (start + k) % l;
        nodes[k] = nodes_[l - 1 - r];
        edges[k] = edges_[(2 * l - r - 2) % l];
      }
      if (std::tie(nodes, edges) < std::tie(best_nodes, best_edges)) {
        best_nodes = std::move(nodes);
        best_edges = std::move(edges);
      }
    }
    auto [it, inserted] = found_.try_emplace(std::move(best_nodes), best_edges);
    if (!inserted && best_edges < it->second) it->second = std::move(best_edges);
    return cap_ && found_.size() >= *cap_;
  }

  const Graph& graph_;
  const std::uint64_t bound_;
  const std::optional<std::uint64_t> cap_;
  std::vector<std::size_t> component_of_;
  std::vector<std::uint8_t> visited_;
  std::vector<std::uint8_t> on_path_;  // per edge: on the current path
  std::vector<std::size_t> nodes_;
  std::vector<std::size_t> edges_;
  std::map<std::vector<std::size_t>, std::vector<std::size_t>> found_;
};

}  // namespace

CycleResult Graph::simple_cycles(std::uint64_t length_bound, std::optional<std::uint64_t> max_cycles) const {
  base::check_invariant(length_bound > 0, "simple cycles: length_bound must be non-zero");
  base::check_invariant(!max_cycles || *max_cycles > 0, "simple cycles: max_cycles must be non-zero");
  return CycleSearch(*this, length_bound, max_cycles).run();
}

}  // namespace quarn::graph
