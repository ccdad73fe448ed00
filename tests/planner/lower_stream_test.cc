#include "planner/exec/lower_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lowering_fixtures.h"

namespace quarn::planner {
namespace {

using namespace lowering_testing;  // NOLINT
using C = SelectedLoweringContract;
using O = StreamPipelineOp;

const StorageCostProfile kProfile;

const ExecStepCondition kVarCondition = BatchVariableConditionPlan::VarNotEmpty{name("x")};

SelectedRootStreamInput label_scan_input() { return AccessStream(AccessPath::node(label_scan("A"))); }
PhysicalPipelineOp label_access() { return node_access(PhysicalAccess::LabelScan{}); }

SelectedRootPipeline pipeline_root(std::vector<StreamPipelineOp> ops, std::vector<PhysicalPipelineOp> physical,
                                   SelectedRootStreamInput input = label_scan_input()) {
  SelectedPhysicalPlan plan = pipeline_plan(std::move(physical), 777);
  plan.delivered.cardinality = CardinalityBounds{0, 42};
  auto root = SelectedRootPipeline::create(std::move(plan), provenance(), std::move(input),
                                           *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops)));
  EXPECT_TRUE(root.has_value());
  return *std::move(root);
}

TEST(LowerRootPipeline, OneOperation) {
  const SelectedRootPipeline root =
      pipeline_root({O::Limit{StreamBoundPlan(3)}}, {label_access(), PhysicalStreamOp::Limit});
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_pipeline_root(builder, root, StepContext{{}, name("out"), kVarCondition});
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  const std::vector<ExecStep>& steps = builder.steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].op.kind(), ExecOpKind::Source);
  EXPECT_FALSE(steps[0].output_variable.has_value());
  EXPECT_EQ(steps[1].op, ExecOp(ExecOp::Limit{StreamBoundPlan(3)}));
  EXPECT_EQ(steps[1].output_variable, name("out"));
  // The last step carries the contract selected for the whole root.
  EXPECT_EQ(steps[1].cost, root.plan.cost);
  EXPECT_EQ(steps[1].delivered, root.plan.delivered);
  for (const ExecStep& step : steps) EXPECT_TRUE(step.condition == kVarCondition);
}

TEST(LowerRootPipeline, SeveralOperations) {
  const ExpandPlan expand{ExpandDirection::Out, ExpandOutput::Nodes, ExpandLabelPlan::any()};
  const SelectedRootPipeline root = pipeline_root(
      {O::Filter{predicate()}, O::Expand{expand}, O::Distinct{},
       O::VariableWrite{StreamVariableWriteOp{StreamVariableWriteOp::Kind::As, "a"}}},
      {label_access(), PhysicalPipelineOp::ResidualFilter{}, PhysicalStreamOp::Expand, PhysicalStreamOp::Distinct,
       PhysicalStreamOp::Variable});
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_pipeline_root(builder, root, StepContext{{}, name("out"), kVarCondition});
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  const std::vector<ExecStep>& steps = builder.steps();
  ASSERT_EQ(steps.size(), 5u);
  const std::vector<ExecOpKind> kinds = {ExecOpKind::Source, ExecOpKind::Filter, ExecOpKind::Expand,
                                         ExecOpKind::Dedup, ExecOpKind::Variable};
  const std::vector<bool> serial = {false, false, false, true, true};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].op.kind(), kinds[i]) << i;
    EXPECT_EQ(steps[i].schedule.is_serial(), serial[i]) << i;
    EXPECT_EQ(steps[i].output_variable.has_value(), i == 4) << i;
    EXPECT_TRUE(steps[i].condition == kVarCondition) << i;
    if (i > 0) {
      EXPECT_EQ(steps[i].dependencies, std::vector<ExecStepId>{steps[i - 1].id}) << i;
    }
  }
  EXPECT_EQ(steps[1].cost, kProfile.filter(1000));
  // The expansion reaches nodes over any label; the dedup costs what it
  // materializes of the expansion's unbounded output.
  EXPECT_EQ(steps[2].delivered.key_locality, KeyLocality::Unknown);
  EXPECT_EQ(steps[2].delivered.cardinality.upper, std::nullopt);
  EXPECT_EQ(steps[3].cost, kProfile.materializing(1000));
  EXPECT_EQ(steps[4].op, ExecOp(ExecOp::Variable{ExecVariableOp{ExecVariableOpKind::As, name("a")}}));
}

