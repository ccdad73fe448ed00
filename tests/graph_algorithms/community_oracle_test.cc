// Communities against networkx and igraph's C library: reported modularity
// equals networkx's for the partition; a planted partition is recovered;
// mean modularity over a fixed seed list stays within 0.01 of networkx's
// Louvain and igraph's multilevel and Leiden on known and generated graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "fixtures.h"
#include "graph_algorithms/algorithms/leiden.h"
#include "igraph_copy.h"
#include "json/read.h"
#include "python_oracle.h"

namespace quarn::graph {
namespace {

using testing::generate;
using testing::Generated;
using testing::id_index;
using testing::IgraphCopy;

constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4, 5};

LouvainOptions louvain_options(std::uint64_t seed) {
  return LouvainOptions{*PositiveFiniteF64::make(1.0), *NonNegativeFiniteF64::make(1e-7), seed, 100};
}

// Each node in exactly one community, named by its smallest member, lists
// ascending; returns the label of each node.
std::vector<std::size_t> check_partition(const Graph& g, const std::vector<Community>& communities) {
  std::vector<std::size_t> label(g.node_count(), static_cast<std::size_t>(-1));
  for (std::size_t c = 0; c < communities.size(); ++c) {
    const Community& community = communities[c];
    EXPECT_FALSE(community.node_ids.empty());
    if (community.node_ids.empty()) continue;
    EXPECT_EQ(community.id, community.node_ids.front());
    if (c > 0) {
      EXPECT_LT(communities[c - 1].id, community.id);
    }
    for (std::size_t i = 0; i < community.node_ids.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(community.node_ids[i - 1], community.node_ids[i]);
      }
      const std::size_t node = id_index(community.node_ids[i]);
      EXPECT_EQ(label[node], static_cast<std::size_t>(-1)) << "node " << node << " twice";
      label[node] = c;
    }
  }
  for (std::size_t l : label) EXPECT_NE(l, static_cast<std::size_t>(-1));
  return label;
}

struct Found {
  std::vector<Community> communities;
  double modularity = 0;
};

enum class Method { Louvain, Leiden };
const char* method_name(Method m) { return m == Method::Louvain ? "Louvain" : "Leiden"; }

Found run(Method method, const Graph& g, std::uint64_t seed, double randomness = 0.01) {
  if (method == Method::Louvain) {
    auto r = g.louvain_communities(louvain_options(seed));
    EXPECT_TRUE(r.has_value());
    return r ? Found{r->communities, r->modularity} : Found{};
  }
  const LeidenOptions options{*PositiveFiniteF64::make(1.0), *PositiveFiniteF64::make(randomness), seed, 3, 100, 100};
  auto r = g.leiden(options);
  EXPECT_TRUE(r.has_value());
  return r ? Found{r->communities, r->modularity} : Found{};
}

// Every community is connected through edges of positive weight.
void expect_connected(const Graph& g, const std::vector<std::size_t>& label) {
  std::vector<std::uint8_t> reached(g.node_count(), 0);
  for (std::size_t start = 0; start < g.node_count(); ++start) {
    bool first_of_label = true;
    for (std::size_t i = 0; i < start; ++i) first_of_label = first_of_label && label[i] != label[start];
    if (!first_of_label) continue;
    std::vector<std::size_t> queue{start};
    reached[start] = 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      ArcIter it = g.arcs(queue[head], TraversalDirection::Both);
      while (auto arc = it.next()) {
        if (reached[arc->neighbor] != 0 || label[arc->neighbor] != label[start]) continue;
        if (!(g.inner().arc_weights[arc->edge] > 0)) continue;
        reached[arc->neighbor] = 1;
        queue.push_back(arc->neighbor);
      }
    }
  }
  for (std::size_t i = 0; i < g.node_count(); ++i) EXPECT_EQ(reached[i], 1) << "node " << i << " cut off";
}

std::string labels_line(const std::vector<std::size_t>& labels) {
  std::string out = "labels";
  for (std::size_t l : labels) out += fmt::format(" {}", l);
  return out + "\n";
}

