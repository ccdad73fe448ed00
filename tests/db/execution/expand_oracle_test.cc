// Expansion against networkx: 1- and 2-hop neighbour sets and incident edge
// sets of every node, per direction and label, on seeded random multigraphs
// with parallel edges and self-loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/execution/execution_context.h"
#include "graph_writer.h"
#include "support/python_oracle.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using planner::ExpandDirection;
using planner::ExpandOutput;
using testing::GraphWriter;
using testing::TestHost;

struct RandomEdge {
  std::uint64_t id, source, target;
  std::string label;
};

constexpr std::uint64_t kNodes = 24;
const std::vector<std::string> kLabels{"a", "b", "c"};

std::vector<RandomEdge> random_multigraph(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<RandomEdge> edges;
  for (std::uint64_t id = 100; id < 190; ++id) {
    const std::uint64_t source = 1 + random() % kNodes;
    // Every eighth edge is a self-loop; repeats of a pair come by chance.
    const std::uint64_t target = random() % 8 == 0 ? source : 1 + random() % kNodes;
    edges.push_back({id, source, target, kLabels[random() % kLabels.size()]});
  }
  // Parallel edges with the same label, and edges both ways.
  edges.push_back({190, edges[0].source, edges[0].target, edges[0].label});
  edges.push_back({191, edges[1].target, edges[1].source, edges[1].label});
  return edges;
}

// One line per (node, direction, label, what): the sorted ids.
constexpr const char* kOracle = R"(
import sys
import networkx as nx
g = nx.MultiDiGraph()
n = int(sys.stdin.readline())
g.add_nodes_from(range(1, n + 1))
for line in sys.stdin:
    i, s, t, label = line.split()
    g.add_edge(int(s), int(t), key=int(i), label=label)
def incident(node, direction, label):
    found = []
    if direction in ('out', 'both'):
        found += [(t, k) for _, t, k, l in g.out_edges(node, keys=True, data='label') if label in ('*', l)]
    if direction in ('in', 'both'):
        found += [(s, k) for s, _, k, l in g.in_edges(node, keys=True, data='label') if label in ('*', l)]
    return found
def line(*parts):
    print(' '.join(str(p) for p in parts))
for node in range(1, n + 1):
    for direction in ('out', 'in', 'both'):
        for label in ('*', 'a', 'b', 'c'):
            hop1 = sorted({m for m, _ in incident(node, direction, label)})
            hop2 = sorted({m2 for m in hop1 for m2, _ in incident(m, direction, label)})
            edges = sorted({k for _, k in incident(node, direction, label)})
            line(node, direction, label, 'hop1', *hop1)
            line(node, direction, label, 'hop2', *hop2)
            line(node, direction, label, 'edges', *edges)
)";

std::set<std::uint64_t> ids_of(const ExecutionValue& value) {
  std::set<std::uint64_t> ids;
  for (const ExecutionRow& row : value.as_stream()) ids.insert(row.current_element->id);
  return ids;
}

void line(std::ostringstream& out, std::uint64_t node, const char* direction, const std::string& label,
          const char* what, const std::set<std::uint64_t>& ids) {
  out << node << ' ' << direction << ' ' << label << ' ' << what;
  for (const std::uint64_t id : ids) out << ' ' << id;
  out << '\n';
}

TEST(ExpandOracle, NeighbourSetsMatchNetworkx) {
  const std::string python = quarn::testing::python_with({"networkx"});
  ASSERT_FALSE(python.empty());
  for (const std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const std::vector<RandomEdge> edges = random_multigraph(seed);
    GraphWriter graph;
    std::ostringstream input;
    input << kNodes << '\n';
    for (std::uint64_t node = 1; node <= kNodes; ++node) graph.node(node, "n");
    for (const RandomEdge& e : edges) {
      graph.edge(e.id, e.source, e.target, e.label);
      input << e.id << ' ' << e.source << ' ' << e.target << ' ' << e.label << '\n';
    }
    TestHost host;
    ASSERT_TRUE(graph.write(host.db()).has_value());
    ExecutionContext context(host.host(), graph.scope(), {});
    ASSERT_TRUE(context.acquire_request_read_view().has_value());

    std::ostringstream ours;
    const std::pair<ExpandDirection, const char*> directions[] = {
        {ExpandDirection::Out, "out"}, {ExpandDirection::In, "in"}, {ExpandDirection::Both, "both"}};
    for (std::uint64_t node = 1; node <= kNodes; ++node) {
      for (const auto& [direction, direction_name] : directions) {
        for (const std::string label : {"*", "a", "b", "c"}) {
          const planner::ExpandLabelPlan label_plan =
              label == "*" ? planner::ExpandLabelPlan::any()
                           : planner::ExpandLabelPlan::label(*planner::NonEmptyString::try_new(label));
          const planner::ExpandPlan to_nodes{direction, ExpandOutput::Nodes, label_plan};
          const planner::ExpandPlan to_edges{direction, ExpandOutput::Edges, label_plan};
          const auto start = ExecutionValue::stream({ExecutionRow::current(ElementRef::node(node))});
          auto hop1 = context.expand(start, to_nodes);
          ASSERT_TRUE(hop1.has_value()) << hop1.error().to_string();
          auto hop2 = context.expand(*hop1, to_nodes);
          ASSERT_TRUE(hop2.has_value()) << hop2.error().to_string();
          auto incident = context.expand(start, to_edges);
          ASSERT_TRUE(incident.has_value()) << incident.error().to_string();
          line(ours, node, direction_name, label, "hop1", ids_of(*hop1));
          line(ours, node, direction_name, label, "hop2", ids_of(*hop2));
          line(ours, node, direction_name, label, "edges", ids_of(*incident));
        }
      }
    }
    EXPECT_EQ(ours.str(), quarn::testing::run_python_code(kOracle, input.str(), python));
  }
}

}  // namespace
}  // namespace quarn::db::execution
