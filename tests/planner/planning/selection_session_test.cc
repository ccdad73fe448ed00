// Selection of run roots from hand-built memo results: each case shapes a
// root's logical expression, its chosen physical alternative and its memo
// children, and names the run root kind or the failure text.
#include "planner/planning/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../optimizer_fixtures.h"
#include "planner/planning/selected_control.h"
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

using Branch = BranchPlan<LogicalExpr>;

ast::Box<LogicalExpr> boxed_variable(const std::string& name) { return ast::Box<LogicalExpr>(variable(name)); }
template <std::size_t N>
AtLeast<LogicalExpr, N> variables(std::size_t count) {
  std::vector<LogicalExpr> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(variable("b" + std::to_string(i)));
  return *AtLeast<LogicalExpr, N>::try_from_vec(std::move(list));
}
LogicalExpr branch_over(Branch plan) { return RootBranch::make(variable("in"), std::move(plan)); }
PredicatePlan has_key(const std::string& property) { return PredicatePlan{ast::Predicate::HasKey{property}}; }
LogicalExpr repeat_over(RepeatStopPlan stop, RepeatEmitPlan emit) {
  return RootRepeat{boxed_variable("in"), {boxed_variable("body"), std::move(stop), std::move(emit), 7}};
}

TEST(SelectionSession, BranchAndRepeatRootsByArity) {
  struct Case {
    std::string name;
    std::function<LogicalExpr()> root;
    PhysicalControlKind control;
    std::size_t children;
    std::string outcome;
  };
  const auto union3 = [] { return branch_over(Branch::Union{variables<2>(3)}); };
  const auto choose = [] { return branch_over(Branch::Choose{has_key("a"), boxed_variable("then")}); };
  const auto choose_else = [] {
    return branch_over(Branch::ChooseElse{has_key("a"), boxed_variable("then"), boxed_variable("else")});
  };
  const auto optional = [] { return branch_over(Branch::Optional{boxed_variable("o")}); };
  const auto coalesce1 = [] { return branch_over(Branch::Coalesce{variables<1>(1)}); };
  const auto repeat = [] { return repeat_over(RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::All); };
  using K = PhysicalControlKind;
  const std::vector<Case> cases = {
      {"a union of three needs four children", union3, K::Branch, 4, "branch"},
      {"a union of three with three children", union3, K::Branch, 3, unsupported(kChildArity)},
      {"choose without else: input and then", choose, K::Branch, 2, "branch"},
      {"choose without else and three children", choose, K::Branch, 3, unsupported(kChildArity)},
      {"choose with else: input, then, else", choose_else, K::Branch, 3, "branch"},
      {"optional: input and its plan", optional, K::Branch, 2, "branch"},
      {"optional with one child", optional, K::Branch, 1, unsupported(kChildArity)},
      {"coalesce of one", coalesce1, K::Branch, 2, "branch"},
      {"repeat: input and body", repeat, K::Repeat, 2, "repeat"},
      {"repeat with three children", repeat, K::Repeat, 3, unsupported(kChildArity)},
      {"a branch implemented by the repeat operator", optional, K::Repeat, 2,
       unsupported("selected logical root family did not match physical alternative shape")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_root(memo_with(c.root(), c.control, c.children)), c.outcome) << c.name;
  }
}

// The selected root of group 1, which must succeed.
SelectedExecutableRunRoot selected_root_of(const OptimizationResult& result) {
  SelectionSession session(result);
  auto best = session.best_default_selection(result.root);
  auto root = SelectedCascadesPlanner{}.selected_run_root_from_optimizer_plan(
      session, *choice_of(result.memo, result.root, *best));
  if (!root) throw std::runtime_error(root.error().message());
  return *std::move(root);
}

// The memo group a selected root came from.
std::uint64_t group_of(const SelectedExecutableRunRoot& root) { return root.provenance().group.value(); }

