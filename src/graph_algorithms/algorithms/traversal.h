// Walks over an immutable Graph: breadth-first and depth-first traversal
// from seeds, and the unweighted shortest path between two nodes. Both
// follow arcs in arc order, so their results are deterministic.
//
// Thread-safety: pure functions of the graph; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "graph_algorithms/model.h"

namespace quarn::graph {

enum class TraversalStrategy : std::uint8_t { BreadthFirst, DepthFirst };
enum class EdgeTraversalDirection : std::uint8_t { Forward, Reverse };

// Whether high-degree nodes are expanded: every node, or no non-seed node
// whose total degree is at or above `degree` (it is still visited).
struct HubExpansionPolicy {
  struct ExpandAll {
    friend bool operator==(const ExpandAll&, const ExpandAll&) = default;
  };
  struct StopNonSeedAtOrAbove {
    std::uint64_t degree = 0;
    friend bool operator==(const StopNonSeedAtOrAbove&, const StopNonSeedAtOrAbove&) = default;
  };
  std::variant<ExpandAll, StopNonSeedAtOrAbove> value;

  friend bool operator==(const HubExpansionPolicy&, const HubExpansionPolicy&) = default;
};

struct TraversalOptions {
  TraversalStrategy strategy = TraversalStrategy::BreadthFirst;
  std::vector<ExternalId> seeds;
  std::uint64_t max_depth = 0;
  TraversalDirection direction = TraversalDirection::Out;
  std::set<std::string> allowed_labels;  // empty: every edge
  HubExpansionPolicy hub_policy;
};

struct Visit {
  ExternalId node_id;
  std::uint64_t depth = 0;
  std::uint64_t discovery_order = 0;
  friend bool operator==(const Visit&, const Visit&) = default;
};

struct TraversedEdge {
  EdgeId edge_id;
  std::optional<ExternalId> edge_key;
  ExternalId source;
  ExternalId target;
  EdgeTraversalDirection traversal_direction = EdgeTraversalDirection::Forward;
  std::optional<std::string> label;
  friend bool operator==(const TraversedEdge&, const TraversedEdge&) = default;
};

struct TraversalResult {
  std::vector<Visit> visits;
  std::vector<TraversedEdge> discovery_edges;  // the i-th belongs to the i-th non-seed visit
};

// A step of a found path: the traversed edge and a copy of its attributes.
struct PathEdge : TraversedEdge {
  Attributes attributes;
  friend bool operator==(const PathEdge&, const PathEdge&) = default;
};

struct PathResult {
  struct MissingSource {};
  struct MissingTarget {};
  struct NoPath {};
  struct Found {
    std::vector<ExternalId> node_ids;
    std::vector<PathEdge> edges;  // one fewer than node_ids
  };
  std::variant<MissingSource, MissingTarget, NoPath, Found> value;

  const Found* found() const { return std::get_if<Found>(&value); }
};

bool edge_label_allowed(const Edge& edge, const std::set<std::string>& allowed_labels);

}  // namespace quarn::graph
