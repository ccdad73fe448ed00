// Leiden communities of an undirected graph: Louvain's local moving, then a
// seeded refinement that splits each community into well-merged parts, and
// aggregation by the refined partition, repeated over several trials with
// derived seeds; the trial with the greatest modularity wins.
//
// Thread-safety: pure functions of their inputs; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "graph_algorithms/algorithms/louvain.h"

namespace quarn::graph {

struct LeidenOptions {
  PositiveFiniteF64 resolution;
  PositiveFiniteF64 randomness;  // the refinement's temperature
  std::uint64_t seed = 0;
  // REQUIRES: each > 0 (the exported layer refuses 0).
  std::uint64_t trials = 1;
  std::uint64_t max_iterations = 1;
  std::uint64_t max_levels = 1;
};

struct TrialResult {
  std::vector<Community> communities;
  double modularity = 0;
  std::uint64_t levels = 0;
};

struct LeidenResult {
  std::vector<Community> communities;
  double modularity = 0;
  std::uint64_t levels = 0;
  std::uint64_t winning_trial = 0;
  friend bool operator==(const LeidenResult&, const LeidenResult&) = default;
};

// The seed of trial e: seed + e * 0x9E3779B97F4A7C15, wrapping.
inline std::uint64_t trial_seed(std::uint64_t seed, std::uint64_t trial) {
  return seed + trial * 0x9E3779B97F4A7C15ull;
}

TrialResult leiden_trial(const Graph& graph, const LeidenOptions& options, std::uint64_t seed);

}  // namespace quarn::graph
