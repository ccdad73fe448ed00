// Checks against independent oracles: Python's json for the canonical
// identity bytes, networkx for degrees, shortest-path lengths and
// breadth-first discovery on generated graphs of every kind.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "fixtures.h"
#include "graph_algorithms/algorithms/traversal.h"
#include "json/read.h"
#include "python_oracle.h"

namespace quarn::graph {
namespace {

using testing::generate;
using testing::Generated;
using testing::id_index;
using testing::index_id;
using testing::S;

std::string random_text(std::mt19937_64& rng) {
  static const char* const kPieces[] = {"\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82\xAC",
                                        "\xF0\x9F\x98\x80", "a", "Z", "/", " ", "\b", "\f", "\r", "{}", "\xE2\x80\xA8"};
  std::string out;
  const std::size_t n = rng() % 8;
  for (std::size_t i = 0; i < n; ++i) out += kPieces[rng() % std::size(kPieces)];
  return out;
}

ExternalId random_identity(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth < 3 ? 8 : 6)) {
    case 0: return ExternalId::null();
    case 1: return ExternalId::boolean(rng() % 2 == 0);
    case 2: return *ExternalId::integer(std::to_string(static_cast<std::int64_t>(rng())));
    case 3: return ExternalId::float_bits(rng());
    case 4: return S(random_text(rng));
    case 5: return ExternalId::bytes(random_text(rng));
    default: {
      std::vector<ExternalId> elements;
      const std::size_t n = rng() % 4;
      for (std::size_t i = 0; i < n; ++i) elements.push_back(random_identity(rng, depth + 1));
      return rng() % 2 == 0 ? ExternalId::tuple(std::move(elements)) : ExternalId::frozenset(std::move(elements));
    }
  }
}

TEST(Oracle, CanonicalBytesMatchPythonJson) {
  std::mt19937_64 rng(7);
  std::vector<ExternalId> ids;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(random_identity(rng, 0));
    input += *ids.back().to_json_bytes() + "\n";
  }
  const std::string output = testing::run_oracle("json", input);
  ASSERT_EQ(output, input);
  for (const ExternalId& id : ids) {
    auto value = json::parse_value(id.to_string());
    ASSERT_TRUE(value.has_value());
    auto back = ExternalId::from_tagged_value(std::move(*value));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, id);
  }
}

std::uint64_t number_at(const json::Value& v) { return v.if_number()->u; }

TEST(Oracle, NetworkxDegreesPathsAndBreadthFirst) {
  const std::pair<TraversalDirection, const char*> directions[] = {
      {TraversalDirection::Out, "Out"}, {TraversalDirection::In, "In"}, {TraversalDirection::Both, "Both"}};
  for (GraphKind kind : {GraphKind::Graph, GraphKind::DiGraph, GraphKind::MultiGraph, GraphKind::MultiDiGraph}) {
    for (std::uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(fmt::format("{} seed {}", kind_name(kind), seed));
      const std::size_t n = 30 + seed * 5;
      Generated gen = generate(kind, seed, n, n * 2 - seed * 7);
      const Graph& g = gen.graph;
      auto answers = json::parse_value(testing::run_oracle("networkx", gen.oracle_input));
      ASSERT_TRUE(answers.has_value());

      const json::Value& degrees = *answers->find("degrees");
      const std::pair<DegreeKind, const char*> kinds[] = {
          {DegreeKind::In, "In"}, {DegreeKind::Out, "Out"}, {DegreeKind::Total, "Total"}};
      for (const auto& [degree_kind, name] : kinds) {
        const std::vector<NodeDegree> ours = g.degrees(degree_kind);
        const auto& plain = *degrees.find(name)->if_array();
        const auto& weighted = *degrees.find(std::string(name) + "W")->if_array();
        ASSERT_EQ(ours.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_EQ(id_index(ours[i].node_id), i);
          EXPECT_EQ(ours[i].degree, number_at(plain[i])) << name << " degree of " << i;
          EXPECT_EQ(ours[i].weighted_degree, weighted[i].if_number()->to_f64()) << name << " weighted degree of " << i;
        }
      }

      for (const auto& [direction, name] : directions) {
        const json::Value& lengths = *answers->find("lengths")->find(name);
        const json::Value& bfs = *answers->find("bfs")->find(name);
        for (std::size_t s = 0; s < n; ++s) {
          const json::Value& from = *lengths.find(std::to_string(s));
          for (std::size_t t = 0; t < n; ++t) {
            const json::Value* expected = from.find(std::to_string(t));
            const PathResult r = g.shortest_path(index_id(s), index_id(t), direction, {}, std::nullopt);
            if (expected == nullptr) {
              EXPECT_TRUE(std::holds_alternative<PathResult::NoPath>(r.value)) << s << "->" << t;
              continue;
            }
            const std::uint64_t d = number_at(*expected);
            ASSERT_NE(r.found(), nullptr) << s << "->" << t;
            const auto& path = *r.found();
            ASSERT_EQ(path.node_ids.size(), d + 1) << s << "->" << t;
            for (std::size_t i = 0; i < d; ++i) {
              const PathEdge& e = path.edges[i];
              const bool forward = e.source == path.node_ids[i] && e.target == path.node_ids[i + 1];
              const bool reverse = e.target == path.node_ids[i] && e.source == path.node_ids[i + 1];
              EXPECT_TRUE(forward || reverse);
              if (g.is_directed() && direction == TraversalDirection::Out) {
                EXPECT_TRUE(forward);
              }
              if (g.is_directed() && direction == TraversalDirection::In) {
                EXPECT_TRUE(reverse);
              }
              EXPECT_EQ(e.traversal_direction == EdgeTraversalDirection::Forward, e.source == path.node_ids[i]);
            }
            if (d > 0) {
              const PathResult bounded = g.shortest_path(index_id(s), index_id(t), direction, {}, d - 1);
              EXPECT_TRUE(std::holds_alternative<PathResult::NoPath>(bounded.value));
              EXPECT_NE(g.shortest_path(index_id(s), index_id(t), direction, {}, d).found(), nullptr);
            }
          }

          TraversalOptions options;
          options.seeds = {index_id(s)};
          options.max_depth = n;
          options.direction = direction;
          auto walk = g.traverse(options);
          ASSERT_TRUE(walk.has_value());
          std::vector<std::pair<std::uint64_t, std::uint64_t>> ours, theirs;
          for (const TraversedEdge& e : walk->discovery_edges) {
            const bool forward = e.traversal_direction == EdgeTraversalDirection::Forward;
            ours.emplace_back(id_index(forward ? e.source : e.target), id_index(forward ? e.target : e.source));
          }
          for (const json::Value& pair : *bfs.find(std::to_string(s))->if_array()) {
            theirs.emplace_back(number_at(pair.if_array()->at(0)), number_at(pair.if_array()->at(1)));
          }
          EXPECT_EQ(ours, theirs) << "breadth-first from " << s << " " << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::graph
