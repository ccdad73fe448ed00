#include "planner/rules/pipeline_contract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "access_builders.h"
#include "base/program_fault.h"
#include "rule_harness.h"

namespace quarn::planner::rules {
namespace {

using testing::changed;
using testing::literal_range;
using testing::name;
using testing::order_keys;
using testing::param_count;
using X = testing::Plans<NodeAccessKind>;
using P = PureLogicalOp;
using S = StreamPipelineOp;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> first_ids(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

RootStream access_stream(AccessStream stream) { return RootStream(std::move(stream)); }
RootStream node_path(NodeAccessPlan plan) { return access_stream(X::path(std::move(plan))); }

ExpandPlan expand(bool labelled) {
  return ExpandPlan{ExpandDirection::Out, ExpandOutput::Edges,
                    labelled ? ExpandLabelPlan::label(name("KNOWS")) : ExpandLabelPlan::any()};
}

RootMutation drop_mutation() {
  return RootMutation{
      MutationPlan<LogicalExpr>::Drop{ast::Box<LogicalExpr>(LogicalExpr(BarrierKind::Mutation))}};
}

RootPipeline root_pipeline(RootStream input, std::vector<S> ops) {
  return *RootPipeline::try_new(std::move(input), *AtLeast<S, 1>::try_from_vec(std::move(ops)));
}

std::size_t op_index(const PhysicalPipelineOp& op) { return op.form().index(); }
// Positions in PhysicalPipelineOp::Form.
constexpr std::size_t kNoOp = 0, kEmpty = 1, kAccess = 2, kResidual = 3, kStream = 4, kSort = 7;

bool is_stream(const PhysicalPipelineOp& op, PhysicalStreamOp kind) {
  const auto* stream = std::get_if<PhysicalStreamOp>(&op.form());
  return stream != nullptr && *stream == kind;
}

// One pure op at a time over an input delivering lower 2, upper 10.
TEST(PipelineContract, DeliveredAfterPureOp) {
  DeliveredProperties input;
  input.element = ElementKind::Node;
  input.ordering = order_keys("p");
  input.cardinality = CardinalityBounds{2, 10};
  input.key_locality = KeyLocality::Close;
  const struct {
    const char* name;
    P op;
    DeliveredProperties expected;
  } cases[] = {
      {"no_op", P::NoOp{}, input},
      {"variable", P::Variable{}, input},
      {"reserved", P::Reserved{}, input},
      {"empty", P::Empty{},
       changed(input,
               [](auto& d) {
                 d = DeliveredProperties{};
                 d.cardinality = {0, 0};
               })},
      {"source", P::Source{ElementKind::Edge},
       changed(input,
               [](auto& d) {
                 d = DeliveredProperties{};
                 d.element = ElementKind::Edge;
               })},
      {"filter", P::Filter{ast::Predicate::IsNull{"x"}},
       changed(input, [](auto& d) { d.cardinality.lower = 0; })},
      {"limit 5", P::Limit{StreamBoundPlan(5)},
       changed(input,
               [](auto& d) {
                 d.cardinality = {2, 5};
               })},
      {"limit 1", P::Limit{StreamBoundPlan(1)},
       changed(input,
               [](auto& d) {
                 d.cardinality = {1, 1};
               })},
      {"limit by parameter", P::Limit{param_count()}, input},
      {"skip 3", P::Skip{StreamBoundPlan(3)},
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 7};
               })},
      {"skip by parameter", P::Skip{param_count()}, input},
      {"range [1, 4)", P::Range{literal_range(1, 4)},
       changed(input,
               [](auto& d) {
                 d.cardinality = {1, 3};
               })},
      {"range [12, 20)", P::Range{literal_range(12, 20)},
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 0};
               })},
      {"order", P::Order{RequiredOrdering(order_keys("q", ast::Order::Desc))},
       changed(input,
               [](auto& d) {
                 d.ordering = order_keys("q", ast::Order::Desc);
                 d.materialization = MaterializationKind::Materialized;
               })},
      {"distinct", P::Distinct{},
       changed(input,
               [](auto& d) {
                 d.cardinality.lower = 0;
                 d.materialization = MaterializationKind::Materialized;
               })},
      {"expand", P::Expand{ElementKind::Edge},
       changed(input,
               [](auto& d) {
                 d.element = ElementKind::Edge;
                 d.ordering = Unordered{};
                 d.key_locality = KeyLocality::Unknown;
               })},
      {"project", P::Project{}, changed(input, [](auto& d) { d.element.reset(); })},
      {"aggregate", P::Aggregate{},
       changed(input,
               [](auto& d) {
                 d.element.reset();
                 d.materialization = MaterializationKind::Materialized;
               })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(delivered_after_pipeline_op(input, c.op), c.expected);
  }
  // A limit over rows without an upper bound sets one.
  EXPECT_EQ(
      delivered_after_pipeline_op(DeliveredProperties{}, P::Limit{StreamBoundPlan(7)}).cardinality,
      (CardinalityBounds{0, 7}));
}

