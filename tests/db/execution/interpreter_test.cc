// Hand-built plans run end to end by the interpreter over a real storage
// engine on the in-memory store, each checked by the JSON of its returned
// value.
#include "db/execution/interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/execution/json_form.h"
#include "json/value.h"
#include "planner/exec/hand_built.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using planner::ElementKeyspace;
using planner::ExecMergeMode;
using planner::ExecOp;
using planner::ExecStep;
using planner::ExecStepCondition;
using planner::exec_step_id;
using planner::ExecutablePlan;
using planner::hand_built_step;
using planner::KvKey;
using planner::KvKeyBound;
using planner::KvReadPlan;
using planner::NonEmptyString;
using planner::PlanMode;
using testing::TestHost;
using testing_support::error_of;

constexpr auto kNode = ElementKeyspace::NodeProperty;
constexpr auto kEdge = ElementKeyspace::EdgeEndpoints;

NonEmptyString name(std::string_view text) { return NonEmptyString::from_static(text); }

std::optional<planner::ElementKind> keyspace_element(const ExecOp& op) {
  if (op.kind() != planner::ExecOpKind::KvRead) return std::nullopt;
  return planner::ElementKind::Node;
}

// A step as the lowering builds it: delivered properties and a cost filled
// in, then the fields a case sets.
ExecStep step(std::uint64_t id, ExecOp op, std::initializer_list<std::uint64_t> dependencies = {}) {
  ExecStep built = hand_built_step(id, std::move(op), dependencies);
  built.delivered.element = keyspace_element(built.op);
  built.delivered.key_locality = planner::KeyLocality::Close;
  built.cost.latency = 1;
  built.cost.point_reads = 1;
  return built;
}
ExecStep bound(ExecStep built, std::string_view variable) {
  built.output_variable = name(variable);
  return built;
}
ExecStep when(ExecStep built, ExecStepCondition condition) {
  built.condition = std::move(condition);
  return built;
}
ExecStep merge(std::uint64_t id, ExecMergeMode mode, std::initializer_list<std::uint64_t> dependencies) {
  ExecStep built = step(id, ExecOp::Merge{mode}, dependencies);
  built.schedule = planner::ExecSchedule::Parallel{true, *planner::PositiveUsize::try_new(2)};
  return built;
}

ExecOp get(ElementKeyspace keyspace, std::uint64_t id) { return ExecOp::KvRead{KvReadPlan::Get{KvKey::from_id(keyspace, id)}}; }

ExecOp multi_get(std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_at_positions) {
  std::vector<planner::IndexedKvKey> keys;
  for (auto [id, position] : ids_at_positions) keys.push_back({position, KvKey::from_id(kNode, id)});
  auto plan = planner::KvMultiGetPlan::from_indexed_keys(*planner::IndexedKvKeys::try_from_indexed(std::move(keys)),
                                                         planner::KeyLocality::Unknown, 64);
  EXPECT_TRUE(plan.has_value());
  return ExecOp::KvRead{KvReadPlan(std::move(*plan))};
}

ExecOp range(KvKeyBound start, KvKeyBound end, std::uint64_t limit = 0) {
  return ExecOp::KvRead{KvReadPlan::RangeScan{kNode, std::move(start), std::move(end), planner::PositiveUsize::try_new(limit)}};
}
KvKeyBound included(std::uint64_t id) { return KvKeyBound::Included{KvKey::from_id(kNode, id).bytes()}; }
KvKeyBound excluded(std::uint64_t id) { return KvKeyBound::Excluded{KvKey::from_id(kNode, id).bytes()}; }

ExecutablePlan plan_of(PlanMode mode, std::vector<ExecStep> steps, std::uint64_t root,
                       std::vector<std::string_view> returns = {"r"}) {
  planner::ReturnPlan return_plan;
  if (!returns.empty()) {
    std::vector<NonEmptyString> names;
    for (auto text : returns) names.push_back(name(text));
    return_plan = *planner::ReturnVariables::create(*planner::AtLeast<NonEmptyString, 1>::try_from_vec(names));
  }
  auto plan = ExecutablePlan::create(mode, std::move(return_plan), std::move(steps), exec_step_id(root),
                                     planner::PlanningTrace{}, planner::PlanningStats{});
  if (!plan) throw std::runtime_error("invalid hand-built plan");
  return std::move(*plan);
}

// The response JSON of a value.
std::string json_text(const ExecutionValue& value) {
  auto json = execution_value_to_json(value);
  EXPECT_TRUE(json.has_value());
  return json ? json::to_compact_string(*json) : std::string();
}

