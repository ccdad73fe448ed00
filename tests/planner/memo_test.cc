#include "planner/memo/memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace quarn::planner {
namespace {

using quarn::testing_support::error_of;
using Branch = BranchPlan<LogicalExpr>;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }
ast::Predicate is_null(const std::string& property) { return ast::Predicate(ast::Predicate::IsNull{property}); }
AccessPath label_scan(const std::string& label) { return AccessPath::node(NodeAccessPlan::LabelScan{name(label)}); }
RootStream access(AccessPath path) { return *RootStream::from_expr(LogicalExpr(std::move(path))); }
LogicalExpr leaf(const std::string& variable) { return VariableSource{variable}; }
MemoGroupId g(std::uint64_t id) { return MemoGroupId(id); }
std::vector<MemoGroupId> groups(std::vector<std::uint64_t> ids) {
  std::vector<MemoGroupId> out;
  for (std::uint64_t id : ids) out.emplace_back(id);
  return out;
}

LogicalExpr repeat(LogicalExpr input, LogicalExpr body) {
  return RootRepeat{std::move(input), RepeatPlan<LogicalExpr>{std::move(body), RepeatStopPlan::MaxDepthOnly{},
                                                              RepeatEmitPlan::Unit::None, 4}};
}
LogicalExpr branch(LogicalExpr input, Branch plan) { return RootBranch::make(std::move(input), std::move(plan)); }
LogicalExpr project_count(RootStream input) { return StreamProject{std::move(input), ProjectionPlan::Unit::Count}; }
LogicalExpr add_node(MutationInput<LogicalExpr> input) {
  return RootMutation{MutationPlan<LogicalExpr>::AddNode{std::move(input), name("P"), *PropertyAssignments::try_from_vec({})}};
}

TEST(Memo, IdsStartAtOneAndRunAcrossGroups) {
  Memo memo;
  const auto first = memo.insert_group_with_expr_id(MemoExpression{leaf("a"), {}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Memo::Ids(g(1), MemoExpressionId(1)));
  ASSERT_TRUE(memo.insert_group_with_expr_id(MemoExpression{leaf("b"), {}}));
  const auto third = memo.insert_expr(g(1), MemoExpression{leaf("c"), {}});
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, Memo::Ids(g(1), MemoExpressionId(3)));
  EXPECT_EQ(memo.group_count(), 2u);
  EXPECT_EQ(memo.expression_count(), 3u);
  ASSERT_NE(memo.expression(MemoExpressionId(3)), nullptr);
  EXPECT_EQ(memo.expression(MemoExpressionId(3))->group, g(1));
  EXPECT_EQ(memo.expression(MemoExpressionId(3))->expression.expr, leaf("c"));
  EXPECT_EQ(memo.expression(MemoExpressionId(0)), nullptr);
  EXPECT_EQ(memo.expression(MemoExpressionId(4)), nullptr);
  EXPECT_EQ(memo.group(g(1))->expressions.size(), 2u);
  EXPECT_EQ(memo.group(g(1))->digest, MemoExpressionDigest::of(MemoExpression{leaf("a"), {}}));
  EXPECT_EQ(memo.group(g(3)), nullptr);
}

TEST(Memo, MissingGroups) {
  Memo memo;
  ASSERT_TRUE(memo.insert_group_with_expr_id(MemoExpression{leaf("a"), {}}));
  for (std::uint64_t id : {0u, 2u, 99u}) {
    const std::string message = "missing memo group " + std::to_string(id);
    EXPECT_EQ(error_of(memo.insert_expr(g(id), MemoExpression{leaf("b"), {}})).message(), message);
    EXPECT_EQ(error_of(memo.contains_expr(g(id), MemoExpression{leaf("b"), {}})).message(), message);
  }
  EXPECT_EQ(memo.expression_count(), 1u);
}

TEST(Memo, ContainsComparesExpressionAndChildOrder) {
  Memo memo;
  ASSERT_TRUE(memo.insert_group_with_expr_id(MemoExpression{leaf("a"), {}}));
  ASSERT_TRUE(memo.insert_group_with_expr_id(MemoExpression{leaf("b"), {}}));
  const LogicalExpr r = repeat(leaf("a"), leaf("b"));
  ASSERT_TRUE(memo.insert_group_with_expr_id(MemoExpression{r, {groups({1, 2})}}));
  EXPECT_TRUE(*memo.contains_expr(g(3), MemoExpression{r, {groups({1, 2})}}));
  EXPECT_FALSE(*memo.contains_expr(g(3), MemoExpression{r, {groups({2, 1})}}));
  EXPECT_FALSE(*memo.contains_expr(g(3), MemoExpression{repeat(leaf("a"), leaf("c")), {groups({1, 2})}}));
  EXPECT_FALSE(*memo.contains_expr(g(1), MemoExpression{r, {groups({1, 2})}}));
}