TEST(LowerStreamOp, BoundsAndCosts) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> input_upper;
    StreamPipelineOp op;
    CardinalityBounds want;
    CostVector cost;
  };
  const std::vector<Case> cases = {
      {"limit 10 over 3", 3, O::Limit{StreamBoundPlan(10)}, {0, 3}, kProfile.streaming(3)},
      {"limit 10 over unbounded", std::nullopt, O::Limit{StreamBoundPlan(10)}, {0, 10}, kProfile.streaming(10)},
      {"limit by expression", std::nullopt, O::Limit{StreamBoundPlan(ExprPlan{ast::Expr::param("n")})},
       {0, std::nullopt}, kProfile.streaming(1000)},
      {"skip 9 over 5", 5, O::Skip{StreamBoundPlan(9)}, {0, 0}, kProfile.streaming(5)},
      {"skip over unbounded", std::nullopt, O::Skip{StreamBoundPlan(9)}, {0, std::nullopt}, kProfile.streaming(1000)},
      {"range [2, 4) over unbounded", std::nullopt,
       O::Range{*StreamRangePlan::create(ast::StreamBound(std::uint64_t{2}), ast::StreamBound(std::uint64_t{4}))},
       {0, 2}, kProfile.streaming(2)},
      {"order", 7, O::Order{*OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(
                                 OrderKey{name("age"), ast::Order::Asc}, {}))},
       {0, 7}, CostVector{.latency = 100 + 14, .rows_processed = 7, .bytes = 7 * 256, .peak_memory = 7 * 256}},
      {"within", 7, O::Variable{PureStreamVariableOp{PureStreamVariableOp::Kind::Within, "v"}}, {0, 7},
       kProfile.streaming(7)},
  };
  for (const Case& c : cases) {
    DeliveredProperties input;
    input.cardinality = CardinalityBounds{0, c.input_upper};
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_stream_pipeline_op(builder, c.op, ExecStepId::first(), input, std::nullopt,
                                               ExecStepCondition::Always{});
    ASSERT_TRUE(id.has_value()) << c.name;
    const ExecStep& step = builder.steps()[0];
    EXPECT_EQ(step.delivered.cardinality, c.want) << c.name;
    EXPECT_EQ(step.cost, c.cost) << c.name;
    EXPECT_EQ(step.dependencies, std::vector<ExecStepId>{ExecStepId::first()}) << c.name;
  }
}

// The expansion step reads without effects; what it hands on keeps the
// input's effect.
TEST(LowerStreamOp, ExpandStepIsPure) {
  DeliveredProperties input;
  input.effect = EffectKind::Barrier;
  const StreamPipelineOp expand =
      O::Expand{ExpandPlan{ExpandDirection::Both, ExpandOutput::Edges, ExpandLabelPlan::label(name("R"))}};
  ExecutableDagBuilder builder(kProfile);
  ASSERT_TRUE(push_selected_stream_pipeline_op(builder, expand, ExecStepId::first(), input, std::nullopt,
                                               ExecStepCondition::Always{})
                  .has_value());
  EXPECT_EQ(builder.steps()[0].delivered.effect, EffectKind::Pure);
  EXPECT_EQ(builder.steps()[0].delivered.element, ElementKind::Edge);
  EXPECT_EQ(builder.steps()[0].delivered.key_locality, KeyLocality::Close);
  EXPECT_EQ(selected_stream_pipeline_delivered_properties(input, expand).effect, EffectKind::Barrier);
}

TEST(LowerRootStreamInput, PrefixChecks) {
  struct Case {
    std::string name;
    SelectedRootStreamInput input;
    std::vector<PhysicalPipelineOp> prefix;
    C error;
  };
  const PhysicalPipelineOp variable = PhysicalStreamOp::Variable;
  const std::vector<Case> cases = {
      {"variable without prefix", VariableSource{"v"}, {}, C::VariableSourcePipeline},
      {"variable with two ops", VariableSource{"v"}, {variable, variable}, C::VariableSourcePipeline},
      {"variable with another op", VariableSource{"v"}, {PhysicalStreamOp::Limit}, C::VariableSourcePipeline},
      {"access stream without prefix", AccessStream(AccessFilter{AccessPath::node(label_scan("A")), predicate()}),
       {}, C::EmptyAccessStreamPrefix},
      {"path with ops after the access", label_scan_input(), {label_access(), PhysicalStreamOp::Limit},
       C::AccessStreamPathSource},
      {"path of another access", label_scan_input(), {node_access(PhysicalAccess::RangeIndex{})},
       C::AccessStreamPathSource},
  };
  for (const Case& c : cases) {
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_root_stream_input(builder, c.input, c.prefix, {}, ExecStepCondition::Always{});
    ASSERT_FALSE(id.has_value()) << c.name;
    EXPECT_EQ(error_text(id.error()), contract_message(c.error)) << c.name;
  }
}

