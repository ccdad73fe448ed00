#include "graph_algorithms/algorithms/leiden.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/program_fault.h"
#include "graph_algorithms/algorithms/seeded.h"

namespace quarn::graph {
namespace {

// IEEE 754 totalOrder as a signed integer key: -NaN < -inf < ... < -0 < +0
// < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool communities_less(const std::vector<Community>& a, const std::vector<Community>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const Community& x, const Community& y) {
                                        if (x.id != y.id) return x.id < y.id;
                                        return x.node_ids < y.node_ids;
                                      });
}

Labels identity_labels(std::size_t n) {
  Labels out(n);
  std::iota(out.begin(), out.end(), std::size_t{0});
  return out;
}

// Splits each local-moving community into refined communities: only nodes
// still alone move, to a refined community of their own local community,
// chosen at random with weight exp(gain / randomness).
Labels refine(const LevelGraph& level, const Labels& local, std::uint64_t& state, double resolution,
              double randomness) {
  const std::size_t n = level.size();
  const double m = level.total_weight();
  if (m == 0) return identity_labels(n);
  const std::vector<double>& strength = level.strength();
  Labels refined = identity_labels(n);
  std::vector<double> refined_total(strength);
  std::vector<std::size_t> member_count(n, 1);
  const double d = m * (m + m);
  const std::vector<std::size_t> order = shuffled_indices(n, state);

  std::vector<double> weight_to(n, 0.0);
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<std::size_t> touched;
  struct Candidate {
    std::size_t label;
    double weight;
  };
  std::vector<Candidate> candidates;
  for (std::size_t v : order) {
    const std::size_t u = refined[v];
    if (member_count[u] != 1) continue;
    touched.clear();
    for (const LevelGraph::Neighbor& x : level.adjacency(v)) {
      if (!(x.weight > 0) || local[x.node] != local[v]) continue;
      const std::size_t c = refined[x.node];
      if (seen[c] == 0) {
        seen[c] = 1;
        touched.push_back(c);
      }
      weight_to[c] = x.weight + weight_to[c];
    }
    if (touched.empty()) continue;
    std::sort(touched.begin(), touched.end());
    const double k = strength[v];
    candidates.clear();
    candidates.push_back({u, 1.0});
    for (std::size_t c : touched) {
      if (c != u) {
        const double gain = weight_to[c] / m - (k * (resolution * refined_total[c])) / d;
        if (gain >= 0) candidates.push_back({c, std::exp(gain / randomness)});
      }
      weight_to[c] = 0.0;
      seen[c] = 0;
    }
    double sum = -0.0;
    for (const Candidate& c : candidates) sum += c.weight;
    std::size_t choice = u;
    if (!std::isfinite(sum)) {
      // Weights overflowed: the greatest wins, ties to the smaller label.
      const Candidate* best = &candidates.front();
      for (const Candidate& c : candidates) {
        if (c.weight > best->weight || (c.weight == best->weight && c.label < best->label)) best = &c;
      }
      choice = best->label;
    } else {
      const double t = lcg_unit(state) * sum;
      double running = 0.0;
      for (const Candidate& c : candidates) {
        running += c.weight;
        if (t < running) {
          choice = c.label;
          break;
        }
      }
    }
    if (choice != u) {
      refined[v] = choice;
      refined_total[u] = refined_total[u] - k;
      --member_count[u];
      refined_total[choice] = k + refined_total[choice];
      ++member_count[choice];
    }
  }
  return compress_communities(refined);
}

}  // namespace

TrialResult leiden_trial(const Graph& graph, const LeidenOptions& options, std::uint64_t seed) {
  const std::size_t n = graph.node_count();
  const LevelGraph level0 = LevelGraph::from_original(graph);
  if (level0.total_weight() == 0) return TrialResult{canonical_communities(graph, identity_labels(n)), 0.0, 0};
  const double gamma = options.resolution.get();
  const std::uint64_t pass_limit = std::min(options.max_iterations, kLocalMovePassLimit);
  std::uint64_t state = seed;
  LevelGraph working = level0;
  Labels initial = identity_labels(working.size());
  std::uint64_t levels = 0;
  Labels assignment;
  double q = 0;
  while (true) {
    const LevelGraph::Moved local = working.local_move(initial, state, pass_limit, gamma);
    const Labels refined = refine(working, local.labels, state, gamma, options.randomness.get());
    assignment = assignment_for_original_nodes(n, working.members(), refined);
    q = modularity(n, level0.edges(), assignment, gamma);
    ++levels;
    const std::size_t refined_count = refined.empty() ? 0 : *std::max_element(refined.begin(), refined.end()) + 1;
    if (!local.moved || refined_count == working.size()) break;
    // The local community of each refined community starts the next level.
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    Labels parent(refined_count, kUnset);
    for (std::size_t v = 0; v < working.size(); ++v) {
      std::size_t& p = parent[refined[v]];
      if (p != kUnset && p != local.labels[v]) base::program_fault("Leiden: a refined community spans two communities");
      p = local.labels[v];
    }
    initial = compress_communities(parent);
    working = working.aggregate(refined);
    if (levels >= options.max_levels) break;
  }
  return TrialResult{canonical_communities(graph, assignment), q, levels};
}

std::expected<LeidenResult, GraphError> Graph::leiden(const LeidenOptions& options) const {
  if (auto r = require_undirected(*this, "Leiden"); !r) return std::unexpected(std::move(r).error());
  base::check_invariant(options.trials > 0 && options.max_iterations > 0 && options.max_levels > 0,
                        "Leiden: trials, max_iterations and max_levels must be non-zero");
  if (node_count() == 0) return LeidenResult{};
  LeidenResult best;
  for (std::uint64_t e = 0; e < options.trials; ++e) {
    TrialResult trial = leiden_trial(*this, options, trial_seed(options.seed, e));
    const std::int64_t key = total_order_key(trial.modularity), best_key = total_order_key(best.modularity);
    const bool wins = e == 0 || key > best_key || (key == best_key && communities_less(trial.communities, best.communities));
    if (wins) best = LeidenResult{std::move(trial.communities), trial.modularity, trial.levels, e};
  }
  return best;
}

}  // namespace quarn::graph
