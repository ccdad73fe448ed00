#include "planner/exec/lower_selected.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"

namespace quarn::planner {
namespace {

using testing::text;
using F = SelectedExecutableAlternativeFamily;
using Cond = ExecStepCondition;

SelectedRootProvenance provenance() {
  return SelectedRootProvenance{MemoChildGroups{}, RuleId(KnownRuleId::SeedStream), MemoGroupId(1),
                                MemoExpressionId(1), PhysicalAlternativeId(1)};
}

SelectedPhysicalPlan plan_of(PhysicalExpr expr, std::uint64_t latency = 0, EffectKind effect = EffectKind::Pure) {
  DeliveredProperties delivered;
  delivered.effect = effect;
  CostVector cost;
  cost.latency = latency;
  return SelectedPhysicalPlan{delivered, std::move(expr), cost};
}

// A no-op root whose step costs `latency`.
SelectedExecutableRunRoot noop_root(std::uint64_t latency = 0) {
  auto root = SelectedExecutableAlternativeRoot::new_classified(
      PureLogicalOp(PureLogicalOp::NoOp{}), plan_of(PhysicalExpr::NoOp{}, latency), provenance(), F::NoOp);
  EXPECT_TRUE(root.has_value());
  return ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root));
}

SelectedExecutableRunRoot variable_root(const std::string& name) {
  auto root = SelectedExecutableAlternativeRoot::new_classified(
      testing::variable(name), plan_of(PhysicalStreamOp::Variable, 5), provenance(), F::VariableSource);
  EXPECT_TRUE(root.has_value());
  return ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root));
}

SelectedInitialExecutableBatchEntry initial(SelectedExecutableRunRoot root,
                                            std::optional<std::string> output = std::nullopt) {
  std::optional<NonEmptyString> out;
  if (output) out = text(*output);
  return ast::Box<SelectedExecutableRunEntry<BatchVariableConditionPlan>>(
      SelectedExecutableRunEntry<BatchVariableConditionPlan>{std::move(root), std::move(out), std::nullopt});
}

SelectedFollowupExecutableBatchEntry followup(SelectedExecutableRunRoot root,
                                              std::optional<BatchConditionPlan> condition) {
  return ast::Box<SelectedExecutableRunEntry<BatchConditionPlan>>(
      SelectedExecutableRunEntry<BatchConditionPlan>{std::move(root), std::nullopt, std::move(condition)});
}

std::string error_text(const ExecPlanError& error) { return error.message(); }

const StorageCostProfile kProfile;

TEST(LowerSelectedBatch, OneEntryIsOneRootStep) {
  SelectedExecutableBatchEntries entries{initial(noop_root(7), "out"), {}};
  auto plan = lower_selected_executable_batch_entries(entries, kProfile);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  ASSERT_EQ(plan->steps().size(), 1u);
  const ExecStep& step = plan->steps()[0];
  EXPECT_EQ(step.id, plan->root());
  EXPECT_EQ(step.id.value(), 1u);
  EXPECT_EQ(step.op, ExecOp(ExecOp::Noop{}));
  EXPECT_EQ(step.output_variable, text("out"));
  EXPECT_EQ(step.cost.latency, 7u);
}

TEST(LowerSelectedBatch, FollowupsDependOnThePreviousRoot) {
  const BatchVariableConditionPlan var_test = BatchVariableConditionPlan::VarNotEmpty{text("x")};
  SelectedExecutableBatchEntries entries{initial(variable_root("x")), {}};
  entries.followups.push_back(followup(noop_root(), BatchPreviousResultNotEmpty{}));
  entries.followups.push_back(followup(noop_root(), var_test));
  entries.followups.push_back(followup(noop_root(), std::nullopt));
  auto plan = lower_selected_executable_batch_entries(entries, kProfile);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  const std::vector<ExecStep>& steps = plan->steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].op, ExecOp(ExecOp::Variable{ExecVariableOp{ExecVariableOpKind::SourceInject, text("x")}}));
  EXPECT_TRUE(steps[0].dependencies.empty());
  const std::vector<Cond> conditions = {Cond::PreviousResultNotEmpty{steps[0].id}, var_test, Cond::Always{}};
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(steps[i].dependencies, std::vector<ExecStepId>{steps[i - 1].id}) << i;
    EXPECT_TRUE(steps[i].condition == conditions[i - 1]) << i;
  }
  EXPECT_EQ(plan->root(), steps[3].id);
}

TEST(LowerSelectedBatch, FollowupOnAFreshBuilderFails) {
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_followup_entry(builder, followup(noop_root(), std::nullopt));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(error_text(id.error()),
            "unsupported selected executable alternative: follow-up selected entry was lowered before an initial "
            "entry");
}

