// Read plans end to end through the operation dispatch: a source, an
// expansion along one label and a property filter over a stored graph, with
// the stream each plan yields in its JSON form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ast/expr.h"
#include "db/execution/execution_context.h"
#include "db/execution/json_form.h"
#include "graph_writer.h"
#include "json/value.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using encoding::v1::Property;
using encoding::v1::PropertyValue;
using planner::ExecOp;
using planner::NonEmptyString;
using N = planner::ExecNodeAccessPlan;
using E = planner::ExecEdgeAccessPlan;

NonEmptyString name(std::string_view text) { return *NonEmptyString::try_new(std::string(text)); }

std::vector<Property> person(std::int64_t age) { return {Property{"age", PropertyValue::i64(age)}}; }

// Persons 1 (25), 2 (41), 3 (35), 4 (30) and city 9. KNOWS: 1->2 twice, 1->3,
// 2->4, 3->1, 4->2, 4->4; LIVES_IN: 1->9, 3->9.
void write_people(testing::TestHost& host) {
  testing::GraphWriter graph;
  graph.node(1, "Person", person(25)).node(2, "Person", person(41)).node(3, "Person", person(35));
  graph.node(4, "Person", person(30)).node(9, "City");
  graph.edge(20, 1, 2, "KNOWS").edge(21, 1, 2, "KNOWS").edge(22, 1, 3, "KNOWS").edge(23, 2, 4, "KNOWS");
  graph.edge(24, 3, 1, "KNOWS").edge(25, 4, 2, "KNOWS").edge(26, 4, 4, "KNOWS");
  graph.edge(27, 1, 9, "LIVES_IN").edge(28, 3, 9, "LIVES_IN");
  const auto written = graph.write(host.db());
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
}

ExecOp source(planner::ExecAccessPlan access) { return ExecOp::Source{ast::Box<planner::ExecAccessPlan>(access)}; }
ExecOp limited_source(planner::ExecNodeAccessPlan access, std::uint64_t limit) {
  return source(planner::ExecLimitedAccessPlan{std::move(access), *planner::PositiveUsize::try_new(limit)});
}
ExecOp expand(planner::ExpandDirection direction, planner::ExpandOutput output, std::string_view label) {
  return ExecOp::Expand{planner::ExpandPlan{
      direction, output,
      label.empty() ? planner::ExpandLabelPlan::any() : planner::ExpandLabelPlan::label(name(label))}};
}
ExecOp older_than(std::int64_t age) {
  return ExecOp::Filter{planner::PredicatePlan{
      ast::Predicate::Gt{ast::Expr::property("age"), ast::Expr::constant(ast::PropertyValue::i64(age))}}};
}

std::string rows_json(std::string_view kind, std::initializer_list<std::uint64_t> ids) {
  std::string out = "[";
  for (const std::uint64_t id : ids) {
    if (out.size() > 1) out += ",";
    out += R"({"bindings":{},"current":{")" + std::string(kind) + R"(":)" + std::to_string(id) + "}}";
  }
  return out + "]";
}
std::string node_rows_json(std::initializer_list<std::uint64_t> ids) { return rows_json("node", ids); }

TEST(ReadRoad, LabelScanExpandAndFilterPlans) {
  using D = planner::ExpandDirection;
  using O = planner::ExpandOutput;
  struct Case {
    const char* label;
    std::vector<ExecOp> steps;
    std::string json;
  };
  const std::vector<Case> cases{
      // Persons 1..4 in id order; KNOWS neighbours once each, ascending:
      // 1 -> 2, 3; 2 -> 4; 3 -> 1; 4 -> 2, 4. Over 30: 2, 3, 2.
      {"label scan, out along KNOWS, age > 30",
       {source(N(N::LabelScan{name("Person")})), expand(D::Out, O::Nodes, "KNOWS"), older_than(30)},
       node_rows_json({2, 3, 2})},
      {"the same without the filter",
       {source(N(N::LabelScan{name("Person")})), expand(D::Out, O::Nodes, "KNOWS")},
       node_rows_json({2, 3, 4, 1, 2, 4})},
      {"read limit 1 on the source", {limited_source(N(N::LabelScan{name("Person")}), 1),
                                       expand(D::Out, O::Nodes, "KNOWS"), older_than(30)},
       node_rows_json({2, 3})},
      // The city has no age: its rows fail the comparison.
      {"out along any label", {source(N(N::LabelScan{name("Person")})), expand(D::Out, O::Nodes, ""), older_than(30)},
       node_rows_json({2, 3, 2})},
      // 1 <- 3; 2 <- 1, 4; 3 <- 1; 4 <- 2, 4. Over 26: 3, 4, 2, 4.
      {"in along KNOWS", {source(N(N::LabelScan{name("Person")})), expand(D::In, O::Nodes, "KNOWS"), older_than(26)},
       node_rows_json({3, 4, 2, 4})},
      // Parallel edges each give a row; the self-loop once.
      {"onto the KNOWS edges", {source(N(N::LabelScan{name("Person")})), expand(D::Out, O::Edges, "KNOWS")},
       rows_json("edge", {20, 21, 22, 23, 24, 25, 26})},
      {"unknown label", {source(N(N::LabelScan{name("Robot")})), expand(D::Out, O::Nodes, "KNOWS")}, "[]"},
      {"two hops", {source(N(N::AllScan{})), expand(D::Out, O::Nodes, "LIVES_IN"), expand(D::In, O::Nodes, "LIVES_IN"),
                    older_than(30)},
       node_rows_json({3, 3})},
  };
  testing::TestHost host;
  write_people(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
    ASSERT_TRUE(context.acquire_request_read_view().has_value());
    ExecutionValue value = ExecutionValue::stream({});
    for (const ExecOp& step : c.steps) {
      auto next = context.execute_op(step, std::move(value));
      ASSERT_TRUE(next.has_value()) << next.error().to_string();
      value = std::move(*next);
    }
    const auto json = execution_value_to_json(value);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json::to_compact_string(*json), c.json);
  }
}

}  // namespace
}  // namespace quarn::db::execution
