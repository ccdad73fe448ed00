// Turns the input bytes into a small logical tree (branches, repeats,
// pipelines, terminals and mutations over a few leaves) and memoises it
// twice through one memoizer. The second pass opens nothing, ids run
// without gaps, and a copy of the tree compares equal with the same digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "planner/logical/logical_expr.h"
#include "planner/memo/memo.h"
#include "fuzz_bytes.h"

namespace {

using namespace quarn::planner;

using fuzzing::Bytes;

LogicalExpr leaf(Bytes& in) {
  switch (in.byte() % 4) {
    case 0:
      return VariableSource{std::string(1, static_cast<char>('a' + in.byte() % 3))};
    case 1:
      return BarrierKind::StateWrite;
    case 2:
      return PurePipeline{};
    default:
      return AccessPath::node(NodeAccessPlan::LabelScan{*NonEmptyString::try_new(in.byte() % 2 ? "A" : "B")});
  }
}

AtLeast<StreamPipelineOp, 1> one_op() {
  return AtLeast<StreamPipelineOp, 1>::from_one_and_rest(StreamPipelineOp::Distinct{}, {});
}

LogicalExpr tree(Bytes& in, int depth) {
  if (depth == 0) return leaf(in);
  switch (in.byte() % 6) {
    case 0:
      return leaf(in);
    case 1:
      return RootRepeat{tree(in, depth - 1), RepeatPlan<LogicalExpr>{tree(in, depth - 1), RepeatStopPlan::MaxDepthOnly{},
                                                                     RepeatEmitPlan::Unit::None, 2}};
    case 2: {
      std::vector<LogicalExpr> plans;
      const int count = 2 + in.byte() % 2;
      for (int i = 0; i < count; ++i) plans.push_back(tree(in, depth - 1));
      return RootBranch::make(tree(in, depth - 1),
                              BranchPlan<LogicalExpr>::Union{*AtLeast<LogicalExpr, 2>::try_from_vec(std::move(plans))});
    }
    case 3: {
      std::optional<RootStream> input = RootStream::from_expr(tree(in, depth - 1));
      if (!input) return leaf(in);
      return *RootPipeline::try_new(std::move(*input), one_op());
    }
    case 4: {
      std::optional<RootStream> input = RootStream::from_expr(tree(in, depth - 1));
      if (!input) return leaf(in);
      return StreamProject{std::move(*input), ProjectionPlan::Unit::Count};
    }
    default:
      return RootMutation{MutationPlan<LogicalExpr>::Drop{tree(in, depth - 1)}};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const LogicalExpr root = tree(in, 6);
  const LogicalExpr copy = root;
  if (!(copy == root)) std::abort();
  if (PlanDigest::for_tagged_value(DigestTag::MemoExpr, copy) != PlanDigest::for_tagged_value(DigestTag::MemoExpr, root)) {
    std::abort();
  }
  Memo memo;
  MemoExpressionMemoizer memoizer;
  const auto first = memoizer.insert_expr(memo, root);
  if (!first) std::abort();
  const std::size_t groups = memo.group_count();
  const std::size_t expressions = memo.expression_count();
  const auto second = memoizer.insert_expr(memo, copy);
  if (!second || *second != *first) std::abort();
  if (memo.group_count() != groups || memo.expression_count() != expressions) std::abort();
  for (std::uint64_t id = 1; id <= groups; ++id) {
    const MemoGroup* group = memo.group(MemoGroupId(id));
    if (group == nullptr || group->id.value() != id) std::abort();
  }
  for (std::uint64_t id = 1; id <= expressions; ++id) {
    const MemoExpr* expr = memo.expression(MemoExpressionId(id));
    if (expr == nullptr || expr->id.value() != id) std::abort();
  }
  if (memo.group(MemoGroupId(groups + 1)) != nullptr) std::abort();
  return 0;
}
