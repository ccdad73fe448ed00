// Projection of query responses: every response and row message, limits
// before rows, attributes from the rest of each row, and -0 kept.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "graph_algorithms/loader.h"

namespace quarn::graph {
namespace {

using testing::S;

std::string load_text(std::string_view response, GraphLoadSpec spec = {}) {
  auto g = graph_from_response(std::move(spec), response);
  return g ? "ok" : g.error().to_string();
}

std::string node_row(std::string_view id, std::string_view external, std::string_view extra = "") {
  return "{\"__quarn_graph_node_id\":" + std::string(id) + ",\"__quarn_graph_external_id\":" + std::string(external) +
         std::string(extra) + "}";
}

std::string edge_row(std::string_view id, std::string_view source, std::string_view target, std::string_view extra = "") {
  return "{\"__quarn_graph_edge_id\":" + std::string(id) + ",\"__quarn_graph_edge_source\":" + std::string(source) +
         ",\"__quarn_graph_edge_target\":" + std::string(target) + std::string(extra) + "}";
}

std::string response(std::vector<std::string> nodes, std::vector<std::string> edges, std::string tail = "") {
  auto join = [](const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
    return "[" + out + "]";
  };
  return "{\"nodes\":" + join(nodes) + ",\"edges\":" + join(edges) + tail + "}";
}

TEST(Loader, Messages) {
  const std::string ab_nodes_a = node_row("1", "\"a\"");
  const std::string ab_nodes_b = node_row("2", "\"b\"");
  GraphLoadSpec limit3;
  limit3.node_limit = 3;
  GraphLoadSpec edge_limit0;
  edge_limit0.edge_limit = 0;
  struct Case {
    const char* name;
    std::string response;
    GraphLoadSpec spec;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "{\"nodes\":[],\"edges\":[]}", {}, "ok"},
      {"not json", "{\"nodes\":", {}, "invalid graph query response: EOF while parsing at line 1 column 9"},
      {"missing edges", "{\"nodes\":[]}", {}, "invalid graph query response: missing field `edges` at line 1 column 12"},
      {"repeated member", "{\"nodes\":[],\"nodes\":[],\"edges\":[]}", {},
       "invalid graph query response: duplicate field `nodes` at line 1 column 20"},
      {"array form", "[[],[]]", {}, "invalid graph query response: invalid type: sequence, expected struct GraphResponse at line 1 column 7"},
      {"row not object", "{\"nodes\":[1],\"edges\":[]}", {},
       "invalid graph query response: invalid type: integer `1`, expected a map at line 1 column 11"},
      {"other members skipped", "{\"x\":[{]},\"nodes\":[],\"edges\":[]}", {},
       "invalid graph query response: Expected this character to be '\"' or '}' at line 1 column 8"},
      {"limit equal", response({node_row("1", "1"), node_row("2", "2"), node_row("3", "3")}, {}), limit3, "ok"},
      {"limit exceeded before rows", response({"{}", "{}", "{}", "{}"}, {}), limit3,
       "graph selection exceeded the node safety limit of 3"},
      {"edge limit", response({}, {"{}"}), edge_limit0, "graph selection exceeded the edge safety limit of 0"},
      {"two metadata rows", response({}, {}, ",\"metadata\":[{},{}]"), {},
       "graph metadata selection returned 2 rows; expected at most one"},
      {"reserved bare prefix", response({}, {}, ",\"metadata\":[{\"z\":1,\"__quarn_graph_\":1}]"), {},
       "invalid metadata row 0: reserved projection alias __quarn_graph_"},
      {"reserved prefixed", response({}, {}, ",\"metadata\":[{\"__quarn_graph_x\":1,\"__quarn_graph_a\":1}]"), {},
       "invalid metadata row 0: reserved projection alias __quarn_graph_a"},
      {"thirteen characters", response({}, {}, ",\"metadata\":[{\"__quarn_graph\":1}]"), {}, "ok"},
      {"missing node id", response({ab_nodes_a, ab_nodes_b, node_row("3", "3"), "{\"__quarn_graph_external_id\":1}"}, {}),
       {}, "invalid node row 3: missing __quarn_graph_node_id"},
      {"empty node id", response({node_row("\"\"", "1")}, {}), {}, "invalid node row 0: invalid __quarn_graph_node_id"},
      {"null node id", response({node_row("null", "1")}, {}), {}, "invalid node row 0: invalid __quarn_graph_node_id"},
      {"missing identity", response({"{\"__quarn_graph_node_id\":1}"}, {}), {},
       "invalid node row 0: missing __quarn_graph_external_id"},
      {"bad identity", response({node_row("1", "[1]")}, {}), {},
       "invalid node row 0: invalid __quarn_graph_external_id: invalid external identity: scalar identity must not be an array or object"},
      {"7 and \"7\"", response({node_row("7", "1"), node_row("\"7\"", "2")}, {}), {},
       "invalid node row 1: duplicate internal ID 7"},
      {"duplicate identity", response({node_row("1", "\"a\""), node_row("2", "\"a\"")}, {}), {},
       "duplicate external node identity: " + S("a").to_string()},
      {"label 5", response({node_row("1", "1", ",\"__quarn_graph_node_label\":5")}, {}), {},
       "invalid node row 0: invalid __quarn_graph_node_label"},
      {"label null", response({node_row("1", "1", ",\"__quarn_graph_node_label\":null")}, {}), {}, "ok"},
      {"unknown source", response({ab_nodes_a}, {edge_row("\"e\"", "9", "1")}), {},
       "invalid edge row 0: source 9 is outside the node selection"},
      {"unknown target", response({ab_nodes_a}, {edge_row("\"e\"", "1", "1.5")}), {},
       "invalid edge row 0: target 1.5 is outside the node selection"},
      {"source -0 keeps its sign", response({ab_nodes_a}, {edge_row("\"e\"", "-0", "1")}), {},
       "invalid edge row 0: source -0.0 is outside the node selection"},
      {"source 1e300", response({ab_nodes_a}, {edge_row("\"e\"", "1e300", "1")}), {},
       "invalid edge row 0: source 1e+300 is outside the node selection"},
      {"missing edge id", response({ab_nodes_a}, {"{}"}), {}, "invalid edge row 0: missing __quarn_graph_edge_id"},
      {"missing target", response({ab_nodes_a}, {"{\"__quarn_graph_edge_id\":1,\"__quarn_graph_edge_source\":1}"}), {},
       "invalid edge row 0: missing __quarn_graph_edge_target"},
      {"weight -1", response({ab_nodes_a, ab_nodes_b}, {edge_row("1", "1", "2", ",\"__quarn_graph_edge_weight\":-1")}), {},
       "invalid edge row 0: invalid __quarn_graph_edge_weight"},
      {"weight string", response({ab_nodes_a, ab_nodes_b}, {edge_row("1", "1", "2", ",\"__quarn_graph_edge_weight\":\"1\"")}), {},
       "invalid edge row 0: invalid __quarn_graph_edge_weight"},
      {"edge label", response({ab_nodes_a, ab_nodes_b}, {edge_row("1", "1", "2", ",\"__quarn_graph_edge_label\":[]")}), {},
       "invalid edge row 0: invalid __quarn_graph_edge_label"},
      {"parallel in Graph", response({ab_nodes_a, ab_nodes_b}, {edge_row("1", "1", "2"), edge_row("2", "2", "1")}), {},
       "Graph does not permit parallel edges between " + S("a").to_string() + " and " + S("b").to_string()},
      {"same stored id", response({ab_nodes_a, ab_nodes_b}, {edge_row("1", "1", "2"), edge_row("1", "1", "1")}), {},
       "duplicate edge ID: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_text(c.response, c.spec), c.expected);
  }
}

TEST(Loader, RowsBecomeElements) {
  GraphLoadSpec spec;
  spec.kind = GraphKind::MultiDiGraph;
  spec.node_identity = IdentityEncoding::Tagged;
  spec.edge_key_identity = IdentityEncoding::Scalar;
  const std::string a = "{\"__quarn_external_id_v1\":{\"type\":\"string\",\"value\":\"a\"}}";
  const std::string text = response(
      {node_row("\"n1\"", a, ",\"__quarn_graph_node_label\":\"Person\",\"age\":-0,\"__quarn_graph_other\":1"),
       node_row("2", "{\"__quarn_external_id_v1\":{\"type\":\"null\"}}")},
      {edge_row("\"e\"", "\"n1\"", "2",
                ",\"__quarn_graph_edge_weight\":-0,\"__quarn_graph_edge_key\":-0,\"__quarn_graph_edge_label\":\"\",\"p\":1"),
       edge_row("\"f\"", "2", "2", ",\"__quarn_graph_edge_weight\":2.5,\"__quarn_graph_edge_key\":null")},
      ",\"metadata\":[{\"name\":\"g\"}],\"ignored\":{\"x\":[1,2]}");
  auto g = graph_from_response(spec, text);
  ASSERT_TRUE(g.has_value()) << g.error().to_string();
  EXPECT_EQ(g->attributes(), (Attributes{{"name", json::Value("g")}}));
  ASSERT_EQ(g->node_count(), 2u);
  const Node& n = g->nodes()[1];
  EXPECT_EQ(n.id, S("a"));
  EXPECT_EQ(n.label, "Person");
  EXPECT_EQ(json::to_compact_string(json::Value(n.attributes)), R"({"__quarn_graph_other":1,"age":-0.0})");
  const Edge& e = g->edges()[0];
  EXPECT_TRUE(std::signbit(*e.weight));
  EXPECT_EQ(e.edge_key->to_string(), ExternalId::from_f64(-0.0).to_string());
  EXPECT_EQ(e.label, "");
  EXPECT_EQ(json::to_compact_string(json::Value(e.attributes)), R"({"p":1})");
  EXPECT_EQ(e.source, S("a"));
  EXPECT_EQ(g->edges()[1].edge_key, ExternalId::null());
  EXPECT_EQ(g->edges()[1].weight, 2.5);

  // Without a key encoding the key member is dropped, not kept as an attribute.
  spec.edge_key_identity.reset();
  auto plain = graph_from_response(spec, text);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->edges()[0].edge_key.has_value());
  EXPECT_EQ(json::to_compact_string(json::Value(plain->edges()[0].attributes)), R"({"p":1})");
}

TEST(Loader, IdentityErrorsCarryTheirText) {
  GraphLoadSpec spec;
  spec.node_identity = IdentityEncoding::Tagged;
  EXPECT_EQ(load_text(response({node_row("1", "{\"x\":1}")}, {}), spec),
            "invalid node row 0: invalid __quarn_graph_external_id: invalid external identity: missing tagged identity envelope");
  spec.edge_key_identity = IdentityEncoding::Tagged;
  const std::string a = "{\"__quarn_external_id_v1\":{\"type\":\"null\"}}";
  EXPECT_EQ(load_text(response({node_row("1", a)}, {edge_row("1", "1", "1", ",\"__quarn_graph_edge_key\":null")}), spec),
            "invalid edge row 0: invalid __quarn_graph_edge_key: invalid external identity: tagged identity must be an object");
}

}  // namespace
}  // namespace quarn::graph

namespace quarn::graph {
namespace {

TEST(Loader, RepeatedNamesInARowKeepTheLast) {
  const std::string text =
      R"({"nodes":[{"__quarn_graph_node_id":1,"__quarn_graph_external_id":"a","age":1,"age":2,)"
      R"("__quarn_graph_external_id":"b"}],"edges":[],"x":1,"x":2})";
  auto g = graph_from_response({}, text);
  ASSERT_TRUE(g.has_value()) << g.error().to_string();
  EXPECT_EQ(g->nodes()[0].id, testing::S("b"));
  EXPECT_EQ(json::to_compact_string(json::Value(g->nodes()[0].attributes)), R"({"age":2})");
}

}  // namespace
}  // namespace quarn::graph