// The nine stream kinds over 1000 rows with the default profile.
TEST(PipelineContract, StreamPureOpCosts) {
  const StorageCostProfile profile;
  const struct {
    const char* name;
    P op;
    PhysicalStreamOp physical;
    CostVector cost;
  } cases[] = {
      {"limit 10",
       P::Limit{StreamBoundPlan(10)},
       PhysicalStreamOp::Limit,
       {.latency = 10, .rows_processed = 10}},
      {"limit by parameter",
       P::Limit{param_count()},
       PhysicalStreamOp::Limit,
       {.latency = 1000, .rows_processed = 1000}},
      {"skip 5",
       P::Skip{StreamBoundPlan(5)},
       PhysicalStreamOp::Skip,
       {.latency = 1000, .rows_processed = 1000}},
      {"range [2, 8)",
       P::Range{literal_range(2, 8)},
       PhysicalStreamOp::Range,
       {.latency = 6, .rows_processed = 6}},
      {"range [5, 5)",
       P::Range{literal_range(5, 5)},
       PhysicalStreamOp::Range,
       {.latency = 0, .rows_processed = 0}},
      {"distinct",
       P::Distinct{},
       PhysicalStreamOp::Distinct,
       {.latency = 2100, .rows_processed = 1000, .bytes = 256000, .peak_memory = 256000}},
      {"expand",
       P::Expand{ElementKind::Node},
       PhysicalStreamOp::Expand,
       {.latency = 1000, .rows_processed = 1000}},
      {"project",
       P::Project{},
       PhysicalStreamOp::Project,
       {.latency = 1000, .rows_processed = 1000}},
      {"aggregate",
       P::Aggregate{},
       PhysicalStreamOp::Aggregate,
       {.latency = 2100, .rows_processed = 1000, .bytes = 256000, .peak_memory = 256000}},
      {"variable", P::Variable{}, PhysicalStreamOp::Variable, {.latency = 5, .rows_processed = 1}},
      {"reserved",
       P::Reserved{},
       PhysicalStreamOp::Reserved,
       {.latency = 1000, .rows_processed = 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = PipelineStreamPureOp::from_pure_op(c.op);
    ASSERT_TRUE(stream.has_value());
    const StreamOpContract contract = stream->contract(profile, 1000);
    EXPECT_EQ(contract.op, c.physical);
    EXPECT_EQ(contract.cost, c.cost);
    const PipelineOpContract as_pipeline_op = physical_pipeline_op_contract(c.op, profile, 1000);
    EXPECT_TRUE(is_stream(as_pipeline_op.op, c.physical));
    EXPECT_EQ(as_pipeline_op.cost, c.cost);
  }
}

// The other five pure ops: their physical op and cost, and no stream
// contract standing alone.
TEST(PipelineContract, NonStreamPureOps) {
  const StorageCostProfile profile;
  const struct {
    const char* name;
    P op;
    std::size_t physical;
    CostVector cost;
  } cases[] = {
      {"no_op", P::NoOp{}, kNoOp, CostVector::neutral()},
      {"empty", P::Empty{}, kEmpty, CostVector::neutral()},
      {"source",
       P::Source{ElementKind::Edge},
       kAccess,
       {.latency = 12000, .scans = 1, .rows_scanned = 1000, .bytes = 256000}},
      {"filter",
       P::Filter{ast::Predicate::IsNull{"x"}},
       kResidual,
       {.latency = 40, .rows_processed = 40}},
      {"order",
       P::Order{RequiredOrdering(order_keys("p"))},
       kSort,
       {.latency = 180, .rows_processed = 40, .bytes = 10240, .peak_memory = 10240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PipelineOpContract contract = physical_pipeline_op_contract(c.op, profile, 40);
    EXPECT_EQ(op_index(contract.op), c.physical);
    EXPECT_EQ(contract.cost, c.cost);
    EXPECT_FALSE(PipelineStreamPureOp::from_pure_op(c.op).has_value());
    EXPECT_FALSE(stream_physical_contract(c.op, profile).has_value());
  }
  // A source scans the edge keyspace whatever the rows.
  const PipelineOpContract source =
      physical_pipeline_op_contract(P::Source{ElementKind::Edge}, profile, 40);
  const PhysicalElementAccess expected{
      ElementKind::Edge,
      KvReadPlan::RangeScan{
          ElementKeyspace::EdgeEndpoints, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, {}}};
  EXPECT_EQ(source.op, PhysicalPipelineOp(expected));
}

TEST(PipelineContract, StreamOpStandingAlone) {
  const StorageCostProfile profile;
  const struct {
    const char* name;
    P op;
    DeliveredProperties expected;
    std::uint64_t time;
  } cases[] = {
      {"limit 10", P::Limit{StreamBoundPlan(10)},
       changed({}, [](auto& d) { d.cardinality.upper = 10; }), 10},
      {"limit by parameter", P::Limit{param_count()}, DeliveredProperties{}, 1000},
      {"range [2, 8)", P::Range{literal_range(2, 8)},
       changed({}, [](auto& d) { d.cardinality.upper = 6; }), 6},
      {"skip 3", P::Skip{StreamBoundPlan(3)}, DeliveredProperties{}, 1000},
      {"distinct", P::Distinct{},
       changed({}, [](auto& d) { d.materialization = MaterializationKind::Materialized; }), 2100},
      {"aggregate", P::Aggregate{},
       changed({}, [](auto& d) { d.materialization = MaterializationKind::Materialized; }), 2100},
      {"expand", P::Expand{ElementKind::Edge},
       changed({}, [](auto& d) { d.element = ElementKind::Edge; }), 1000},
      {"variable", P::Variable{}, DeliveredProperties{}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto contract = stream_physical_contract(c.op, profile);
    ASSERT_TRUE(contract.has_value());
    EXPECT_EQ(contract->delivered, c.expected);
    EXPECT_EQ(contract->cost.latency, c.time);
  }
}

TEST(PipelineContract, PurePipelines) {
  const StorageCostProfile profile;
  const struct {
    const char* name;
    std::vector<P> ops;
    std::vector<std::size_t> physical;
    CostVector cost;
    CardinalityBounds bounds;
    std::optional<ElementKind> element;
  } cases[] = {
      // The limit sees 1000 rows (the filter leaves no upper bound) and
      // passes on 10.
      {"source, filter, limit 10",
       {P::Source{ElementKind::Node}, P::Filter{ast::Predicate::IsNull{"x"}},
        P::Limit{StreamBoundPlan(10)}},
       {kAccess, kResidual, kStream},
       {.latency = 13010,
        .scans = 1,
        .rows_scanned = 1000,
        .rows_processed = 1010,
        .bytes = 256000},
       {0, 10},
       ElementKind::Node},
      // The order after the limit is costed on its 5 rows.
      {"source, limit 5, order",
       {P::Source{ElementKind::Edge}, P::Limit{StreamBoundPlan(5)},
        P::Order{RequiredOrdering(order_keys("p"))}},
       {kAccess, kStream, kSort},
       {.latency = 12115,
        .scans = 1,
        .rows_scanned = 1000,
        .rows_processed = 10,
        .bytes = 256000 + 1280,
        .peak_memory = 1280},
       {0, 5},
       ElementKind::Edge},
      // An op after one without an upper bound is costed on 1000 rows.
      {"source, expand, order",
       {P::Source{ElementKind::Node}, P::Expand{ElementKind::Edge},
        P::Order{RequiredOrdering(order_keys("p"))}},
       {kAccess, kStream, kSort},
       {.latency = 15100,
        .scans = 1,
        .rows_scanned = 1000,
        .rows_processed = 2000,
        .bytes = 512000,
        .peak_memory = 256000},
       {0, std::nullopt},
       ElementKind::Edge},
      {"empty, limit 3",
       {P::Empty{}, P::Limit{StreamBoundPlan(3)}},
       {kEmpty, kStream},
       CostVector::neutral(),
       {0, 0},
       std::nullopt},
      {"no ops", {}, {}, CostVector::neutral(), {0, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PipelinePhysicalContract contract = physical_pipeline_contract(c.ops, profile);
    std::vector<std::size_t> physical;
    for (const PhysicalPipelineOp& op : contract.ops) physical.push_back(op_index(op));
    EXPECT_EQ(physical, c.physical);
    EXPECT_EQ(contract.cost, c.cost);
    EXPECT_EQ(contract.delivered.cardinality, c.bounds);
    EXPECT_EQ(contract.delivered.element, c.element);
  }
}

// One stream op over rows of nodes ordered by p, lower 2 and upper 50,
// with close keys, costed on 50 rows.
TEST(PipelineContract, StreamPipelineOps) {
  const StorageCostProfile profile;
  DeliveredProperties input;
  input.element = ElementKind::Node;
  input.ordering = order_keys("p");
  input.cardinality = CardinalityBounds{2, 50};
  input.key_locality = KeyLocality::Close;
  auto window = [](std::uint64_t start, std::optional<std::uint64_t> end) {
    return S::Window{AccessWindowRange{start, end}};
  };
  auto variable = [](PureStreamVariableOp::Kind kind) {
    return S::Variable{PureStreamVariableOp{kind, "v"}};
  };
  const DeliveredProperties expanded = [&] {
    DeliveredProperties d;
    d.element = ElementKind::Edge;
    return d;
  }();
  const CostVector sorted{
      .latency = 200, .rows_processed = 50, .bytes = 12800, .peak_memory = 12800};
  const struct {
    const char* name;
    S op;
    PhysicalPipelineOp physical;
    DeliveredProperties expected;
    CostVector cost;
  } cases[] = {
      {"filter",
       S::Filter{ast::Predicate::IsNull{"x"}},
       PhysicalPipelineOp::ResidualFilter{},
       changed(input, [](auto& d) { d.cardinality.lower = 0; }),
       {.latency = 50, .rows_processed = 50}},
      {"identity window", window(0, std::nullopt), PhysicalPipelineOp::NoOp{}, input,
       CostVector::neutral()},
      {"window from 4",
       window(4, std::nullopt),
       PhysicalStreamOp::Skip,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 46};
               }),
       {.latency = 50, .rows_processed = 50}},
      {"window [5, 2) reads as a skip",
       window(5, 2),
       PhysicalStreamOp::Skip,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 45};
               }),
       {.latency = 50, .rows_processed = 50}},
      {"window [10, 20)",
       window(10, 20),
       PhysicalStreamOp::Range,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 10};
               }),
       {.latency = 10, .rows_processed = 10}},
      {"window [0, 5)",
       window(0, 5),
       PhysicalStreamOp::Range,
       changed(input,
               [](auto& d) {
                 d.cardinality = {2, 5};
               }),
       {.latency = 5, .rows_processed = 5}},
      {"window [40, 100)",
       window(40, 100),
       PhysicalStreamOp::Range,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 10};
               }),
       {.latency = 50, .rows_processed = 50}},
      {"limit 5",
       S::Limit{StreamBoundPlan(5)},
       PhysicalStreamOp::Limit,
       changed(input,
               [](auto& d) {
                 d.cardinality = {2, 5};
               }),
       {.latency = 5, .rows_processed = 5}},
      {"limit by parameter",
       S::Limit{param_count()},
       PhysicalStreamOp::Limit,
       input,
       {.latency = 50, .rows_processed = 50}},
      {"skip 3",
       S::Skip{StreamBoundPlan(3)},
       PhysicalStreamOp::Skip,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 47};
               }),
       {.latency = 50, .rows_processed = 50}},
      {"skip by parameter",
       S::Skip{param_count()},
       PhysicalStreamOp::Skip,
       input,
       {.latency = 50, .rows_processed = 50}},
      {"range [5, 8)",
       S::Range{literal_range(5, 8)},
       PhysicalStreamOp::Range,
       changed(input,
               [](auto& d) {
                 d.cardinality = {0, 3};
               }),
       {.latency = 3, .rows_processed = 3}},
      {"range by parameter",
       S::Range{*StreamRangePlan::create(ast::StreamBound(std::uint64_t{1}),
                                         ast::StreamBound(ast::Expr::param("e")))},
       PhysicalStreamOp::Range,
       input,
       {.latency = 50, .rows_processed = 50}},
      {"order", S::Order{order_keys("q", ast::Order::Desc)}, PhysicalPipelineOp::Sort{},
       changed(input,
               [](auto& d) {
                 d.ordering = order_keys("q", ast::Order::Desc);
                 d.materialization = MaterializationKind::Materialized;
               }),
       sorted},
      {"distinct", S::Distinct{}, PhysicalStreamOp::Distinct,
       changed(input,
               [](auto& d) {
                 d.cardinality.lower = 0;
                 d.materialization = MaterializationKind::Materialized;
               }),
       sorted},
      {"expand over a label",
       S::Expand{expand(true)},
       PhysicalStreamOp::Expand,
       [&] {
         DeliveredProperties d = expanded;
         d.key_locality = KeyLocality::Close;
         return d;
       }(),
       {.latency = 50, .rows_processed = 50}},
      {"expand over any label",
       S::Expand{expand(false)},
       PhysicalStreamOp::Expand,
       expanded,
       {.latency = 50, .rows_processed = 50}},
      {"select",
       variable(PureStreamVariableOp::Kind::Select),
       PhysicalStreamOp::Variable,
       [] {
         DeliveredProperties d;
         d.element = ElementKind::Node;
         return d;
       }(),
       {.latency = 50, .rows_processed = 50}},
      {"bind",
       variable(PureStreamVariableOp::Kind::Bind),
       PhysicalStreamOp::Variable,
       input,
       {.latency = 50, .rows_processed = 50}},
      {"variable write",
       S::VariableWrite{StreamVariableWriteOp{StreamVariableWriteOp::Kind::As, "a"}},
       PhysicalStreamOp::Variable,
       changed(input, [](auto& d) { d.effect = EffectKind::Barrier; }),
       {.latency = 50, .rows_processed = 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamPipelineOpContract contract = stream_pipeline_op_contract(c.op, input, 50, profile);
    EXPECT_EQ(contract.op, c.physical);
    EXPECT_EQ(contract.delivered, c.expected);
    EXPECT_EQ(contract.cost, c.cost);
  }
  // An expand keeps its input's effect.
  DeliveredProperties barrier = input;
  barrier.effect = EffectKind::Barrier;
  EXPECT_EQ(
      stream_pipeline_op_contract(S::Expand{expand(false)}, barrier, 50, profile).delivered.effect,
      EffectKind::Barrier);
}

