// The planner entry end to end: requests read by the query-model reader,
// planned on a manual clock, with the envelope, the batch driver's
// messages, statistics and the trace checked.
#include "planner/planning/plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast/read.h"
#include "base/clock.h"
#include "planner/optimizer/driver.h"
#include "planner/planning/native/root.h"
#include "planner/planning/root_cache.h"
#include "planner/planning/trace_record.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner {
namespace {

// A batch request of `kind` ("read" or "write").
ast::QueryRequest request(const std::string& kind, const std::string& entries, const std::string& returns = "[]") {
  const std::string json = R"({"request_type":")" + kind + R"(","query":{")" + kind + R"(":{"entries":)" + entries +
                           R"(,"returns":)" + returns + "}}}";
  auto read = ast::read_query_request(json);
  if (!read) throw std::runtime_error("request does not read: " + read.error().to_string() + "\n" + json);
  return std::move(*read);
}
std::string q(const std::string& root) { return R"({"query":{"root":)" + root + "}}"; }
std::string named(const std::string& name, const std::string& root) {
  return R"({"query":{"name":")" + name + R"(","root":)" + root + "}}";
}
std::string guarded(const std::string& condition, const std::string& root) {
  return R"({"query":{"condition":)" + condition + R"(,"root":)" + root + "}}";
}
std::string each(const std::string& param, const std::string& body) {
  return R"({"for_each":{"param":")" + param + R"(","body":)" + body + "}}";
}

const std::string kAll = R"({"nodes":["all"]})";
const std::string kCountPeople = R"({"count":[{"has_label":[{"nodes":["all"]},"Person"]}]})";

template <class T>
std::string outcome(const std::expected<T, PlannerError>& result) {
  return result ? "ok" : result.error().message();
}

std::expected<ExecutablePlan, PlannerError> plan_request(const ast::QueryRequest& request,
                                                         const PlannerContext& context = {}) {
  const base::ManualClock clock;
  return plan(request, context, clock);
}

std::expected<SelectedBatchPlan, PlannerError> drive(const std::string& entries) {
  const ast::QueryRequest read = request("read", entries);
  const base::ManualClock clock;
  return cascades_batch_entries_from_ast_entries(read.query.entries(), PlannerContext{}, BatchOp::Batch, clock);
}

TEST(PlanEnvelope, ChecksInOrder) {
  struct Case {
    std::string name;
    std::string kind;
    std::string entries;
    std::string returns;
    std::string outcome;
  };
  const std::string bind = R"({"bind":[{"nodes":["all"]},"b"]})";
  const std::string bindings_in_union =
      R"({"union":{"input":{"nodes":["all"]},"traversals":[{"root":{"out":["context",null]}},)"
      R"({"root":{"project_bindings":{"distinct":false,"input":"context",)"
      R"("projections":[{"property":{"target":"current","source":"a","alias":"a"}}]}}}]}})";
  const std::string repeat_both =
      R"({"repeat":{"input":{"project_bindings":{"distinct":false,"input":{"nodes":["all"]},)"
      R"("projections":[{"property":{"target":"current","source":"a","alias":"a"}}]}},)"
      R"("config":[[{"bind":["context","b"]}],null,null,"none",null,3]}})";
  const std::string bind_message = "bind is read-only and cannot be used in write batches";
  const std::string bindings_message = "project_bindings is read-only and cannot be used in write batches";
  const std::vector<Case> cases = {
      {"bind in a write batch", "write", "[" + q(bind) + "]", "[]", bind_message},
      {"bind in a read batch", "read", "[" + q(bind) + "]", "[]", "ok"},
      {"project_bindings in a union inside a for_each body", "write",
       "[" + q(kAll) + "," + each("rows", "[" + q(bindings_in_union) + "]") + "]", "[]", bindings_message},
      {"the repeat's input before its traversal", "write", "[" + q(repeat_both) + "]", "[]", bindings_message},
      {"inject without input", "write", "[" + q(R"({"inject":[null,"x"]})") + "]", "[]", "ok"},
      {"add_n without input", "write", "[" + q(R"({"add_n":{"label":"P","properties":[]}})") + "]", "[]", "ok"},
      {"no returns", "read", "[" + q(kAll) + "]", "[]", "ok"},
      {"a repeated return", "read", "[" + q(kAll) + "]", R"(["a","b","a"])", "duplicate return variable `a`"},
      {"an empty return", "read", "[" + q(kAll) + "]", R"(["a",""])", "return name must not be empty"},
      {"the write check before the returns", "write", "[" + q(bind) + "]", R"([""])", bind_message},
  };
  for (const Case& c : cases) {
    const ast::QueryRequest r = request(c.kind, c.entries, c.returns);
    const auto envelope = c.kind == "write" ? PlanEnvelope::write_batch(std::get<ast::WriteBatch>(r.query.form))
                                            : PlanEnvelope::read(std::get<ast::ReadBatch>(r.query.form));
    EXPECT_EQ(outcome(envelope), c.outcome) << c.name;
    if (envelope) {
      EXPECT_EQ(envelope->write, c.kind == "write") << c.name;
    }
  }
}

TEST(PlanEnvelope, ReturnPlans) {
  const auto none = return_plan({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const auto two = return_plan({"b", "a"});
  ASSERT_TRUE(two.has_value() && two->has_value());
  ASSERT_EQ((*two)->names().size(), 2u);
  EXPECT_EQ((*two)->names()[0].view(), "b");
  EXPECT_EQ((*two)->names()[1].view(), "a");
}

TEST(PlanEnvelope, RootKindNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"add_n":{"label":"P","properties":[]}})", "add_node_source"},
      {R"({"add_n":[{"nodes":["all"]},"P",[]]})", "add_node"},
      {R"({"inject":[null,"x"]})", "inject_source"},
      {R"({"inject":[{"nodes":["all"]},"x"]})", "inject"},
      {R"({"drop_edge_by_id":{"edges":{"ids":[9]}}})", "drop_edge_by_id_source"},
      {R"({"drop_edge_by_id":[{"out_e":[{"nodes":[{"ids":[5]}]},null]},"all"]})", "drop_edge_by_id"},
      {R"({"add_e":[{"nodes":[{"var":"a"}]},"KNOWS",{"param":"to"},[]]})", "add_edge"},
      {kAll, "nodes"},
      {kCountPeople, "count"},
      {R"({"out_e":[{"nodes":["all"]},null]})", "out_e"},
      {R"({"group_count":[{"nodes":["all"]},"age"]})", "group_count"},
  };
  for (const auto& [root, name] : cases) {
    const ast::QueryRequest r = request("read", "[" + q(root) + "]");
    const auto& query = *std::get<std::unique_ptr<ast::NamedQuery>>(r.query.entries().front().form);
    EXPECT_EQ(ast_root_kind(*query.root), name) << root;
  }
}