TEST(Memo, ExhaustedCountersFailAndNeverIssueZero) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  Memo groups_full(0, 1);
  EXPECT_EQ(error_of(groups_full.insert_group_with_expr_id(MemoExpression{leaf("a"), {}})).message(),
            "memo group ID space exhausted");
  Memo exprs_full(1, 0);
  EXPECT_EQ(error_of(exprs_full.insert_group_with_expr_id(MemoExpression{leaf("a"), {}})).message(),
            "memo expression ID space exhausted");
  EXPECT_EQ(exprs_full.group_count(), 0u);

  Memo last(kLast, kLast);
  const auto ids = last.insert_group_with_expr_id(MemoExpression{leaf("a"), {}});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->first.value(), kLast);
  EXPECT_EQ(error_of(last.insert_group_with_expr_id(MemoExpression{leaf("b"), {}})).message(),
            "memo group ID space exhausted");
}

TEST(MemoChildGroups, Summary) {
  EXPECT_EQ(MemoChildGroups{}.summary(), "[]");
  EXPECT_EQ(MemoChildGroups{groups({3, 12})}.summary(), "[3,12]");
}

TEST(MemoChildren, ByKind) {
  const RootStream over_access = access(label_scan("P"));
  struct Case {
    LogicalExpr expr;
    std::vector<LogicalExpr> children;
  };
  const std::vector<Case> cases = {
      {leaf("a"), {}},
      {project_count(over_access), {}},
      {project_count(RootStream(VariableSource{"v"})), {}},
      {*AccessPipeline::try_new(label_scan("P"), AtLeast<StreamPipelineOp, 1>::from_one_and_rest(
                                                      StreamPipelineOp::Distinct{}, {})),
       {}},
      {*RootPipeline::try_new(RootStream(ast::Box<StreamProject>(StreamProject{over_access, ProjectionPlan::Unit::Id})),
                              AtLeast<StreamPipelineOp, 1>::from_one_and_rest(StreamPipelineOp::Distinct{}, {})),
       {StreamProject{over_access, ProjectionPlan::Unit::Id}}},
      {repeat(leaf("a"), leaf("a")), {leaf("a"), leaf("a")}},
      {branch(leaf("in"), Branch::Union{*AtLeast<LogicalExpr, 2>::try_from_vec({leaf("x"), leaf("y"), leaf("z")})}),
       {leaf("in"), leaf("x"), leaf("y"), leaf("z")}},
      {branch(leaf("in"), Branch::ChooseElse{PredicatePlan{is_null("q")}, leaf("t"), leaf("e")}),
       {leaf("in"), leaf("t"), leaf("e")}},
      {branch(leaf("in"), Branch::Optional{leaf("o")}), {leaf("in"), leaf("o")}},
      {add_node(MutationInput<LogicalExpr>::Source{}), {}},
      {add_node(MutationInput<LogicalExpr>::FromInput{leaf("src")}), {leaf("src")}},
      {RootMutation{MutationPlan<LogicalExpr>::Drop{leaf("d")}}, {leaf("d")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expr.memo_children(), c.children) << ast::canonical_json(c.expr);
  }
}

TEST(MemoExpressionMemoizer, PipelineOverTerminalOpensChildFirst) {
  const RootStream over_access = access(label_scan("P"));
  const LogicalExpr terminal = project_count(over_access);
  const LogicalExpr root = *RootPipeline::try_new(
      RootStream(ast::Box<StreamProject>(StreamProject{over_access, ProjectionPlan::Unit::Count})),
      AtLeast<StreamPipelineOp, 1>::from_one_and_rest(StreamPipelineOp::Skip{StreamBoundPlan(1)}, {}));
  Memo memo;
  MemoExpressionMemoizer memoizer;
  EXPECT_EQ(*memoizer.insert_expr(memo, root), g(2));
  ASSERT_EQ(memo.group_count(), 2u);
  EXPECT_EQ(memo.group(g(1))->expressions[0].expression.expr, terminal);
  EXPECT_EQ(memo.group(g(1))->expressions[0].expression.children, MemoChildGroups{});
  EXPECT_EQ(memo.group(g(2))->expressions[0].expression.children, MemoChildGroups{groups({1})});
  std::vector<QueuedMemoExpr> queue = memoizer.take_queue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].group, g(1));
  EXPECT_EQ(queue[0].expr, terminal);
  EXPECT_EQ(queue[1].group, g(2));
  EXPECT_TRUE(memoizer.queue().empty());

  EXPECT_EQ(*memoizer.insert_expr(memo, root), g(2));  // opens nothing the second time
  EXPECT_EQ(memo.group_count(), 2u);
  EXPECT_TRUE(memoizer.queue().empty());
}