// A root pipeline over 50 point ids: the filter is costed on 50 rows, and
// so is the order after the expand that drops the upper bound.
TEST(PipelineContract, RootPipelineKeepsTheLastKnownBound) {
  const StorageCostProfile profile;
  const StatsSnapshot stats;
  const AccessPhysicalContract access =
      access_contract(X::point_ids(first_ids(50)), profile, stats);
  const RootPipeline pipeline =
      root_pipeline(node_path(X::point_ids(first_ids(50))),
                    {S::Filter{ast::Predicate::IsNull{"x"}}, S::Expand{expand(false)},
                     S::Order{order_keys("p")}});
  const NonEmptyPipelineContract contract =
      root_pipeline_physical_contract(pipeline, profile, stats);
  ASSERT_EQ(contract.ops.size(), 4u);
  EXPECT_EQ(op_index(contract.ops[0]), kAccess);
  EXPECT_EQ(op_index(contract.ops[1]), kResidual);
  EXPECT_TRUE(is_stream(contract.ops[2], PhysicalStreamOp::Expand));
  EXPECT_EQ(op_index(contract.ops[3]), kSort);
  EXPECT_EQ(contract.cost.latency, access.cost.latency + 50 + 50 + 200);
  EXPECT_EQ(contract.cost.rows_processed, access.cost.rows_processed + 150);
  EXPECT_EQ(contract.cost.peak_memory, 50u * 256);
  EXPECT_EQ(contract.cost.width, access.cost.width);
  DeliveredProperties expected;
  expected.element = ElementKind::Edge;
  expected.ordering = order_keys("p");
  expected.materialization = MaterializationKind::Materialized;
  EXPECT_EQ(contract.delivered, expected);
  // What the root stream of the same pipeline delivers.
  EXPECT_EQ(root_stream_delivered_properties(RootStream(ast::Box<RootPipeline>(pipeline)), profile,
                                             stats),
            expected);
}

