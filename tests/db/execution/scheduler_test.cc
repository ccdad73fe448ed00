// The stage scheduler: stage modes, chunks of parallel stages and what each
// chunk sees, run conditions, step inputs and the end of a context.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/execution/execution_context.h"
#include "planner/exec/hand_built.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using planner::BatchVariableConditionPlan;
using planner::ExecExecutionStage;
using planner::ExecOp;
using planner::ExecStep;
using planner::ExecStepCondition;
using planner::exec_step_id;
using planner::hand_built_step;
using planner::NonEmptyString;
using testing::TestHost;
using testing_support::error_of;

NonEmptyString name(std::string_view text) { return NonEmptyString::from_static(text); }

ExecutionValue stream_of(std::size_t rows) {
  std::vector<ExecutionRow> list;
  for (std::size_t i = 1; i <= rows; ++i) list.push_back(ExecutionRow::current(ElementRef::node(i)));
  return ExecutionValue::stream(std::move(list));
}

std::uint64_t rows_of(const ExecutionValue& value) { return value_size(value); }

ExecExecutionStage group(std::vector<std::uint64_t> ids, std::uint64_t width) {
  std::vector<planner::ExecStepId> steps;
  for (auto id : ids) steps.push_back(exec_step_id(id));
  return ExecExecutionStage::Parallel{*planner::AtLeast<planner::ExecStepId, 2>::try_from_vec(std::move(steps)),
                                      *planner::PositiveUsize::try_new(width), true};
}

ExecExecutionStage single(std::uint64_t id) { return ExecExecutionStage::Serial{exec_step_id(id)}; }

ExecStep with_condition(ExecStep step, ExecStepCondition condition) {
  step.condition = std::move(condition);
  return step;
}
ExecStep with_output(ExecStep step, std::string_view variable) {
  step.output_variable = name(variable);
  return step;
}
ExecStepCondition prev_not_empty(std::uint64_t id) {
  return ExecStepCondition::PreviousResultNotEmpty{exec_step_id(id)};
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() : context(host.host(), DataScope::legacy_unscoped(), {}) {
    EXPECT_TRUE(context.acquire_request_read_view().has_value());
    // Step 100 stands for a dependency recorded before the stages below.
    context.step_outputs.insert_or_assign(exec_step_id(100), stream_of(1));
  }

  std::expected<void, QuarnDbError> run(const std::vector<ExecStep>& steps,
                                        const std::vector<ExecExecutionStage>& order) {
    return context.execute_steps(order, build_step_map(steps));
  }
  std::uint64_t output_rows(std::uint64_t id) const { return rows_of(context.step_outputs.at(exec_step_id(id))); }
  bool recorded(std::uint64_t id) const { return context.step_outputs.contains(exec_step_id(id)); }

  TestHost host;
  ExecutionContext context;
};

