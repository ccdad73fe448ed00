#include "graph_algorithms/model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/try.h"

namespace quarn::graph {
namespace {

int compare_keys(const std::optional<ExternalId>& a, const std::optional<ExternalId>& b) {
  if (!a.has_value()) return b.has_value() ? -1 : 0;
  if (!b.has_value()) return 1;
  return ExternalId::compare(*a, *b);
}

// Position of `id` in the ascending `nodes`, if present.
std::optional<std::size_t> search_node(std::span<const Node> nodes, const ExternalId& id) {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                             [](const Node& node, const ExternalId& key) { return node.id < key; });
  if (it == nodes.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - nodes.begin());
}

// The first duplicate in input order among items[0, limit): the smallest
// input position that repeats an earlier key. `order` holds the positions
// sorted stably by key.
template <typename Equal>
std::optional<std::size_t> first_repeat(const std::vector<std::size_t>& order, Equal&& equal) {
  std::optional<std::size_t> first;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (equal(order[i - 1], order[i]) && (!first || order[i] < *first)) first = order[i];
  }
  return first;
}

std::optional<GraphError> edge_fault(const Edge& edge, std::optional<std::size_t> source,
                                     std::optional<std::size_t> target) {
  if (edge.id.stored_id.empty()) return GraphError::EmptyEdgeId{};
  if (!source) return GraphError::MissingEndpoint{edge.id, "source", edge.source};
  if (!target) return GraphError::MissingEndpoint{edge.id, "target", edge.target};
  if (edge.weight.has_value() && (!std::isfinite(*edge.weight) || *edge.weight < 0)) {
    return GraphError::InvalidWeight{edge.id, *edge.weight};
  }
  return std::nullopt;
}

}  // namespace

int compare_arcs(std::span<const Node> nodes, std::span<const Edge> edges, ArcRef a, ArcRef b) {
  if (a.neighbor != b.neighbor) {
    // Nodes are sorted by identity, so the indices order like the identities.
    (void)nodes;
    return a.neighbor < b.neighbor ? -1 : 1;
  }
  if (a.edge == b.edge) return 0;
  if (int c = compare_keys(edges[a.edge].edge_key, edges[b.edge].edge_key); c != 0) return c;
  // Edges are sorted by EdgeId: stored id bytes, then generation.
  return a.edge < b.edge ? -1 : 1;
}

Csr Csr::from_rows(std::vector<std::vector<ArcRef>> rows) {
  Csr csr;
  csr.offsets.clear();
  csr.offsets.reserve(rows.size() + 1);
  csr.offsets.push_back(0);
  std::size_t total = 0;
  for (const auto& row : rows) total += row.size();
  csr.entries.reserve(total);
  for (auto& row : rows) {
    csr.entries.insert(csr.entries.end(), row.begin(), row.end());
    csr.offsets.push_back(csr.entries.size());
  }
  return csr;
}

Graph::Graph() : inner_(std::make_shared<const GraphInner>()) {}