TEST(SelectionSession, BranchRootsKeepTheOrderOfTheSubTraversals) {
  const SelectedExecutableRunRoot root = selected_root_of(memo_with(branch_over(Branch::Union{variables<2>(3)}),
                                                                    PhysicalControlKind::Branch, 4));
  const SelectedRootBranch& branch = *std::get<ast::Box<SelectedRootBranch>>(root.form());
  EXPECT_EQ(group_of(*branch.input), 2u);
  const auto& plans = std::get<SelectedBranchPlan::Union>(branch.branch.form()).plans;
  ASSERT_EQ(plans.size(), 3u);
  for (std::size_t i = 0; i < plans.size(); ++i) EXPECT_EQ(group_of(plans[i]), 3 + i) << i;

  const SelectedExecutableRunRoot chosen = selected_root_of(memo_with(
      branch_over(Branch::ChooseElse{has_key("a"), boxed_variable("then"), boxed_variable("else")}),
      PhysicalControlKind::Branch, 3));
  const auto& choose = std::get<SelectedBranchPlan::ChooseElse>(
      std::get<ast::Box<SelectedRootBranch>>(chosen.form())->branch.form());
  EXPECT_EQ(choose.condition, has_key("a"));
  EXPECT_EQ(group_of(*choose.then_plan), 3u);
  EXPECT_EQ(group_of(*choose.else_plan), 4u);
}

TEST(SelectionSession, RepeatBodyIsARootOfItsOwnWithStopAndEmitCopied) {
  const RepeatStopPlan stop = RepeatStopPlan::TimesOrUntil{3, has_key("u")};
  const RepeatEmitPlan emit = RepeatEmitPlan::AfterIf{has_key("e")};
  const SelectedExecutableRunRoot root =
      selected_root_of(memo_with(repeat_over(stop, emit), PhysicalControlKind::Repeat, 2));
  const SelectedRootRepeat& repeat = *std::get<ast::Box<SelectedRootRepeat>>(root.form());
  EXPECT_EQ(group_of(*repeat.input), 2u);
  EXPECT_EQ(group_of(*repeat.repeat.body), 3u);
  EXPECT_EQ(trace::run_root_kind(*repeat.repeat.body), "alternative");
  EXPECT_EQ(repeat.repeat.stop, stop);
  EXPECT_EQ(repeat.repeat.emit, emit);
  EXPECT_EQ(repeat.repeat.max_depth, 7u);
}

TEST(SelectionSession, BranchPayloadsFromTooFewOrTooManyRoots) {
  // Roots selected from `count` variable groups.
  auto roots = [](std::size_t count) {
    std::vector<SelectedExecutableRunRoot> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(selected_root_of(memo_with(variable("r"), PhysicalStreamOp::Variable, 0)));
    return list;
  };
  const Branch union2 = Branch::Union{variables<2>(2)};
  const Branch choose_else = Branch::ChooseElse{has_key("a"), boxed_variable("t"), boxed_variable("e")};
  for (std::size_t count : {2u, 4u}) {
    auto split = split_selected_branch_roots(union2, roots(count));
    ASSERT_FALSE(split.has_value()) << count;
    EXPECT_EQ(split.error().message(), unsupported(kBranchRootsArity)) << count;
  }
  EXPECT_TRUE(split_selected_branch_roots(union2, roots(3)).has_value());
  for (std::size_t count : {1u, 3u}) {
    auto plan = selected_branch_plan_from_roots(choose_else, roots(count));
    ASSERT_FALSE(plan.has_value()) << count;
    EXPECT_EQ(plan.error().message(), unsupported(kBranchRootsReconstruct)) << count;
  }
  EXPECT_TRUE(selected_branch_plan_from_roots(choose_else, roots(2)).has_value());
  for (std::size_t count : {1u, 3u}) {
    auto pair = SelectedRepeatRoots::create(roots(count));
    ASSERT_FALSE(pair.has_value()) << count;
    EXPECT_EQ(pair.error().message(), unsupported(kRepeatRootsArity)) << count;
  }
  std::vector<const LogicalExpr*> inputs;
  collect_branch_plan_inputs(choose_else, inputs);
  collect_branch_plan_inputs(union2, inputs);
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(*inputs[0], variable("t"));
  EXPECT_EQ(*inputs[1], variable("e"));
  EXPECT_EQ(*inputs[3], variable("b1"));
}

}  // namespace
}  // namespace quarn::planner::selected
