#include "planner/exec/lower_access.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "lowering_fixtures.h"

namespace quarn::planner {
namespace {

using namespace lowering_testing;  // NOLINT
using C = SelectedLoweringContract;

const StorageCostProfile kProfile;

StepContext with_output(const std::string& output) {
  return StepContext{{}, name(output), ExecStepCondition::Always{}};
}

ExecOp limit_op(std::uint64_t n) { return ExecOp::Limit{StreamBoundPlan(n)}; }

TEST(LowerAccessPlan, LabelScanTakesTheReadLimitIntoItsLeaf) {
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_node_access_plan_with_read_limit(builder, label_scan("A"), 3, with_output("out"));
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  ASSERT_EQ(builder.steps().size(), 1u);
  const ExecStep& step = builder.steps()[0];
  const auto* limited = std::get_if<ExecLimitedAccessPlan>(&source_access(step));
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->limit.value(), 3u);
  EXPECT_EQ(limited->access, (std::variant<ExecNodeAccessPlan, ExecEdgeAccessPlan>(
                                 ExecNodeAccessPlan(ExecNodeAccessPlan::LabelScan{name("A")}))));
  // Properties and cost are those of the unlimited scan.
  EXPECT_EQ(step.delivered, node_access_delivered_properties(label_scan("A")));
  EXPECT_EQ(step.cost, node_access_cost(label_scan("A"), kProfile));
  EXPECT_EQ(step.output_variable, name("out"));
}

TEST(LowerAccessPlan, AReadLimitAtOrAboveTheHardBoundIsDropped) {
  for (const std::uint64_t limit : {0, 5, 6, 100}) {
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_edge_access_plan_with_read_limit(builder, edge_text_search(5), limit, with_output("e"));
    ASSERT_TRUE(id.has_value()) << error_text(id.error());
    ASSERT_EQ(builder.steps().size(), 1u) << limit;
    EXPECT_TRUE(std::holds_alternative<ExecEdgeAccessPlan>(source_access(builder.steps()[0]))) << limit;
  }
}

TEST(LowerAccessPlan, KvReadUnderAReadLimit) {
  ExecutableDagBuilder builder(kProfile);
  // An all-scan read by a range scan takes the limit into the scan.
  auto id = push_selected_node_access_with_read_limit(builder, N::AllScan{}, node_range_scan(), 3, with_output("o"));
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  ASSERT_EQ(builder.steps().size(), 1u);
  const ExecStep& step = builder.steps()[0];
  EXPECT_EQ(step.op, ExecOp(ExecOp::KvRead{node_range_scan(3)}));
  EXPECT_EQ(step.delivered.cardinality, (CardinalityBounds{0, 3}));
  EXPECT_EQ(step.cost, node_access_cost(N::AllScan{}, kProfile));
}

TEST(LowerPointIds, CostsAndBatches) {
  struct Case {
    std::string name;
    std::uint64_t ids;
    std::vector<std::uint64_t> batch_keys;  // keys per kv_read step
    std::uint64_t first_latency;
  };
  const std::vector<Case> cases = {
      {"one id", 1, {1}, 5050},
      {"two ids", 2, {2}, 750 + 150},
      {"16 ids", 16, {16}, 750 + 75 * 16},
      {"256 ids", 256, {256}, 750 + 75 * 256},
      {"300 ids", 300, {256, 44}, 750 + 75 * 256},
  };
  for (const Case& c : cases) {
    ExecutableDagBuilder builder(kProfile);
    const std::vector<std::uint64_t> ids = first_ids(c.ids);
    auto id = push_selected_point_ids(builder, ElementKind::Node, ids, 0, with_output("p"));
    ASSERT_TRUE(id.has_value()) << c.name << ": " << error_text(id.error());
    const std::vector<ExecStep>& steps = builder.steps();
    const bool merged = c.batch_keys.size() > 1;
    ASSERT_EQ(steps.size(), c.batch_keys.size() + (merged ? 1 : 0)) << c.name;
    for (std::size_t i = 0; i < c.batch_keys.size(); ++i) {
      const auto& read = std::get<ExecOp::KvRead>(steps[i].op.form()).plan;
      const std::uint64_t keys = c.ids == 1 ? 1 : std::get<KvMultiGetPlan>(read.form()).keys().size();
      EXPECT_EQ(keys, c.batch_keys[i]) << c.name;
      EXPECT_EQ(steps[i].output_variable.has_value(), !merged) << c.name;
      EXPECT_EQ(steps[i].delivered.cardinality, (CardinalityBounds{keys, keys})) << c.name;
      EXPECT_EQ(steps[i].cost.point_reads, keys) << c.name;
    }
    EXPECT_EQ(steps[0].cost.latency, c.first_latency) << c.name;
    const ExecStep& last = steps.back();
    EXPECT_EQ(last.id, *id) << c.name;
    EXPECT_EQ(last.delivered.cardinality, (CardinalityBounds{c.ids, c.ids})) << c.name;
    EXPECT_EQ(last.delivered.key_locality, KeyLocality::Close) << c.name;
    if (!merged) continue;
    EXPECT_EQ(last.op, ExecOp(ExecOp::Merge{ExecMergeMode::PointIdBatches})) << c.name;
    EXPECT_EQ(last.output_variable, name("p")) << c.name;
    const auto* parallel = last.schedule.parallel();
    ASSERT_NE(parallel, nullptr) << c.name;
    EXPECT_TRUE(parallel->independent_branches) << c.name;
    EXPECT_EQ(parallel->width.value(), 2u) << c.name;
  }
  // The single get reads the id's key in the node keyspace.
  ExecutableDagBuilder builder(kProfile);
  const std::vector<std::uint64_t> one = {7};
  ASSERT_TRUE(push_selected_point_ids(builder, ElementKind::Edge, one, 0, {}).has_value());
  EXPECT_EQ(builder.steps()[0].op,
            ExecOp(ExecOp::KvRead{KvReadPlan::Get{KvKey::from_id(ElementKeyspace::EdgeEndpoints, 7)}}));
  EXPECT_EQ(builder.steps()[0].cost, (CostVector{.latency = 5050, .point_reads = 1, .bytes = 256}));

  auto none = push_selected_point_ids(builder, ElementKind::Node, {}, 0, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(error_text(none.error()), "multi_get requires at least one key");
}

TEST(LowerAccessPlan, UnionUnderAReadLimitEndsInALimitStep) {
  ExecutableDagBuilder builder(kProfile);
  const N three = node_union({label_scan("A"), label_scan("B"), label_scan("C")});
  auto id = push_selected_node_access_plan_with_read_limit(builder, three, 10, with_output("u"));
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  const std::vector<ExecStep>& steps = builder.steps();
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(steps[i].op.kind(), ExecOpKind::Source);
    EXPECT_FALSE(steps[i].output_variable.has_value());
  }
  EXPECT_EQ(steps[3].op, ExecOp(ExecOp::Merge{ExecMergeMode::Union}));
  EXPECT_EQ(steps[3].dependencies, (std::vector<ExecStepId>{steps[0].id, steps[1].id, steps[2].id}));
  EXPECT_EQ(steps[3].schedule.parallel()->width.value(), 3u);
  EXPECT_FALSE(steps[3].schedule.parallel()->independent_branches);
  EXPECT_FALSE(steps[3].output_variable.has_value());
  EXPECT_EQ(steps[4].op, limit_op(10));
  EXPECT_EQ(steps[4].output_variable, name("u"));
  EXPECT_EQ(steps[4].delivered.cardinality, (CardinalityBounds{0, 10}));
  EXPECT_EQ(steps[4].cost, kProfile.streaming(10));
  EXPECT_EQ(steps[4].id, *id);
}

TEST(LowerAccessPlan, FilteredScan) {
  for (const std::uint64_t limit : {0, 4}) {
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_node_access_plan_with_read_limit(builder, filtered(label_scan("A")), limit,
                                                             with_output("f"));
    ASSERT_TRUE(id.has_value()) << error_text(id.error());
    const std::vector<ExecStep>& steps = builder.steps();
    ASSERT_EQ(steps.size(), limit == 0 ? 2u : 3u);
    EXPECT_TRUE(std::holds_alternative<ExecNodeAccessPlan>(source_access(steps[0])));
    EXPECT_FALSE(steps[0].output_variable.has_value());
    EXPECT_EQ(steps[1].op, ExecOp(ExecOp::Filter{PredicatePlan{predicate()}}));
    EXPECT_EQ(steps[1].dependencies, std::vector<ExecStepId>{steps[0].id});
    EXPECT_EQ(steps[1].delivered.cardinality.lower, 0u);
    EXPECT_EQ(steps[1].cost, kProfile.filter(1000));
    EXPECT_EQ(steps.back().output_variable, name("f"));
    if (limit > 0) {
      EXPECT_EQ(steps[2].op, limit_op(4));
    }
  }
}

// Ids read for a window or limit: the interpreter drops ids whose element
// is missing, so a cut of the ids is not a cut of the rows. Every id is
// read and a limit step over the rows follows.
TEST(LowerAccessPlan, IdSourcesTakeNoReadLimit) {
  struct Case {
    std::string name;
    N plan;
    PhysicalAccess access;
  };
  const std::vector<Case> cases = {
      {"literal ids", point_ids({9, 4}), PhysicalAccess::PointReads{KeyLocality::Close}},
      {"literal ids as a multi-get", point_ids({9, 4}),
       KvReadPlan(*KvMultiGetPlan::from_indexed_keys(
           *IndexedKvKeys::try_from_indexed({IndexedKvKey{0, KvKey::from_id(ElementKeyspace::NodeProperty, 9)},
                                             IndexedKvKey{1, KvKey::from_id(ElementKeyspace::NodeProperty, 4)}}),
           KeyLocality::Close, 256))},
      {"parameter", N::FromParam{name("ids")}, PhysicalAccess::RuntimeInput{}},
      {"variable", N::FromVar{name("v")}, PhysicalAccess::RuntimeInput{}},
  };
  for (const Case& c : cases) {
    // nodes(ids).limit(1) as the optimizer selects it: a window [0, 1).
    const AccessWindow window{AccessPath::node(c.plan), AccessWindowRange{0, 1}};
    const std::vector<PhysicalPipelineOp> ops = {node_access(c.access), PhysicalStreamOp::Range};
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_access_window(builder, window, ops, with_output("out"));
    ASSERT_TRUE(id.has_value()) << c.name << ": " << error_text(id.error());
    const std::vector<ExecStep>& steps = builder.steps();
    ASSERT_EQ(steps.size(), 2u) << c.name;
    const ExecStep& read = steps[0];
    if (const auto* source = std::get_if<ExecOp::Source>(&read.op.form())) {
      EXPECT_FALSE(std::holds_alternative<ExecLimitedAccessPlan>(*source->access)) << c.name;
    } else {
      const auto& plan = std::get<ExecOp::KvRead>(read.op.form()).plan;
      EXPECT_EQ(std::get<KvMultiGetPlan>(plan.form()).keys().size(), 2u) << c.name;
    }
    EXPECT_FALSE(read.output_variable.has_value()) << c.name;
    EXPECT_EQ(steps[1].op, limit_op(1)) << c.name;
    EXPECT_EQ(steps[1].dependencies, std::vector<ExecStepId>{read.id}) << c.name;
    EXPECT_EQ(steps[1].output_variable, name("out")) << c.name;
  }
}

TEST(KvReadWithUpperBound, Table) {
  struct Case {
    std::string name;
    KvReadPlan plan;
    std::uint64_t bound;
    std::optional<KvReadPlan> want;
  };
  const KvReadPlan get = KvReadPlan::Get{KvKey::from_id(ElementKeyspace::NodeProperty, 1)};
  const KvReadPlan prefix = KvReadPlan::PrefixScan{ElementKeyspace::EdgeEndpoints,
                                                   *AtLeast<std::uint8_t, 1>::try_from_vec({0, 1}), std::nullopt};
  const KvReadPlan prefix_3 = KvReadPlan::PrefixScan{ElementKeyspace::EdgeEndpoints,
                                                     *AtLeast<std::uint8_t, 1>::try_from_vec({0, 1}),
                                                     PositiveUsize::try_new(3)};
  const KvReadPlan multi_get = *KvMultiGetPlan::from_indexed_keys(
      *IndexedKvKeys::try_from_indexed({IndexedKvKey{0, KvKey::from_id(ElementKeyspace::NodeProperty, 9)},
                                        IndexedKvKey{1, KvKey::from_id(ElementKeyspace::NodeProperty, 4)}}),
      KeyLocality::Close, 256);
  const std::vector<Case> cases = {
      {"scan with limit 4, bound 10", node_range_scan(4), 10, node_range_scan(4)},
      {"scan with limit 20, bound 10", node_range_scan(20), 10, node_range_scan(10)},
      {"scan without limit", node_range_scan(), 10, node_range_scan(10)},
      {"prefix scan", prefix, 3, prefix_3},
      {"get", get, 10, std::nullopt},
      {"multi-get of ids", multi_get, 1, std::nullopt},
      {"bound 0", node_range_scan(), 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kv_read_with_upper_bound(c.plan, c.bound), c.want) << c.name;
}

struct WindowCase {
  std::string name;
  AccessWindowRange window;
  std::vector<PhysicalPipelineOp> suffix;
  // The error, or the ops of the steps and which one carries the output.
  std::optional<C> error;
  std::vector<ExecOp> ops;
};

TEST(LowerAccessWindow, OverARangeScan) {
  const ExecOp scan = ExecOp::KvRead{node_range_scan()};
  const ExecOp scan_10 = ExecOp::KvRead{node_range_scan(10)};
  const std::vector<WindowCase> cases = {
      {"[0, 10) is the scan's limit", {0, 10}, {PhysicalStreamOp::Range}, std::nullopt, {scan_10}},
      {"[5, 10) reads 10 then cuts",
       {5, 10},
       {PhysicalStreamOp::Range},
       std::nullopt,
       {scan_10, ExecOp::Range{*StreamRangePlan::create(ast::StreamBound(std::uint64_t{5}),
                                                         ast::StreamBound(std::uint64_t{10}))}}},
      {"[5, ...) skips", {5, std::nullopt}, {PhysicalStreamOp::Skip}, std::nullopt,
       {scan, ExecOp::Skip{StreamBoundPlan(5)}}},
      {"identity alone", {0, std::nullopt}, {}, std::nullopt, {scan}},
      {"identity with a suffix", {0, std::nullopt}, {PhysicalStreamOp::Skip}, C::AccessWindowSuffix, {}},
      {"bounded window with a skip", {0, 10}, {PhysicalStreamOp::Skip}, C::AccessWindowSuffix, {}},
      {"two suffix ops", {5, 10}, {PhysicalStreamOp::Range, PhysicalStreamOp::Range}, C::AccessWindowSuffix, {}},
      {"[7, 3)", {7, 3}, {PhysicalStreamOp::Range}, C::AccessWindowUnbounded, {}},
  };
  for (const WindowCase& c : cases) {
    std::vector<PhysicalPipelineOp> ops = {node_access(node_range_scan())};
    ops.insert(ops.end(), c.suffix.begin(), c.suffix.end());
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_access_window(builder, AccessWindow{AccessPath::node(N::AllScan{}), c.window}, ops,
                                          with_output("w"));
    if (c.error) {
      ASSERT_FALSE(id.has_value()) << c.name;
      EXPECT_EQ(error_text(id.error()), contract_message(*c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name << ": " << error_text(id.error());
    const std::vector<ExecStep>& steps = builder.steps();
    ASSERT_EQ(steps.size(), c.ops.size()) << c.name;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].op, c.ops[i]) << c.name << " step " << i;
      EXPECT_EQ(steps[i].output_variable.has_value(), i + 1 == steps.size()) << c.name << " step " << i;
    }
  }
  // A physical list that does not start with the path's access.
  ExecutableDagBuilder builder(kProfile);
  const std::vector<PhysicalPipelineOp> wrong = {node_access(PhysicalAccess::LabelScan{}), PhysicalStreamOp::Range};
  auto id = push_selected_access_window(builder, AccessWindow{AccessPath::node(N::AllScan{}), {0, 3}}, wrong, {});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(error_text(id.error()), contract_message(C::AccessWindowSource));
}

TEST(LowerAccessOrderAndDistinct, SuffixAndSourceChecks) {
  const AccessPath path = AccessPath::node(label_scan("A"));
  const OrderKeys by_age =
      *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(OrderKey{name("age"), ast::Order::Asc}, {}));
  const PhysicalPipelineOp access = node_access(PhysicalAccess::LabelScan{});
  const PhysicalPipelineOp sort = PhysicalPipelineOp::Sort{};
  const PhysicalPipelineOp distinct = PhysicalStreamOp::Distinct;
  const PhysicalPipelineOp edge_access = PhysicalElementAccess{ElementKind::Edge, PhysicalAccess::LabelScan{}};
  struct Case {
    std::string name;
    bool order;
    std::vector<PhysicalPipelineOp> ops;
    std::optional<C> error;
  };
  const std::vector<Case> cases = {
      {"order", true, {access, sort}, std::nullopt},
      {"order with two sorts", true, {access, sort, sort}, C::AccessOrderSuffix},
      {"order without sort", true, {access}, C::AccessOrderSuffix},
      {"order of another element", true, {edge_access, sort}, C::AccessOrderSource},
      {"order with no list", true, {}, C::AccessOrderSource},
      {"distinct", false, {access, distinct}, std::nullopt},
      {"distinct with a sort", false, {access, sort}, C::AccessDistinctSuffix},
      {"distinct of another element", false, {edge_access, distinct}, C::AccessDistinctSource},
  };
  for (const Case& c : cases) {
    ExecutableDagBuilder builder(kProfile);
    auto id = c.order ? push_selected_access_order(builder, AccessOrder{path, by_age}, c.ops, with_output("o"))
                      : push_selected_access_distinct(builder, AccessDistinct{path}, c.ops, with_output("o"));
    if (c.error) {
      ASSERT_FALSE(id.has_value()) << c.name;
      EXPECT_EQ(error_text(id.error()), contract_message(*c.error)) << c.name;
      EXPECT_TRUE(builder.steps().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name << ": " << error_text(id.error());
    ASSERT_EQ(builder.steps().size(), 2u) << c.name;
    const ExecStep& last = builder.steps()[1];
    EXPECT_EQ(last.op, c.order ? ExecOp(ExecOp::OrderBy{by_age}) : ExecOp(ExecOp::Dedup{})) << c.name;
    EXPECT_TRUE(last.schedule.is_serial()) << c.name;
    EXPECT_EQ(last.delivered.materialization, MaterializationKind::Materialized) << c.name;
    EXPECT_EQ(last.cost, (CostVector{.latency = 100 + 2 * 1000, .rows_processed = 1000, .bytes = 256000,
                                     .peak_memory = 256000}))
        << c.name;
    EXPECT_EQ(last.output_variable, name("o")) << c.name;
  }
}

TEST(LowerAccessFilter, OneMessageForBothChecks) {
  const AccessFilter filter{AccessPath::node(label_scan("A")), predicate()};
  const PhysicalPipelineOp access = node_access(PhysicalAccess::LabelScan{});
  const PhysicalPipelineOp residual = PhysicalPipelineOp::ResidualFilter{};
  const std::vector<std::vector<PhysicalPipelineOp>> bad = {
      {access}, {access, residual, residual}, {node_access(PhysicalAccess::SetUnion{}), residual}, {residual}};
  for (const auto& ops : bad) {
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_access_filter(builder, filter, ops, {});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(error_text(id.error()), contract_message(C::AccessFilterSource));
  }
  ExecutableDagBuilder builder(kProfile);
  const std::vector<PhysicalPipelineOp> good = {access, residual};
  auto id = push_selected_access_filter(builder, filter, good, with_output("f"));
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  ASSERT_EQ(builder.steps().size(), 2u);
  EXPECT_EQ(builder.steps()[1].op, ExecOp(ExecOp::Filter{PredicatePlan{predicate()}}));
  EXPECT_EQ(builder.steps()[1].cost, kProfile.filter(1000));
  EXPECT_EQ(builder.steps()[1].output_variable, name("f"));
}

AccessPipeline pipeline_of(AccessPath path, std::vector<StreamPipelineOp> ops) {
  return *AccessPipeline::try_new(std::move(path), *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops)));
}

TEST(LowerAccessPipeline, ALeadingWindowBecomesTheReadLimit) {
  const AccessPipeline pipeline = pipeline_of(
      AccessPath::node(label_scan("A")),
      {StreamPipelineOp::Window{AccessWindowRange{0, 5}}, StreamPipelineOp::Filter{predicate()}});
  const std::vector<PhysicalPipelineOp> ops = {node_access(PhysicalAccess::LabelScan{}), PhysicalStreamOp::Range,
                                               PhysicalPipelineOp::ResidualFilter{}};
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_access_pipeline(builder, pipeline, ops, with_output("p"));
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  const std::vector<ExecStep>& steps = builder.steps();
  ASSERT_EQ(steps.size(), 2u);
  const auto* limited = std::get_if<ExecLimitedAccessPlan>(&source_access(steps[0]));
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->limit.value(), 5u);
  EXPECT_FALSE(steps[0].output_variable.has_value());
  EXPECT_EQ(steps[1].op, ExecOp(ExecOp::Filter{PredicatePlan{predicate()}}));
  EXPECT_EQ(steps[1].output_variable, name("p"));
  // The filter sees at most the 5 rows of the window.
  EXPECT_EQ(steps[1].delivered.cardinality, (CardinalityBounds{0, 5}));
  EXPECT_EQ(steps[1].cost, kProfile.filter(5));
}