std::expected<Graph, GraphError> Graph::with_attributes(GraphKind kind, Attributes attributes,
                                                        std::vector<Node> nodes, std::vector<Edge> edges) {
  // Nodes: the first invalid identity and the first repeated one, whichever
  // comes first in input order.
  std::size_t invalid_at = nodes.size();
  std::optional<GraphError> invalid_error;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (auto r = nodes[i].id.validate(); !r) {
      invalid_at = i;
      invalid_error = std::move(r).error();
      break;
    }
  }
  std::vector<std::size_t> order(invalid_at);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; });
  if (auto dup = first_repeat(order, [&](std::size_t a, std::size_t b) { return nodes[a].id == nodes[b].id; })) {
    return std::unexpected(GraphError::DuplicateNode{nodes[*dup].id});
  }
  if (invalid_error) return std::unexpected(std::move(*invalid_error));

  auto inner = std::make_shared<GraphInner>();
  inner->kind = kind;
  inner->attributes = std::move(attributes);
  inner->nodes.reserve(nodes.size());
  for (std::size_t i : order) inner->nodes.push_back(std::move(nodes[i]));
  nodes.clear();
  const std::span<const Node> sorted_nodes = inner->nodes;

  // Edges: per edge the id, endpoint and weight checks, then duplicates;
  // again the first fault in input order.
  std::vector<std::size_t> sources(edges.size()), targets(edges.size());
  std::size_t bad_at = edges.size();
  std::optional<GraphError> bad_error;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const std::optional<std::size_t> s = search_node(sorted_nodes, edges[i].source);
    const std::optional<std::size_t> t = search_node(sorted_nodes, edges[i].target);
    if (auto fault = edge_fault(edges[i], s, t)) {
      bad_at = i;
      bad_error = std::move(fault);
      break;
    }
    sources[i] = *s;
    targets[i] = *t;
  }
  std::vector<std::size_t> edge_order(bad_at);
  std::iota(edge_order.begin(), edge_order.end(), std::size_t{0});
  std::stable_sort(edge_order.begin(), edge_order.end(),
                   [&](std::size_t a, std::size_t b) { return edges[a].id < edges[b].id; });
  if (auto dup = first_repeat(edge_order,
                              [&](std::size_t a, std::size_t b) { return edges[a].id == edges[b].id; })) {
    return std::unexpected(GraphError::DuplicateEdge{edges[*dup].id});
  }
  if (bad_error) return std::unexpected(std::move(*bad_error));

  const std::size_t edge_count = edges.size();
  std::vector<std::size_t> edge_source(edge_count), edge_target(edge_count);
  inner->edges.reserve(edge_count);
  for (std::size_t k = 0; k < edge_count; ++k) {
    const std::size_t i = edge_order[k];
    inner->edges.push_back(std::move(edges[i]));
    edge_source[k] = sources[i];
    edge_target[k] = targets[i];
  }
  edges.clear();

  // Simple kinds: at most one edge per pair (ordered for DiGraph, unordered
  // for Graph); the first repeat in EdgeId order fails.
  if (!graph::is_multigraph(kind)) {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::size_t>> pairs(edge_count);
    for (std::size_t k = 0; k < edge_count; ++k) {
      std::size_t a = edge_source[k], b = edge_target[k];
      if (kind == GraphKind::Graph && b < a) std::swap(a, b);
      pairs[k] = {{a, b}, k};
    }
    std::sort(pairs.begin(), pairs.end());
    std::optional<std::size_t> first;
    std::pair<std::size_t, std::size_t> pair;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i].first == pairs[i - 1].first && (!first || pairs[i].second < *first)) {
        first = pairs[i].second;
        pair = pairs[i].first;
      }
    }
    if (first) {
      return std::unexpected(
          GraphError::ParallelEdge{kind, inner->nodes[pair.first].id, inner->nodes[pair.second].id});
    }
  }

  std::vector<std::vector<ArcRef>> out_rows(inner->nodes.size()), in_rows(inner->nodes.size());
  for (std::size_t k = 0; k < edge_count; ++k) {
    out_rows[edge_source[k]].push_back(ArcRef{edge_target[k], k});
    in_rows[edge_target[k]].push_back(ArcRef{edge_source[k], k});
  }
  const std::span<const Edge> sorted_edges = inner->edges;
  auto by_arc_order = [&](ArcRef a, ArcRef b) { return compare_arcs(sorted_nodes, sorted_edges, a, b) < 0; };
  for (auto& row : out_rows) std::sort(row.begin(), row.end(), by_arc_order);
  for (auto& row : in_rows) std::sort(row.begin(), row.end(), by_arc_order);
  inner->arc_weights.reserve(edge_count);
  for (const Edge& e : inner->edges) inner->arc_weights.push_back(e.weight.value_or(1.0));
  inner->outgoing = Csr::from_rows(std::move(out_rows));
  inner->incoming = Csr::from_rows(std::move(in_rows));
  return Graph(std::move(inner));
}

std::optional<std::size_t> Graph::find_node(const ExternalId& id) const { return search_node(inner_->nodes, id); }

std::optional<std::size_t> Graph::find_edge(const EdgeId& id) const {
  const auto& edges = inner_->edges;
  auto it = std::lower_bound(edges.begin(), edges.end(), id,
                             [](const Edge& edge, const EdgeId& key) { return edge.id < key; });
  if (it == edges.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - edges.begin());
}

std::expected<std::size_t, GraphError> Graph::node_index(const ExternalId& id) const {
  if (auto index = find_node(id)) return *index;
  return std::unexpected(GraphError::UnknownNode{id});
}

const Node* Graph::node(const ExternalId& id) const {
  auto index = find_node(id);
  return index ? &inner_->nodes[*index] : nullptr;
}

const Edge* Graph::edge(const EdgeId& id) const {
  auto index = find_edge(id);
  return index ? &inner_->edges[*index] : nullptr;
}

std::vector<EdgeEnds> edge_ends(const GraphInner& inner) {
  // Every edge sits once in its source's outgoing row.
  std::vector<EdgeEnds> out(inner.edges.size());
  for (std::size_t u = 0; u < inner.nodes.size(); ++u) {
    for (const ArcRef& arc : inner.outgoing.row(u)) out[arc.edge] = EdgeEnds{u, arc.neighbor};
  }
  return out;
}

ArcIter Graph::arcs(std::size_t u, TraversalDirection direction) const {
  const GraphInner& g = *inner_;
  if (is_directed() && direction == TraversalDirection::Out) return ArcIter(g, g.outgoing.row(u), {}, ArcIter::kNoSkip);
  if (is_directed() && direction == TraversalDirection::In) return ArcIter(g, g.incoming.row(u), {}, ArcIter::kNoSkip);
  return ArcIter(g, g.outgoing.row(u), g.incoming.row(u), u);
}

}  // namespace quarn::graph