std::string rows_json(std::initializer_list<std::uint64_t> nodes) {
  std::string out = "[";
  for (auto id : nodes) {
    if (out.size() > 1) out += ",";
    out += fmt::format(R"({{"bindings":{{}},"current":{{"node":{}}}}})", id);
  }
  return out + "]";
}

class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest() {
    for (std::uint64_t id : {5, 6, 7, 8, 9, 10, 20, 30}) host.put_node(id);
    host.put_edge(12);
  }

  std::expected<ExecutionResult, QuarnDbError> run(const ExecutablePlan& plan,
                                                   DataScope scope = DataScope::legacy_unscoped()) {
    return Interpreter::new_scoped(host.host(), {}, scope).execute(plan);
  }

  TestHost host;
};

TEST_F(InterpreterTest, HandBuiltPlans) {
  struct Case {
    const char* name;
    ExecutablePlan plan;
    std::string json;
  };
  const std::vector<Case> cases{
      {"kv get", plan_of(PlanMode::Read, {bound(step(1, get(kNode, 7)), "r")}, 1), rows_json({7})},
      {"kv get of a missing node", plan_of(PlanMode::Read, {bound(step(1, get(kNode, 99)), "r")}, 1), "[]"},
      {"kv get of an edge", plan_of(PlanMode::Read, {bound(step(1, get(kEdge, 12)), "r")}, 1),
       R"([{"bindings":{},"current":{"edge":12}}])"},
      {"multi-get in input order",
       plan_of(PlanMode::Read, {bound(step(1, multi_get({{10, 2}, {20, 0}, {30, 1}})), "r")}, 1),
       rows_json({20, 30, 10})},
      {"multi-get leaves out a missing node",
       plan_of(PlanMode::Read, {bound(step(1, multi_get({{10, 2}, {20, 0}, {40, 1}})), "r")}, 1),
       rows_json({20, 10})},
      {"multi-get of one key twice", plan_of(PlanMode::Read, {bound(step(1, multi_get({{7, 1}, {7, 0}})), "r")}, 1),
       rows_json({7, 7})},
      {"range excluded 5 to included 9", plan_of(PlanMode::Read, {bound(step(1, range(excluded(5), included(9))), "r")}, 1),
       rows_json({6, 7, 8, 9})},
      {"range included 5 to excluded 9", plan_of(PlanMode::Read, {bound(step(1, range(included(5), excluded(9))), "r")}, 1),
       rows_json({5, 6, 7, 8})},
      {"unbounded range with limit 2",
       plan_of(PlanMode::Read, {bound(step(1, range(KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, 2)), "r")}, 1),
       rows_json({5, 6})},
      {"empty range", plan_of(PlanMode::Read, {bound(step(1, range(included(7), excluded(7))), "r")}, 1), "[]"},
      {"prefix of the first 256 ids",
       plan_of(PlanMode::Read,
               {bound(step(1, ExecOp::KvRead{KvReadPlan::PrefixScan{
                                  kNode, *planner::AtLeast<std::uint8_t, 1>::try_from_vec({0, 0, 0, 0, 0, 0, 0}),
                                  std::nullopt}}),
                      "r")},
               1),
       rows_json({5, 6, 7, 8, 9, 10, 20, 30})},
      {"merge concatenates",
       plan_of(PlanMode::Read,
               {step(1, get(kNode, 7)), step(2, get(kNode, 5)), bound(merge(3, ExecMergeMode::PointIdBatches, {1, 2}), "r")},
               3),
       rows_json({7, 5})},
      {"merge union",
       plan_of(PlanMode::Read,
               {step(1, multi_get({{7, 0}, {5, 1}})), step(2, multi_get({{5, 0}, {9, 1}})),
                bound(merge(3, ExecMergeMode::Union, {1, 2}), "r")},
               3),
       rows_json({7, 5, 9})},
      {"merge intersection",
       plan_of(PlanMode::Read,
               {step(1, multi_get({{5, 0}, {7, 1}})), step(2, multi_get({{7, 0}, {9, 1}})),
                bound(merge(3, ExecMergeMode::Intersection, {1, 2}), "r")},
               3),
       rows_json({7})},
      {"dedup", plan_of(PlanMode::Read, {step(1, multi_get({{7, 0}, {7, 1}})), bound(step(2, ExecOp::Dedup{}, {1}), "r")}, 2),
       rows_json({7})},
      {"var_min_size 0 on an empty variable",
       plan_of(PlanMode::Read,
               {bound(step(1, get(kNode, 99)), "e"),
                bound(when(step(2, get(kNode, 7), {1}),
                           planner::BatchVariableConditionPlan::VarMinSize{name("e"), 0}),
                      "r")},
               2),
       rows_json({7})},
      {"prev_not_empty on an empty step",
       plan_of(PlanMode::Read,
               {step(1, get(kNode, 99)),
                bound(when(step(2, get(kNode, 7), {1}), ExecStepCondition::PreviousResultNotEmpty{exec_step_id(1)}),
                      "r")},
               2),
       "[]"},
      {"write plan reads through its transaction", plan_of(PlanMode::Write, {bound(step(1, get(kNode, 8)), "r")}, 1),
       rows_json({8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.plan);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_EQ(result->returns.size(), 1u);
    EXPECT_EQ(json_text(result->returns.at(name("r"))), c.json);
    ASSERT_TRUE(result->value.has_value());
  }
}

TEST_F(InterpreterTest, MissingReturnFailsAfterTheStages) {
  const auto plan = plan_of(PlanMode::Read, {bound(step(1, get(kNode, 7)), "r")}, 1, {"r", "nope"});
  EXPECT_EQ(error_of(run(plan)).to_string(), "Query error: return variable `nope` is not bound");
  // A plan without returns finishes with none.
  auto result = run(plan_of(PlanMode::Read, {step(1, get(kNode, 7))}, 1, {}));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->returns.empty());
  EXPECT_EQ(json_text(*result->value), rows_json({7}));
  // The planner refuses a return name listed twice.
  EXPECT_FALSE(planner::ReturnVariables::create(
                   *planner::AtLeast<NonEmptyString, 1>::try_from_vec({name("r"), name("r")}))
                   .has_value());
}

TEST_F(InterpreterTest, TenantsDoNotSeeEachOthersElements) {
  const DataScope tenant = DataScope::tenant({7, 7});
  host.put_node(5, tenant);
  const auto all = plan_of(PlanMode::Read,
                           {bound(step(1, range(KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{})), "r")}, 1);
  auto result = run(all, tenant);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json_text(result->returns.at(name("r"))), rows_json({5}));
  auto seven = run(plan_of(PlanMode::Read, {bound(step(1, get(kNode, 7)), "r")}, 1), tenant);
  EXPECT_EQ(json_text(seven->returns.at(name("r"))), "[]");
}

