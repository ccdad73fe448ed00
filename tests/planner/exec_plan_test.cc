#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "planner/exec/exec_plan.h"
#include "planner/exec/hand_built.h"
#include "support/error_of.h"

namespace quarn::planner {
namespace {

using testing_support::error_of;

NonEmptyString name(const char* text) { return *NonEmptyString::try_new(text); }

ExecutableSubplan one_step_subplan() { return *ExecutableSubplan::create({hand_built_step(1, ExecOp::Noop{})}, exec_step_id(1)); }

TEST(ExecutablePlan, OneStepPlanHasOneSerialStage) {
  PlanningStats stats;
  stats.planning_micros = 42;
  const auto plan = ExecutablePlan::create(PlanMode::Write, ReturnVariables::create(*AtLeast<NonEmptyString, 1>::try_from_vec({name("x")})).value(),
                                           {hand_built_step(7, ExecOp::Dedup{})}, exec_step_id(7), PlanningTrace{}, stats);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->execution_order(), ExecExecutionOrder{ExecExecutionStage::Serial{exec_step_id(7)}});
  EXPECT_EQ(plan->root(), exec_step_id(7));
  EXPECT_EQ(plan->mode(), PlanMode::Write);
  ASSERT_TRUE(plan->return_plan().has_value());
  EXPECT_EQ(plan->return_plan()->names()[0], name("x"));
  EXPECT_EQ(plan->planning_stats().planning_micros, 42u);
  ASSERT_EQ(plan->steps().size(), 1u);
  const ExecStep& step = plan->steps()[0];
  EXPECT_EQ(step.schedule, ExecSchedule(ExecSchedule::Any{}));
  EXPECT_EQ(step.condition, ExecStepCondition(ExecStepCondition::Always{}));
  EXPECT_EQ(step.delivered, DeliveredProperties{});
  EXPECT_EQ(step.cost, CostVector::neutral());
  const ExecExecutionOrder order = plan->execution_order();
  const std::span<const ExecStepId> ids = order[0].iter();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], exec_step_id(7));
}

TEST(ExecutablePlan, FailureReturnsTheValidationError) {
  const auto plan = ExecutablePlan::create(PlanMode::Read, std::nullopt,
                                           {hand_built_step(1, ExecOp::Noop{}), hand_built_step(2, ExecOp::Noop{}, {1}),
                                            hand_built_step(1, ExecOp::Noop{})},
                                           exec_step_id(2), PlanningTrace{}, PlanningStats{});
  EXPECT_EQ(error_of(plan).message(), "duplicate exec step id 1");
  EXPECT_EQ(error_of(ExecutableSubplan::create({hand_built_step(1, ExecOp::Noop{})}, exec_step_id(2))).message(),
            "missing root exec step 2");
}

TEST(ExecutableSubplan, NestsInsideOperationsAndCopiesDeeply) {
  const ExecutableSubplan body = *ExecutableSubplan::create(
      {hand_built_step(1, ExecOp::Noop{}), hand_built_step(2, ExecOp::Noop{}),
       hand_built_step(3, ExecOp::Merge{ExecMergeMode::Union}, {1, 2})},
      exec_step_id(3));
  EXPECT_EQ(body.execution_order().size(), 2u);
  const ExecOp for_each = ExecOp::ForEach{name("items"), body};
  const ExecutablePlan plan =
      *ExecutablePlan::create(PlanMode::Write, std::nullopt, {hand_built_step(1, for_each)}, exec_step_id(1),
                              PlanningTrace{}, PlanningStats{});
  const ExecutablePlan copy = plan;
  EXPECT_EQ(copy, plan);
  const auto& nested = std::get<ExecOp::ForEach>(copy.steps()[0].op.form());
  EXPECT_EQ(*nested.body, body);
  EXPECT_NE(&*nested.body, &*std::get<ExecOp::ForEach>(plan.steps()[0].op.form()).body);
}

TEST(ExecSchedule, ParallelWidthIsPositive) { EXPECT_FALSE(PositiveUsize::try_new(0).has_value()); }

