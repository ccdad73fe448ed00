// Louvain communities of an undirected graph, and the building blocks the
// Leiden method reuses: the level graph, local moving, aggregation,
// modularity, label compaction and the canonical community list.
//
// The only randomness is the processing order of nodes, drawn from the
// seeded generator (seeded.h); every sum runs in a fixed order, so a graph,
// seed and option set always give the same communities and modularity bits.
//
// Thread-safety: pure functions of their inputs; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_algorithms/finite_f64.h"
#include "graph_algorithms/model.h"

namespace quarn::graph {

// Local moving stops after this many passes even when nodes still move:
// rounding can make two nodes swap communities forever (gains of about
// 1e-17), and converging runs need far fewer passes.
inline constexpr std::uint64_t kLocalMovePassLimit = 1000;

struct LouvainOptions {
  PositiveFiniteF64 resolution;
  NonNegativeFiniteF64 threshold;
  std::uint64_t seed = 0;
  std::uint64_t max_levels = 1;  // REQUIRES: > 0 (the exported layer refuses 0)
};

// A community: its members ascending by identity, named by the first.
struct Community {
  ExternalId id;
  std::vector<ExternalId> node_ids;
  friend bool operator==(const Community&, const Community&) = default;
};

struct CommunityResult {
  std::vector<Community> communities;  // ascending by id
  double modularity = 0;
  std::uint64_t levels = 0;
  friend bool operator==(const CommunityResult&, const CommunityResult&) = default;
};

using Labels = std::vector<std::size_t>;

struct LevelEdge {
  std::size_t source = 0;
  std::size_t target = 0;
  double weight = 0;
};

// One level of the hierarchy. Adjacency holds one entry per non-loop edge
// in each direction, each row sorted stably by neighbour.
class LevelGraph {
 public:
  struct Neighbor {
    std::size_t node = 0;
    double weight = 0;
  };

  // Level 0: one level node per graph node, one edge per graph edge.
  static LevelGraph from_original(const Graph& graph);
  static LevelGraph make(std::vector<std::vector<std::size_t>> members, std::vector<LevelEdge> edges);

  std::size_t size() const { return members_.size(); }
  const std::vector<std::vector<std::size_t>>& members() const { return members_; }
  const std::vector<LevelEdge>& edges() const { return edges_; }
  std::span<const Neighbor> adjacency(std::size_t i) const {
    return std::span<const Neighbor>(neighbors_).subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  const std::vector<double>& strength() const { return strength_; }
  double total_weight() const { return total_weight_; }

  struct Moved {
    Labels labels;  // compact
    bool moved = false;
  };
  // Moves nodes between communities to raise modularity, starting from
  // `initial` (one label per level node), at most `pass_limit` passes.
  // Advances `state` by one shuffle unless the total weight is 0.
  Moved local_move(const Labels& initial, std::uint64_t& state, std::uint64_t pass_limit, double resolution) const;
  // Local moving from singletons under the safety pass limit.
  Labels one_level(std::uint64_t& state, double resolution) const;
  // The next level: one level node per label, edges summed per label pair.
  LevelGraph aggregate(const Labels& labels) const;

 private:
  std::vector<std::vector<std::size_t>> members_;
  std::vector<LevelEdge> edges_;
  std::vector<std::size_t> offsets_;
  std::vector<Neighbor> neighbors_;
  std::vector<double> strength_;
  double total_weight_ = 0;
};

// Renumbers labels 0, 1, 2, ... in order of first appearance.
Labels compress_communities(const Labels& labels);
Labels assignment_for_original_nodes(std::size_t node_count, const std::vector<std::vector<std::size_t>>& members,
                                     const Labels& labels);
double modularity(std::size_t node_count, const std::vector<LevelEdge>& edges, const Labels& assignment,
                  double resolution);
std::vector<Community> canonical_communities(const Graph& graph, const Labels& assignment);

// "{name} requires an explicit undirected graph view" for directed kinds.
std::expected<void, GraphError> require_undirected(const Graph& graph, std::string_view name);

}  // namespace quarn::graph