TEST_F(InterpreterTest, ReadsSeeTheViewPinnedAtTheStart) {
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  host.put_node(50);
  auto rows = context.execute_kv_read(KvReadPlan::Get{KvKey::from_id(kNode, 50)});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(json_text(*rows), "[]");
  EXPECT_TRUE(context.validate_request_read_view().has_value());

  ExecutionContext without_view(host.host(), DataScope::legacy_unscoped(), {});
  EXPECT_EQ(error_of(without_view.validate_request_read_view()).to_string(),
            "Storage invariant violated: read plan completed without a request read view");
}

TEST_F(InterpreterTest, ExecuteOpRoutesEveryKind) {
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  // barrier and noop hand back their input, whatever its kind.
  for (const ExecOp& op : {ExecOp(ExecOp::Barrier{"b"}), ExecOp(ExecOp::Noop{})}) {
    auto count = context.execute_op(op, ExecutionValue::count(4));
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(json_text(*count), "4");
  }
  // kv_read ignores its input.
  auto rows = context.execute_op(get(kNode, 7), ExecutionValue::count(4));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(json_text(*rows), rows_json({7}));
  EXPECT_EQ(error_of(context.execute_op(ExecOp::Merge{ExecMergeMode::Union}, ExecutionValue::stream({}))).to_string(),
            "Storage invariant violated: merge operations must be executed with dependency provenance");
  EXPECT_EQ(error_of(context.execute_op(ExecOp::Project{planner::ProjectionPlan::Unit::Count}, ExecutionValue::stream({})))
                .to_string(),
            "Storage invariant violated: operation count() is not available in this interpreter yet");
}

}  // namespace
}  // namespace quarn::db::execution