TEST(MemoExpressionMemoizer, SharedChildrenAndOrder) {
  Memo memo;
  MemoExpressionMemoizer memoizer;
  EXPECT_EQ(*memoizer.insert_expr(memo, repeat(leaf("a"), leaf("a"))), g(2));
  EXPECT_EQ(memo.group(g(2))->expressions[0].expression.children, MemoChildGroups{groups({1, 1})});
  EXPECT_EQ(*memoizer.insert_expr(memo, repeat(leaf("b"), leaf("a"))), g(4));
  EXPECT_EQ(memo.group(g(4))->expressions[0].expression.children, MemoChildGroups{groups({3, 1})});
  EXPECT_EQ(*memoizer.insert_expr(memo, repeat(leaf("a"), leaf("b"))), g(5));
  EXPECT_EQ(memo.group(g(5))->expressions[0].expression.children, MemoChildGroups{groups({1, 3})});
  EXPECT_EQ(memo.expression_count(), 5u);
}

TEST(MemoExpressionMemoizer, FailurePartwayKeepsEarlierGroups) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  Memo memo(kLast, 1);
  MemoExpressionMemoizer memoizer;
  EXPECT_EQ(error_of(memoizer.insert_expr(memo, repeat(leaf("a"), leaf("b")))).message(),
            "memo group ID space exhausted");
  EXPECT_EQ(memo.group_count(), 1u);
  ASSERT_EQ(memoizer.queue().size(), 1u);
  EXPECT_EQ(memoizer.queue()[0].group.value(), kLast);
}

// FNV-1a 64 of the text on standard input, by Python's standard library.
std::uint64_t python_fnv1a64(const std::string& text) {
  const std::string out = quarn::testing::run_python_code(
      "import sys\n"
      "s = 0xcbf29ce484222325\n"
      "for b in sys.stdin.buffer.read():\n"
      "    s = ((s ^ b) * 0x100000001b3) % (1 << 64)\n"
      "print(s)",
      text);
  std::istringstream in(out);
  std::uint64_t value = 0;
  in >> value;
  EXPECT_FALSE(in.fail()) << "python3 oracle gave no answer";
  return value;
}

TEST(MemoExpressionDigest, MatchesPythonFnv1a) {
  const std::vector<MemoExpression> expressions = {
      MemoExpression{leaf("a"), {}},
      MemoExpression{repeat(leaf("a"), leaf("b")), {groups({1, 2})}},
      MemoExpression{LogicalExpr(BarrierKind::StateWrite), {groups({12})}},
  };
  for (const MemoExpression& e : expressions) {
    ast::StringSink sink;
    sink.write('[');
    ast::write_canonical_string(sink, "memo_expr:v2");
    sink.write(',');
    write_canonical(sink, MemoExpressionDigest{e.expr, e.children});
    sink.write(']');
    EXPECT_EQ(MemoExpressionDigest::of(e).value(), python_fnv1a64(sink.text())) << sink.text();
  }
  ast::StringSink sink;
  write_canonical(sink, MemoExpressionDigest{leaf("a"), MemoChildGroups{groups({3, 12})}});
  EXPECT_EQ(sink.text(), R"({"expr":{"variable_source":{"variable":"a"}},"children":[3,12]})");
}

// The deepest tree a request can produce: branches, repeats and pipelines
// nested far past the reader's nesting budget of 128.
LogicalExpr deep_tree(int depth) {
  LogicalExpr expr = leaf("start");
  for (int level = 0; level < depth; ++level) {
    switch (level % 3) {
      case 0:
        expr = branch(std::move(expr), Branch::Optional{leaf("o")});
        break;
      case 1:
        expr = repeat(std::move(expr), leaf("body"));
        break;
      default:
        expr = *RootPipeline::try_new(*RootStream::from_expr(std::move(expr)),
                                      AtLeast<StreamPipelineOp, 1>::from_one_and_rest(StreamPipelineOp::Distinct{}, {}));
    }
  }
  return expr;
}

TEST(MemoExpressionMemoizer, DeepestRequestTree) {
  const LogicalExpr tree = deep_tree(192);
  const LogicalExpr copy = tree;
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::MemoExpr, copy),
            PlanDigest::for_tagged_value(DigestTag::MemoExpr, tree));
  Memo memo;
  MemoExpressionMemoizer memoizer;
  ASSERT_TRUE(memoizer.insert_expr(memo, tree));
  const std::size_t groups_opened = memo.group_count();
  ASSERT_TRUE(memoizer.insert_expr(memo, copy));
  EXPECT_EQ(memo.group_count(), groups_opened);
}

}  // namespace
}  // namespace quarn::planner