TEST(LowerSelectedBatch, ForEachCostsItsBody) {
  SelectedExecutableBatchEntries body{initial(noop_root(10)), {}};
  body.followups.push_back(followup(noop_root(20), std::nullopt));
  SelectedExecutableBatchEntries entries{SelectedForEachBatch{text("items"), body}, {}};
  entries.followups.push_back(followup(noop_root(), std::nullopt));
  auto plan = lower_selected_executable_batch_entries(entries, kProfile);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  ASSERT_EQ(plan->steps().size(), 2u);
  const ExecStep& loop = plan->steps()[0];
  const auto* foreach = std::get_if<ExecOp::ForEach>(&loop.op.form());
  ASSERT_NE(foreach, nullptr);
  EXPECT_EQ(foreach->param, text("items"));
  ASSERT_EQ(foreach->body->steps().size(), 2u);
  EXPECT_EQ(foreach->body->steps()[0].id.value(), 1u);  // the body has ids of its own
  EXPECT_EQ(loop.cost.latency, 55u);
  EXPECT_EQ(loop.cost.rows_processed, 1u);
  EXPECT_EQ(loop.cost.width, 1u);
  EXPECT_TRUE(loop.schedule.is_serial());
  EXPECT_EQ(loop.delivered, DeliveredProperties{});
  EXPECT_EQ(plan->steps()[1].dependencies, std::vector<ExecStepId>{loop.id});
}

TEST(LowerSelectedRoots, BranchPushesItsInputThenTheBranch) {
  auto branch = SelectedRootBranch::create(
      plan_of(PhysicalControlKind::Branch, 3, EffectKind::Barrier), provenance(),
      SelectedBranchPlan::Union{*AtLeast<SelectedExecutableRunRoot, 2>::try_from_vec({noop_root(), noop_root()})},
      variable_root("v"));
  ASSERT_TRUE(branch.has_value());
  ExecutableDagBuilder builder(kProfile);
  auto id = push_selected_run_root(builder, ast::Box<SelectedRootBranch>(*std::move(branch)), {}, text("b"),
                                   Cond::Always{});
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  const std::vector<ExecStep>& steps = builder.steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].output_variable, std::nullopt);
  EXPECT_EQ(steps[1].id, *id);
  EXPECT_EQ(steps[1].dependencies, std::vector<ExecStepId>{steps[0].id});
  EXPECT_EQ(steps[1].output_variable, text("b"));
  EXPECT_TRUE(steps[1].schedule.is_serial());  // a barrier effect
  const auto* op = std::get_if<ExecOp::Branch>(&steps[1].op.form());
  ASSERT_NE(op, nullptr);
  const auto* arms = std::get_if<ExecBranchPlan::Union>(&op->plan.form());
  ASSERT_NE(arms, nullptr);
  for (const ExecutableSubplan& arm : arms->plans.items()) EXPECT_EQ(arm.root().value(), 1u);
}

TEST(LowerSelectedRoots, RepeatLowersItsBodyApart) {
  SelectedRepeatPlan repeat{noop_root(), RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::All, 6};
  auto root = SelectedRootRepeat::create(plan_of(PhysicalControlKind::Repeat), provenance(), repeat,
                                         variable_root("v"));
  ASSERT_TRUE(root.has_value());
  auto plan = lower_selected_run_root_as_subplan(ast::Box<SelectedRootRepeat>(*std::move(root)), kProfile);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  ASSERT_EQ(plan->steps().size(), 2u);
  const auto* op = std::get_if<ExecOp::Repeat>(&plan->steps()[1].op.form());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->plan.max_depth, 6u);
  EXPECT_EQ(op->plan.body->steps().size(), 1u);
  EXPECT_FALSE(plan->steps()[1].schedule.is_serial());  // a pure effect
}

TEST(LowerSelectedRoots, MutationsWithAndWithoutInput) {
  const SelectedPhysicalPlan barrier = plan_of(PhysicalExpr::Barrier{}, 0, EffectKind::Barrier);
  {
    auto drop = SelectedRootMutation::create(barrier, provenance(), SelectedMutationPlan::Drop{variable_root("v")});
    ASSERT_TRUE(drop.has_value());
    auto plan = lower_selected_run_root_as_subplan(ast::Box<SelectedRootMutation>(*std::move(drop)), kProfile);
    ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
    ASSERT_EQ(plan->steps().size(), 2u);
    EXPECT_EQ(plan->steps()[1].op,
              ExecOp(ExecOp::Mutation{MutationPlan<ExecStepInput>::Drop{ExecStepInput{}}}));
    EXPECT_EQ(plan->steps()[1].dependencies, std::vector<ExecStepId>{plan->steps()[0].id});
    EXPECT_TRUE(plan->steps()[1].schedule.is_serial());
  }
  {
    SelectedMutationPlan add = SelectedMutationPlan::AddNode{MutationInput<SelectedExecutableRunRoot>::Source{},
                                                             text("person"),
                                                             *PropertyAssignments::try_from_vec({})};
    auto [input, mutation] = lower_selected_mutation_plan(add);
    EXPECT_FALSE(input.has_value());
    auto root = SelectedRootMutation::create(barrier, provenance(), add);
    ASSERT_TRUE(root.has_value());
    auto plan = lower_selected_run_root_as_subplan(ast::Box<SelectedRootMutation>(*std::move(root)), kProfile);
    ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
    ASSERT_EQ(plan->steps().size(), 1u);
    EXPECT_EQ(plan->steps()[0].op, ExecOp(ExecOp::Mutation{mutation}));
  }
}

