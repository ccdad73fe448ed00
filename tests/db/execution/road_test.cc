// The road of a read request over a stored graph: the nodes of one label,
// outgoing edges of one label, a filter on a stored property; each plan's
// steps run in order through execute_op and the result is compared as the
// response JSON.
#include <gtest/gtest.h>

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