TEST(Oracle, CommunityModularityIsNetworkxModularity) {
  for (GraphKind kind : {GraphKind::Graph, GraphKind::MultiGraph}) {
    for (std::uint64_t seed : {31, 32, 33}) {
      SCOPED_TRACE(fmt::format("{} seed {}", kind_name(kind), seed));
      const Generated gen = generate(kind, seed, 40, 100);
      std::string input = gen.oracle_input;
      std::vector<double> ours;
      for (Method method : {Method::Louvain, Method::Leiden}) {
        const Found r = run(method, gen.graph, seed);
        const std::vector<std::size_t> labels = check_partition(gen.graph, r.communities);
        if (method == Method::Leiden) expect_connected(gen.graph, labels);
        input += labels_line(labels);
        ours.push_back(r.modularity);
      }
      auto answers = json::parse_value(testing::run_oracle("communities", input));
      ASSERT_TRUE(answers.has_value());
      const auto& theirs = *answers->find("modularity")->if_array();
      ASSERT_EQ(theirs.size(), ours.size());
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const double q = theirs[i].if_number()->to_f64();
        EXPECT_NEAR(ours[i], q, 1e-12 * std::max(1.0, std::fabs(q))) << method_name(i == 0 ? Method::Louvain : Method::Leiden);
      }
    }
  }
}

TEST(Oracle, CommunitiesRecoverAPlantedPartition) {
  const Generated gen = testing::planted(4, 12, 0.9, 0.01, 8);
  for (Method method : {Method::Louvain, Method::Leiden}) {
    for (std::uint64_t seed : kSeeds) {
      SCOPED_TRACE(fmt::format("{} seed {}", method_name(method), seed));
      // The refinement weighs moves by exp(gain / randomness) with gains in
      // modularity units (a few thousandths here): a temperature of 0.01
      // leaves it close to a uniform choice, and the result is the refined
      // partition, so it takes a colder one to merge every block back.
      const Found r = run(method, gen.graph, seed, 1e-4);
      ASSERT_EQ(r.communities.size(), 4u);
      for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_EQ(r.communities[c].node_ids.size(), 12u);
        for (const ExternalId& id : r.communities[c].node_ids) EXPECT_EQ(id_index(id) / 12, c);
      }
    }
  }
}

struct QualityGraph {
  std::string name;
  std::string oracle_input;
};

std::vector<QualityGraph> quality_graphs() {
  std::vector<QualityGraph> out;
  for (const char* name : {"karate", "lesmis"}) out.push_back({name, testing::run_oracle("named", name)});
  out.push_back({"block model 6x20", testing::planted(6, 20, 0.3, 0.03, 41).oracle_input});
  out.push_back({"block model 8x15", testing::planted(8, 15, 0.25, 0.05, 42).oracle_input});
  return out;
}

double mean(const std::vector<double>& xs) { return std::accumulate(xs.begin(), xs.end(), 0.0) / xs.size(); }

TEST(Oracle, CommunityQualityMatchesPeers) {
  for (const QualityGraph& q : quality_graphs()) {
    SCOPED_TRACE(q.name);
    const Graph g = testing::from_oracle_file(q.oracle_input);
    std::vector<double> ours, our_leiden, multilevel, leiden;
    IgraphCopy peer(g);
    for (std::uint64_t seed : kSeeds) {
      const Found louvain = run(Method::Louvain, g, seed);
      check_partition(g, louvain.communities);
      ours.push_back(louvain.modularity);
      const Found ours_leiden = run(Method::Leiden, g, seed);
      expect_connected(g, check_partition(g, ours_leiden.communities));
      our_leiden.push_back(ours_leiden.modularity);
      multilevel.push_back(peer.multilevel_modularity(seed));
      leiden.push_back(peer.leiden_modularity(seed));
    }
    std::string seeds = "seeds";
    for (std::uint64_t seed : kSeeds) seeds += fmt::format(" {}", seed);
    auto answers = json::parse_value(testing::run_oracle("communities", q.oracle_input + seeds + "\n"));
    ASSERT_TRUE(answers.has_value());
    std::vector<double> networkx;
    for (const json::Value& v : *answers->find("louvain")->if_array()) networkx.push_back(v.if_number()->to_f64());
    EXPECT_GE(mean(ours), mean(networkx) - 0.01);
    EXPECT_GE(mean(ours), mean(multilevel) - 0.01);
    EXPECT_GE(mean(ours), mean(leiden) - 0.01);
    EXPECT_GE(mean(our_leiden), mean(networkx) - 0.01);
    EXPECT_GE(mean(our_leiden), mean(multilevel) - 0.01);
    EXPECT_GE(mean(our_leiden), mean(leiden) - 0.01);
    std::printf("%s: Louvain %.4f Leiden %.4f networkx %.4f igraph multilevel %.4f igraph leiden %.4f\n",
                q.name.c_str(), mean(ours), mean(our_leiden), mean(networkx), mean(multilevel), mean(leiden));
  }
}

}  // namespace
}  // namespace quarn::graph
