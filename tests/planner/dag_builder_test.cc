#include "planner/exec/dag_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::planner {
namespace {

using C = SelectedLoweringContract;

StepDraft noop(std::vector<ExecStepId> deps = {}) {
  return StepDraft{DeliveredProperties{}, ExecOp::Noop{}, std::move(deps), std::nullopt,
                   ExecStepCondition::Always{}, ExecSchedule::Any{}, CostVector{}};
}

std::string error_text(const ExecPlanError& error) { return error.message(); }

TEST(SelectedLoweringContract, TextsInOrder) {
  const std::vector<std::string_view> texts = {
      "selected executable alternative lowered to an empty executable DAG",
      "selected executable batch entries produced no root step",
      "selected executable batch entries lowered to an empty executable DAG",
      "selected run root lowered to an empty executable DAG",
      "follow-up selected entry was lowered before an initial entry",
      "logical source and physical alternative are incompatible",
      "selected-alternative lowering returned an unknown executable step",
      "access path does not match physical access",
      "access-filter pipeline does not match its logical source",
      "access-window pipeline does not match its logical source",
      "access-window pipeline has an incompatible physical suffix",
      "access-window range suffix requires a bounded window",
      "access-order pipeline does not match its logical source",
      "access-order pipeline has an incompatible physical suffix",
      "access-distinct pipeline does not match its logical source",
      "access-distinct pipeline has an incompatible physical suffix",
      "access-pipeline contains an identity window",
      "access-pipeline does not match its logical source",
      "access-pipeline has an incompatible physical suffix",
      "selected access-stream pipeline prefix is empty",
      "access-stream path pipeline does not match its logical source",
      "root stream variable-source pipeline does not match its logical source",
  };
  ASSERT_EQ(texts.size(), kSelectedLoweringContractCount);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto contract = static_cast<C>(i);
    EXPECT_EQ(contract_text(contract), texts[i]) << i;
    EXPECT_EQ(error_text(contract_error(contract)),
              "unsupported selected executable alternative: " + std::string(texts[i]))
        << i;
  }
}

TEST(ExecutableDagBuilder, IdsStartAtOneAndFollowPushOrder) {
  const StorageCostProfile profile;
  ExecutableDagBuilder builder(profile);
  auto first = builder.push_step(noop());
  auto second = builder.push_step(noop({*first}));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->value(), 1u);
  EXPECT_EQ(second->value(), 2u);
  ASSERT_EQ(builder.steps().size(), 2u);
  EXPECT_EQ(builder.steps()[1].dependencies, std::vector<ExecStepId>{*first});
  EXPECT_TRUE(builder.steps()[1].condition == ExecStepCondition(ExecStepCondition::Always{}));

  auto plan = std::move(builder).finish_with_root(*second, C::EmptyRunRootDag);
  ASSERT_TRUE(plan.has_value()) << error_text(plan.error());
  EXPECT_EQ(plan->root().value(), 2u);
  EXPECT_EQ(plan->steps().size(), 2u);
}

TEST(ExecutableDagBuilder, IdExhaustionDropsTheDraft) {
  const StorageCostProfile profile;
  ExecutableDagBuilder builder(profile, *ExecStepId::try_new(UINT64_MAX));
  auto last = builder.push_step(noop());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->value(), UINT64_MAX);
  auto past = builder.push_step(noop());
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(error_text(past.error()), "executable DAG step ID space exhausted");
  EXPECT_EQ(builder.steps().size(), 1u);
}

