// Leiden communities: the worked examples, trials and their seeds, the
// overflowing refinement temperature.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "fixtures.h"
#include "graph_algorithms/algorithms/leiden.h"

namespace quarn::graph {
namespace {

using testing::build;
using testing::community_names;
using testing::edge;
using testing::error_text;
using testing::named_nodes;
using testing::S;

LeidenOptions options(std::uint64_t seed, std::uint64_t trials = 1, std::uint64_t max_levels = 10,
                      double randomness = 0.01) {
  return LeidenOptions{*PositiveFiniteF64::make(1.0), *PositiveFiniteF64::make(randomness), seed, trials, 10,
                       max_levels};
}

Graph joined_triangles() {
  return build(GraphKind::Graph, named_nodes({"a", "b", "c", "d", "e", "f"}),
               {edge("ab", S("a"), S("b")), edge("bc", S("b"), S("c")), edge("ca", S("c"), S("a")),
                edge("de", S("d"), S("e")), edge("ef", S("e"), S("f")), edge("fd", S("f"), S("d")),
                edge("cd", S("c"), S("d"))});
}

TEST(Leiden, WorkedExamples) {
  const Graph g = joined_triangles();
  for (std::uint64_t seed : {0, 1, 7, 12345}) {
    SCOPED_TRACE(seed);
    auto r = g.leiden(options(seed, 3));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(community_names(r->communities), "a:abc d:def ");
    EXPECT_EQ(r->modularity, 0.3571428571428571);
    EXPECT_EQ(r->levels, 2u);
    EXPECT_EQ(r->winning_trial, 0u) << "equal trials keep the earliest";

    auto one = g.leiden(options(seed, 1, 1));
    EXPECT_EQ(community_names(one->communities), "a:abc d:def ");
    EXPECT_EQ(one->levels, 1u);

    // One trial runs with the seed itself.
    const TrialResult trial = leiden_trial(g, options(seed), seed);
    EXPECT_EQ(trial.communities, g.leiden(options(seed))->communities);
    EXPECT_EQ(trial.levels, g.leiden(options(seed))->levels);
  }
  EXPECT_EQ(trial_seed(5, 0), 5u);
  EXPECT_EQ(trial_seed(0, 2), 0x3C6EF372FE94F82Aull);

  auto empty = Graph().leiden(options(1, 4));
  EXPECT_TRUE(empty->communities.empty());
  EXPECT_EQ(empty->modularity, 0.0);
  EXPECT_EQ(empty->levels, 0u);
  EXPECT_EQ(empty->winning_trial, 0u);

  Edge zero = edge("ab", S("a"), S("b"));
  zero.weight = 0.0;
  for (const Graph& weightless : {build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {}),
                                  build(GraphKind::Graph, named_nodes({"a", "b", "c"}), {zero})}) {
    auto r = weightless.leiden(options(1, 2));
    EXPECT_EQ(community_names(r->communities), "a:a b:b c:c ");
    EXPECT_EQ(r->modularity, 0.0);
    EXPECT_EQ(r->levels, 0u) << "unlike Louvain's 1";
  }

  EXPECT_EQ(error_text(build(GraphKind::DiGraph, {}, {}).leiden(options(1))),
            "invalid algorithm option: Leiden requires an explicit undirected graph view");
}

TEST(Leiden, OverflowingRandomnessPicksTheSmallestLabel) {
  const Graph g = joined_triangles();
  for (double randomness : {std::numeric_limits<double>::denorm_min(), 1e-300}) {
    auto r = g.leiden(options(3, 2, 10, randomness));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(community_names(r->communities), "a:abc d:def ");
    EXPECT_EQ(*r, *g.leiden(options(3, 2, 10, randomness)));
  }
}

TEST(Leiden, HugeWeightsStayDeterministic) {
  auto weighted = [](std::string id, const char* s, const char* t, double w) {
    Edge e = edge(std::move(id), S(s), S(t));
    e.weight = w;
    return e;
  };
  const Graph g = build(GraphKind::Graph, named_nodes({"a", "b", "c", "d"}),
                        {weighted("ab", "a", "b", DBL_MAX), weighted("bc", "b", "c", DBL_MAX),
                         weighted("cd", "c", "d", 1.0)});
  auto r = g.leiden(options(9, 4));
  ASSERT_TRUE(r.has_value());
  auto again = g.leiden(options(9, 4));
  EXPECT_EQ(community_names(r->communities), community_names(again->communities));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r->modularity), std::bit_cast<std::uint64_t>(again->modularity));
  EXPECT_EQ(r->winning_trial, again->winning_trial);
}

}  // namespace
}  // namespace quarn::graph
