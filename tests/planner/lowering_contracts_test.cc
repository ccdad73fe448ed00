#include "planner/exec/lowering_contracts.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lowering_fixtures.h"

namespace quarn::planner {
namespace {

using namespace lowering_testing;  // NOLINT

const StorageCostProfile kProfile;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(LoweringContracts, HardUpperBounds) {
  struct Case {
    std::string name;
    N plan;
    std::optional<std::uint64_t> bound;
  };
  const std::vector<Case> cases = {
      {"empty", N::Empty{}, 0},
      {"three ids", point_ids({1, 2, 3}), 3},
      {"ids and a label scan", node_union({point_ids({1, 2, 3}), label_scan("A")}), std::nullopt},
      {"lists of 3 and 4", node_union({point_ids({1, 2, 3}), point_ids({4, 5, 6, 7})}), 7},
      {"label scan and 4 ids", node_intersect({label_scan("A"), point_ids({1, 2, 3, 4})}), 4},
      {"filtered 5 ids", filtered(point_ids({1, 2, 3, 4, 5})), 5},
      {"filtered label scan", filtered(label_scan("A")), std::nullopt},
      {"unique lookup", equality(catalog::IndexUniqueness::Unique), 1},
      {"lookup", equality(catalog::IndexUniqueness::NonUnique), std::nullopt},
      {"literal k", text_search(7), 7},
      {"k from a parameter", vector_search(SearchLimitPlan::expr(ExprPlan{ast::Expr::param("k")})), std::nullopt},
      {"parameter ids", N::FromParam{name("ids")}, std::nullopt},
      {"all scan", N::AllScan{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(node_access_hard_upper_bound(c.plan), c.bound) << c.name;
  EXPECT_EQ(edge_access_hard_upper_bound(edge_equality()), std::nullopt);
}

// The default profile's figures.
TEST(LoweringContracts, AccessCosts) {
  struct Case {
    std::string name;
    CostVector cost;
    CostVector want;
  };
  const E three_edges = E::PointIds{ids({1, 2, 3})};
  const std::vector<Case> cases = {
      {"empty", node_access_cost(N::Empty{}, kProfile), CostVector{}},
      {"three edge ids", edge_access_cost(three_edges, kProfile),
       CostVector{.latency = 3 * 5050, .point_reads = 3, .bytes = 768}},
      {"vector search with k from a parameter",
       node_access_cost(vector_search(SearchLimitPlan::expr(ExprPlan{ast::Expr::param("k")})), kProfile),
       CostVector{.latency = 2000 + 10 * 1000, .scans = 1, .rows_scanned = 1000, .bytes = 256 * 1000}},
      {"unique lookup", node_access_cost(equality(catalog::IndexUniqueness::Unique), kProfile),
       CostVector{.latency = 2010, .scans = 1, .rows_scanned = 1, .bytes = 256}},
      {"lookup", node_access_cost(equality(catalog::IndexUniqueness::NonUnique), kProfile),
       CostVector{.latency = 2100, .scans = 1, .rows_scanned = 10, .bytes = 2560}},
      {"edge lookup", edge_access_cost(edge_equality(), kProfile),
       CostVector{.latency = 2100, .scans = 1, .rows_scanned = 10, .bytes = 2560}},
      {"filtered label scan", node_access_cost(filtered(label_scan("A")), kProfile),
       CostVector{.latency = 12000 + 1000, .scans = 1, .rows_scanned = 1000, .rows_processed = 1000,
                  .bytes = 256000}},
      {"union of two ids and a text search of 5",
       node_access_cost(node_union({point_ids({1, 2}), text_search(5)}), kProfile),
       CostVector{.latency = 2 * 5050 + 2000 + 50, .point_reads = 2, .scans = 1, .rows_scanned = 5,
                  .bytes = 512 + 1280}},
      {"union of huge searches saturates",
       node_access_cost(node_union({text_search(kMax), text_search(kMax)}), kProfile),
       CostVector{.latency = kMax, .scans = 2, .rows_scanned = kMax, .bytes = kMax}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cost, c.want) << c.name;
}

TEST(LoweringContracts, AccessDeliveredProperties) {
  const DeliveredProperties ids3 = node_access_delivered_properties(point_ids({4, 5, 6}));
  EXPECT_EQ(ids3.cardinality, (CardinalityBounds{3, 3}));
  EXPECT_EQ(ids3.element, ElementKind::Node);
  EXPECT_EQ(ids3.key_locality, KeyLocality::Unknown);

  // A unique lookup may find nothing: lower 0, upper 1.
  const DeliveredProperties unique = node_access_delivered_properties(equality(catalog::IndexUniqueness::Unique));
  EXPECT_EQ(unique.cardinality, (CardinalityBounds{0, 1}));
  EXPECT_EQ(unique.key_locality, KeyLocality::Close);
  EXPECT_EQ(node_access_delivered_properties(equality(catalog::IndexUniqueness::NonUnique)).cardinality,
            (CardinalityBounds{0, std::nullopt}));

  const DeliveredProperties range = node_access_delivered_properties(range_index(ast::RangeIndexDirection::Desc));
  const OrderKeys by_age =
      *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(OrderKey{name("age"), ast::Order::Desc}, {}));
  EXPECT_EQ(range.ordering, DeliveredOrdering(by_age));
  EXPECT_EQ(range.key_locality, KeyLocality::Close);

  const DeliveredProperties edge_scan = edge_access_delivered_properties(E::LabelScan{name("R")});
  EXPECT_EQ(edge_scan.element, ElementKind::Edge);
  EXPECT_EQ(edge_scan.key_locality, KeyLocality::Close);
  EXPECT_EQ(node_access_delivered_properties(N::AllScan{}).key_locality, KeyLocality::Unknown);
  EXPECT_EQ(node_access_delivered_properties(N::Empty{}).cardinality, (CardinalityBounds{0, 0}));
}

DeliveredProperties bounded(std::uint64_t lower, std::optional<std::uint64_t> upper) {
  DeliveredProperties props;
  props.element = ElementKind::Node;
  props.cardinality = CardinalityBounds{lower, upper};
  return props;
}

StreamRangePlan literal_range(std::uint64_t start, std::uint64_t end) {
  return *StreamRangePlan::create(ast::StreamBound(start), ast::StreamBound(end));
}

TEST(LoweringContracts, BoundsAfterStreamOperations) {
  using O = StreamPipelineOp;
  struct Case {
    std::string name;
    DeliveredProperties input;
    StreamPipelineOp op;
    CardinalityBounds want;
  };
  const std::vector<Case> cases = {
      {"limit 10 over at most 3", bounded(2, 3), O::Limit{StreamBoundPlan(10)}, {2, 3}},
      {"limit 10 over unbounded", bounded(0, std::nullopt), O::Limit{StreamBoundPlan(10)}, {0, 10}},
      {"limit 2 over exactly 5", bounded(5, 5), O::Limit{StreamBoundPlan(2)}, {2, 2}},
      {"limit by expression", bounded(1, 4), O::Limit{StreamBoundPlan(ExprPlan{ast::Expr::param("n")})}, {1, 4}},
      {"skip more than the upper bound", bounded(3, 5), O::Skip{StreamBoundPlan(9)}, {0, 0}},
      {"skip over unbounded", bounded(4, std::nullopt), O::Skip{StreamBoundPlan(3)}, {1, std::nullopt}},
      {"range [2, 6) over 5", bounded(5, 5), O::Range{literal_range(2, 6)}, {3, 3}},
      {"range [2, 6) over unbounded", bounded(0, std::nullopt), O::Range{literal_range(2, 6)}, {0, 4}},
      {"window [5, 3)", bounded(10, 10), O::Window{AccessWindowRange{5, 3}}, {0, 0}},
      {"window [5, 10) over 20", bounded(20, 20), O::Window{AccessWindowRange{5, 10}}, {5, 5}},
      {"window from 4", bounded(6, 9), O::Window{AccessWindowRange{4, std::nullopt}}, {2, 5}},
      {"identity window", bounded(6, 9), O::Window{AccessWindowRange{}}, {6, 9}},
      {"filter", bounded(6, 9), O::Filter{predicate()}, {0, 9}},
      {"distinct", bounded(6, 9), O::Distinct{}, {0, 9}},
      {"bind", bounded(6, 9), O::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Bind, "v"}}, {6, 9}},
      {"within", bounded(6, 9), O::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Within, "v"}}, {0, 9}},
      {"select", bounded(6, 9), O::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Select, "v"}},
       {0, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_stream_pipeline_delivered_properties(c.input, c.op).cardinality, c.want) << c.name;
  }
}

