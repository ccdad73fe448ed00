#include "graph_algorithms/algorithms/louvain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "graph_algorithms/algorithms/seeded.h"

namespace quarn::graph {
namespace {

std::size_t label_count(const Labels& labels) {
  return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
}

}  // namespace

std::expected<void, GraphError> require_undirected(const Graph& graph, std::string_view name) {
  if (!graph.is_directed()) return {};
  return std::unexpected(GraphError::InvalidOption{fmt::format("{} requires an explicit undirected graph view", name)});
}

Labels compress_communities(const Labels& labels) {
  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> renumber(label_count(labels), kUnseen);
  Labels out;
  out.reserve(labels.size());
  std::size_t next = 0;
  for (std::size_t label : labels) {
    if (renumber[label] == kUnseen) renumber[label] = next++;
    out.push_back(renumber[label]);
  }
  return out;
}

LevelGraph LevelGraph::from_original(const Graph& graph) {
  const GraphInner& g = graph.inner();
  const std::vector<EdgeEnds> ends = edge_ends(g);
  std::vector<LevelEdge> edges(g.edges.size());
  for (std::size_t k = 0; k < ends.size(); ++k) edges[k] = LevelEdge{ends[k].source, ends[k].target, g.arc_weights[k]};
  std::vector<std::vector<std::size_t>> members(g.nodes.size());
  for (std::size_t i = 0; i < members.size(); ++i) members[i].push_back(i);
  return make(std::move(members), std::move(edges));
}

LevelGraph LevelGraph::make(std::vector<std::vector<std::size_t>> members, std::vector<LevelEdge> edges) {
  LevelGraph level;
  const std::size_t n = members.size();
  level.members_ = std::move(members);
  level.strength_.assign(n, 0.0);
  level.offsets_.assign(n + 1, 0);
  for (const LevelEdge& e : edges) {
    if (e.source >= n || e.target >= n) base::program_fault("level graph: an edge endpoint does not resolve");
    if (e.source == e.target) {
      level.strength_[e.source] = e.weight * 2 + level.strength_[e.source];
    } else {
      level.strength_[e.source] = e.weight + level.strength_[e.source];
      level.strength_[e.target] = e.weight + level.strength_[e.target];
      ++level.offsets_[e.source + 1];
      ++level.offsets_[e.target + 1];
    }
    level.total_weight_ = level.total_weight_ + e.weight;
  }
  std::partial_sum(level.offsets_.begin(), level.offsets_.end(), level.offsets_.begin());
  level.neighbors_.resize(level.offsets_[n]);
  std::vector<std::size_t> fill(level.offsets_.begin(), level.offsets_.end() - 1);
  for (const LevelEdge& e : edges) {
    if (e.source == e.target) continue;
    level.neighbors_[fill[e.source]++] = Neighbor{e.target, e.weight};
    level.neighbors_[fill[e.target]++] = Neighbor{e.source, e.weight};
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::stable_sort(level.neighbors_.begin() + static_cast<std::ptrdiff_t>(level.offsets_[i]),
                     level.neighbors_.begin() + static_cast<std::ptrdiff_t>(level.offsets_[i + 1]),
                     [](const Neighbor& a, const Neighbor& b) { return a.node < b.node; });
  }
  level.edges_ = std::move(edges);
  return level;
}

LevelGraph::Moved LevelGraph::local_move(const Labels& initial, std::uint64_t& state, std::uint64_t pass_limit,
                                         double resolution) const {
  if (initial.size() != size()) base::program_fault("local moving: the label list does not match the level");
  Moved out{compress_communities(initial), false};
  const double m = total_weight_;
  if (m == 0) return out;
  Labels& label = out.labels;
  std::vector<double> total(label_count(label), 0.0);
  for (std::size_t i = 0; i < size(); ++i) total[label[i]] = strength_[i] + total[label[i]];
  const std::vector<std::size_t> order = shuffled_indices(size(), state);
  const double d = m * (m + m);

  // The ordered map of one node: a dense accumulator plus its sorted touched
  // labels; each entry still adds in adjacency order.
  std::vector<double> weight_to(total.size(), 0.0);
  std::vector<std::uint8_t> seen(total.size(), 0);
  std::vector<std::size_t> touched;
  for (std::uint64_t pass = 0; pass < pass_limit; ++pass) {
    bool moved_in_pass = false;
    for (std::size_t v : order) {
      const std::size_t own = label[v];
      const double k = strength_[v];
      touched.clear();
      for (const Neighbor& n : adjacency(v)) {
        const std::size_t c = label[n.node];
        if (seen[c] == 0) {
          seen[c] = 1;
          touched.push_back(c);
        }
        weight_to[c] = n.weight + weight_to[c];
      }
      total[own] = total[own] - k;
      const double k_own = weight_to[own];
      const double t = (k * (resolution * total[own])) / d - k_own / m;
      std::sort(touched.begin(), touched.end());
      std::size_t best = own;
      double best_gain = 0.0;
      for (std::size_t c : touched) {
        const double gain = (t + weight_to[c] / m) - (k * (resolution * total[c])) / d;
        if (gain > best_gain || (gain == best_gain && gain > 0 && c < best)) {
          best = c;
          best_gain = gain;
        }
        weight_to[c] = 0.0;
        seen[c] = 0;
      }
      total[best] = k + total[best];
      if (best != own) {
        label[v] = best;
        moved_in_pass = true;
      }
    }
    out.moved = out.moved || moved_in_pass;
    if (!moved_in_pass) break;
  }
  out.labels = compress_communities(label);
  return out;
}

Labels LevelGraph::one_level(std::uint64_t& state, double resolution) const {
  Labels singletons(size());
  std::iota(singletons.begin(), singletons.end(), std::size_t{0});
  return local_move(singletons, state, kLocalMovePassLimit, resolution).labels;
}

LevelGraph LevelGraph::aggregate(const Labels& labels) const {
  if (labels.size() != size()) base::program_fault("aggregation: the label list does not match the level");
  std::vector<std::vector<std::size_t>> members(label_count(labels));
  for (std::size_t i = 0; i < size(); ++i) {
    auto& into = members[labels[i]];
    into.insert(into.end(), members_[i].begin(), members_[i].end());
  }
  // Summing each label pair's weights in edge-list order: a stable sort by
  // pair keeps that order inside each run.
  struct Keyed {
    std::size_t c1, c2;
    double weight;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(edges_.size());
  for (const LevelEdge& e : edges_) {
    const std::size_t a = labels[e.source], b = labels[e.target];
    keyed.push_back(Keyed{std::min(a, b), std::max(a, b), e.weight});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& x, const Keyed& y) { return x.c1 != y.c1 ? x.c1 < y.c1 : x.c2 < y.c2; });
  std::vector<LevelEdge> edges;
  for (std::size_t i = 0; i < keyed.size();) {
    double sum = 0.0;
    std::size_t j = i;
    for (; j < keyed.size() && keyed[j].c1 == keyed[i].c1 && keyed[j].c2 == keyed[i].c2; ++j) {
      sum = keyed[j].weight + sum;
    }
    edges.push_back(LevelEdge{keyed[i].c1, keyed[i].c2, sum});
    i = j;
  }
  return make(std::move(members), std::move(edges));
}

Labels assignment_for_original_nodes(std::size_t node_count, const std::vector<std::vector<std::size_t>>& members,
                                     const Labels& labels) {
  if (labels.size() != members.size()) base::program_fault("assignment: the label list does not match the level");
  Labels out(node_count, 0);
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t o : members[i]) out[o] = labels[i];
  }
  return out;
}

