#include "graph_algorithms/graph_error.h"

#include <cmath>

#include <fmt/format.h>

#include "json/float_text.h"

namespace quarn::graph {

std::string_view kind_name(GraphKind kind) {
  switch (kind) {
    case GraphKind::Graph: return "Graph";
    case GraphKind::DiGraph: return "DiGraph";
    case GraphKind::MultiGraph: return "MultiGraph";
    case GraphKind::MultiDiGraph: return "MultiDiGraph";
  }
  return "Graph";
}

std::string weight_text(double weight) {
  if (std::isnan(weight)) return "NaN";
  if (std::isinf(weight)) return weight < 0 ? "-inf" : "inf";
  if (weight == 0) return std::signbit(weight) ? "-0" : "0";
  const json::ShortestDecimal d = json::shortest_decimal(weight);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  std::string out = d.negative ? "-" : "";
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
  return out;
}

std::string GraphError::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EmptyEdgeId>) {
          return "edge ID must not be empty";
        } else if constexpr (std::is_same_v<T, DuplicateNode>) {
          return "duplicate node ID: " + e.id.to_string();
        } else if constexpr (std::is_same_v<T, DuplicateEdge>) {
          return "duplicate edge ID: " + e.id.to_string();
        } else if constexpr (std::is_same_v<T, MissingEndpoint>) {
          return fmt::format("edge {} references missing {} node {}", e.edge_id.to_string(), e.endpoint,
                             e.node_id.to_string());
        } else if constexpr (std::is_same_v<T, InvalidWeight>) {
          return fmt::format("edge {} weight must be finite and non-negative, got {}", e.edge_id.to_string(),
                             weight_text(e.weight));
        } else if constexpr (std::is_same_v<T, InvalidExternalId>) {
          return "invalid external identity: " + e.message;
        } else if constexpr (std::is_same_v<T, UnknownNode>) {
          return "unknown node ID: " + e.id.to_string();
        } else if constexpr (std::is_same_v<T, UnknownEdge>) {
          return "unknown edge ID: " + e.id.to_string();
        } else if constexpr (std::is_same_v<T, RelabelCollision>) {
          return fmt::format("relabel target {} is produced by both {} and {}", e.target.to_string(),
                             e.first.to_string(), e.second.to_string());
        } else if constexpr (std::is_same_v<T, ParallelEdge>) {
          return fmt::format("{} does not permit parallel edges between {} and {}", kind_name(e.kind),
                             e.pair_source.to_string(), e.pair_target.to_string());
        } else if constexpr (std::is_same_v<T, KindMismatch>) {
          return "cannot compose graphs with different kinds";
        } else if constexpr (std::is_same_v<T, ConflictingEdge>) {
          return fmt::format("edge {} has conflicting endpoints across composed graphs", e.edge_id.to_string());
        } else if constexpr (std::is_same_v<T, EdgeIdentityExhausted>) {
          return fmt::format("edge {} exhausted synthesized reverse generations", e.stored_id);
        } else {
          return "invalid algorithm option: " + e.message;
        }
      },
      value);
}

std::string GraphError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EmptyEdgeId>) {
          return "EmptyEdgeId";
        } else if constexpr (std::is_same_v<T, DuplicateNode>) {
          return "DuplicateNode(" + e.id.debug() + ")";
        } else if constexpr (std::is_same_v<T, DuplicateEdge>) {
          return "DuplicateEdge(" + e.id.debug() + ")";
        } else if constexpr (std::is_same_v<T, MissingEndpoint>) {
          return fmt::format("MissingEndpoint {{ edge_id: {}, endpoint: {}, node_id: {} }}", e.edge_id.debug(),
                             quoted(e.endpoint), e.node_id.debug());
        } else if constexpr (std::is_same_v<T, InvalidWeight>) {
          return fmt::format("InvalidWeight {{ edge_id: {}, weight: {} }}", e.edge_id.debug(), weight_text(e.weight));
        } else if constexpr (std::is_same_v<T, InvalidExternalId>) {
          return "InvalidExternalId(" + quoted(e.message) + ")";
        } else if constexpr (std::is_same_v<T, UnknownNode>) {
          return "UnknownNode(" + e.id.debug() + ")";
        } else if constexpr (std::is_same_v<T, UnknownEdge>) {
          return "UnknownEdge(" + e.id.debug() + ")";
        } else if constexpr (std::is_same_v<T, RelabelCollision>) {
          return fmt::format("RelabelCollision {{ target: {}, first: {}, second: {} }}", e.target.debug(),
                             e.first.debug(), e.second.debug());
        } else if constexpr (std::is_same_v<T, ParallelEdge>) {
          return fmt::format("ParallelEdge {{ kind: {}, pair_source: {}, pair_target: {} }}", kind_name(e.kind),
                             e.pair_source.debug(), e.pair_target.debug());
        } else if constexpr (std::is_same_v<T, KindMismatch>) {
          return "KindMismatch";
        } else if constexpr (std::is_same_v<T, ConflictingEdge>) {
          return "ConflictingEdge { edge_id: " + e.edge_id.debug() + " }";
        } else if constexpr (std::is_same_v<T, EdgeIdentityExhausted>) {
          return "EdgeIdentityExhausted { stored_id: " + quoted(e.stored_id) + " }";
        } else {
          return "InvalidOption(" + quoted(e.message) + ")";
        }
      },
      value);
}

}  // namespace quarn::graph
