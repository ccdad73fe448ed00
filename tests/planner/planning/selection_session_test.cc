// Selection of run roots from hand-built memo results: each case shapes a
// root's logical expression, its chosen physical alternative and its memo
// children, and names the run root kind or the failure text.
#include "planner/planning/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../optimizer_fixtures.h"
#include "planner/planning/trace_record.h"

namespace quarn::planner::selected {
namespace {

using planner::testing::MemoBuilder;
using planner::testing::text;
using planner::testing::variable;
using Op = PhysicalPipelineOp;
using M = MutationPlan<LogicalExpr>;

PhysicalAlternative alternative_of(PhysicalExpr expr) {
  return PhysicalAlternative(std::move(expr), DeliveredProperties{}, CostVector{});
}
PhysicalExpr pipeline(std::vector<Op> ops) { return PhysicalPipeline{*AtLeast<Op, 1>::try_from_vec(std::move(ops))}; }
PhysicalExpr project_pipeline() { return pipeline({PhysicalStreamOp::Project}); }

RootStream pipeline_stream() {
  return RootStream(ast::Box<RootPipeline>(*RootPipeline::try_new(
      RootStream(VariableSource{"v"}),
      *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Limit{StreamBoundPlan(1)}}))));
}
RootStream fold_stream() {
  return RootStream(ast::Box<StreamReserved>(StreamReserved{RootStream(VariableSource{"v"}), ReservedOp::Unit::Fold}));
}
LogicalExpr count_over(RootStream stream) { return StreamProject{std::move(stream), ProjectionPlan::Unit::Count}; }
LogicalExpr drop_x() { return RootMutation{M(M::Drop{ast::Box<LogicalExpr>(variable("x"))})}; }
LogicalExpr add_person() {
  return RootMutation{M(M::AddNode{MutationInput<LogicalExpr>::Source{}, text("Person"),
                                   *PropertyAssignments::try_from_vec({})})};
}

// Group 1 holds `root` over `children`; groups 2.. are variable sources
// implemented by the variable op, one per child.
OptimizationResult memo_with(LogicalExpr root, PhysicalExpr physical, std::size_t children) {
  MemoBuilder memo;
  std::vector<std::uint64_t> child_groups;
  for (std::size_t i = 0; i < children; ++i) child_groups.push_back(2 + i);
  const MemoExpressionId id = memo.open(std::move(root), child_groups);
  for (std::size_t i = 0; i < children; ++i) {
    const MemoExpressionId child = memo.open(variable("c" + std::to_string(i)), {});
    memo.record(2 + i, child, alternative_of(PhysicalStreamOp::Variable));
  }
  memo.record(1, id, alternative_of(std::move(physical)));
  return std::move(memo).build({1});
}

// The run root kind of group 1's selection, or the failure text.
std::string select_root(const OptimizationResult& result) {
  SelectionSession session(result);
  auto best = session.best_default_selection(result.root);
  if (!best) return "selection: " + best.error().message();
  const std::optional<MemoPlanChoice> choice = choice_of(result.memo, result.root, *best);
  if (!choice) return "no memo expression";
  auto root = SelectedCascadesPlanner{}.selected_run_root_from_optimizer_plan(session, *choice);
  if (!root) return root.error().message();
  return std::string(trace::run_root_kind(*root));
}

std::string unsupported(std::string_view reason) { return "unsupported cascades plan: " + std::string(reason); }

TEST(SelectionSession, RootsByShape) {
  struct Case {
    std::string name;
    std::function<OptimizationResult()> memo;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"a variable source is an alternative root",
       [] { return memo_with(variable("x"), PhysicalStreamOp::Variable, 0); }, "alternative"},
      {"a count over a local input ignores listed children",
       [] { return memo_with(count_over(RootStream(VariableSource{"v"})), project_pipeline(), 2); }, "terminal"},
      {"a count over a pipeline stream needs a pipeline child",
       [] { return memo_with(count_over(pipeline_stream()), project_pipeline(), 1); }, unsupported(kStreamChildFamily)},
      {"a count over a fold needs a terminal child",
       [] { return memo_with(count_over(fold_stream()), project_pipeline(), 1); },
       unsupported(kStreamChildNotTerminal)},
      {"a recursive input with no child",
       [] { return memo_with(count_over(pipeline_stream()), project_pipeline(), 0); },
       unsupported(kStreamChildNotOne)},
      {"a recursive input with two children",
       [] { return memo_with(count_over(pipeline_stream()), project_pipeline(), 2); },
       unsupported(kStreamChildNotOne)},
      {"add_node without input consults no child", [] { return memo_with(add_person(), PhysicalExpr::Barrier{}, 1); },
       "mutation"},
      {"drop selects its one child", [] { return memo_with(drop_x(), PhysicalExpr::Barrier{}, 1); }, "mutation"},
      {"drop with two children", [] { return memo_with(drop_x(), PhysicalExpr::Barrier{}, 2); },
       unsupported(kChildArity)},
      {"a mutation implemented by a pipeline", [] { return memo_with(drop_x(), project_pipeline(), 1); },
       unsupported("selected logical root family did not match physical alternative shape")},
      {"a filter chain has no executable family",
       [] { return memo_with(FilterChain{}, PhysicalExpr::NoOp{}, 0); },
       unsupported("selected logical alternative is not an executable selected alternative")},
      {"a pipeline whose physical plan is too short",
       [] {
         return memo_with(*RootPipeline::try_new(RootStream(VariableSource{"v"}),
                                                 *AtLeast<StreamPipelineOp, 1>::try_from_vec(
                                                     {StreamPipelineOp::Limit{StreamBoundPlan(1)},
                                                      StreamPipelineOp::Skip{StreamBoundPlan(1)}})),
                          pipeline({PhysicalStreamOp::Limit}), 0);
       },
       unsupported("selected root pipeline physical plan is shorter than its logical suffix")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_root(c.memo()), c.outcome) << c.name;
  }
}