TEST(LoweringContracts, ShapeAfterStreamOperations) {
  using O = StreamPipelineOp;
  const OrderKeys by_age =
      *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(OrderKey{name("age"), ast::Order::Asc}, {}));
  DeliveredProperties distinct = selected_stream_pipeline_delivered_properties(bounded(1, 5), O::Order{by_age});
  EXPECT_EQ(distinct.materialization, MaterializationKind::Materialized);
  EXPECT_EQ(distinct.ordering, DeliveredOrdering(by_age));
  distinct = selected_stream_pipeline_delivered_properties(distinct, O::Distinct{});
  EXPECT_EQ(distinct.materialization, MaterializationKind::Materialized);

  // An expansion loses the materialization and the order and keeps the
  // input's effect.
  distinct.effect = EffectKind::Barrier;
  const O expand = O::Expand{ExpandPlan{ExpandDirection::Out, ExpandOutput::Edges, ExpandLabelPlan::label(name("R"))}};
  const DeliveredProperties expanded = selected_stream_pipeline_delivered_properties(distinct, expand);
  EXPECT_EQ(expanded.materialization, MaterializationKind::Streaming);
  EXPECT_EQ(expanded.ordering, DeliveredOrdering());
  EXPECT_EQ(expanded.cardinality, (CardinalityBounds{0, std::nullopt}));
  EXPECT_EQ(expanded.element, ElementKind::Edge);
  EXPECT_EQ(expanded.key_locality, KeyLocality::Close);
  EXPECT_EQ(expanded.effect, EffectKind::Barrier);

  const O write = O::VariableWrite{StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, "x"}};
  EXPECT_EQ(selected_stream_pipeline_delivered_properties(bounded(1, 2), write).effect, EffectKind::Barrier);
}