TEST(PlanningTrace, EnvelopeRecords) {
  const ast::QueryRequest r = request("read", "[" + q(kAll) + "," + each("rows", "[" + q(kCountPeople) + "]") + "]");
  const auto envelope = PlanEnvelope::read(std::get<ast::ReadBatch>(r.query.form));
  ASSERT_TRUE(envelope.has_value());
  using K = TraceEventKind;
  std::vector<std::string> records;
  for (const TraceEvent& event : envelope->trace.events) {
    EXPECT_EQ(event.stage, TraceStage::Envelope);
    EXPECT_EQ(event.reason.kind, event.event);
    records.push_back(event.subject + " " + event.reason.detail.value_or("-"));
  }
  const std::vector<std::string> expected = {"entry[0].root nodes", "entry[1] -", "entry[1].body[0].root count"};
  EXPECT_EQ(records, expected);
  ASSERT_EQ(envelope->trace.events.size(), 3u);
  EXPECT_EQ(envelope->trace.events[1].event, K::ForeachEntry);
  PlanningTrace trace;
  trace::push(trace, "", TraceStage::Selected, {K::SelectedForeach, std::nullopt});
  EXPECT_TRUE(trace.events.empty());
}

TEST(BatchDriver, MessagesInOrder) {
  const std::string context_root = R"("context")";
  const std::string create_index = R"({"create_index":[{"edge_range":["KNOWS","since","desc"]},false]})";
  const std::string without_previous =
      "batch condition `prev_not_empty` requires a previous batch entry";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "batch batch requires at least 1 entry(s), got 0"},
      {"[" + each("rows", "[]") + "]", "foreach batch requires at least 1 entry(s), got 0"},
      {"[" + each("", "[" + q(kAll) + "]") + "]", "param name must not be empty"},
      {"[" + q(context_root) + "]", "sub-traversal context cannot be planned without parent input"},
      {"[" + q(create_index) + "]", "ok"},
      {"[" + q(R"({"create_index":[{"edge_range":["","since","desc"]},false]})") + "]",
       "label name must not be empty"},
      {"[" + guarded(R"("prev_not_empty")", kAll) + "]", without_previous},
      {"[" + q(kAll) + "," + guarded(R"("prev_not_empty")", kAll) + "]", "ok"},
      {"[" + q(kAll) + "," + guarded(R"({"var_min_size":["x",0]})", kAll) + "]",
       "batch condition minimum size must be positive, got 0"},
      {"[" + named("", kAll) + "]", "name name must not be empty"},
      // The empty name is only seen when materialising, after every root
      // was prepared.
      {"[" + named("", kAll) + "," + q(context_root) + "]",
       "sub-traversal context cannot be planned without parent input"},
      {"[" + named("all", kAll) + "," + q(kCountPeople) + "]", "ok"},
  };
  for (const auto& [entries, expected] : cases) {
    EXPECT_EQ(outcome(drive(entries)), expected) << entries;
  }
}