TEST(StageExecutionMode, SerialUnlessEveryStepOfAGroupIsParallelSafe) {
  const NonEmptyString x = name("x");
  ExecStep serial_noop = hand_built_step(3, ExecOp::Noop{});
  serial_noop.schedule = planner::ExecSchedule::Serial{};
  const std::vector<ExecStep> steps{
      hand_built_step(1, ExecOp::Noop{}),
      hand_built_step(2, ExecOp::Dedup{}),
      serial_noop,
      hand_built_step(4, ExecOp::Variable{planner::ExecVariableOp{planner::ExecVariableOpKind::As, x}}),
      hand_built_step(5, ExecOp::Barrier{"b"}),
  };
  const StepMap map = build_step_map(steps);
  struct Case {
    const char* name;
    ExecExecutionStage stage;
    std::uint64_t width;  // 0: serial
  };
  const std::vector<Case> cases{
      {"one step", single(1), 0},
      {"parallel-safe group", group({1, 2}, 2), 2},
      {"serial schedule", group({1, 3}, 2), 0},
      {"variable step", group({1, 4}, 2), 0},
      {"barrier step", group({5, 1}, 2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mode = StageExecutionMode::for_stage(c.stage, map);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->width, c.width);
  }
  EXPECT_EQ(error_of(StageExecutionMode::for_stage(group({1, 9}, 2), map)).to_string(),
            "Storage invariant violated: execution order referenced missing step 9");
  // A serial step before the missing one decides first.
  EXPECT_TRUE(StageExecutionMode::for_stage(group({3, 9}, 2), map).has_value());
}

// Five steps at width 2 run as chunks of 2, 2 and 1: a chunk sees the
// outputs and variables of earlier chunks, never those of its own, and its
// outputs are recorded in stage order.
TEST_F(SchedulerTest, ParallelChunksSeeEarlierChunksOnly) {
  const std::vector<ExecStep> steps{
      with_output(hand_built_step(1, ExecOp::Noop{}, {100}), "a"),
      // Same chunk as 1: its output is not visible yet. Binds "a" after 1 did.
      with_output(with_condition(hand_built_step(2, ExecOp::Noop{}, {100}), prev_not_empty(1)), "a"),
      with_condition(hand_built_step(3, ExecOp::Noop{}, {100}), prev_not_empty(1)),
      // "a" holds step 2's empty output: recorded after step 1's.
      with_condition(hand_built_step(4, ExecOp::Noop{}, {100}),
                     BatchVariableConditionPlan::VarEmpty{name("a")}),
      with_condition(hand_built_step(5, ExecOp::Noop{}, {100}), prev_not_empty(4)),
  };
  ASSERT_TRUE(run(steps, {group({1, 2, 3, 4, 5}, 2)}).has_value());
  EXPECT_EQ(output_rows(1), 1u);
  EXPECT_EQ(output_rows(2), 0u);
  EXPECT_EQ(output_rows(3), 1u);
  EXPECT_EQ(output_rows(4), 1u);
  EXPECT_EQ(output_rows(5), 1u);
  EXPECT_EQ(rows_of(context.variables.at(name("a"))), 0u);
}

TEST_F(SchedulerTest, FailingChunkRecordsNothingAndEarliestFailureWins) {
  const std::vector<ExecStep> steps{
      hand_built_step(1, ExecOp::Noop{}, {100}),
      hand_built_step(2, ExecOp::Noop{}, {100}),
      hand_built_step(3, ExecOp::Noop{}, {100}),
      hand_built_step(4, ExecOp::Noop{}, {98}),
      hand_built_step(5, ExecOp::Noop{}, {99}),
  };
  const auto ran = run(steps, {group({1, 2, 3, 4, 5}, 3)});
  EXPECT_EQ(error_of(ran).to_string(), "Storage invariant violated: dependency step 98 has not executed");
  EXPECT_TRUE(recorded(1) && recorded(2) && recorded(3));
  EXPECT_FALSE(recorded(4) || recorded(5));

  // A failing step in the middle of a chunk: its chunk mates are dropped too.
  ExecutionContext fresh(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(fresh.acquire_request_read_view().has_value());
  fresh.step_outputs.insert_or_assign(exec_step_id(100), stream_of(1));
  // Its chunk mates read storage and may be stopped at that read; a stopped
  // step never gives the stage's error.
  const auto read = [](std::uint64_t id) {
    return hand_built_step(
        id, ExecOp::KvRead{planner::KvReadPlan::Get{planner::KvKey::from_id(planner::ElementKeyspace::NodeProperty, id)}},
        {100});
  };
  const std::vector<ExecStep> middle{read(1), hand_built_step(2, ExecOp::Noop{}, {97}), read(3)};
  EXPECT_EQ(error_of(fresh.execute_steps(std::vector{group({1, 2, 3}, 3)}, build_step_map(middle))).to_string(),
            "Storage invariant violated: dependency step 97 has not executed");
  EXPECT_TRUE(fresh.step_outputs.size() == 1);
}

// With a write scope every stage runs serially on the request's context, so
// a later step of a group sees an earlier one.
TEST_F(SchedulerTest, WriteScopeRunsGroupsSerially) {
  ExecutionContext writer(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(writer.enable_request_write_scope().has_value());
  writer.step_outputs.insert_or_assign(exec_step_id(100), stream_of(1));
  const std::vector<ExecStep> steps{
      hand_built_step(1, ExecOp::Noop{}, {100}),
      with_condition(hand_built_step(2, ExecOp::Noop{}, {100}), prev_not_empty(1)),
  };
  ASSERT_TRUE(writer.execute_steps(std::vector{group({1, 2}, 2)}, build_step_map(steps)).has_value());
  EXPECT_EQ(rows_of(writer.step_outputs.at(exec_step_id(2))), 1u);
}

TEST_F(SchedulerTest, RunConditions) {
  context.variables.insert_or_assign(name("empty"), ExecutionValue::stream({}));
  context.variables.insert_or_assign(name("three"), stream_of(3));
  std::vector<ExecutionRow> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(ExecutionRow::current(ElementRef::node(1)));
  context.variables.insert_or_assign(name("folded"), ExecutionValue::folded_stream(FoldedStream{std::move(ten)}));
  context.step_outputs.insert_or_assign(exec_step_id(7), ExecutionValue::stream({}));

  using V = BatchVariableConditionPlan;
  struct Case {
    const char* name;
    ExecStepCondition condition;
    bool met;
  };
  const std::vector<Case> cases{
      {"always", ExecStepCondition::Always{}, true},
      {"min size 0 on an empty value", V::VarMinSize{name("empty"), 0}, true},
      {"min size 3 of 3", V::VarMinSize{name("three"), 3}, true},
      {"min size 4 of 3", V::VarMinSize{name("three"), 4}, false},
      {"a folded stream of 10 rows has size 1", V::VarMinSize{name("folded"), 2}, false},
      {"folded stream is not empty", V::VarNotEmpty{name("folded")}, true},
      {"var empty", V::VarEmpty{name("empty")}, true},
      {"var not empty on empty", V::VarNotEmpty{name("empty")}, false},
      {"previous step empty", prev_not_empty(7), false},
      {"previous step not run", prev_not_empty(8), false},
      {"previous step with rows", prev_not_empty(100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto met = context.condition_allows(c.condition);
    ASSERT_TRUE(met.has_value()) << met.error().to_string();
    EXPECT_EQ(*met, c.met);
  }
  EXPECT_EQ(error_of(context.condition_allows(V::VarNotEmpty{name("nope")})).to_string(),
            "Query error: variable `nope` is not bound");

  // A step whose condition fails records an empty stream under its variable.
  const std::vector<ExecStep> steps{with_output(with_condition(hand_built_step(1, ExecOp::Noop{}, {100}),
                                                               prev_not_empty(7)),
                                                "skipped")};
  ASSERT_TRUE(run(steps, {single(1)}).has_value());
  EXPECT_EQ(output_rows(1), 0u);
  EXPECT_EQ(rows_of(context.variables.at(name("skipped"))), 0u);
}

TEST_F(SchedulerTest, DependencyInputs) {
  auto put = [&](std::uint64_t id, ExecutionValue value) {
    context.step_outputs.insert_or_assign(exec_step_id(id), std::move(value));
  };
  put(1, ExecutionValue::count(3));
  put(2, ExecutionValue::boolean(true));
  put(3, ExecutionValue::count(std::numeric_limits<std::uint64_t>::max()));
  put(4, stream_of(2));
  put(5, ExecutionValue::folded_stream(FoldedStream{}));
  put(6, stream_of(1));

  struct Case {
    const char* name;
    std::vector<std::uint64_t> dependencies;
    std::string debug;  // empty: see error
    std::string error;
  };
  const std::vector<Case> cases{
      {"none", {}, "Stream([])", ""},
      {"one folded stream passes unchanged", {5}, "FoldedStream(FoldedStream { rows: [] })", ""},
      {"count and bool", {1, 2}, "Scalars([Value(I64(3)), Value(Bool(true))])", ""},
      {"huge count clamps", {3, 2}, "Scalars([Value(I64(9223372036854775807)), Value(Bool(true))])", ""},
      {"stream and count", {4, 1}, "", "Query error: cannot concatenate mixed stream and scalar dependency outputs"},
      {"folded among several", {4, 5}, "",
       "Query error: cannot concatenate folded stream dependency output; unfold it first"},
      {"missing", {4, 42}, "", "Storage invariant violated: dependency step 42 has not executed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<planner::ExecStepId> ids;
    for (auto id : c.dependencies) ids.push_back(exec_step_id(id));
    auto input = context.dependency_input(ids);
    if (c.error.empty()) {
      ASSERT_TRUE(input.has_value()) << input.error().to_string();
      EXPECT_EQ(debug_text(*input), c.debug);
    } else {
      EXPECT_EQ(error_of(input).to_string(), c.error);
    }
  }
  std::vector<planner::ExecStepId> streams{exec_step_id(4), exec_step_id(6)};
  EXPECT_EQ(rows_of(*context.dependency_input(streams)), 3u);
}

TEST_F(SchedulerTest, FinishCopiesRootAndReturns) {
  context.variables.insert_or_assign(name("x"), stream_of(2));
  ExecutionContext copy = context.parallel_step_context({});
  const std::vector<NonEmptyString> twice{name("x"), name("x")};
  auto result = std::move(context).finish(exec_step_id(100), twice);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->value.has_value());
  EXPECT_EQ(rows_of(*result->value), 1u);
  EXPECT_EQ(result->returns.size(), 1u);
  EXPECT_EQ(result->variables.size(), 1u);

  const std::vector<NonEmptyString> missing{name("x"), name("y")};
  EXPECT_EQ(error_of(std::move(copy).finish(exec_step_id(5), missing)).to_string(),
            "Query error: return variable `y` is not bound");
}

// Parallel steps read storage through their private copies of the view on
// the shared pool; run under ThreadSanitizer in the sanitizer build, the
// loop shows the copies share nothing mutable.
TEST_F(SchedulerTest, ParallelReadsLoop) {
  for (std::uint64_t id = 1; id <= 8; ++id) host.put_node(id);
  std::vector<ExecStep> steps;
  for (std::uint64_t id = 1; id <= 8; ++id) {
    steps.push_back(hand_built_step(
        id, ExecOp::KvRead{planner::KvReadPlan::Get{planner::KvKey::from_id(planner::ElementKeyspace::NodeProperty, id)}},
        {100}));
  }
  const StepMap map = build_step_map(steps);
  for (int round = 0; round < 50; ++round) {
    ExecutionContext loop(host.host(), DataScope::legacy_unscoped(), {});
    ASSERT_TRUE(loop.acquire_request_read_view().has_value());
    loop.step_outputs.insert_or_assign(exec_step_id(100), stream_of(1));
    ASSERT_TRUE(loop.execute_steps(std::vector{group({1, 2, 3, 4, 5, 6, 7, 8}, 4)}, map).has_value());
    for (std::uint64_t id = 1; id <= 8; ++id) {
      EXPECT_EQ(debug_text(loop.step_outputs.at(exec_step_id(id))),
                debug_text(ExecutionValue::stream({ExecutionRow::current(ElementRef::node(id))})));
    }
  }
}

TEST(ScopedPhysicalIndexName, TenantPrefixIs32HexDigits) {
  EXPECT_EQ(scoped_physical_index_name(DataScope::tenant({0, 255}), "people"),
            "tenant:000000000000000000000000000000ff:people");
  EXPECT_EQ(scoped_physical_index_name(DataScope::tenant({0, 0}), "x"),
            "tenant:00000000000000000000000000000000:x");
  EXPECT_EQ(scoped_physical_index_name(DataScope::tenant({1, 0}), "x"),
            "tenant:00000000000000010000000000000000:x");
  EXPECT_EQ(scoped_physical_index_name(DataScope::legacy_unscoped(), "people"), "people");
}

}  // namespace
}  // namespace quarn::db::execution