// An access pipeline starts from the access's row estimate.
TEST(PipelineContract, AccessPipelineStartsFromTheAccessEstimate) {
  const StorageCostProfile profile;
  const StatsSnapshot stats;
  const AccessPipeline pipeline = *AccessPipeline::try_new(
      X::path(X::label_scan("L")),
      *AtLeast<S, 1>::try_from_vec({S::Filter{ast::Predicate::IsNull{"x"}},
                                    S::Limit{StreamBoundPlan(10)}, S::Order{order_keys("p")}}));
  const NonEmptyPipelineContract contract =
      access_pipeline_physical_contract(pipeline, profile, stats);
  ASSERT_EQ(contract.ops.size(), 4u);
  EXPECT_EQ(contract.ops[0], PhysicalPipelineOp(PhysicalElementAccess{
                                 ElementKind::Node, PhysicalAccess::LabelScan{}}));
  // Scan 12000, filter on 1000 rows, limit passing 10, order of 10 rows.
  EXPECT_EQ(contract.cost.latency, 12000u + 1000 + 10 + 120);
  EXPECT_EQ(contract.delivered.cardinality, (CardinalityBounds{0, 10}));
  EXPECT_EQ(contract.delivered.key_locality, KeyLocality::Close);
  EXPECT_EQ(contract.delivered.element, ElementKind::Node);
  // The same contract as an access stream, and as a root stream's ops.
  const NonEmptyPipelineContract as_stream =
      access_stream_pipeline_contract(AccessStream(pipeline), profile, stats);
  EXPECT_EQ(as_stream.ops, contract.ops);
  EXPECT_EQ(as_stream.cost, contract.cost);
  const PipelinePhysicalContract as_root =
      root_stream_pipeline_contract(access_stream(pipeline), profile, stats);
  EXPECT_EQ(as_root.ops, contract.ops.items());
  EXPECT_EQ(as_root.delivered, contract.delivered);
}