TEST(BatchDriver, SharedRootsCountTheRunOnceAndTheCostPerUse) {
  const auto single = drive("[" + q(kCountPeople) + "]");
  const auto twice = drive("[" + q(kCountPeople) + "," + q(kCountPeople) + "]");
  const auto in_body = drive("[" + each("rows", "[" + q(kCountPeople) + "]") + "]");
  const auto repeated_in_body = drive("[" + q(kCountPeople) + "," + each("rows", "[" + q(kCountPeople) + "]") + "]");
  ASSERT_TRUE(single && twice && in_body && repeated_in_body);
  const PlanningStats& one = single->stats;
  EXPECT_GT(one.run_counters[0], 0u);
  EXPECT_GT(one.cost.latency, 0u);

  EXPECT_EQ(twice->stats.run_counters, one.run_counters);
  EXPECT_EQ(twice->stats.cost, CostVector::sequential(one.cost, one.cost));

  CostVector body = one.cost;
  body.latency += 25;
  body.rows_processed += 1;
  EXPECT_EQ(in_body->stats.cost, body);
  EXPECT_EQ(in_body->stats.run_counters, one.run_counters);

  EXPECT_EQ(repeated_in_body->stats.run_counters, one.run_counters);
  EXPECT_EQ(repeated_in_body->stats.cost, CostVector::sequential(one.cost, body));
}

TEST(BatchDriver, FollowupConditions) {
  const auto planned = drive("[" + q(kAll) + "," + guarded(R"("prev_not_empty")", kAll) + "," +
                             guarded(R"({"var_not_empty":"x"})", kAll) + "]");
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->entries.followups.size(), 2u);
  using Run = ast::Box<SelectedExecutableRunEntry<BatchConditionPlan>>;
  const auto& previous = std::get<Run>(planned->entries.followups[0]);
  ASSERT_TRUE(previous->condition.has_value());
  EXPECT_TRUE(std::holds_alternative<BatchPreviousResultNotEmpty>(*previous->condition));
  const auto& variable = std::get<Run>(planned->entries.followups[1]);
  ASSERT_TRUE(variable->condition.has_value());
  const auto& test = std::get<BatchVariableConditionPlan>(*variable->condition);
  EXPECT_EQ(test.variable().view(), "x");
}

