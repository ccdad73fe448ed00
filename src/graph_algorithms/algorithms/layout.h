// A seeded two-dimensional force-directed layout (Fruchterman-Reingold):
// every pair of nodes repels, every edge attracts, and a linearly falling
// temperature limits each move; the result is centred and scaled so the
// largest absolute coordinate is 1. Bit-identical results rest on the C
// library's hypot and sincos besides IEEE arithmetic.
//
// Thread-safety: pure functions of their inputs; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graph_algorithms/finite_f64.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {

struct NodePosition {
  ExternalId node_id;
  double x = 0;
  double y = 0;
  friend bool operator==(const NodePosition&, const NodePosition&) = default;
};

struct LayoutOptions {
  std::optional<PositiveFiniteF64> k;  // ideal edge length; absent: sqrt(1 / n)
  std::uint64_t iterations = 50;       // REQUIRES: > 0 (the exported layer refuses 0)
  std::uint64_t seed = 0;
  bool weighted = false;
  std::vector<NodePosition> initial_positions;
};

struct Point {
  double x = 0;
  double y = 0;
};

// Start positions of `n` nodes drawn from `seed`: two generator steps per
// node, each state's top 53 bits over 2^53 - 1, so values lie in [0, 1].
std::vector<Point> start_positions(std::size_t n, std::uint64_t seed);

// Centres the positions on their means and divides by the largest absolute
// deviation; leaves them alone when that is 0.
void rescale_positions(std::vector<Point>& positions);

}  // namespace quarn::graph