TEST(LowerSelectedRoots, IndexStatementsAndShortestPathsAreSerialSteps) {
  auto ddl = SelectedRootIndexDdl::create(
      plan_of(PhysicalExpr::Barrier{}), provenance(),
      IndexDdlPlan::GetOperation{*IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000")});
  ShortestPathPlan path{ast::NodeRef::ids({1}), ast::NodeRef::ids({2}), std::nullopt, ast::ShortestPathDirection::Out,
                        3};
  auto shortest = SelectedRootShortestPath::create(plan_of(PhysicalExpr::ShortestPath{}), provenance(), path);
  ASSERT_TRUE(ddl.has_value());
  ASSERT_TRUE(shortest.has_value());
  const std::vector<std::pair<SelectedExecutableRunRoot, ExecOpKind>> cases = {
      {ast::Box<SelectedRootIndexDdl>(*ddl), ExecOpKind::IndexDdl},
      {ast::Box<SelectedRootShortestPath>(*shortest), ExecOpKind::ShortestPath},
  };
  for (const auto& [root, kind] : cases) {
    auto plan = lower_selected_run_root_as_subplan(root, kProfile);
    ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
    ASSERT_EQ(plan->steps().size(), 1u);
    EXPECT_EQ(plan->steps()[0].op.kind(), kind);
    EXPECT_TRUE(plan->steps()[0].schedule.is_serial());
  }
}

// A family that does not fit the shapes it is stored with is refused.
TEST(LowerSelectedRoots, FamilyIsCheckedAgain) {
  SelectedExecutableAlternativeRoot forged{plan_of(PhysicalExpr::NoOp{}), provenance(), testing::variable("x"),
                                           F::NoOp};
  auto plan = lower_selected_run_root_as_subplan(ast::Box<SelectedExecutableAlternativeRoot>(forged), kProfile);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(error_text(plan.error()),
            "unsupported selected executable alternative: logical source and physical alternative are incompatible");
}

// Access paths and access streams chosen as whole alternatives: the last
// step carries the optimizer's selected contract.
TEST(LowerSelectedRoots, AccessAlternatives) {
  const NonEmptyString a = text("A");
  const AccessPath scan = AccessPath::node(NodeAccessPlan::LabelScan{a});
  const PhysicalPipelineOp access = PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}};
  auto pipeline = [](std::vector<PhysicalPipelineOp> ops) -> PhysicalExpr {
    return PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(ops))};
  };
  const OrderKeys by_age =
      *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(OrderKey{text("age"), ast::Order::Asc}, {}));
  const ast::Predicate is_null(ast::Predicate::IsNull{"x"});
  std::vector<std::uint64_t> sixteen;
  for (std::uint64_t i = 1; i <= 16; ++i) sixteen.push_back(i);
  struct Case {
    std::string name;
    LogicalExpr logical;
    PhysicalExpr physical;
    F family;
    std::vector<ExecOpKind> kinds;
  };
  const std::vector<Case> cases = {
      {"node label scan", scan, PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}},
       F::NodeAccessPath, {ExecOpKind::Source}},
      {"16 node ids", AccessPath::node(NodeAccessPlan::PointIds{*ElementIds::create(
                          *AtLeast<std::uint64_t, 1>::try_from_vec(sixteen))}),
       PhysicalElementAccess{ElementKind::Node, PhysicalAccess::PointReads{KeyLocality::Close}}, F::NodeAccessPath,
       {ExecOpKind::KvRead}},
      {"edge parameter ids", AccessPath::edge(EdgeAccessPlan::FromParam{text("e")}),
       PhysicalElementAccess{ElementKind::Edge, PhysicalAccess::RuntimeInput{}}, F::EdgeAccessPath,
       {ExecOpKind::Source}},
      {"filter", AccessFilter{scan, is_null}, pipeline({access, PhysicalPipelineOp::ResidualFilter{}}),
       F::AccessFilter, {ExecOpKind::Source, ExecOpKind::Filter}},
      {"window", AccessWindow{scan, AccessWindowRange{2, std::nullopt}}, pipeline({access, PhysicalStreamOp::Skip}),
       F::AccessWindow, {ExecOpKind::Source, ExecOpKind::Skip}},
      {"order", AccessOrder{scan, by_age}, pipeline({access, PhysicalPipelineOp::Sort{}}), F::AccessOrder,
       {ExecOpKind::Source, ExecOpKind::OrderBy}},
      {"distinct", AccessDistinct{scan}, pipeline({access, PhysicalStreamOp::Distinct}), F::AccessDistinct,
       {ExecOpKind::Source, ExecOpKind::Dedup}},
      {"pipeline",
       *AccessPipeline::try_new(scan, *AtLeast<StreamPipelineOp, 1>::try_from_vec(
                                          {StreamPipelineOp::Limit{StreamBoundPlan(4)}, StreamPipelineOp::Distinct{}})),
       pipeline({access, PhysicalStreamOp::Limit, PhysicalStreamOp::Distinct}), F::AccessPipeline,
       {ExecOpKind::Source, ExecOpKind::Limit, ExecOpKind::Dedup}},
  };
  for (const Case& c : cases) {
    // The optimizer's cost of 16 ids as one batch: 750 + 125 x 16.
    SelectedPhysicalPlan selected = plan_of(c.physical);
    selected.cost = kProfile.multi_get_batch(16);
    auto root = SelectedExecutableAlternativeRoot::new_classified(c.logical, selected, provenance(), c.family);
    ASSERT_TRUE(root.has_value()) << c.name;
    SelectedExecutableBatchEntries entries{initial(ast::Box<SelectedExecutableAlternativeRoot>(*root), "out"), {}};
    auto plan = lower_selected_executable_batch_entries(entries, kProfile);
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << error_text(plan.error());
    const std::vector<ExecStep>& steps = plan->steps();
    ASSERT_EQ(steps.size(), c.kinds.size()) << c.name;
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].op.kind(), c.kinds[i]) << c.name << " " << i;
    EXPECT_EQ(steps.back().cost.latency, 2750u) << c.name;
    EXPECT_EQ(steps.back().output_variable, text("out")) << c.name;
    EXPECT_EQ(plan->root(), steps.back().id) << c.name;
  }
}

