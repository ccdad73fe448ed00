// The rows the test graph writer leaves for a few edges, decoded back.
#include "graph_writer.h"

#include <gtest/gtest.h>

#include <optional>

#include "db/encoding/v1/property/property_list.h"

namespace quarn::db::execution::testing {
namespace {

using encoding::v1::EdgeDirection;
using encoding::v1::IdSet;

std::optional<base::Bytes> value_of(const GraphWriter& graph, const base::Bytes& key) {
  for (auto& [k, v] : graph.rows()) {
    if (k == key) return v;
  }
  return std::nullopt;
}

IdSet id_set_of(const GraphWriter& graph, const base::Bytes& key) {
  const auto value = value_of(graph, key);
  if (!value) return {};
  auto decoded = encoding::v1::SecondaryEqualityValue::decode(value->view());
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(IdSet{});
}

// Parallel edges 10 and 11 from 1 to 2, edge 12 back from 2 to 1, a
// self-loop 13 on 3, and edge 14 from 1 to 2 under another label.
GraphWriter small_graph() {
  GraphWriter graph;
  graph.node(1, "person", {{"age", encoding::v1::PropertyValue::i64(40)}}).node(2, "person").node(3, "robot");
  graph.edge(10, 1, 2, "knows").edge(11, 1, 2, "knows").edge(12, 2, 1, "knows").edge(13, 3, 3, "knows");
  graph.edge(14, 1, 2, "likes");
  return graph;
}

TEST(GraphWriter, IdSetRowsAccumulateAcrossEdges) {
  const GraphWriter graph = small_graph();
  struct Case {
    const char* name;
    base::Bytes key;
    IdSet ids;
  };
  const std::vector<Case> cases{
      {"pair row holds parallel edges of every label", graph.pair_key(1, 2), IdSet{10, 11, 14}},
      {"pair row is ordered", graph.pair_key(2, 1), IdSet{12}},
      {"self-loop pair", graph.pair_key(3, 3), IdSet{13}},
      {"out neighbours hold a node once", graph.label_neighbor_key(EdgeDirection::Out, 1, "knows"), IdSet{2}},
      {"in neighbours", graph.label_neighbor_key(EdgeDirection::In, 1, "knows"), IdSet{2}},
      {"self-loop out", graph.label_neighbor_key(EdgeDirection::Out, 3, "knows"), IdSet{3}},
      {"self-loop in", graph.label_neighbor_key(EdgeDirection::In, 3, "knows"), IdSet{3}},
      {"other label", graph.label_neighbor_key(EdgeDirection::Out, 1, "likes"), IdSet{2}},
      {"edge label row", graph.edge_label_key("knows"), IdSet{10, 11, 12, 13}},
      {"node label row", graph.node_label_key("person"), IdSet{1, 2}},
      {"no row for a label no edge has", graph.edge_label_key("person"), IdSet{}},
  };
  for (const Case& c : cases) EXPECT_EQ(id_set_of(graph, c.key), c.ids) << c.name;
}

TEST(GraphWriter, AdjacencyEndpointsAndPropertyRows) {
  const GraphWriter graph = small_graph();
  const auto adjacency = [&](std::uint64_t node) {
    auto decoded = encoding::v1::decode_edges(value_of(graph, graph.adjacency_key(node)).value().view());
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(encoding::v1::Edges{});
  };
  EXPECT_EQ(adjacency(1), (encoding::v1::Edges{IdSet{2}, IdSet{2}}));
  EXPECT_EQ(adjacency(3), (encoding::v1::Edges{IdSet{3}, IdSet{3}}));

  const auto endpoints = value_of(graph, graph.endpoints_key(12)).value();
  EXPECT_EQ(endpoints.to_vector(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}));

  const auto node = encoding::v1::decode_properties(value_of(graph, graph.node_key(1)).value().view());
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(*node, (std::vector<encoding::v1::Property>{{"$label", encoding::v1::PropertyValue::string("person")},
                                                        {"age", encoding::v1::PropertyValue::i64(40)}}));
  const auto edge = encoding::v1::decode_properties(value_of(graph, graph.edge_property_key(14)).value().view());
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(*edge, (std::vector<encoding::v1::Property>{{"$label", encoding::v1::PropertyValue::string("likes")}}));
}

}  // namespace
}  // namespace quarn::db::execution::testing