namespace quarn::db::execution {
namespace {

ExecutionValue rows_with_one_binding(std::uint64_t count) {
  std::vector<ExecutionRow> rows;
  for (std::uint64_t id = 1; id <= count; ++id) rows.push_back(ExecutionRow::current(ElementRef::node(id)));
  if (!rows.empty()) rows.back().bindings.emplace(name("a"), ElementRef::node(1));
  return ExecutionValue::stream(std::move(rows));
}

// The cap comes from the host's environment; every executed step and every
// merge step is checked under its display name.
TEST(RowModeCapOfSteps, ExecuteOpAndMergeStepsApplyTheCap) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    ExecStep step;
    std::uint64_t rows;  // of the input (execute_op) or of each of two dependencies (merge)
    std::string error;   // empty: passes
  };
  const std::vector<Case> cases{
      {"at the cap", {{"QUARN_ROW_MODE_MAX_ROWS", "3"}}, step(1, ExecOp::Noop{}), 3, ""},
      {"above the cap", {{"QUARN_ROW_MODE_MAX_ROWS", "3"}}, step(1, ExecOp::Barrier{"b"}), 4,
       "Query error: barrier() produced 4 row-mode rows, exceeding QUARN_ROW_MODE_MAX_ROWS=3"},
      {"no cap", {}, step(1, ExecOp::Noop{}), 1000, ""},
      {"unreadable cap", {{"QUARN_ROW_MODE_MAX_ROWS", " 0 "}}, step(1, ExecOp::Noop{}), 1,
       "Query error: QUARN_ROW_MODE_MAX_ROWS must be a positive integer; got ` 0 `"},
      {"merge above the cap", {{"QUARN_ROW_MODE_MAX_ROWS", "+3"}}, merge(3, ExecMergeMode::PointIdBatches, {1, 2}), 2,
       "Query error: merge() produced 4 row-mode rows, exceeding QUARN_ROW_MODE_MAX_ROWS=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host(c.environment);
    ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
    ASSERT_TRUE(context.acquire_request_read_view().has_value());
    context.step_outputs.insert_or_assign(exec_step_id(1), rows_with_one_binding(c.rows));
    context.step_outputs.insert_or_assign(exec_step_id(2), rows_with_one_binding(c.rows));
    auto output = c.step.op.kind() == planner::ExecOpKind::Merge
                      ? context.run_step(c.step)
                      : context.execute_op(c.step.op, rows_with_one_binding(c.rows));
    if (c.error.empty()) {
      EXPECT_TRUE(output.has_value()) << output.error().to_string();
    } else {
      EXPECT_EQ(error_of(output).to_string(), c.error);
    }
  }
  // Rows without bindings never read the variable, even an unreadable one.
  TestHost host(std::map<std::string, std::string>{{"QUARN_ROW_MODE_MAX_ROWS", "12a"}});
  ExecutionContext context(host.host(), DataScope::legacy_unscoped(), {});
  std::vector<ExecutionRow> plain(1000, ExecutionRow::current(ElementRef::node(1)));
  EXPECT_TRUE(context.execute_op(ExecOp::Noop{}, ExecutionValue::stream(std::move(plain))).has_value());
}

TEST(RequestPreparation, ProtocolBreaksAreProgramFaults) {
  TestHost host;
  ExecutionContext reader(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(reader.acquire_request_read_view().has_value());
  EXPECT_THROW((void)reader.acquire_request_read_view(), base::ProgramFault);
  ExecutionContext writer(host.host(), DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(writer.enable_request_write_scope().has_value());
  EXPECT_THROW((void)writer.enable_request_write_scope(), base::ProgramFault);
  // Committing an empty slot does nothing.
  ExecutionContext empty(host.host(), DataScope::legacy_unscoped(), {});
  EXPECT_TRUE(empty.commit_request_write_scope().has_value());
}

TEST(RequestPreparation, ReaderRunsReadPlansAndRefusesWritePlans) {
  TestHost writer;
  writer.put_durable(TestHost::node_key(DataScope::legacy_unscoped(), 7));
  testing::TestReaderHost reader(writer.objects());
  auto read = Interpreter::new_scoped(reader.host(), {}, DataScope::legacy_unscoped())
                  .execute(plan_of(PlanMode::Read, {bound(step(1, get(kNode, 7)), "r")}, 1));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(json_text(read->returns.at(name("r"))), rows_json({7}));
  // A write plan fails at once: a reader has no store to write to.
  const auto write = plan_of(PlanMode::Write, {bound(step(1, get(kNode, 7)), "r")}, 1);
  EXPECT_EQ(error_of(Interpreter::new_scoped(reader.host(), {}, DataScope::legacy_unscoped()).execute(write)).to_string(),
            "writer mode required, current mode is reader");
}

TEST(RequestPreparation, ClosedWriterFailsBeforeAnyStep) {
  TestHost host;
  ASSERT_TRUE(host.db().close().has_value());
  const auto plan = plan_of(PlanMode::Read, {bound(step(1, get(kNode, 7)), "r")}, 1);
  EXPECT_EQ(error_of(Interpreter::new_scoped(host.host(), {}, DataScope::legacy_unscoped()).execute(plan)).to_string(),
            "Storage error: Closed error: db is closed");
}

}  // namespace
}  // namespace quarn::db::execution
