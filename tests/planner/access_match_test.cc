#include "planner/exec/access_match.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quarn::planner {
namespace {

using M = SelectedAccessMatch;
using P = PhysicalAccess;

NonEmptyString text(const std::string& value) { return *NonEmptyString::try_new(value); }

// One physical access of every kind, in declaration order.
std::vector<PhysicalAccess> every_physical_access() {
  const KvReadPlan scan = KvReadPlan::RangeScan{ElementKeyspace::NodeProperty, KvKeyBound::Unbounded{},
                                                KvKeyBound::Unbounded{}, std::nullopt};
  return {scan, P::Empty{}, P::RuntimeInput{}, P::PointReads{KeyLocality::Close},
          P::LabelScan{}, P::EqualityIndex{}, P::RangeIndex{}, P::VectorSearch{}, P::TextSearch{},
          P::SetIntersection{}, P::SetUnion{}, P::Expand{}};
}

TEST(SelectedAccessMatch, PlanKindsAgainstPhysicalKinds) {
  // Plan kind (position) -> the physical kinds (positions) that fully match.
  const std::vector<std::pair<std::string, std::set<std::size_t>>> table = {
      {"empty", {1}},        {"point_ids", {0, 3}},      {"from_param", {2}},  {"from_var", {2}},
      {"all_scan", {0}},     {"label_scan", {4}},        {"equality", {5}},    {"range", {6}},
      {"vector_search", {7}}, {"text_search", {8}},      {"intersect", {9}},   {"union", {10}},
  };
  const std::vector<PhysicalAccess> physical = every_physical_access();
  for (std::size_t kind = 0; kind < table.size(); ++kind) {
    for (std::size_t p = 0; p < physical.size(); ++p) {
      const M want = table[kind].second.contains(p) ? M::Full : M::None;
      EXPECT_EQ(selected_access_kind_match(kind, physical[p]), want) << table[kind].first << " against " << p;
    }
  }
  // scan_then_filter is filtered against everything.
  for (const PhysicalAccess& access : physical) EXPECT_EQ(selected_access_kind_match(12, access), M::Filtered);
}

TEST(SelectedAccessMatch, NodeAndEdgePlansShareTheTable) {
  EXPECT_EQ(selected_node_access_match(NodeAccessPlan(NodeAccessPlan::LabelScan{text("a")}), P::LabelScan{}),
            M::Full);
  EXPECT_EQ(selected_node_access_match(EdgeAccessPlan(EdgeAccessPlan::FromParam{text("ids")}), P::RuntimeInput{}),
            M::Full);
  EXPECT_EQ(selected_node_access_match(EdgeAccessPlan(EdgeAccessPlan::AllScan{}), P::LabelScan{}), M::None);
}

TEST(SelectedAccessPipelineParts, SplitsOnlyAFullMatchOfTheSameElement) {
  const AccessPath node_scan = AccessPath::node(NodeAccessPlan::LabelScan{text("a")});
  const PhysicalPipelineOp node_label = PhysicalElementAccess{ElementKind::Node, P::LabelScan{}};
  const PhysicalPipelineOp edge_label = PhysicalElementAccess{ElementKind::Edge, P::LabelScan{}};
  const PhysicalPipelineOp node_union = PhysicalElementAccess{ElementKind::Node, P::SetUnion{}};
  const PhysicalPipelineOp limit = PhysicalStreamOp::Limit;
  struct Case {
    std::string name;
    std::vector<PhysicalPipelineOp> ops;
    std::optional<std::size_t> rest;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"no access first", {limit, node_label}, std::nullopt},
      {"other element", {edge_label, limit}, std::nullopt},
      {"other access kind", {node_union}, std::nullopt},
      {"access alone", {node_label}, 0},
      {"access then two ops", {node_label, limit, limit}, 2},
  };
  for (const Case& c : cases) {
    auto parts = selected_access_pipeline_parts(node_scan, c.ops);
    ASSERT_EQ(parts.has_value(), c.rest.has_value()) << c.name;
    if (!parts) continue;
    EXPECT_EQ(PhysicalPipelineOp(parts->first), node_label) << c.name;
    EXPECT_EQ(parts->second.size(), *c.rest) << c.name;
  }
}

}  // namespace
}  // namespace quarn::planner