TEST(ExecOp, DisplayNames) {
  const PredicatePlan predicate{ast::Predicate::HasKey{"p"}};
  const ExecAccessPlan leaf = ExecNodeAccessPlan(ExecNodeAccessPlan::AllScan{});
  const KvReadPlan read = KvReadPlan::Get{KvKey::from_id(ElementKeyspace::NodeProperty, 1)};
  auto expand = [](ExpandDirection d, ExpandOutput o) { return ExecOp::Expand{ExpandPlan{d, o, ExpandLabelPlan::any()}}; };
  auto variable = [](ExecVariableOpKind kind) { return ExecOp::Variable{ExecVariableOp{kind, *NonEmptyString::try_new("v")}}; };
  auto reserved = [](ReservedOp op) { return ExecOp::Reserved{std::move(op)}; };
  auto projection = [](ProjectionPlan plan) { return ExecOp::Project{std::move(plan)}; };
  const ExecutableSubplan sub = one_step_subplan();
  struct Case {
    ExecOp op;
    const char* display;
    ExecOpKind kind;
  };
  const Case cases[] = {
      {ExecOp::Source{leaf}, "source()", ExecOpKind::Source},
      {ExecOp::KvRead{read}, "kv_read()", ExecOpKind::KvRead},
      {expand(ExpandDirection::Out, ExpandOutput::Nodes), "out()", ExecOpKind::Expand},
      {expand(ExpandDirection::Out, ExpandOutput::Edges), "out_e()", ExecOpKind::Expand},
      {expand(ExpandDirection::In, ExpandOutput::Nodes), "in_()", ExecOpKind::Expand},
      {expand(ExpandDirection::In, ExpandOutput::Edges), "in_e()", ExecOpKind::Expand},
      {expand(ExpandDirection::Both, ExpandOutput::Nodes), "both()", ExecOpKind::Expand},
      {expand(ExpandDirection::Both, ExpandOutput::Edges), "both_e()", ExecOpKind::Expand},
      {ExecOp::Filter{predicate}, "filter()", ExecOpKind::Filter},
      {ExecOp::Limit{StreamBoundPlan(std::uint64_t{3})}, "limit()", ExecOpKind::Limit},
      {ExecOp::Skip{StreamBoundPlan(std::uint64_t{3})}, "skip()", ExecOpKind::Skip},
      {ExecOp::Dedup{}, "dedup()", ExecOpKind::Dedup},
      {projection(ProjectionPlan::Unit::Count), "count()", ExecOpKind::Project},
      {projection(ProjectionPlan::Unit::Exists), "exists()", ExecOpKind::Project},
      {projection(ProjectionPlan::Unit::Id), "id()", ExecOpKind::Project},
      {projection(ProjectionPlan::Unit::Label), "label()", ExecOpKind::Project},
      {projection(ProjectionPlan::Unit::EdgeProperties), "edge_properties()", ExecOpKind::Project},
      {variable(ExecVariableOpKind::SourceInject), "source_inject()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::As), "as()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Store), "store()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Select), "select()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Bind), "bind()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Inject), "inject()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Within), "within()", ExecOpKind::Variable},
      {variable(ExecVariableOpKind::Without), "without()", ExecOpKind::Variable},
      {ExecOp::Branch{ExecBranchPlan::Union{*AtLeast<ExecutableSubplan, 2>::try_from_vec({sub, sub})}}, "union()",
       ExecOpKind::Branch},
      {ExecOp::Branch{ExecBranchPlan::Choose{predicate, sub}}, "choose()", ExecOpKind::Branch},
      {ExecOp::Branch{ExecBranchPlan::ChooseElse{predicate, sub, sub}}, "choose()", ExecOpKind::Branch},
      {ExecOp::Branch{ExecBranchPlan::Coalesce{*AtLeast<ExecutableSubplan, 1>::try_from_vec({sub})}}, "coalesce()",
       ExecOpKind::Branch},
      {ExecOp::Branch{ExecBranchPlan::Optional{sub}}, "optional()", ExecOpKind::Branch},
      {ExecOp::Repeat{ExecRepeatPlan{sub, RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::None, 3}}, "repeat()",
       ExecOpKind::Repeat},
      {ExecOp::Merge{ExecMergeMode::PointIdBatches}, "merge()", ExecOpKind::Merge},
      {reserved(ReservedOp::Unit::Fold), "fold()", ExecOpKind::Reserved},
      {reserved(ReservedOp::Unit::Unfold), "unfold()", ExecOpKind::Reserved},
      {reserved(ReservedOp::Unit::Path), "path()", ExecOpKind::Reserved},
      {reserved(ReservedOp::Unit::SimplePath), "simple_path()", ExecOpKind::Reserved},
      {reserved(ReservedOp::Unit::SackGet), "sack()", ExecOpKind::Reserved},
      {reserved(ReservedOp::SackSet{name("w")}), "sack_assign()", ExecOpKind::Reserved},
      {reserved(ReservedOp::SackAdd{name("w")}), "sack_add()", ExecOpKind::Reserved},
      {ExecOp::ForEach{name("items"), sub}, "for_each()", ExecOpKind::ForEach},
      {ExecOp::Barrier{"fence"}, "barrier()", ExecOpKind::Barrier},
      {ExecOp::Noop{}, "noop()", ExecOpKind::Noop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op.display_name(), c.display);
    EXPECT_EQ(c.op.kind(), c.kind) << c.display;
  }
}

}  // namespace
}  // namespace quarn::planner