TEST(ExecutableDagBuilder, NativeMergeWidthAndCost) {
  struct Case {
    std::size_t dependencies;
    std::uint64_t width;
    std::uint64_t latency;
  };
  const std::vector<Case> cases = {{20, 16, 400}, {16, 16, 400}, {2, 2, 50}, {0, 1, 25}};
  for (const Case& c : cases) {
    const StorageCostProfile profile;
    ExecutableDagBuilder builder(profile);
    std::vector<ExecStepId> deps;
    for (std::size_t i = 0; i < c.dependencies; ++i) deps.push_back(*builder.push_step(noop()));
    DeliveredProperties delivered;
    delivered.element = ElementKind::Node;
    auto id = builder.push_native_merge(deps, ExecMergeMode::Union, std::nullopt, ExecStepCondition::Always{},
                                        delivered, false);
    ASSERT_TRUE(id.has_value());
    const ExecStep& merge = builder.steps().back();
    EXPECT_EQ(merge.id, *id);
    EXPECT_EQ(merge.op, ExecOp(ExecOp::Merge{ExecMergeMode::Union}));
    EXPECT_EQ(merge.dependencies, deps);
    EXPECT_EQ(merge.delivered, delivered);
    ASSERT_NE(merge.schedule.parallel(), nullptr);
    EXPECT_EQ(merge.schedule.parallel()->width.value(), c.width) << c.dependencies;
    EXPECT_FALSE(merge.schedule.parallel()->independent_branches);
    CostVector want;
    want.latency = c.latency;
    want.width = c.width;
    EXPECT_EQ(merge.cost, want) << c.dependencies;
  }
}

TEST(ExecutableDagBuilder, NativeMergeLatencySaturates) {
  StorageCostProfile profile;
  profile.parallel_branch_overhead = UINT64_MAX / 2 + 1;
  ExecutableDagBuilder builder(profile);
  const ExecStepId a = *builder.push_step(noop());
  const ExecStepId b = *builder.push_step(noop());
  ASSERT_TRUE(builder.push_native_merge({a, b}, ExecMergeMode::PointIdBatches, std::nullopt,
                                        ExecStepCondition::Always{}, {}, true));
  EXPECT_EQ(builder.steps().back().cost.latency, UINT64_MAX);
  EXPECT_TRUE(builder.steps().back().schedule.parallel()->independent_branches);
}

TEST(ExecutableDagBuilder, OverrideStepContract) {
  const StorageCostProfile profile;
  ExecutableDagBuilder builder(profile);
  const ExecStepId id = *builder.push_step(noop());
  DeliveredProperties delivered;
  delivered.cardinality.upper = 3;
  CostVector cost;
  cost.latency = 77;
  ASSERT_TRUE(builder.override_step_contract(id, delivered, cost).has_value());
  EXPECT_EQ(builder.steps()[0].delivered, delivered);
  EXPECT_EQ(builder.steps()[0].cost, cost);

  auto missing = builder.override_step_contract(*ExecStepId::try_new(9), delivered, cost);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error_text(missing.error()),
            "unsupported selected executable alternative: "
            "selected-alternative lowering returned an unknown executable step");
}

TEST(ExecutableDagBuilder, FinishErrors) {
  const StorageCostProfile profile;
  {
    ExecutableDagBuilder builder(profile);
    auto empty = std::move(builder).finish_with_root(ExecStepId::first(), C::EmptyRunRootDag);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(error_text(empty.error()), error_text(contract_error(C::EmptyRunRootDag)));
  }
  {
    ExecutableDagBuilder builder(profile);
    builder.push_step(noop()).value();
    auto no_root = std::move(builder).finish_with_previous(C::BatchWithoutRoot, C::EmptyBatchDag);
    ASSERT_FALSE(no_root.has_value());
    EXPECT_EQ(error_text(no_root.error()), error_text(contract_error(C::BatchWithoutRoot)));
  }
  {
    // A step the root does not reach fails the DAG validation.
    ExecutableDagBuilder builder(profile);
    const ExecStepId a = *builder.push_step(noop());
    builder.push_step(noop()).value();
    builder.set_previous_root(a);
    auto unreachable = std::move(builder).finish_with_previous(C::BatchWithoutRoot, C::EmptyBatchDag);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(error_text(unreachable.error()), "exec step 2 is not reachable from root step 1");
  }
  {
    ExecutableDagBuilder builder(profile);
    const ExecStepId a = *builder.push_step(noop());
    builder.set_previous_root(a);
    auto ok = std::move(builder).finish_with_previous(C::BatchWithoutRoot, C::EmptyBatchDag);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->root(), a);
  }
}

}  // namespace
}  // namespace quarn::planner