TEST(LowerRootStreamInput, VariableSourceStep) {
  ExecutableDagBuilder builder(kProfile);
  const std::vector<PhysicalPipelineOp> prefix = {PhysicalStreamOp::Variable};
  const ExecStepId dependency = ExecStepId::first();
  auto id = push_selected_root_stream_input(builder, VariableSource{"v"}, prefix, {dependency}, kVarCondition);
  ASSERT_TRUE(id.has_value());
  const ExecStep& step = builder.steps()[0];
  EXPECT_EQ(step.op, ExecOp(ExecOp::Variable{ExecVariableOp{ExecVariableOpKind::SourceInject, name("v")}}));
  EXPECT_EQ(step.op.display_name(), "source_inject()");
  EXPECT_EQ(step.dependencies, std::vector<ExecStepId>{dependency});
  EXPECT_EQ(step.delivered, DeliveredProperties{});
  EXPECT_EQ(step.cost, (CostVector{.latency = 5, .rows_processed = 1}));
  EXPECT_FALSE(step.output_variable.has_value());
}

TEST(LowerTerminalRoot, SchedulesByTerminal) {
  struct Case {
    std::string name;
    SelectedRootTerminal terminal;
    PhysicalStreamOp physical;
    bool serial;
  };
  const std::vector<Case> cases = {
      {"count", ProjectionPlan(ProjectionPlan::Unit::Count), PhysicalStreamOp::Project, true},
      {"exists", ProjectionPlan(ProjectionPlan::Unit::Exists), PhysicalStreamOp::Project, true},
      {"id", ProjectionPlan(ProjectionPlan::Unit::Id), PhysicalStreamOp::Project, false},
      {"fold", ReservedOp(ReservedOp::Unit::Fold), PhysicalStreamOp::Reserved, true},
      {"unfold", ReservedOp(ReservedOp::Unit::Unfold), PhysicalStreamOp::Reserved, false},
      {"store", StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, "s"}, PhysicalStreamOp::Variable, true},
  };
  for (const Case& c : cases) {
    auto root = SelectedRootTerminalPlan::create(pipeline_plan({label_access(), c.physical}, 99), provenance(),
                                                 label_scan_input(), c.terminal);
    ASSERT_TRUE(root.has_value()) << c.name;
    ExecutableDagBuilder builder(kProfile);
    auto id = push_selected_terminal_root(builder, *root, StepContext{{}, name("t"), ExecStepCondition::Always{}});
    ASSERT_TRUE(id.has_value()) << c.name << ": " << error_text(id.error());
    ASSERT_EQ(builder.steps().size(), 2u) << c.name;
    const ExecStep& terminal = builder.steps()[1];
    EXPECT_EQ(terminal.schedule.is_serial(), c.serial) << c.name;
    EXPECT_EQ(terminal.output_variable, name("t")) << c.name;
    EXPECT_EQ(terminal.cost.latency, 99u) << c.name;
    EXPECT_EQ(terminal.dependencies, std::vector<ExecStepId>{builder.steps()[0].id}) << c.name;
    EXPECT_FALSE(builder.steps()[0].output_variable.has_value()) << c.name;
  }
}

// A nested root is lowered as a run root of its own before the pipeline.
TEST(LowerRootStreamInput, NestedRootInput) {
  const SelectedRootPipeline inner =
      pipeline_root({O::Limit{StreamBoundPlan(3)}}, {label_access(), PhysicalStreamOp::Limit});
  const SelectedRootPipeline outer = pipeline_root({O::Skip{StreamBoundPlan(1)}}, {PhysicalStreamOp::Skip},
                                                   ast::Box<SelectedRootPipeline>(inner));
  auto plan = lower_selected_run_root_as_subplan(ast::Box<SelectedRootPipeline>(outer), kProfile);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  const std::vector<ExecStep>& steps = plan->steps();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].op.kind(), ExecOpKind::Limit);
  EXPECT_FALSE(steps[1].output_variable.has_value());
  EXPECT_EQ(steps[2].op.kind(), ExecOpKind::Skip);
  EXPECT_EQ(plan->root(), steps[2].id);
}

}  // namespace
}  // namespace quarn::planner
