// The immutable in-memory graph.
//
// A Graph is a shared handle to one GraphInner that never changes after
// construction: nodes ascending by identity (a node's position is its
// index), edges ascending by EdgeId (likewise), and per direction one
// compressed row of arcs per node, each row in arc order: by the
// neighbour's identity, then edge key (keyless first), then EdgeId. Every
// algorithm walks arcs in that order, so equal inputs give equal results.
//
// Thread-safety: a Graph is safe for concurrent reads from any number of
// threads; copies of the handle share the content through an atomic count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "graph_algorithms/edge_id.h"
#include "graph_algorithms/graph_error.h"
#include "graph_algorithms/identity.h"
#include "json/value.h"

namespace quarn::graph {

using Attributes = json::Value::Object;

enum class TraversalDirection : std::uint8_t { Out, In, Both };
enum class DegreeKind : std::uint8_t { In, Out, Total };

struct Node {
  ExternalId id;
  std::optional<std::string> label;
  Attributes attributes;

  friend bool operator==(const Node&, const Node&) = default;
};

struct Edge {
  EdgeId id;
  std::optional<ExternalId> edge_key;
  ExternalId source;
  ExternalId target;
  std::optional<std::string> label;
  std::optional<double> weight;
  Attributes attributes;

  Edge with_attributes(Attributes replacement) && {
    attributes = std::move(replacement);
    return std::move(*this);
  }
  Edge with_edge_key(ExternalId key) && {
    edge_key = std::move(key);
    return std::move(*this);
  }

  friend bool operator==(const Edge&, const Edge&) = default;
};

struct ArcRef {
  std::size_t neighbor = 0;  // node index at the other end
  std::size_t edge = 0;      // edge index

  friend bool operator==(const ArcRef&, const ArcRef&) = default;
};

// Compressed rows: row i is entries[offsets[i] .. offsets[i+1]).
struct Csr {
  std::vector<std::size_t> offsets{0};
  std::vector<ArcRef> entries;

  static Csr from_rows(std::vector<std::vector<ArcRef>> rows);
  std::span<const ArcRef> row(std::size_t i) const {
    return std::span<const ArcRef>(entries).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
  std::size_t row_length(std::size_t i) const { return offsets[i + 1] - offsets[i]; }
};

// Negative, zero or positive by the arc order.
int compare_arcs(std::span<const Node> nodes, std::span<const Edge> edges, ArcRef a, ArcRef b);

struct GraphInner {
  GraphKind kind = GraphKind::Graph;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  Csr outgoing;
  Csr incoming;
  Attributes attributes;
  // Per edge index: the weight, 1.0 when absent; a compact copy so degree
  // sums read 8 bytes per arc instead of whole edge records.
  std::vector<double> arc_weights;
};

// Enumerates the arcs of one node: one stored row, or the outgoing and
// incoming rows merged in arc order with incoming self-loops skipped (so an
// undirected self-loop comes once). Allocates nothing.
class ArcIter {
 public:
  ArcIter(const GraphInner& inner, std::span<const ArcRef> first, std::span<const ArcRef> second,
          std::size_t skip_self)
      : inner_(&inner), a_(first), b_(second), self_(skip_self) {}

  std::optional<ArcRef> next() {
    skip_incoming_loops();
    if (!a_.empty() && !b_.empty()) {
      if (compare_arcs(inner_->nodes, inner_->edges, a_.front(), b_.front()) > 0) return take(b_);
      return take(a_);
    }
    if (!a_.empty()) return take(a_);
    if (!b_.empty()) return take(b_);
    return std::nullopt;
  }

  static constexpr std::size_t kNoSkip = static_cast<std::size_t>(-1);

 private:
  static ArcRef take(std::span<const ArcRef>& row) {
    const ArcRef arc = row.front();
    row = row.subspan(1);
    return arc;
  }
  void skip_incoming_loops() {
    while (!b_.empty() && b_.front().neighbor == self_) b_ = b_.subspan(1);
  }

  const GraphInner* inner_;
  std::span<const ArcRef> a_;
  std::span<const ArcRef> b_;
  std::size_t self_;
};

// Per edge index: the node indices of its stored source and target.
struct EdgeEnds {
  std::size_t source = 0;
  std::size_t target = 0;
};
std::vector<EdgeEnds> edge_ends(const GraphInner& inner);

struct NodeDegree {
  ExternalId node_id;
  std::uint64_t degree = 0;
  double weighted_degree = 0;

  friend bool operator==(const NodeDegree&, const NodeDegree&) = default;
};

struct TraversalOptions;
struct TraversalResult;
struct PathResult;
struct BetweennessOptions;
struct NodeScore;
struct EdgeScore;
struct SingleSourcePaths;
struct LouvainOptions;
struct CommunityResult;
struct LeidenOptions;
struct LeidenResult;
struct CycleResult;
struct LayoutOptions;
struct NodePosition;

class Graph {
 public:
  // An empty undirected graph.
  Graph();