TEST(SelectionSession, ChildrenThatDoNotResolve) {
  MemoBuilder memo;
  const MemoExpressionId root = memo.open(variable("r"), {});
  memo.open(variable("bare"), {});  // group 2: no alternative
  memo.record(1, root, alternative_of(PhysicalStreamOp::Variable));
  const OptimizationResult result = std::move(memo).build({1});
  SelectionSession session(result);
  const MemoChildPlanContext context({MemoGroupId(1), MemoGroupId(2)}, session);
  EXPECT_TRUE(context.selected(0).has_value());
  for (const std::size_t index : {std::size_t{1}, std::size_t{2}}) {
    auto child = context.selected(index);
    ASSERT_FALSE(child.has_value()) << index;
    EXPECT_EQ(child.error().message(), unsupported(kChildUnresolved)) << index;
  }
  auto flow = SelectedCascadesPlanner{}.selected_flow_children(1, MemoChildPlanContext({MemoGroupId(1)}, session));
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(flow->size(), 1u);
  auto wrong = SelectedCascadesPlanner{}.selected_flow_children(2, MemoChildPlanContext({MemoGroupId(1)}, session));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), unsupported(kChildArity));
  std::optional<MemoChildPlanContext> absent;
  auto no_cursor = SelectedCascadesPlanner{}.selected_mutation_input(true, absent);
  ASSERT_FALSE(no_cursor.has_value());
  EXPECT_EQ(no_cursor.error().message(), unsupported(kChildUnresolved));
  auto no_context = SelectedCascadesPlanner{}.selected_root_stream_child(std::nullopt);
  ASSERT_FALSE(no_context.has_value());
  EXPECT_EQ(no_context.error().message(), unsupported(kNoChildContext));
}

TEST(SelectionSession, SharedChildGroupsGiveEqualRoots) {
  MemoBuilder memo;
  const MemoExpressionId first = memo.open(drop_x(), {3});
  const MemoExpressionId second = memo.open(RootMutation{M(M::Drop{ast::Box<LogicalExpr>(variable("y"))})}, {3});
  const MemoExpressionId child = memo.open(variable("x"), {});
  memo.record(1, first, alternative_of(PhysicalExpr::Barrier{}));
  memo.record(2, second, alternative_of(PhysicalExpr::Barrier{}));
  memo.record(3, child, alternative_of(PhysicalStreamOp::Variable));
  const OptimizationResult result = std::move(memo).build({1, 2});
  SelectionSession session(result);
  std::vector<SelectedExecutableRunRoot> inputs;
  for (const MemoGroupId group : {MemoGroupId(1), MemoGroupId(2)}) {
    auto best = session.best_default_selection(group);
    ASSERT_TRUE(best.has_value());
    auto root = SelectedCascadesPlanner{}.selected_run_root_from_optimizer_plan(
        session, *choice_of(result.memo, group, *best));
    ASSERT_TRUE(root.has_value());
    const auto& mutation = std::get<ast::Box<SelectedRootMutation>>(root->form());
    const auto& drop = std::get<SelectedMutationPlan::Drop>(mutation->mutation.form());
    inputs.push_back(*drop.input);
    EXPECT_EQ(mutation->provenance.memo_summary(),
              fmt::format("group={} expr={} alternative=1 children=[3]", group.value(), group.value()));
  }
  EXPECT_EQ(inputs[0].provenance().memo_summary(), inputs[1].provenance().memo_summary());
  EXPECT_EQ(inputs[0].plan().expr, inputs[1].plan().expr);
}

}  // namespace
}  // namespace quarn::planner::selected
