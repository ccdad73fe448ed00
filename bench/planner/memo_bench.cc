// The memo: memoising the deepest tree a request can produce and a wide
// tree (digest bytes per second over the canonical text of every memoised
// expression), and `contains_expr` on one group of 10,000 expressions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ast/canonical_sink.h"
#include "planner/logical/logical_expr.h"
#include "planner/memo/memo.h"

namespace quarn::planner {
namespace {

LogicalExpr leaf(const std::string& variable) { return VariableSource{variable}; }

AtLeast<StreamPipelineOp, 1> one_op() {
  return AtLeast<StreamPipelineOp, 1>::from_one_and_rest(StreamPipelineOp::Distinct{}, {});
}

// Branches, repeats and pipelines nested past the reader's nesting budget.
LogicalExpr deep_tree() {
  LogicalExpr expr = leaf("start");
  for (int level = 0; level < 192; ++level) {
    if (level % 3 == 0) {
      expr = RootBranch::make(std::move(expr), BranchPlan<LogicalExpr>::Optional{leaf("o")});
    } else if (level % 3 == 1) {
      expr = RootRepeat{std::move(expr), RepeatPlan<LogicalExpr>{leaf("body"), RepeatStopPlan::MaxDepthOnly{},
                                                                 RepeatEmitPlan::Unit::None, 2}};
    } else {
      expr = *RootPipeline::try_new(*RootStream::from_expr(std::move(expr)), one_op());
    }
  }
  return expr;
}

// A union of 2,000 distinct sub-traversals.
LogicalExpr wide_tree() {
  std::vector<LogicalExpr> plans;
  for (int i = 0; i < 2000; ++i) plans.push_back(leaf("v" + std::to_string(i)));
  return RootBranch::make(leaf("in"),
                          BranchPlan<LogicalExpr>::Union{*AtLeast<LogicalExpr, 2>::try_from_vec(std::move(plans))});
}

// The bytes the memo digests for one memoisation of `root`.
std::size_t digested_bytes(const LogicalExpr& root) {
  Memo memo;
  MemoExpressionMemoizer memoizer;
  (void)memoizer.insert_expr(memo, root);
  std::size_t bytes = 0;
  for (std::uint64_t id = 1; id <= memo.expression_count(); ++id) {
    const MemoExpr* expr = memo.expression(MemoExpressionId(id));
    ast::StringSink sink;
    write_canonical(sink, MemoExpressionDigest{expr->expression.expr, expr->expression.children});
    bytes += sink.text().size();
  }
  return bytes;
}

void memoise(benchmark::State& state, const LogicalExpr& root) {
  const std::size_t bytes = digested_bytes(root);
  for (auto _ : state) {
    Memo memo;
    MemoExpressionMemoizer memoizer;
    benchmark::DoNotOptimize(memoizer.insert_expr(memo, root));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_MemoiseDeepTree(benchmark::State& state) { memoise(state, deep_tree()); }
BENCHMARK(BM_MemoiseDeepTree);

void BM_MemoiseWideTree(benchmark::State& state) { memoise(state, wide_tree()); }
BENCHMARK(BM_MemoiseWideTree);

void BM_ContainsExprInLargeGroup(benchmark::State& state) {
  Memo memo;
  (void)memo.insert_group_with_expr_id(MemoExpression{leaf("x0"), {}});
  for (int i = 1; i < 10000; ++i) {
    (void)memo.insert_expr(MemoGroupId(1), MemoExpression{leaf("x" + std::to_string(i)), {}});
  }
  const MemoExpression probe{leaf("x9999"), {}};
  for (auto _ : state) benchmark::DoNotOptimize(memo.contains_expr(MemoGroupId(1), probe));
}
BENCHMARK(BM_ContainsExprInLargeGroup);

}  // namespace
}  // namespace quarn::planner