  // Validates and builds a graph; the first fault in input order wins.
  static std::expected<Graph, GraphError> with_attributes(GraphKind kind, Attributes attributes,
                                                          std::vector<Node> nodes, std::vector<Edge> edges);

  GraphKind kind() const { return inner_->kind; }
  bool is_directed() const { return graph::is_directed(inner_->kind); }
  bool is_multigraph() const { return graph::is_multigraph(inner_->kind); }
  std::span<const Node> nodes() const { return inner_->nodes; }
  std::span<const Edge> edges() const { return inner_->edges; }
  std::size_t node_count() const { return inner_->nodes.size(); }
  std::size_t edge_count() const { return inner_->edges.size(); }
  const Attributes& attributes() const { return inner_->attributes; }
  const GraphInner& inner() const { return *inner_; }
  // True when both handles share one content.
  bool same_as(const Graph& other) const { return inner_ == other.inner_; }

  std::expected<std::size_t, GraphError> node_index(const ExternalId& id) const;
  std::optional<std::size_t> find_node(const ExternalId& id) const;
  std::optional<std::size_t> find_edge(const EdgeId& id) const;
  const Node* node(const ExternalId& id) const;
  const Edge* edge(const EdgeId& id) const;
  bool contains_edge(const EdgeId& id) const { return find_edge(id).has_value(); }
  // REQUIRES: u < node_count().
  ArcIter arcs(std::size_t u, TraversalDirection direction) const;

  // Transforms: the same handle back when nothing changes.
  std::expected<Graph, GraphError> to_directed() const;
  Graph to_undirected() const;
  std::expected<Graph, GraphError> compose(const Graph& right) const;
  std::expected<Graph, GraphError> relabel(const std::map<ExternalId, ExternalId>& mapping) const;
  std::expected<Graph, GraphError> induced_subgraph(std::span<const ExternalId> identities) const;

  // Neighbourhood queries and degrees.
  std::expected<std::vector<EdgeId>, GraphError> edge_ids_for(const ExternalId& node,
                                                              TraversalDirection direction) const;
  std::expected<std::vector<EdgeId>, GraphError> edges_between(const ExternalId& source, const ExternalId& target,
                                                               TraversalDirection direction) const;
  std::expected<bool, GraphError> has_edge_between(const ExternalId& source, const ExternalId& target,
                                                   TraversalDirection direction) const;
  std::expected<std::vector<ExternalId>, GraphError> neighbors(const ExternalId& node,
                                                               TraversalDirection direction) const;
  std::expected<NodeDegree, GraphError> degree(const ExternalId& node, DegreeKind kind) const;
  std::vector<NodeDegree> degrees(DegreeKind kind) const;
  std::uint64_t unweighted_degree_at(std::size_t index, DegreeKind kind) const;
  double weighted_degree_at(std::size_t index, DegreeKind kind) const;

  // Walks (algorithms/traversal.h).
  std::expected<TraversalResult, GraphError> traverse(const TraversalOptions& options) const;
  PathResult shortest_path(const ExternalId& source, const ExternalId& target, TraversalDirection direction,
                           const std::set<std::string>& allowed_labels, std::optional<std::uint64_t> max_depth) const;

  // Betweenness (algorithms/centrality.h).
  std::expected<std::vector<NodeScore>, GraphError> betweenness_centrality(const BetweennessOptions& options) const;
  std::expected<std::vector<EdgeScore>, GraphError> edge_betweenness_centrality(
      const BetweennessOptions& options) const;
  // REQUIRES: source < node_count().
  SingleSourcePaths single_source_paths(std::size_t source, bool weighted) const;

  // Communities (algorithms/louvain.h, algorithms/leiden.h); undirected kinds only.
  std::expected<CommunityResult, GraphError> louvain_communities(const LouvainOptions& options) const;
  std::expected<LeidenResult, GraphError> leiden(const LeidenOptions& options) const;

  // Simple cycles of at most `length_bound` edges (algorithms/cycles.h).
  // REQUIRES: length_bound > 0 and max_cycles, when present, > 0.
  CycleResult simple_cycles(std::uint64_t length_bound, std::optional<std::uint64_t> max_cycles) const;

  // Force-directed layout (algorithms/layout.h).
  std::expected<std::vector<NodePosition>, GraphError> spring_layout(const LayoutOptions& options) const;

 private:
  explicit Graph(std::shared_ptr<const GraphInner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const GraphInner> inner_;
};

}  // namespace quarn::graph
