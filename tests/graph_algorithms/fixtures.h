// Small builders shared by the graph tests.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph_algorithms/algorithms/louvain.h"
#include "graph_algorithms/model.h"

namespace quarn::graph::testing {

inline ExternalId S(std::string text) { return ExternalId::string(std::move(text)); }
inline ExternalId I(std::string text) { return *ExternalId::integer(std::move(text)); }

inline Node node(ExternalId id, std::optional<std::string> label = std::nullopt) {
  return Node{std::move(id), std::move(label), {}};
}

inline Edge edge(std::string stored_id, ExternalId source, ExternalId target, std::uint64_t generation = 0) {
  Edge e;
  e.id = EdgeId{std::move(stored_id), generation};
  e.source = std::move(source);
  e.target = std::move(target);
  return e;
}

// String-named nodes and edges "id:src:tgt".
inline std::vector<Node> named_nodes(std::initializer_list<const char*> names) {
  std::vector<Node> out;
  for (const char* n : names) out.push_back(node(S(n)));
  return out;
}

inline Graph build(GraphKind kind, std::vector<Node> nodes, std::vector<Edge> edges) {
  auto g = Graph::with_attributes(kind, {}, std::move(nodes), std::move(edges));
  if (!g) ADD_FAILURE() << g.error().to_string();
  return g ? std::move(*g) : Graph();
}

inline std::vector<std::string> edge_names(const std::vector<EdgeId>& ids) {
  std::vector<std::string> out;
  for (const EdgeId& id : ids) out.push_back(id.to_string());
  return out;
}

// "a:abc d:def " for communities named a and d of string-named nodes.
inline std::string community_names(const std::vector<Community>& communities) {
  std::string out;
  for (const Community& c : communities) {
    out += c.id.text() + ":";
    for (const ExternalId& id : c.node_ids) out += id.text();
    out += " ";
  }
  return out;
}

inline std::string error_text(const auto& result) {
  return result.has_value() ? std::string("ok") : result.error().to_string();
}

// A generated graph and its oracle file: "KIND N", then "U V [W]" per edge.
struct Generated {
  Graph graph;
  std::string oracle_input;
};

// Node i is the string "0007" for i = 7, so node index order is i's order.
inline ExternalId index_id(std::size_t i) { return S(fmt::format("{:04}", i)); }
inline std::size_t id_index(const ExternalId& id) { return std::stoul(id.text()); }

enum class Weights {
  Dyadic,    // absent or k/4 for k in 0..12: sums stay exact in any order
  Positive,  // absent or a whole number 1..4
  Unit,      // always absent
};

// About `m` random edges on `n` nodes, one in eight a self-loop; simple
// kinds skip repeated pairs; a third of the edges carry a boolean key.
inline Generated generate(GraphKind kind, std::uint64_t seed, std::size_t n, std::size_t m,
                          Weights weights = Weights::Dyadic) {
  std::mt19937_64 rng(seed);
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < n; ++i) nodes.push_back(node(index_id(i)));
  std::vector<Edge> edges;
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  std::string input = fmt::format("{} {}\n", kind_name(kind), n);
  for (std::size_t k = 0; edges.size() < m && k < m * 10; ++k) {
    std::size_t u = rng() % n, v = rng() % 8 == 0 ? u : rng() % n;
    auto pair = kind == GraphKind::Graph ? std::pair{std::min(u, v), std::max(u, v)} : std::pair{u, v};
    if (!is_multigraph(kind) && !pairs.insert(pair).second) continue;
    Edge e = edge(fmt::format("e{}", edges.size()), index_id(u), index_id(v));
    if (weights == Weights::Unit || rng() % 4 == 0) {
      input += fmt::format("{} {}\n", u, v);
    } else {
      e.weight = weights == Weights::Dyadic ? static_cast<double>(rng() % 13) / 4 : static_cast<double>(1 + rng() % 4);
      input += fmt::format("{} {} {}\n", u, v, *e.weight);
    }
    if (rng() % 3 == 0) e.edge_key = ExternalId::boolean(rng() % 2 == 0);
    edges.push_back(std::move(e));
  }
  auto g = Graph::with_attributes(kind, {}, std::move(nodes), std::move(edges));
  EXPECT_TRUE(g.has_value());
  return {g ? std::move(*g) : Graph(), input};
}

// The graph of an oracle graph file, as `generate` names nodes and edges.
inline Graph from_oracle_file(const std::string& text) {
  std::istringstream in(text);
  std::string kind_text;
  std::size_t n = 0;
  in >> kind_text >> n;
  const GraphKind kinds[] = {GraphKind::Graph, GraphKind::DiGraph, GraphKind::MultiGraph, GraphKind::MultiDiGraph};
  GraphKind kind = GraphKind::Graph;
  for (GraphKind k : kinds) {
    if (kind_name(k) == kind_text) kind = k;
  }
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < n; ++i) nodes.push_back(node(index_id(i)));
  std::vector<Edge> edges;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::size_t u = 0, v = 0;
    if (!(row >> u >> v)) continue;
    Edge e = edge(fmt::format("e{}", edges.size()), index_id(u), index_id(v));
    if (double w = 0; row >> w) e.weight = w;
    edges.push_back(std::move(e));
  }
  return build(kind, std::move(nodes), std::move(edges));
}

// A planted partition: `groups` blocks of `size` nodes (node i in block
// i / size), each pair joined with probability p_in inside a block and
// p_out across, unit weights.
inline Generated planted(std::size_t groups, std::size_t size, double p_in, double p_out, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coin(0, 1);
  const std::size_t n = groups * size;
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < n; ++i) nodes.push_back(node(index_id(i)));
  std::vector<Edge> edges;
  std::string input = fmt::format("Graph {}\n", n);
  for (std::size_t u = 0; u < n; ++u) {
    for (std::size_t v = u + 1; v < n; ++v) {
      if (coin(rng) >= (u / size == v / size ? p_in : p_out)) continue;
      edges.push_back(edge(fmt::format("e{}", edges.size()), index_id(u), index_id(v)));
      input += fmt::format("{} {}\n", u, v);
    }
  }
  return {build(GraphKind::Graph, std::move(nodes), std::move(edges)), input};
}

}  // namespace quarn::graph::testing
