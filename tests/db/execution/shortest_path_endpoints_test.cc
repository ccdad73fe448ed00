// Shortest-path endpoints: one existing node, none, or a query error that
// names the endpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/execution/execution_context.h"
#include "graph_writer.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using ast::NodeRef;
using encoding::v1::DataScope;
using testing::GraphWriter;
using testing::TestHost;

planner::NonEmptyString name_of(std::string_view text) { return *planner::NonEmptyString::try_new(std::string(text)); }

TEST(ShortestPathEndpoint, ResolvesToOneExistingNodeOrNone) {
  TestHost host;
  ASSERT_TRUE(GraphWriter().node(3, "person").node(4, "person").edge(10, 3, 4, "knows").write(host.db()).has_value());
  planner::ParamBindings params;
  params.values.emplace(name_of("one"), ast::QueryValue(std::int64_t{4}));
  params.values.emplace(name_of("two"), ast::QueryValue(std::vector<ast::QueryValue>{
                                            ast::QueryValue(std::int64_t{3}), ast::QueryValue(std::int64_t{4})}));
  params.values.emplace(name_of("text"), ast::QueryValue(std::string("x")));
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), params);
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  context.variables.emplace(name_of("empty"), ExecutionValue::stream({}));
  context.variables.emplace(name_of("pair"), ExecutionValue::stream({ExecutionRow::current(ElementRef::node(3)),
                                                                     ExecutionRow::current(ElementRef::node(4))}));
  context.variables.emplace(name_of("mixed"), ExecutionValue::stream({ExecutionRow::current(ElementRef::edge(10)),
                                                                      ExecutionRow::current(ElementRef::node(4))}));
  context.variables.emplace(name_of("count"), ExecutionValue::count(2));

  struct Case {
    const char* name;
    NodeRef endpoint;
    std::string expected;  // "none", a node id, or the error text
  };
  const std::vector<Case> cases{
      {"one listed id", NodeRef::ids({4}), "4"},
      {"listed id without node row", NodeRef::ids({9}), "none"},
      {"empty list", NodeRef::ids({}), "none"},
      {"duplicates count", NodeRef::ids({7, 7}),
       "Query error: shortest_path.target must resolve to exactly one node, got 2 nodes"},
      {"two ids", NodeRef::ids({3, 4}),
       "Query error: shortest_path.target must resolve to exactly one node, got 2 nodes"},
      {"all", NodeRef::all(), "Query error: shortest_path.target must resolve to exactly one node, got all nodes"},
      {"variable on an empty stream", NodeRef::var("empty"), "none"},
      {"variable with two node rows", NodeRef::var("pair"),
       "Query error: shortest_path.target must resolve to exactly one node, got 2 nodes"},
      {"edge rows are left out", NodeRef::var("mixed"), "4"},
      {"variable not a stream", NodeRef::var("count"), "Query error: variable `count` is not a node stream: Count(2)"},
      {"unbound variable", NodeRef::var("nope"), "Query error: variable `nope` is not bound"},
      {"empty variable name", NodeRef::var(""), "Query error: shortest_path.target variable name must not be empty"},
      {"parameter with one id", NodeRef::param("one"), "4"},
      {"parameter with two ids", NodeRef::param("two"),
       "Query error: shortest_path.target must resolve to exactly one node, got 2 nodes"},
      {"unbound parameter", NodeRef::param("nope"), "Query error: parameter `nope` is not bound"},
      {"empty parameter name", NodeRef::param(""),
       "Query error: shortest_path.target parameter name must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = context.resolve_shortest_path_endpoint(c.endpoint, "shortest_path.target");
    const std::string got = !resolved ? resolved.error().to_string()
                            : *resolved ? std::to_string(**resolved)
                                        : "none";
    EXPECT_EQ(got, c.expected);
  }
  // A text parameter fails with the parameter id messages.
  EXPECT_FALSE(context.resolve_shortest_path_endpoint(NodeRef::param("text"), "shortest_path.source").has_value());
}

TEST(ShortestPathEndpoint, NodeExistsReadsTheRequestView) {
  TestHost host;
  GraphWriter graph;
  ASSERT_TRUE(graph.node(3, "person").write(host.db()).has_value());
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  EXPECT_EQ(testing_support::error_of(context.node_exists(3)).to_string(),
            "Storage invariant violated: storage read escaped its request read view");
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  ASSERT_TRUE(GraphWriter().node(5, "person").write(host.db()).has_value());
  EXPECT_TRUE(*context.node_exists(3));
  EXPECT_FALSE(*context.node_exists(5));
}

}  // namespace
}  // namespace quarn::db::execution
