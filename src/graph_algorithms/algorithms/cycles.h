// Simple cycles of at most a given number of edges, each reported once in a
// canonical rotation (and direction, on undirected graphs), optionally
// stopping after a given number of distinct cycles. Directed graphs are
// searched along edge direction within strongly connected components,
// undirected ones within connected components.
//
// Both searches keep explicit stacks, so neither depth (a component's size,
// the length bound) can exhaust the call stack.
//
// Thread-safety: pure functions of the graph; safe from any thread.
#pragma once

#include <vector>

#include "graph_algorithms/model.h"

namespace quarn::graph {

// The i-th edge joins the i-th node to the next, the last back to the first.
struct Cycle {
  std::vector<ExternalId> node_ids;
  std::vector<EdgeId> edge_ids;
  friend bool operator==(const Cycle&, const Cycle&) = default;
};

struct CycleResult {
  std::vector<Cycle> cycles;  // ascending by node list
  bool truncated = false;     // the cap was reached
  friend bool operator==(const CycleResult&, const CycleResult&) = default;
};

}  // namespace quarn::graph