TEST(LowerAccessPipeline, SourceAndSuffixChecks) {
  const AccessPipeline pipeline =
      pipeline_of(AccessPath::node(label_scan("A")), {StreamPipelineOp::Limit{StreamBoundPlan(3)}});
  const PhysicalPipelineOp access = node_access(PhysicalAccess::LabelScan{});
  struct Case {
    std::string name;
    std::vector<PhysicalPipelineOp> ops;
    std::optional<C> error;
  };
  const std::vector<Case> cases = {
      {"matching", {access, PhysicalStreamOp::Limit}, std::nullopt},
      {"other access", {node_access(PhysicalAccess::Empty{}), PhysicalStreamOp::Limit}, C::AccessPipelineSource},
      {"missing op", {access}, C::AccessPipelineSuffix},
      {"other op", {access, PhysicalStreamOp::Skip}, C::AccessPipelineSuffix},
  };
  for (const Case& c : cases) {
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_access_pipeline(builder, pipeline, c.ops, with_output("p"));
    if (c.error) {
      ASSERT_FALSE(id.has_value()) << c.name;
      EXPECT_EQ(error_text(id.error()), contract_message(*c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name;
    ASSERT_EQ(builder.steps().size(), 2u);
    EXPECT_EQ(builder.steps()[1].op, limit_op(3));
    EXPECT_EQ(builder.steps()[1].cost, kProfile.streaming(3));
  }
}

TEST(LowerAccessWindowStep, IdentityAndReversedWindowsAreRefused) {
  struct Case {
    std::string name;
    AccessWindowRange window;
    std::optional<C> error;
    ExecOpKind kind;
    CardinalityBounds bounds;
    std::uint64_t cost_rows;
  };
  const std::vector<Case> cases = {
      {"[2, 5)", {2, 5}, std::nullopt, ExecOpKind::Range, {3, 3}, 3},
      {"from 3", {3, std::nullopt}, std::nullopt, ExecOpKind::Skip, {5, 7}, 10},
      {"identity", {0, std::nullopt}, C::AccessPipelineIdentityWindow, ExecOpKind::Noop, {}, 0},
      {"[5, 3)", {5, 3}, C::AccessWindowUnbounded, ExecOpKind::Noop, {}, 0},
  };
  DeliveredProperties input;
  input.cardinality = CardinalityBounds{8, 10};
  for (const Case& c : cases) {
    auto draft = selected_access_window_step_draft(c.window, ExecStepId::first(), input, 10, name("w"),
                                                   ExecStepCondition::Always{}, kProfile);
    if (c.error) {
      ASSERT_FALSE(draft.has_value()) << c.name;
      EXPECT_EQ(error_text(draft.error()), contract_message(*c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(draft.has_value()) << c.name;
    EXPECT_EQ(draft->op.kind(), c.kind) << c.name;
    EXPECT_EQ(draft->delivered.cardinality, c.bounds) << c.name;
    EXPECT_EQ(draft->cost, kProfile.streaming(c.cost_rows)) << c.name;
    EXPECT_EQ(draft->dependencies, std::vector<ExecStepId>{ExecStepId::first()}) << c.name;
  }
}

TEST(LowerAccessPath, MismatchAndIdExhaustion) {
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_access_path_with_read_limit(builder, AccessPath::node(label_scan("A")),
                                                      PhysicalAccess::RangeIndex{}, 0, {});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(error_text(id.error()), contract_message(C::AccessPathMismatch));

  // A builder with one id left: 300 ids need three steps.
  ExecutableDagBuilder last_id(kProfile, *ExecStepId::try_new(std::numeric_limits<std::uint64_t>::max()));
  auto exhausted = push_selected_access_path_with_read_limit(
      last_id, AccessPath::node(point_ids(first_ids(300))), PhysicalAccess::PointReads{KeyLocality::Close}, 0, {});
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(error_text(exhausted.error()), "executable DAG step ID space exhausted");
  EXPECT_EQ(last_id.steps().size(), 1u);
}

}  // namespace
}  // namespace quarn::planner