// An error inside a nested body ends the whole lowering.
TEST(LowerSelectedRoots, NestedErrorsPropagate) {
  SelectedExecutableAlternativeRoot forged{plan_of(PhysicalExpr::NoOp{}), provenance(), testing::variable("x"),
                                           F::NoOp};
  SelectedExecutableBatchEntries body{initial(ast::Box<SelectedExecutableAlternativeRoot>(forged)), {}};
  SelectedExecutableBatchEntries entries{SelectedForEachBatch{text("items"), body}, {}};
  auto plan = lower_selected_executable_batch_entries(entries, kProfile);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(error_text(plan.error()),
            "unsupported selected executable alternative: logical source and physical alternative are incompatible");
}

}  // namespace
}  // namespace quarn::planner

namespace quarn::planner {
namespace {

TEST(ExecutablePlanFromSelectedBatch, LowersAndOrdersTheEntries) {
  SelectedExecutableBatchEntries entries{initial(variable_root("x")), {}};
  entries.followups.push_back(followup(noop_root(), BatchPreviousResultNotEmpty{}));
  auto plan = ExecutablePlan::from_selected_executable_batch(
      SelectedExecutableBatchLowering{PlanningTrace{}, std::nullopt, entries, PlanningStats{}, &kProfile,
                                      PlanMode::Write});
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  EXPECT_EQ(plan->mode(), PlanMode::Write);
  EXPECT_EQ(plan->steps().size(), 2u);
  EXPECT_EQ(plan->root().value(), 2u);
  EXPECT_EQ(plan->stages().size(), 2u);

  SelectedExecutableAlternativeRoot forged{plan_of(PhysicalExpr::NoOp{}), provenance(), testing::variable("x"),
                                           F::NoOp};
  auto failed = ExecutablePlan::from_selected_executable_batch(SelectedExecutableBatchLowering{
      PlanningTrace{}, std::nullopt,
      SelectedExecutableBatchEntries{initial(ast::Box<SelectedExecutableAlternativeRoot>(forged)), {}},
      PlanningStats{}, &kProfile, PlanMode::Read});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(error_text(failed.error()),
            "unsupported selected executable alternative: logical source and physical alternative are incompatible");
}

}  // namespace
}  // namespace quarn::planner
