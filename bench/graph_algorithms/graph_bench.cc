// The in-memory graph beside igraph's C library on one seeded graph of
// 20,000 nodes and 100,000 edges: projection of a response (scalar and
// tagged identities), construction, a whole-graph breadth-first walk, a
// shortest path across the graph and the degree table. Compare each
// Quarn/... line with its Igraph/... twin.
#include <benchmark/benchmark.h>
#include <igraph.h>

#include <random>
#include <set>

#include <fmt/format.h>

#include "graph_algorithms/algorithms/traversal.h"
#include "graph_algorithms/loader.h"
#include "igraph_peer.h"

namespace {

using namespace quarn::graph;

constexpr std::size_t kNodes = 20'000;
constexpr std::size_t kEdges = 100'000;

struct Fixture {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // distinct unordered, no loops
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::string scalar_response;
  std::string tagged_response;
  Graph graph;
  igraph_t peer;

  Fixture() {
    std::mt19937_64 rng(20'000);
    std::set<std::pair<std::size_t, std::size_t>> seen;
    while (pairs.size() < kEdges) {
      std::size_t u = rng() % kNodes, v = rng() % kNodes;
      if (u == v) continue;
      if (v < u) std::swap(u, v);
      if (seen.insert({u, v}).second) pairs.emplace_back(u, v);
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
      nodes.push_back(Node{*ExternalId::integer(std::to_string(i)), std::nullopt, {}});
    }
    for (std::size_t k = 0; k < kEdges; ++k) {
      Edge e;
      e.id = EdgeId{fmt::format("e{}", k), 0};
      e.source = nodes[pairs[k].first].id;
      e.target = nodes[pairs[k].second].id;
      e.weight = 1.5;
      edges.push_back(std::move(e));
    }
    scalar_response = response(false);
    tagged_response = response(true);
    graph = *Graph::with_attributes(GraphKind::Graph, {}, nodes, edges);

    igraph_undirected(&peer, pairs, kNodes);
  }

  std::string response(bool tagged) const {
    std::string out = "{\"nodes\":[";
    for (std::size_t i = 0; i < kNodes; ++i) {
      if (i > 0) out += ',';
      const std::string id = tagged ? nodes[i].id.to_string() : std::to_string(i);
      out += fmt::format(R"({{"__quarn_graph_node_id":{},"__quarn_graph_external_id":{},"name":"n{}"}})", i, id, i);
    }
    out += "],\"edges\":[";
    for (std::size_t k = 0; k < kEdges; ++k) {
      if (k > 0) out += ',';
      out += fmt::format(
          R"({{"__quarn_graph_edge_id":"e{}","__quarn_graph_edge_source":{},"__quarn_graph_edge_target":{},"__quarn_graph_edge_weight":1.5}})",
          k, pairs[k].first, pairs[k].second);
    }
    return out + "]}";
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void project(benchmark::State& state, bool tagged) {
  const std::string& text = tagged ? fixture().tagged_response : fixture().scalar_response;
  GraphLoadSpec spec;
  spec.node_identity = tagged ? IdentityEncoding::Tagged : IdentityEncoding::Scalar;
  for (auto _ : state) {
    auto g = graph_from_response(spec, text);
    if (!g) state.SkipWithError(g.error().to_string().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void Quarn_ProjectScalar(benchmark::State& state) { project(state, false); }
void Quarn_ProjectTagged(benchmark::State& state) { project(state, true); }
BENCHMARK(Quarn_ProjectScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(Quarn_ProjectTagged)->Unit(benchmark::kMillisecond);

void Quarn_Construct(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Node> nodes = fixture().nodes;
    std::vector<Edge> edges = fixture().edges;
    state.ResumeTiming();
    auto g = Graph::with_attributes(GraphKind::Graph, {}, std::move(nodes), std::move(edges));
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(Quarn_Construct)->Unit(benchmark::kMillisecond);

void Igraph_Create(benchmark::State& state) {
  igraph_vector_int_t list = igraph_edge_list(fixture().pairs);
  for (auto _ : state) {
    igraph_t g;
    igraph_create(&g, &list, kNodes, IGRAPH_UNDIRECTED);
    igraph_destroy(&g);
  }
  igraph_vector_int_destroy(&list);
}
BENCHMARK(Igraph_Create)->Unit(benchmark::kMillisecond);

void Quarn_BreadthFirst(benchmark::State& state) {
  TraversalOptions options;
  options.seeds = {fixture().nodes[0].id};
  options.max_depth = kNodes;
  options.direction = TraversalDirection::Both;
  for (auto _ : state) {
    auto r = fixture().graph.traverse(options);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(Quarn_BreadthFirst)->Unit(benchmark::kMillisecond);

void Igraph_Bfs(benchmark::State& state) {
  igraph_vector_int_t order, parents;
  igraph_vector_int_init(&order, 0);
  igraph_vector_int_init(&parents, 0);
  for (auto _ : state) {
    igraph_bfs(&fixture().peer, 0, nullptr, IGRAPH_ALL, false, nullptr, &order, nullptr, &parents, nullptr, nullptr,
               nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(VECTOR(order));
  }
  igraph_vector_int_destroy(&order);
  igraph_vector_int_destroy(&parents);
}
BENCHMARK(Igraph_Bfs)->Unit(benchmark::kMillisecond);

// From node 0 to the node discovered last by a breadth-first walk: the
// farthest target, so the search covers most of the graph.
std::size_t far_node() {
  static const std::size_t far = [] {
    TraversalOptions options;
    options.seeds = {fixture().nodes[0].id};
    options.max_depth = kNodes;
    options.direction = TraversalDirection::Both;
    return static_cast<std::size_t>(std::stoul(fixture().graph.traverse(options)->visits.back().node_id.text()));
  }();
  return far;
}

void Quarn_ShortestPath(benchmark::State& state) {
  const ExternalId& source = fixture().nodes[0].id;
  const ExternalId& target = fixture().nodes[far_node()].id;
  for (auto _ : state) {
    auto r = fixture().graph.shortest_path(source, target, TraversalDirection::Both, {}, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(Quarn_ShortestPath)->Unit(benchmark::kMillisecond);

void Igraph_ShortestPath(benchmark::State& state) {
  const auto target = static_cast<igraph_integer_t>(far_node());
  igraph_vector_int_t vertices, edges;
  igraph_vector_int_init(&vertices, 0);
  igraph_vector_int_init(&edges, 0);
  for (auto _ : state) {
    igraph_get_shortest_path(&fixture().peer, &vertices, &edges, 0, target, IGRAPH_ALL);
    benchmark::DoNotOptimize(VECTOR(vertices));
  }
  igraph_vector_int_destroy(&vertices);
  igraph_vector_int_destroy(&edges);
}
BENCHMARK(Igraph_ShortestPath)->Unit(benchmark::kMillisecond);

void Quarn_Degrees(benchmark::State& state) {
  for (auto _ : state) {
    auto d = fixture().graph.degrees(DegreeKind::Total);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(Quarn_Degrees)->Unit(benchmark::kMillisecond);

void Igraph_Degree(benchmark::State& state) {
  igraph_vector_int_t degrees;
  igraph_vector_int_init(&degrees, 0);
  for (auto _ : state) {
    igraph_degree(&fixture().peer, &degrees, igraph_vss_all(), IGRAPH_ALL, true);
    benchmark::DoNotOptimize(VECTOR(degrees));
  }
  igraph_vector_int_destroy(&degrees);
}
BENCHMARK(Igraph_Degree)->Unit(benchmark::kMillisecond);

}  // namespace
