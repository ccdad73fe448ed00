// Transforms: new graphs derived from one or two graphs. Each result goes
// through Graph::with_attributes, so it is ordered and checked like any
// other graph; a transform that changes nothing returns the same handle.
#include <limits>
#include <map>
#include <set>

#include "base/program_fault.h"
#include "base/try.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {
namespace {

std::vector<Node> copy_nodes(std::span<const Node> nodes) { return {nodes.begin(), nodes.end()}; }

void merge_attributes(Attributes& into, const Attributes& from) {
  for (const auto& [name, value] : from) into.insert_or_assign(name, value);
}

}  // namespace

std::expected<Graph, GraphError> Graph::to_directed() const {
  if (is_directed()) return *this;
  const GraphKind kind = this->kind() == GraphKind::Graph ? GraphKind::DiGraph : GraphKind::MultiDiGraph;
  std::map<std::string, std::uint64_t, std::less<>> highest;
  for (const Edge& edge : edges()) {
    auto [it, inserted] = highest.try_emplace(edge.id.stored_id, edge.id.reverse_generation);
    if (!inserted) it->second = std::max(it->second, edge.id.reverse_generation);
  }
  std::vector<Edge> out;
  out.reserve(edge_count() * 2);
  for (const Edge& edge : edges()) {
    out.push_back(edge);
    if (edge.source == edge.target) continue;
    std::uint64_t& g = highest.find(edge.id.stored_id)->second;
    if (g == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(GraphError::EdgeIdentityExhausted{edge.id.stored_id});
    }
    ++g;
    Edge reverse = edge;
    reverse.id.reverse_generation = g;
    std::swap(reverse.source, reverse.target);
    out.push_back(std::move(reverse));
  }
  return with_attributes(kind, attributes(), copy_nodes(nodes()), std::move(out));
}

Graph Graph::to_undirected() const {
  if (!is_directed()) return *this;
  GraphKind kind = GraphKind::MultiGraph;
  if (this->kind() == GraphKind::DiGraph) {
    kind = GraphKind::Graph;
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t u = 0; u < node_count() && kind == GraphKind::Graph; ++u) {
      for (const ArcRef& arc : inner_->outgoing.row(u)) {
        if (!pairs.insert({std::min(u, arc.neighbor), std::max(u, arc.neighbor)}).second) {
          kind = GraphKind::MultiGraph;
          break;
        }
      }
    }
  }
  auto result = with_attributes(kind, attributes(), copy_nodes(nodes()), {edges().begin(), edges().end()});
  // A valid graph with the same edges stays valid under either undirected kind
  // chosen above, so construction cannot fail.
  if (!result) base::program_fault("to_undirected: rebuilding a valid graph failed: " + result.error().to_string());
  return std::move(*result);
}

std::expected<Graph, GraphError> Graph::compose(const Graph& right) const {
  if (kind() != right.kind()) return std::unexpected(GraphError::KindMismatch{});
  Attributes merged = attributes();
  merge_attributes(merged, right.attributes());

  std::map<ExternalId, Node> nodes_by_id;
  for (const Node& node : nodes()) nodes_by_id.emplace_hint(nodes_by_id.end(), node.id, node);
  for (const Node& node : right.nodes()) {
    auto [it, inserted] = nodes_by_id.try_emplace(node.id, node);
    if (inserted) continue;
    if (node.label) it->second.label = node.label;
    merge_attributes(it->second.attributes, node.attributes);
  }

  std::map<EdgeId, Edge> edges_by_id;
  for (const Edge& edge : edges()) edges_by_id.emplace_hint(edges_by_id.end(), edge.id, edge);
  for (const Edge& edge : right.edges()) {
    auto [it, inserted] = edges_by_id.try_emplace(edge.id, edge);
    if (inserted) continue;
    Edge& left = it->second;
    if (left.source != edge.source || left.target != edge.target) {
      return std::unexpected(GraphError::ConflictingEdge{edge.id});
    }
    if (edge.edge_key) left.edge_key = edge.edge_key;
    if (edge.label) left.label = edge.label;
    if (edge.weight) left.weight = edge.weight;
    merge_attributes(left.attributes, edge.attributes);
  }

  std::vector<Node> node_list;
  node_list.reserve(nodes_by_id.size());
  for (auto& [id, node] : nodes_by_id) node_list.push_back(std::move(node));
  std::vector<Edge> edge_list;
  edge_list.reserve(edges_by_id.size());
  for (auto& [id, edge] : edges_by_id) edge_list.push_back(std::move(edge));
  return with_attributes(kind(), std::move(merged), std::move(node_list), std::move(edge_list));
}

std::expected<Graph, GraphError> Graph::relabel(const std::map<ExternalId, ExternalId>& mapping) const {
  auto new_id = [&](const ExternalId& old) -> const ExternalId& {
    auto it = mapping.find(old);
    return it == mapping.end() ? old : it->second;
  };
  std::map<ExternalId, const ExternalId*> produced_by;
  for (const Node& node : nodes()) {
    auto [it, inserted] = produced_by.try_emplace(new_id(node.id), &node.id);
    if (!inserted) return std::unexpected(GraphError::RelabelCollision{it->first, *it->second, node.id});
  }
  std::vector<Node> node_list;
  node_list.reserve(node_count());
  for (const Node& node : nodes()) {
    Node copy = node;
    copy.id = new_id(node.id);
    node_list.push_back(std::move(copy));
  }
  std::vector<Edge> edge_list;
  edge_list.reserve(edge_count());
  for (const Edge& edge : edges()) {
    Edge copy = edge;
    copy.source = new_id(edge.source);
    copy.target = new_id(edge.target);
    edge_list.push_back(std::move(copy));
  }
  return with_attributes(kind(), attributes(), std::move(node_list), std::move(edge_list));
}

std::expected<Graph, GraphError> Graph::induced_subgraph(std::span<const ExternalId> identities) const {
  const std::set<ExternalId> wanted(identities.begin(), identities.end());
  std::vector<std::uint8_t> keep(node_count(), 0);
  for (const ExternalId& id : wanted) {
    const std::size_t u = QUARN_TRY(node_index(id));
    keep[u] = 1;
  }
  std::vector<Node> node_list;
  for (std::size_t u = 0; u < node_count(); ++u) {
    if (keep[u] != 0) node_list.push_back(inner_->nodes[u]);
  }
  std::vector<Edge> edge_list;
  for (std::size_t u = 0; u < node_count(); ++u) {
    if (keep[u] == 0) continue;
    for (const ArcRef& arc : inner_->outgoing.row(u)) {
      if (keep[arc.neighbor] != 0) edge_list.push_back(inner_->edges[arc.edge]);
    }
  }
  return with_attributes(kind(), attributes(), std::move(node_list), std::move(edge_list));
}

}  // namespace quarn::graph