TEST(LoweringContracts, AccessStreamAndRootInputProperties) {
  const AccessPath ids = AccessPath::node(point_ids({1, 2, 3, 4}));
  EXPECT_EQ(selected_access_stream_delivered_properties(AccessFilter{ids, predicate()}).cardinality,
            (CardinalityBounds{0, 4}));
  EXPECT_EQ(selected_access_stream_delivered_properties(AccessWindow{ids, AccessWindowRange{1, 3}}).cardinality,
            (CardinalityBounds{2, 2}));
  EXPECT_EQ(selected_access_stream_delivered_properties(AccessDistinct{ids}).materialization,
            MaterializationKind::Materialized);
  const AccessPipeline pipeline = *AccessPipeline::try_new(
      ids, *AtLeast<StreamPipelineOp, 1>::try_from_vec(
               {StreamPipelineOp::Filter{predicate()}, StreamPipelineOp::Limit{StreamBoundPlan(2)}}));
  EXPECT_EQ(selected_access_stream_delivered_properties(pipeline).cardinality, (CardinalityBounds{0, 2}));

  EXPECT_EQ(selected_root_stream_input_delivered_properties(VariableSource{"v"}), DeliveredProperties{});
  EXPECT_EQ(selected_access_path_estimated_rows(AccessPath::node(label_scan("A")), kProfile), 1000u);
  EXPECT_EQ(selected_access_path_estimated_rows(ids, kProfile), 4u);
}

TEST(LoweringContracts, WindowMatchesOnlyItsStreamOperation) {
  const std::vector<StreamPipelineOp> window = {StreamPipelineOp::Window{AccessWindowRange{0, 5}}};
  const std::vector<PhysicalPipelineOp> skip = {PhysicalStreamOp::Skip};
  const std::vector<PhysicalPipelineOp> range = {PhysicalStreamOp::Range};
  EXPECT_FALSE(selected_stream_pipeline_ops_match(window, skip));
  EXPECT_TRUE(selected_stream_pipeline_ops_match(window, range));
}

}  // namespace
}  // namespace quarn::planner
