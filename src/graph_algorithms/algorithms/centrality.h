// Node and edge betweenness (Brandes): one shortest-path search per source,
// breadth-first for unit costs or Dijkstra over edge weights, then the
// dependencies accumulated in reverse settle order and rescaled. Sources are
// every node or a seeded sample. Every sum runs in a fixed order, so equal
// inputs give bit-identical scores.
//
// Thread-safety: pure functions of the graph; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "graph_algorithms/model.h"

namespace quarn::graph {

struct BetweennessMode {
  struct Exact {
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  // REQUIRES: sample_count > 0 (the exported layer refuses 0).
  struct Sampled {
    std::uint64_t sample_count = 1;
    std::uint64_t seed = 0;
    friend bool operator==(const Sampled&, const Sampled&) = default;
  };
  // Exact up to `exact_through` nodes, else Sampled.
  struct Auto {
    std::uint64_t exact_through = 0;
    std::uint64_t sample_count = 1;
    std::uint64_t seed = 0;
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  std::variant<Exact, Sampled, Auto> value;
};

struct BetweennessOptions {
  BetweennessMode mode;
  bool normalized = false;
  bool endpoints = false;  // node betweenness only
  bool weighted = false;
};

struct NodeScore {
  ExternalId node_id;
  double score = 0;
  friend bool operator==(const NodeScore&, const NodeScore&) = default;
};

struct EdgeScore {
  EdgeId edge_id;
  std::optional<ExternalId> edge_key;
  ExternalId source;
  ExternalId target;
  double score = 0;
  friend bool operator==(const EdgeScore&, const EdgeScore&) = default;
};

struct CentralitySources {
  std::vector<std::size_t> sources;        // in processing order
  std::optional<std::size_t> sample_size;  // absent for exact runs
};

CentralitySources centrality_sources(std::size_t node_count, const BetweennessMode& mode);

// One search: nodes in the order their distance became final, and per node
// its predecessor arcs (predecessor node, edge) on shortest paths and its
// number of shortest paths. Unreached nodes are absent from the order.
struct SingleSourcePaths {
  std::vector<std::size_t> settle_order;
  std::vector<std::vector<ArcRef>> predecessors;
  std::vector<double> sigma;
};

}  // namespace quarn::graph
