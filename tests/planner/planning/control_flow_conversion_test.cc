// Control-flow and shortest-path steps converted from JSON requests: the
// payloads built, the order of the checks with their exact messages, the
// sub-traversals over `context`, and the number of conversions that deeply
// stacked control flow costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "conversion_fixtures.h"
#include "planner/planning/native/control_flow.h"
#include "planner/planning/plan.h"

namespace quarn::planner::native {
namespace {

using namespace testing;
using Branch = BranchPlan<LogicalExpr>;
using D = ExpandDirection;
using O = ExpandOutput;

struct Case {
  std::string root;
  std::string outcome;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(convert_entry(c.root), c.outcome) << c.root;
}

const std::string kAll = R"({"nodes":["all"]})";
const std::string kCtx = R"({"root":"context"})";
const std::string kOutCtx = R"({"root":{"out":["context",null]}})";
const std::string kEmptyAnd = R"({"and":[[]]})";

LogicalExpr ctx() { return VariableSource{std::string(kContextVariable)}; }
LogicalExpr out_of_ctx() { return root_pipeline(ctx(), {expand(D::Out, O::Nodes)}); }
LogicalExpr all() { return all_nodes(); }
ast::Box<LogicalExpr> box(LogicalExpr e) { return ast::Box<LogicalExpr>(std::move(e)); }

LogicalExpr branch(LogicalExpr input, Branch plan) { return RootBranch::make(std::move(input), std::move(plan)); }
template <std::size_t N>
AtLeast<LogicalExpr, N> list(std::vector<LogicalExpr> plans) {
  return *AtLeast<LogicalExpr, N>::try_from_vec(std::move(plans));
}

LogicalExpr repeat(LogicalExpr input, LogicalExpr body, RepeatStopPlan stop, RepeatEmitPlan emit,
                   std::uint64_t max_depth) {
  return RootRepeat{box(std::move(input)), {box(std::move(body)), std::move(stop), std::move(emit), max_depth}};
}

// A repeat over all nodes whose body is `out` of the parent row.
std::string repeat_json(const std::string& times, const std::string& until, const std::string& emit,
                        const std::string& emit_predicate, std::uint64_t max_depth) {
  return R"({"repeat":[)" + kAll + R"(,[{"root":{"out":["context",null]}},)" + times + "," + until + "," + emit +
         "," + emit_predicate + "," + std::to_string(max_depth) + "]]}";
}

PredicatePlan p(const std::string& json) { return PredicatePlan{pred(json)}; }

TEST(ControlFlowConversion, Branches) {
  const std::string cond = R"({"has_key":["a"]})";
  expect_outcomes({
      {R"({"union":[)" + kAll + ",[" + kCtx + "," + kOutCtx + "]]}",
       text(branch(all(), Branch::Union{list<2>({ctx(), out_of_ctx()})}))},
      {R"({"coalesce":[)" + kAll + ",[" + kOutCtx + "]]}",
       text(branch(all(), Branch::Coalesce{list<1>({out_of_ctx()})}))},
      {R"({"optional":[)" + kAll + "," + kOutCtx + "]}", text(branch(all(), Branch::Optional{box(out_of_ctx())}))},
      {R"({"choose":[)" + kAll + "," + cond + "," + kOutCtx + "]}",
       text(branch(all(), Branch::Choose{p(cond), box(out_of_ctx())}))},
      {R"({"choose":[)" + kAll + "," + cond + "," + kOutCtx + "," + kCtx + "]}",
       text(branch(all(), Branch::ChooseElse{p(cond), box(out_of_ctx()), box(ctx())}))},
      // A terminal over a branch reads the branch as its stream.
      {R"({"count":[{"union":[)" + kAll + ",[" + kCtx + "," + kOutCtx + "]]}]}",
       text(count_of(branch(all(), Branch::Union{list<2>({ctx(), out_of_ctx()})})))},
  });
}

TEST(ControlFlowConversion, BranchFailures) {
  expect_outcomes({
      // The input and the one traversal convert before the count is checked.
      {R"({"union":[)" + kAll + ",[" + kCtx + "]]}", error_text("union branch requires at least 2 traversal(s), got 1")},
      {R"({"coalesce":[)" + kAll + ",[]]}", error_text("coalesce branch requires at least 1 traversal(s), got 0")},
      {R"({"union":[{"nodes":[{"var":""}]},[)" + kCtx + "]]}", error_text("variable name must not be empty")},
      {R"({"union":[)" + kAll + R"(,[{"root":{"has_key":["context",""]}}]]})",
       error_text("property name must not be empty")},
      // The then traversal converts before the condition is validated.
      {R"({"choose":[)" + kAll + "," + kEmptyAnd + R"(,{"root":{"has_key":["context",""]}}]})",
       error_text("property name must not be empty")},
      {R"({"choose":[)" + kAll + R"(,{"or":[[]]},)" + kCtx + "]}",
       error_text("or predicate requires at least 1 child predicate(s), got 0")},
      {R"({"choose":[)" + kAll + R"(,{"has_key":[""]},)" + kCtx + "," + kCtx + "]}",
       error_text("property name must not be empty")},
  });
}

TEST(ControlFlowConversion, Repeats) {
  const std::string until = R"({"has_key":["u"]})";
  const std::string emit_if = R"({"has_key":["e"]})";
  using Unit = RepeatEmitPlan::Unit;
  expect_outcomes({
      {repeat_json("null", "null", R"("none")", "null", 5),
       text(repeat(all(), out_of_ctx(), RepeatStopPlan::MaxDepthOnly{}, Unit::None, 5))},
      {repeat_json("3", "null", R"("before")", "null", 5),
       text(repeat(all(), out_of_ctx(), RepeatStopPlan::Times{3}, Unit::Before, 5))},
      {repeat_json("null", until, R"("all")", "null", 5),
       text(repeat(all(), out_of_ctx(), RepeatStopPlan::Until{p(until)}, Unit::All, 5))},
      {repeat_json("3", until, R"("after")", emit_if, 5),
       text(repeat(all(), out_of_ctx(), RepeatStopPlan::TimesOrUntil{3, p(until)},
                   RepeatEmitPlan::AfterIf{p(emit_if)}, 5))},
      {repeat_json("null", "null", R"("after")", "null", 1),
       text(repeat(all(), out_of_ctx(), RepeatStopPlan::MaxDepthOnly{}, Unit::After, 1))},
  });
}

TEST(ControlFlowConversion, RepeatFailures) {
  const std::string cond = R"({"has_key":["e"]})";
  expect_outcomes({
      {repeat_json("null", "null", R"("none")", "null", 0), error_text("repeat max_depth must be positive, got 0")},
      // `times` 0 is reported before the invalid `until` is looked at.
      {repeat_json("0", kEmptyAnd, R"("none")", "null", 5), error_text("repeat times must be positive, got 0")},
      {repeat_json("2", kEmptyAnd, R"("none")", "null", 5),
       error_text("and predicate requires at least 1 child predicate(s), got 0")},
      {repeat_json("null", "null", R"("none")", cond, 5), error_text("repeat emit predicate is invalid for None")},
      {repeat_json("null", "null", R"("before")", cond, 5), error_text("repeat emit predicate is invalid for Before")},
      {repeat_json("null", "null", R"("all")", cond, 5), error_text("repeat emit predicate is invalid for All")},
      {repeat_json("null", "null", R"("after")", R"({"has_key":[""]})", 5),
       error_text("property name must not be empty")},
      // Stop before emit before max_depth.
      {repeat_json("0", "null", R"("all")", cond, 0), error_text("repeat times must be positive, got 0")},
      {repeat_json("null", "null", R"("all")", cond, 0), error_text("repeat emit predicate is invalid for All")},
      // Input and body convert before the configuration is checked.
      {R"({"repeat":[{"nodes":[{"param":""}]},[)" + kCtx + ",0,null,\"none\",null,0]]}",
       error_text("param name must not be empty")},
      {R"({"repeat":[)" + kAll + R"(,[{"root":{"has_key":["context",""]}},0,null,"none",null,0]]})",
       error_text("property name must not be empty")},
  });
}

TEST(ControlFlowConversion, ShortestPaths) {
  auto path = [](const std::string& label) {
    return R"({"shortest_path":{"source":{"ids":[1]},"target":{"var":"t"},"label":)" + label +
           R"(,"direction":"both","max_depth":4}})";
  };
  auto plan = [](std::optional<std::string> label) {
    return text(RootShortestPath{ShortestPathPlan{ast::NodeRef::ids({1}), ast::NodeRef::var("t"),
                                                  label ? std::optional(name(*label)) : std::nullopt,
                                                  ast::ShortestPathDirection::Both, 4}});
  };
  expect_outcomes({
      {path("null"), plan(std::nullopt)},
      {path(R"("KNOWS")"), plan("KNOWS")},
      {path(R"("")"), error_text("label name must not be empty")},
      {R"({"shortest_path":{"source":"all","target":"all","label":"","direction":"out","max_depth":0}})",
       error_text("shortest_path max_depth must be positive, got 0")},
  });
}

// Nested control flow: sub-traversals that are themselves branches and
// repeats over `context`.
TEST(ControlFlowConversion, NestedControlFlow) {
  const std::string union_over_ctx = R"({"root":{"union":["context",[)" + kCtx + "," + kOutCtx + "]]}}";
  const LogicalExpr union_expr = branch(ctx(), Branch::Union{list<2>({ctx(), out_of_ctx()})});
  expect_outcomes({
      // A repeat whose body is a union over context.
      {R"({"repeat":[)" + kAll + ",[" + union_over_ctx + R"(,2,null,"none",null,3]]})",
       text(repeat(all(), union_expr, RepeatStopPlan::Times{2}, RepeatEmitPlan::Unit::None, 3))},
      // A choose inside an optional inside a coalesce.
      {R"({"coalesce":[)" + kAll + R"(,[{"root":{"optional":["context",{"root":{"choose":["context",{"has_key":["a"]},)" +
           kOutCtx + "]}}]}}]]}",
       text(branch(all(), Branch::Coalesce{list<1>({branch(
                              ctx(), Branch::Optional{box(branch(ctx(), Branch::Choose{p(R"({"has_key":["a"]})"),
                                                                                         box(out_of_ctx())}))})})}))},
  });
}

// A branch directly over `context` converts only in the scoped form: inside
// a sub-traversal the plain attempt's missing-child failure falls back; at
// an entry root it stays.
TEST(ControlFlowConversion, BranchOverContext) {
  const PlannerContext context;
  const ast::QueryRequest request = request_with_root(R"({"union":["context",[)" + kCtx + "," + kOutCtx + "]]}");
  const ast::AstNode& root = root_of(request);
  auto inside = scoped_selectable_root_from_ast(context, root, true);
  ASSERT_TRUE(inside.has_value() && inside->has_value()) << (inside ? "none" : inside.error().message());
  EXPECT_EQ(text((*inside)->expr), text(branch(ctx(), Branch::Union{list<2>({ctx(), out_of_ctx()})})));
  auto entry = scoped_selectable_root_from_ast(context, root, false);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "unsupported cascades plan: " + std::string(kScopedChildNoContract));

