// The error of the graph library: one variant per way a graph operation can
// fail, each with its fixed display text.
//
// Thread-safety: a value type; thread-compatible.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <variant>

#include "graph_algorithms/edge_id.h"
#include "graph_algorithms/identity.h"

namespace quarn::graph {

enum class GraphKind : std::uint8_t { Graph, DiGraph, MultiGraph, MultiDiGraph };

inline bool is_directed(GraphKind kind) { return kind == GraphKind::DiGraph || kind == GraphKind::MultiDiGraph; }
inline bool is_multigraph(GraphKind kind) {
  return kind == GraphKind::MultiGraph || kind == GraphKind::MultiDiGraph;
}
std::string_view kind_name(GraphKind kind);  // the variant name

// A weight as error texts show it: shortest round-trip digits, positional,
// no ".0" on whole numbers; NaN, inf, -inf.
std::string weight_text(double weight);

struct [[nodiscard]] GraphError {
  struct EmptyEdgeId {
    friend bool operator==(const EmptyEdgeId&, const EmptyEdgeId&) = default;
  };
  struct DuplicateNode {
    ExternalId id;
    friend bool operator==(const DuplicateNode&, const DuplicateNode&) = default;
  };
  struct DuplicateEdge {
    EdgeId id;
    friend bool operator==(const DuplicateEdge&, const DuplicateEdge&) = default;
  };
  struct MissingEndpoint {
    EdgeId edge_id;
    std::string endpoint;  // "source" or "target"
    ExternalId node_id;
    friend bool operator==(const MissingEndpoint&, const MissingEndpoint&) = default;
  };
  struct InvalidWeight {
    EdgeId edge_id;
    double weight = 0;
    friend bool operator==(const InvalidWeight& a, const InvalidWeight& b) {
      return a.edge_id == b.edge_id && std::bit_cast<std::uint64_t>(a.weight) == std::bit_cast<std::uint64_t>(b.weight);
    }
  };
  struct InvalidExternalId {
    std::string message;
    friend bool operator==(const InvalidExternalId&, const InvalidExternalId&) = default;
  };
  struct UnknownNode {
    ExternalId id;
    friend bool operator==(const UnknownNode&, const UnknownNode&) = default;
  };
  struct UnknownEdge {
    EdgeId id;
    friend bool operator==(const UnknownEdge&, const UnknownEdge&) = default;
  };
  struct RelabelCollision {
    ExternalId target, first, second;
    friend bool operator==(const RelabelCollision&, const RelabelCollision&) = default;
  };
  struct ParallelEdge {
    GraphKind kind = GraphKind::Graph;
    ExternalId pair_source, pair_target;
    friend bool operator==(const ParallelEdge&, const ParallelEdge&) = default;
  };
  struct KindMismatch {
    friend bool operator==(const KindMismatch&, const KindMismatch&) = default;
  };
  struct ConflictingEdge {
    EdgeId edge_id;
    friend bool operator==(const ConflictingEdge&, const ConflictingEdge&) = default;
  };
  struct EdgeIdentityExhausted {
    std::string stored_id;
    friend bool operator==(const EdgeIdentityExhausted&, const EdgeIdentityExhausted&) = default;
  };
  struct InvalidOption {
    std::string message;
    friend bool operator==(const InvalidOption&, const InvalidOption&) = default;
  };

  using Variant = std::variant<EmptyEdgeId, DuplicateNode, DuplicateEdge, MissingEndpoint, InvalidWeight,
                               InvalidExternalId, UnknownNode, UnknownEdge, RelabelCollision, ParallelEdge,
                               KindMismatch, ConflictingEdge, EdgeIdentityExhausted, InvalidOption>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  GraphError(T&& value) : value(std::forward<T>(value)) {}

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  std::string to_string() const;
  std::string debug() const;

  friend bool operator==(const GraphError&, const GraphError&) = default;

  Variant value;
};

inline GraphError invalid_external_id(std::string message) {
  return GraphError::InvalidExternalId{std::move(message)};
}

}  // namespace quarn::graph