TEST(PipelineContract, RootStreamOpsAndDelivered) {
  const StorageCostProfile profile;
  const StatsSnapshot stats;
  const DeliveredProperties barrier = barrier_delivered_properties();
  EXPECT_EQ(barrier.materialization, MaterializationKind::Materialized);
  EXPECT_EQ(barrier.effect, EffectKind::Barrier);
  EXPECT_EQ(barrier.cardinality, (CardinalityBounds{0, std::nullopt}));

  const struct {
    const char* name;
    RootStream stream;
    std::size_t ops;
    CostVector cost;
    DeliveredProperties delivered;
  } cases[] = {
      {"variable source", RootStream(VariableSource{"v"}), 1, {.latency = 5, .rows_processed = 1}, {}},
      {"mutation", RootStream(ast::Box<RootMutation>(drop_mutation())), 0, CostVector::neutral(), barrier},
      {"count over a mutation",
       RootStream(ast::Box<StreamProject>(StreamProject{ast::Box<RootStream>(RootStream(ast::Box<RootMutation>(drop_mutation()))),
                                                        ProjectionPlan::Unit::Count})),
       0, CostVector::neutral(), [&] {
         DeliveredProperties d;
         d.cardinality = {1, 1};
         d.materialization = MaterializationKind::Materialized;
         d.effect = EffectKind::Barrier;
         return d;
       }()},
      {"aggregate over a variable",
       RootStream(ast::Box<StreamAggregate>(StreamAggregate{ast::Box<RootStream>(RootStream(VariableSource{"v"})),
                                                            AggregatePlan::GroupCount{name("p")}})),
       0, CostVector::neutral(), [] {
         DeliveredProperties d;
         d.materialization = MaterializationKind::Materialized;
         return d;
       }()},
      {"variable write over 3 ids",
       RootStream(ast::Box<StreamVariableWrite>(StreamVariableWrite{ast::Box<RootStream>(node_path(X::point_ids({1, 2, 3}))),
                                                                    StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, "s"}})),
       0, CostVector::neutral(), [] {
         DeliveredProperties d;
         d.element = ElementKind::Node;
         d.cardinality = {3, 3};
         d.effect = EffectKind::Barrier;
         return d;
       }()},
      {"fold over 3 ids",
       RootStream(ast::Box<StreamReserved>(StreamReserved{ast::Box<RootStream>(node_path(X::point_ids({1, 2, 3}))),
                                                          ReservedOp::Unit::Fold})),
       0, CostVector::neutral(), [] {
         DeliveredProperties d;
         d.element = ElementKind::Node;
         d.cardinality = {0, 1};
         d.materialization = MaterializationKind::Materialized;
         return d;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PipelinePhysicalContract contract =
        root_stream_pipeline_contract(c.stream, profile, stats);
    EXPECT_EQ(contract.ops.size(), c.ops);
    EXPECT_EQ(contract.cost, c.cost);
    EXPECT_EQ(contract.delivered, c.delivered);
    EXPECT_EQ(root_stream_delivered_properties(c.stream, profile, stats), c.delivered);
  }
}

TEST(PipelineContract, Terminals) {
  const StorageCostProfile profile;
  const StatsSnapshot stats;
  auto over = [](RootStream input) { return ast::Box<RootStream>(std::move(input)); };
  const CostVector four_ids = access_contract(X::point_ids({1, 2, 3, 4}), profile, stats).cost;
  const CostVector three_ids = access_contract(X::point_ids({1, 2, 3}), profile, stats).cost;

  // A count delivers exactly one row whatever its input.
  const NonEmptyPipelineContract count = stream_project_pipeline_contract(
      StreamProject{over(node_path(X::label_scan("L"))), ProjectionPlan::Unit::Count}, profile,
      stats);
  ASSERT_EQ(count.ops.size(), 2u);
  EXPECT_TRUE(is_stream(count.ops[1], PhysicalStreamOp::Project));
  DeliveredProperties one;
  one.cardinality = {1, 1};
  one.materialization = MaterializationKind::Materialized;
  EXPECT_EQ(count.delivered, one);
  EXPECT_EQ(count.cost.latency, 12000u + 1000);

  // An id projection keeps its input's bounds and drops the element.
  const NonEmptyPipelineContract ids = stream_project_pipeline_contract(
      StreamProject{over(node_path(X::point_ids({1, 2, 3}))), ProjectionPlan::Unit::Id}, profile,
      stats);
  EXPECT_EQ(ids.delivered.cardinality, (CardinalityBounds{3, 3}));
  EXPECT_EQ(ids.delivered.element, std::nullopt);
  EXPECT_EQ(ids.cost.latency, three_ids.latency + 3);
  EXPECT_EQ(ids.cost.rows_processed, three_ids.rows_processed + 3);

  // An aggregate over 4 rows adds 100 + 2 x 4.
  const NonEmptyPipelineContract aggregate = stream_aggregate_pipeline_contract(
      StreamAggregate{over(node_path(X::point_ids({1, 2, 3, 4}))),
                      AggregatePlan::GroupCount{name("p")}},
      profile, stats);
  ASSERT_EQ(aggregate.ops.size(), 2u);
  EXPECT_TRUE(is_stream(aggregate.ops[1], PhysicalStreamOp::Aggregate));
  EXPECT_EQ(aggregate.cost.latency, four_ids.latency + 108);
  EXPECT_EQ(aggregate.cost.bytes, four_ids.bytes + 4 * 256);
  EXPECT_EQ(aggregate.cost.peak_memory, std::max<std::uint64_t>(four_ids.peak_memory, 4 * 256));
  DeliveredProperties grouped;
  grouped.materialization = MaterializationKind::Materialized;
  EXPECT_EQ(aggregate.delivered, grouped);

  // A fold keeps at most one row.
  const NonEmptyPipelineContract fold = stream_reserved_pipeline_contract(
      StreamReserved{over(node_path(X::label_scan("L"))), ReservedOp::Unit::Fold}, profile, stats);
  EXPECT_TRUE(is_stream(fold.ops[1], PhysicalStreamOp::Reserved));
  EXPECT_EQ(fold.delivered.cardinality, (CardinalityBounds{0, 1}));
  EXPECT_EQ(fold.delivered.element, ElementKind::Node);

  // A variable write over a variable read: two variable ops, a barrier.
  const NonEmptyPipelineContract write = stream_variable_write_pipeline_contract(
      StreamVariableWrite{over(RootStream(VariableSource{"v"})),
                          StreamVariableWriteOp{StreamVariableWriteOp::Kind::As, "a"}},
      profile, stats);
  ASSERT_EQ(write.ops.size(), 2u);
  EXPECT_TRUE(is_stream(write.ops[0], PhysicalStreamOp::Variable));
  EXPECT_TRUE(is_stream(write.ops[1], PhysicalStreamOp::Variable));
  EXPECT_EQ(write.delivered.effect, EffectKind::Barrier);
  EXPECT_EQ(write.cost, (CostVector{.latency = 5 + 1000, .rows_processed = 1 + 1000}));

  // Over a stream that is a child group of its own: the terminal op alone,
  // costed on an unbounded input.
  const NonEmptyPipelineContract nested = stream_project_pipeline_contract(
      StreamProject{over(RootStream(ast::Box<RootMutation>(drop_mutation()))),
                    ProjectionPlan::Unit::Label},
      profile, stats);
  ASSERT_EQ(nested.ops.size(), 1u);
  EXPECT_EQ(nested.cost, (CostVector{.latency = 1000, .rows_processed = 1000}));
  EXPECT_EQ(nested.delivered, barrier_delivered_properties());
}

// Profiles and counts of the largest u64 saturate every sum and product.
TEST(PipelineContract, LargestValuesSaturate) {
  const StorageCostProfile largest = testing::largest_profile();
  const StatsSnapshot stats;
  const PipelinePhysicalContract pure = physical_pipeline_contract(
      std::vector<P>{P::Source{ElementKind::Node}, P::Filter{ast::Predicate::IsNull{"x"}},
                     P::Order{RequiredOrdering(order_keys("p"))}},
      largest);
  EXPECT_EQ(pure.cost.latency, kMax);
  EXPECT_EQ(pure.cost.bytes, kMax);
  EXPECT_EQ(pure.cost.peak_memory, kMax);
  EXPECT_EQ(pure.cost.rows_scanned, kMax);
  EXPECT_EQ(pure.cost.rows_processed, kMax);

  // A limit of the largest count over the largest row estimate.
  const StreamPipelineOpContract limit = stream_pipeline_op_contract(
      S::Limit{StreamBoundPlan(kMax)}, DeliveredProperties{}, kMax, largest);
  EXPECT_EQ(limit.cost.latency, kMax);
  EXPECT_EQ(limit.delivered.cardinality, (CardinalityBounds{0, kMax}));
  // A window ending at the largest position keeps its length.
  const StreamPipelineOpContract window = stream_pipeline_op_contract(
      S::Window{AccessWindowRange{1, kMax}}, DeliveredProperties{}, 10, StorageCostProfile{});
  EXPECT_EQ(window.delivered.cardinality, (CardinalityBounds{0, kMax - 1}));
  EXPECT_EQ(window.cost.latency, 10u);

  const NonEmptyPipelineContract aggregate = stream_aggregate_pipeline_contract(
      StreamAggregate{ast::Box<RootStream>(node_path(X::label_scan("L"))),
                      AggregatePlan::GroupCount{name("p")}},
      largest, stats);
  EXPECT_EQ(aggregate.cost.latency, kMax);
  EXPECT_EQ(aggregate.cost.peak_memory, kMax);
}

TEST(PipelineContract, PrefixHelpers) {
  const auto alone = physical_pipeline_from_prefix_and_required_tail({}, PhysicalStreamOp::Project);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_TRUE(is_stream(alone[0], PhysicalStreamOp::Project));
  const auto joined = physical_pipeline_from_prefix_and_required_suffix(
      {PhysicalPipelineOp::ResidualFilter{}},
      {PhysicalPipelineOp::Sort{}, PhysicalStreamOp::Limit});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(op_index(joined[0]), kResidual);
  EXPECT_EQ(op_index(joined[1]), kSort);
  EXPECT_TRUE(is_stream(joined[2], PhysicalStreamOp::Limit));
  EXPECT_THROW(physical_pipeline_from_prefix_and_required_suffix({PhysicalPipelineOp::Sort{}}, {}),
               base::ProgramFault);
}

}  // namespace
}  // namespace quarn::planner::rules
