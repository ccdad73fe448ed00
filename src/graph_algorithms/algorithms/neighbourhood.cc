// Neighbourhood queries and degrees: thin reads over the compressed rows.
#include <algorithm>

#include "base/try.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {

std::expected<std::vector<EdgeId>, GraphError> Graph::edge_ids_for(const ExternalId& node,
                                                                   TraversalDirection direction) const {
  const std::size_t u = QUARN_TRY(node_index(node));
  std::vector<EdgeId> out;
  ArcIter it = arcs(u, direction);
  while (auto arc = it.next()) out.push_back(inner_->edges[arc->edge].id);
  return out;
}

std::expected<std::vector<EdgeId>, GraphError> Graph::edges_between(const ExternalId& source,
                                                                    const ExternalId& target,
                                                                    TraversalDirection direction) const {
  const std::size_t u = QUARN_TRY(node_index(source));
  const std::size_t v = QUARN_TRY(node_index(target));
  std::vector<EdgeId> out;
  ArcIter it = arcs(u, direction);
  while (auto arc = it.next()) {
    if (arc->neighbor == v) out.push_back(inner_->edges[arc->edge].id);
  }
  return out;
}

std::expected<bool, GraphError> Graph::has_edge_between(const ExternalId& source, const ExternalId& target,
                                                        TraversalDirection direction) const {
  const std::size_t u = QUARN_TRY(node_index(source));
  const std::size_t v = QUARN_TRY(node_index(target));
  ArcIter it = arcs(u, direction);
  while (auto arc = it.next()) {
    if (arc->neighbor == v) return true;
  }
  return false;
}

std::expected<std::vector<ExternalId>, GraphError> Graph::neighbors(const ExternalId& node,
                                                                    TraversalDirection direction) const {
  const std::size_t u = QUARN_TRY(node_index(node));
  // Node indices order like identities, so sorting indices sorts identities.
  std::vector<std::size_t> indices;
  ArcIter it = arcs(u, direction);
  while (auto arc = it.next()) indices.push_back(arc->neighbor);
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<ExternalId> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) out.push_back(inner_->nodes[i].id);
  return out;
}

std::uint64_t Graph::unweighted_degree_at(std::size_t index, DegreeKind kind) const {
  const std::size_t out = inner_->outgoing.row_length(index);
  const std::size_t in = inner_->incoming.row_length(index);
  if (!is_directed() || kind == DegreeKind::Total) return out + in;
  return kind == DegreeKind::Out ? out : in;
}

double Graph::weighted_degree_at(std::size_t index, DegreeKind kind) const {
  auto row_sum = [&](std::span<const ArcRef> row) {
    double sum = -0.0;
    for (const ArcRef& arc : row) sum += inner_->arc_weights[arc.edge];
    return sum;
  };
  const bool both = !is_directed() || kind == DegreeKind::Total;
  if (both) return row_sum(inner_->outgoing.row(index)) + row_sum(inner_->incoming.row(index));
  return row_sum(kind == DegreeKind::Out ? inner_->outgoing.row(index) : inner_->incoming.row(index));
}

std::expected<NodeDegree, GraphError> Graph::degree(const ExternalId& node, DegreeKind kind) const {
  const std::size_t u = QUARN_TRY(node_index(node));
  return NodeDegree{inner_->nodes[u].id, unweighted_degree_at(u, kind), weighted_degree_at(u, kind)};
}

std::vector<NodeDegree> Graph::degrees(DegreeKind kind) const {
  std::vector<NodeDegree> out;
  out.reserve(node_count());
  for (std::size_t u = 0; u < node_count(); ++u) {
    out.push_back(NodeDegree{inner_->nodes[u].id, unweighted_degree_at(u, kind), weighted_degree_at(u, kind)});
  }
  return out;
}

}  // namespace quarn::graph