TEST(RootCaches, PendingRootsConfirmDigestsStructurally) {
  const auto root = [](const std::string& variable) { return SelectableRunRoot::create(VariableSource{variable}); };
  PendingSelectedRunRoots pending;
  EXPECT_EQ(pending.push_or_reuse(root("a")), 0u);
  EXPECT_EQ(pending.push_or_reuse(root("a")), 0u);
  EXPECT_EQ(pending.push_or_reuse(root("b")), 1u);
  EXPECT_NE(pending.roots()[0].digest, pending.roots()[1].digest);
  // Equal digests of unequal expressions stay apart.
  const PlanDigest shared(7);
  EXPECT_EQ(pending.push_or_reuse(SelectableRunRoot{VariableSource{"c"}, shared}), 2u);
  EXPECT_EQ(pending.push_or_reuse(SelectableRunRoot{VariableSource{"d"}, shared}), 3u);
  EXPECT_EQ(pending.push_or_reuse(SelectableRunRoot{VariableSource{"d"}, shared}), 3u);
  EXPECT_EQ(pending.push_or_reuse(SelectableRunRoot{VariableSource{"c"}, shared}), 2u);
  auto batch = std::move(pending).into_optimizer_batch();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->exprs.size(), 4u);
  EXPECT_EQ(batch->exprs[3], LogicalExpr(VariableSource{"d"}));
  EXPECT_FALSE(PendingSelectedRunRoots{}.into_optimizer_batch().has_value());
}

TEST(RootCaches, OnlyTheFirstUseCarriesTheRun) {
  const auto planned = drive("[" + q(kAll) + "]");
  ASSERT_TRUE(planned.has_value());
  const auto& run = std::get<ast::Box<SelectedExecutableRunEntry<BatchVariableConditionPlan>>>(
      planned->entries.initial);
  PlanningStats stats;
  stats.run_counters = {1, 2, 3, 4, 5};
  stats.cost.latency = 9;
  stats.cost.width = 2;
  stats.planning_micros = 11;
  stats.stopped_early = true;
  const auto mismatch = OptimizedSelectedRunRoots::create({SelectedRunRoot{run->root, stats}}, 2);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), (OptimizedSelectedRunRoots::CountMismatch{2, 1}));
  auto optimized = OptimizedSelectedRunRoots::create({SelectedRunRoot{run->root, stats}}, 1);
  ASSERT_TRUE(optimized.has_value());
  const std::optional<SelectedRunRoot> first = optimized->use(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->stats, stats);
  for (int use = 0; use < 2; ++use) {
    const std::optional<SelectedRunRoot> later = optimized->use(0);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->stats, (PlanningStats{.cost = stats.cost}));
  }
  EXPECT_FALSE(optimized->use(1).has_value());
}

TEST(BatchDriver, AccumulationSaturatesAndTakesMaxima) {
  PlanningStats a;
  a.run_counters = {UINT64_MAX, 1, 0, 0, 0};
  a.cost = CostVector{UINT64_MAX, 1, 1, 1, 1, 1, 1, 10, 3};
  a.planning_micros = 5;
  PlanningStats b;
  b.run_counters = {1, 1, 0, 0, 0};
  b.cost = CostVector{1, 1, 1, 1, 1, 1, 1, 20, 2};
  b.planning_micros = 6;
  b.stopped_early = true;
  const PlanningStats sum = accumulate(a, b);
  EXPECT_EQ(sum.run_counters, (std::array<std::uint64_t, 5>{UINT64_MAX, 2, 0, 0, 0}));
  EXPECT_EQ(sum.cost, (CostVector{UINT64_MAX, 2, 2, 2, 2, 2, 2, 20, 3}));
  EXPECT_EQ(sum.planning_micros, 11u);
  EXPECT_TRUE(sum.stopped_early);
}

// A clock whose monotonic time moves 60 ms at every reading, as a slow
// machine's would across the optimizer's budget checks.
class RacingClock final : public base::Clock {
 public:
  base::SystemTime now() const override { return inner_.now(); }
  base::Instant monotonic_now() const override {
    inner_.advance(std::chrono::milliseconds(60));
    return inner_.monotonic_now();
  }
  void park_until(const std::shared_ptr<base::Waker>& waker, base::Instant deadline) const override {
    inner_.park_until(waker, deadline);
  }

 private:
  mutable base::ManualClock inner_;
};