  // Over a `has` over `context`, the entry root fails with the wrapper
  // text: the scoped fallback has no parent either.
  const ast::QueryRequest over_has =
      request_with_root(R"({"union":[{"has":["context","a",{"i64":1}]},[)" + kCtx + "," + kCtx + "]]}");
  auto has_entry = scoped_selectable_root_from_ast(context, root_of(over_has), false);
  ASSERT_FALSE(has_entry.has_value());
  EXPECT_EQ(has_entry.error().message(), "unsupported cascades plan: " + std::string(kWrapperNoStream));
  auto has_inside = scoped_selectable_root_from_ast(context, root_of(over_has), true);
  ASSERT_TRUE(has_inside.has_value() && has_inside->has_value());
  EXPECT_EQ(text((*has_inside)->expr),
            text(branch(root_pipeline(ctx(), {filter(R"({"eq":[{"property":"a"},{"constant":{"i64":1}}]})")}),
                        Branch::Union{list<2>({ctx(), ctx()})})));
}

// `union` over `out` over `union` over ... over `context`, `levels` deep,
// as the root of a union sub-traversal.
std::string stacked(std::size_t levels) {
  std::string step = R"("context")";
  for (std::size_t i = 0; i < levels; ++i) {
    step = R"({"union":[{"out":[)" + step + R"(,null]},[)" + kCtx + "," + kOutCtx + "]]}";
  }
  return R"({"union":[)" + kAll + R"(,[{"root":)" + step + "}," + kCtx + "]]}";
}

// The conversions a request's root costs, counted by an installed memo.
std::uint64_t conversions_of(const std::string& root_json, std::string* outcome = nullptr) {
  const ast::QueryRequest request = request_with_root(root_json);
  const PlannerContext context;
  const ConversionMemo memo;
  auto converted = scoped_selectable_root_from_ast(context, root_of(request), false);
  if (outcome != nullptr) *outcome = converted ? (*converted ? "root" : "none") : converted.error().message();
  return memo.conversions();
}

TEST(ControlFlowConversion, StackedControlFlowConvertsEachStepOnce) {
  std::string outcome;
  const std::uint64_t ten = conversions_of(stacked(10));
  const std::uint64_t twenty = conversions_of(stacked(20));
  const std::uint64_t thirty = conversions_of(stacked(30), &outcome);
  EXPECT_EQ(outcome, "root");
  // Each level adds the same number of conversions: linear in the steps.
  EXPECT_EQ(thirty - twenty, twenty - ten);
  // Each level has a union, an out and two sub-traversal roots; each step
  // is converted at most once per form and context flag.
  EXPECT_LE(thirty - twenty, 10u * 4u * 3u);

  // The memo changes no result: the same root converts to the same
  // expression with a memo per call and with one shared by both calls.
  const ast::QueryRequest request = request_with_root(stacked(5));
  const PlannerContext context;
  auto alone = scoped_selectable_root_from_ast(context, root_of(request), false);
  ASSERT_TRUE(alone.has_value() && alone->has_value());
  const ConversionMemo shared;
  auto first = scoped_selectable_root_from_ast(context, root_of(request), false);
  auto again = scoped_selectable_root_from_ast(context, root_of(request), false);
  ASSERT_TRUE(first.has_value() && first->has_value() && again.has_value() && again->has_value());
  EXPECT_EQ(text((*first)->expr), text((*alone)->expr));
  EXPECT_EQ(text((*again)->expr), text((*alone)->expr));
  EXPECT_EQ((*again)->digest, (*alone)->digest);
}

// The whole request plans: each level's union becomes a branch step whose
// sub-plans are lowered in turn.
TEST(ControlFlowConversion, StackedControlFlowPlans) {
  const ast::QueryRequest request = request_with_root(stacked(30));
  const base::ManualClock clock;
  auto planned = plan(request, PlannerContext{}, clock);
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
}

TEST(ControlFlowConversion, RepeatStopAndEmitTables) {
  using Unit = RepeatEmitPlan::Unit;
  const ast::Predicate good = pred(R"({"has_key":["x"]})");
  EXPECT_EQ(repeat_stop(std::nullopt, std::nullopt), RepeatStopPlan(RepeatStopPlan::MaxDepthOnly{}));
  EXPECT_EQ(repeat_stop(4, std::nullopt), RepeatStopPlan(RepeatStopPlan::Times{4}));
  EXPECT_EQ(repeat_stop(std::nullopt, good), RepeatStopPlan(RepeatStopPlan::Until{PredicatePlan{good}}));
  EXPECT_EQ(repeat_stop(4, good), RepeatStopPlan(RepeatStopPlan::TimesOrUntil{4, PredicatePlan{good}}));
  for (auto [emit, plan] : std::vector<std::pair<ast::EmitBehavior, Unit>>{{ast::EmitBehavior::None, Unit::None},
                                                                           {ast::EmitBehavior::Before, Unit::Before},
                                                                           {ast::EmitBehavior::After, Unit::After},
                                                                           {ast::EmitBehavior::All, Unit::All}}) {
    EXPECT_EQ(repeat_emit(emit, std::nullopt), RepeatEmitPlan(plan));
  }
}

}  // namespace
}  // namespace quarn::planner::native
