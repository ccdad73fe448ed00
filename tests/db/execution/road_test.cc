// The road of a read request over a stored graph: the nodes of one label,
// outgoing edges of one label, a filter on a stored property; each plan's
// steps run in order through execute_op and the result is compared as the
// response JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
using planner::ExpandDirection;
using planner::ExpandOutput;
using testing::GraphWriter;
using testing::TestHost;
using N = planner::ExecNodeAccessPlan;

planner::NonEmptyString name(std::string_view text) { return *planner::NonEmptyString::try_new(std::string(text)); }

ExecOp label_scan(std::string_view label) {
  return ExecOp::Source{planner::ExecAccessPlan(N(N::LabelScan{name(label)}))};
}
ExecOp out(std::string_view label, ExpandOutput output = ExpandOutput::Nodes) {
  return ExecOp::Expand{planner::ExpandPlan{ExpandDirection::Out, output, planner::ExpandLabelPlan::label(name(label))}};
}
ExecOp older_than(std::int64_t age) {
  return ExecOp::Filter{planner::PredicatePlan{
      ast::Predicate::Gt{ast::Expr::property("age"), ast::Expr::constant(ast::PropertyValue::i64(age))}}};
}

// Runs the steps in order through execute_op on a fresh read request and
// gives the result's response JSON, or the first error's text.
std::string run_plan(const TestHost& host, const std::vector<ExecOp>& steps) {
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  if (auto view = context.acquire_request_read_view(); !view) return view.error().to_string();
  ExecutionValue value = ExecutionValue::stream({});
  for (const ExecOp& step : steps) {
    auto next = context.execute_op(step, std::move(value));
    if (!next) return next.error().to_string();
    value = std::move(*next);
  }
  const auto json = execution_value_to_json(value);
  if (!json) return "no JSON form";
  return json::to_compact_string(*json);
}

TEST(ReadRoad, LabelScanExpandAndFilterAsResponseJson) {
  TestHost host;
  GraphWriter graph;
  const auto person = [&](std::uint64_t id, std::int64_t age) {
    graph.node(id, "person", {{"age", PropertyValue::i64(age)}, {"name", PropertyValue::string("p" + std::to_string(id))}});
  };
  person(4, 25);
  person(2, 41);
  person(7, 35);
  person(9, 30);
  graph.node(5, "robot", {{"age", PropertyValue::i64(99)}});
  graph.edge(20, 2, 7, "knows").edge(21, 2, 9, "knows").edge(22, 4, 2, "knows").edge(23, 4, 5, "knows");
  graph.edge(24, 7, 4, "likes").edge(25, 2, 7, "knows");
  ASSERT_TRUE(graph.write(host.db()).has_value());

  struct Case {
    const char* name;
    std::vector<ExecOp> steps;
    std::string json;
  };
  const auto row = [](const char* kind, int id) {
    return std::string(R"({"bindings":{},"current":{")") + kind + R"(":)" + std::to_string(id) + "}}";
  };
  const std::vector<Case> cases{
      {"label scan, ascending ids", {label_scan("person")},
       "[" + row("node", 2) + "," + row("node", 4) + "," + row("node", 7) + "," + row("node", 9) + "]"},
      {"out along knows", {label_scan("person"), out("knows")},
       "[" + row("node", 7) + "," + row("node", 9) + "," + row("node", 2) + "," + row("node", 5) + "]"},
      {"the road: age above 30", {label_scan("person"), out("knows"), older_than(30)},
       "[" + row("node", 7) + "," + row("node", 2) + "," + row("node", 5) + "]"},
      {"onto the edges", {label_scan("person"), out("knows", ExpandOutput::Edges), older_than(0)},
       "[]"},
      {"onto the edges, unfiltered", {label_scan("person"), out("knows", ExpandOutput::Edges)},
       "[" + row("edge", 20) + "," + row("edge", 21) + "," + row("edge", 25) + "," + row("edge", 22) + "," +
           row("edge", 23) + "]"},
      {"a label no edge has", {label_scan("person"), out("hates")}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_plan(host, c.steps), c.json);
  }
}

std::vector<Property> person(std::int64_t age) { return {Property{"age", PropertyValue::i64(age)}}; }

// The same kinds of plans over parallel edges, a self-loop, both directions
// and two hops. Persons 1 (25), 2 (41), 3 (35), 4 (30) and city 9. KNOWS: 1->2 twice, 1->3,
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
ExecOp limited_source(N access, std::uint64_t limit) {
  return source(planner::ExecLimitedAccessPlan{std::move(access), *planner::PositiveUsize::try_new(limit)});
}
ExecOp expand(planner::ExpandDirection direction, planner::ExpandOutput output, std::string_view label) {
  return ExecOp::Expand{planner::ExpandPlan{
      direction, output,
      label.empty() ? planner::ExpandLabelPlan::any() : planner::ExpandLabelPlan::label(name(label))}};
}
std::string node_rows_json(std::initializer_list<std::uint64_t> ids) {
  std::string out = "[";
  for (const std::uint64_t id : ids) {
    if (out.size() > 1) out += ",";
    out += R"({"bindings":{},"current":{"node":)" + std::to_string(id) + "}}";
  }
  return out + "]";
}

TEST(ReadPlans, SourcesExpansionsAndFiltersOverParallelEdgesAndSelfLoops) {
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
      {"unknown label", {source(N(N::LabelScan{name("Robot")})), expand(D::Out, O::Nodes, "KNOWS")}, "[]"},
      {"two hops", {source(N(N::AllScan{})), expand(D::Out, O::Nodes, "LIVES_IN"), expand(D::In, O::Nodes, "LIVES_IN"),
                    older_than(30)},
       node_rows_json({3, 3})},
  };
  testing::TestHost host;
  write_people(host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_plan(host, c.steps), c.json);
  }
}

}  // namespace
}  // namespace quarn::db::execution