TEST(BatchDriver, ATimeBudgetStopBeforeAnyAlternativeRunsAgainWithoutIt) {
  const ast::QueryRequest r = request("read", "[" + q(kCountPeople) + "]");
  const PlannerContext context;
  // The fault: the budget ends the run before any root has an alternative.
  const rules::SeedRuleSet seeds;
  const OptimizerRuleRegistry registry = seeds.registry();
  const RuleSchedule schedule = RuleSchedule::create(registry, rules::builtin_feature_tests());
  const auto& query = *std::get<std::unique_ptr<ast::NamedQuery>>(r.query.entries().front().form);
  const auto converted = native::scoped_selectable_root_from_ast(context, *query.root, false);
  ASSERT_TRUE(converted.has_value() && converted->has_value());
  RacingClock racing;
  const auto stopped = optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec({(*converted)->expr}),
                                     derive_optimizer_config(context), racing);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->stop, ExplorationStop::TimeBudget);
  EXPECT_FALSE(root_selection_summary(*stopped).all_selected_cost().has_value());

  const auto planned = plan(r, context, racing);
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  EXPECT_TRUE(planned->planning_stats().stopped_early);
  const auto steady = plan_request(r, context);
  ASSERT_TRUE(steady.has_value());
  EXPECT_FALSE(steady->planning_stats().stopped_early);
  EXPECT_EQ(planned->steps(), steady->steps());
}

TEST(PlanEntry, LoweringErrorsMap) {
  EXPECT_EQ(planner_error_of_lowering(ExecPlanError::UnsupportedSelectedAlternative{*NonEmptyString::try_new("m")})
                .message(),
            "unsupported cascades plan: m");
  const ExecPlanError other = ExecPlanError::EmptyMultiGet{};
  EXPECT_EQ(planner_error_of_lowering(other).message(), "invalid executable plan: " + other.message());
}

TEST(PlanEntry, PlansCarryModeReturnsTraceAndTime) {
  const ast::QueryRequest write = request(
      "write", "[" + named("gone", R"({"drop":[{"nodes":[{"ids":[3]}]}]})") + "]", R"(["gone"])");
  const auto planned = plan_request(write);
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  EXPECT_EQ(planned->mode(), PlanMode::Write);
  ASSERT_TRUE(planned->return_plan().has_value());
  EXPECT_EQ(planned->return_plan()->names()[0].view(), "gone");
  EXPECT_EQ(planned->planning_stats().planning_micros, 0u);  // the manual clock never moved

  std::vector<std::string> subjects;
  std::vector<std::string> details;
  for (const TraceEvent& event : planned->planning_trace().events) {
    subjects.push_back(event.subject);
    details.push_back(event.reason.detail.value_or("-"));
    EXPECT_EQ(event.reason.kind, event.event);
  }
  const std::vector<std::string> expected_subjects = {
      "entry[0].root",
      "selected.entry[0].root",
      "selected.entry[0].root.rule",
      "selected.entry[0].root.memo",
      "selected.entry[0].root.memo.child[0]",
      "selected.entry[0].root.input[0].root",
      "selected.entry[0].root.input[0].root.rule",
      "selected.entry[0].root.input[0].root.memo",
  };
  EXPECT_EQ(subjects, expected_subjects);
  ASSERT_EQ(details.size(), expected_subjects.size());
  EXPECT_EQ(details[0], "drop");
  EXPECT_EQ(details[1], "mutation");
  EXPECT_EQ(details[2], "seed_root_mutation");
  EXPECT_EQ(details[3], "group=2 expr=2 alternative=1 children=[1]");  // the input is memoised first
  EXPECT_EQ(details[4], "index=0 group=1");
  EXPECT_EQ(details[5], "alternative");
  EXPECT_TRUE(details[7].starts_with("group=1 ")) << details[7];

  const auto again = plan_request(write);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *planned);
}

TEST(PlanEntry, SelectedForeachRecords) {
  const auto planned =
      plan_request(request("read", "[" + q(kAll) + "," + each("rows", "[" + q(kAll) + "," + q(kAll) + "]") + "]"));
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  std::vector<std::string> selected;
  for (const TraceEvent& event : planned->planning_trace().events) {
    if (event.stage == TraceStage::Selected && (event.event == TraceEventKind::RunRoot ||
                                                event.event == TraceEventKind::SelectedForeach)) {
      selected.push_back(event.subject);
    }
  }
  const std::vector<std::string> expected = {"selected.entry[0].root", "selected.entry[1]",
                                             "selected.entry[1].body[0].root", "selected.entry[1].body[1].root"};
  EXPECT_EQ(selected, expected);
  EXPECT_EQ(planned->mode(), PlanMode::Read);
  EXPECT_FALSE(planned->return_plan().has_value());
}

}  // namespace
}  // namespace quarn::planner