double modularity(std::size_t node_count, const std::vector<LevelEdge>& edges, const Labels& assignment,
                  double resolution) {
  if (edges.empty()) return 0.0;
  double m = -0.0;
  for (const LevelEdge& e : edges) m += e.weight;
  if (m == 0) return 0.0;
  const std::size_t k = label_count(assignment);
  std::vector<double> internal(k, 0.0), degree(node_count, 0.0);
  for (const LevelEdge& e : edges) {
    if (e.source == e.target) {
      degree[e.source] = degree[e.source] + e.weight * 2;
    } else {
      degree[e.source] = e.weight + degree[e.source];
      degree[e.target] = e.weight + degree[e.target];
    }
    if (assignment[e.source] == assignment[e.target]) {
      internal[assignment[e.source]] = e.weight + internal[assignment[e.source]];
    }
  }
  std::vector<double> community_degree(k, 0.0);
  for (std::size_t i = 0; i < node_count; ++i) community_degree[assignment[i]] += degree[i];
  const double o = m + m;
  auto term = [&](std::size_t c) {
    const double share = community_degree[c] / o;
    return internal[c] / m - resolution * (share * share);
  };
  double q = term(0);
  for (std::size_t c = 1; c < k; ++c) q = q + term(c);
  return q;
}

std::vector<Community> canonical_communities(const Graph& graph, const Labels& assignment) {
  // After compaction, labels number communities by their first node in index
  // order, and index order is identity order: every list comes out sorted
  // by identity and the lists come out sorted by their first member.
  const Labels compact = compress_communities(assignment);
  std::vector<Community> out(label_count(compact));
  for (std::size_t i = 0; i < compact.size(); ++i) out[compact[i]].node_ids.push_back(graph.nodes()[i].id);
  for (Community& c : out) c.id = c.node_ids.front();
  return out;
}

std::expected<CommunityResult, GraphError> Graph::louvain_communities(const LouvainOptions& options) const {
  if (auto r = require_undirected(*this, "Louvain"); !r) return std::unexpected(std::move(r).error());
  base::check_invariant(options.max_levels > 0, "Louvain: max_levels must be non-zero");
  const std::size_t n = node_count();
  if (n == 0) return CommunityResult{};
  const double gamma = options.resolution.get();
  const LevelGraph level0 = LevelGraph::from_original(*this);
  LevelGraph working = level0;
  std::uint64_t state = options.seed;
  double previous = -std::numeric_limits<double>::infinity();
  std::uint64_t levels = 0;
  Labels assignment;
  double q = 0;
  while (true) {
    const Labels labels = working.one_level(state, gamma);
    assignment = assignment_for_original_nodes(n, working.members(), labels);
    q = modularity(n, level0.edges(), assignment, gamma);
    ++levels;
    if (label_count(labels) == working.size()) break;
    if (std::isfinite(previous) && q - previous <= options.threshold.get()) break;
    working = working.aggregate(labels);
    previous = q;
    if (levels >= options.max_levels) break;
  }
  return CommunityResult{canonical_communities(*this, assignment), q, levels};
}

}  // namespace quarn::graph
