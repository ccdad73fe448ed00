#include "planner/logical/logical_expr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ast/canonical_json.h"

namespace quarn::planner {
namespace {

using Op = StreamPipelineOp;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }
ast::Predicate is_null(const std::string& property) { return ast::Predicate(ast::Predicate::IsNull{property}); }
AccessPath label_scan(const std::string& label) { return AccessPath::node(NodeAccessPlan::LabelScan{name(label)}); }
RootStream access(AccessStream stream) { return RootStream(std::move(stream)); }
RootStream count_over(RootStream input) {
  return RootStream(ast::Box<StreamProject>(StreamProject{std::move(input), ProjectionPlan::Unit::Count}));
}
AtLeast<Op, 1> ops(std::vector<Op> list) { return *AtLeast<Op, 1>::try_from_vec(std::move(list)); }

constexpr std::string_view kScanP = R"({"node":{"source":{"label_scan":{"label":"P"}}}})";

TEST(LogicalExpr, KindTablesInDeclarationOrder) {
  const std::vector<std::string_view> expr_kinds = {
      "pure",           "variable_source",  "pure_pipeline",  "filter_chain",          "filter_pushdown",
      "access_path",    "access_filter",    "access_window",  "access_order",          "access_distinct",
      "access_pipeline", "root_pipeline",   "stream_reserved", "stream_project",       "stream_aggregate",
      "stream_variable_write", "root_mutation", "root_index_ddl", "root_branch",       "root_repeat",
      "root_shortest_path", "barrier"};
  ASSERT_EQ(expr_kinds.size(), kLogicalExprKindCount);
  for (std::size_t i = 0; i < expr_kinds.size(); ++i) {
    EXPECT_EQ(kind_name(static_cast<LogicalExprKind>(i)), expr_kinds[i]);
  }
  const std::vector<std::string_view> op_kinds = {"no_op", "empty",    "source",  "filter",    "limit",
                                                  "order", "skip",     "range",   "distinct",  "expand",
                                                  "project", "aggregate", "variable", "reserved"};
  ASSERT_EQ(op_kinds.size(), kPureLogicalOpKindCount);
  for (std::size_t i = 0; i < op_kinds.size(); ++i) {
    EXPECT_EQ(kind_name(static_cast<PureLogicalOpKind>(i)), op_kinds[i]);
  }
  std::vector<LogicalExprKind> kinds = {LogicalExprKind::Barrier, LogicalExprKind::RootBranch, LogicalExprKind::Pure};
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds.front(), LogicalExprKind::Pure);
  EXPECT_EQ(kinds.back(), LogicalExprKind::Barrier);
  EXPECT_EQ(LogicalExpr(BarrierKind::Mutation).kind(), LogicalExprKind::Barrier);
  EXPECT_EQ(PureLogicalOp(PureLogicalOp::Reserved{}).kind(), PureLogicalOpKind::Reserved);
}

TEST(LogicalExpr, CanonicalForms) {
  struct Case {
    LogicalExpr expr;
    std::string text;
  };
  const std::vector<Case> cases = {
      {PurePipeline{}, R"({"pure_pipeline":{"ops":[]}})"},
      {BarrierKind::TraversalControl, R"({"barrier":"traversal_control"})"},
      {PureLogicalOp(PureLogicalOp::NoOp{}), R"({"pure":"no_op"})"},
      {PureLogicalOp(PureLogicalOp::Source{ElementKind::Edge}), R"({"pure":{"source":{"element":"edge"}}})"},
      {PureLogicalOp(PureLogicalOp::Order{RequiredOrdering()}), R"({"pure":{"order":{"ordering":"any"}}})"},
      {PureLogicalOp(PureLogicalOp::Limit{StreamBoundPlan(3)}), R"({"pure":{"limit":{"count":{"literal":3}}}})"},
      {VariableSource{"seen"}, R"({"variable_source":{"variable":"seen"}})"},
      {FilterPushdown{{FilterPushdownOp::Distinct{}}, is_null("x")},
       R"({"filter_pushdown":{"op":"distinct","predicate":)" + ast::canonical_json(is_null("x")) + "}}"},
      {AccessDistinct{label_scan("P")}, R"({"access_distinct":{"access":)" + std::string(kScanP) + "}}"},
      {StreamProject{access(label_scan("P")), ProjectionPlan::Unit::Count},
       R"({"stream_project":{"input":{"access":{"path":)" + std::string(kScanP) + R"(}},"projection":"count"}})"},
      {RootBranch::make(BarrierKind::Mutation, BranchPlan<LogicalExpr>::Optional{LogicalExpr(PurePipeline{})}),
       R"({"root_branch":{"input":{"barrier":"mutation"},"plan":{"optional":{"pure_pipeline":{"ops":[]}}}}})"},
      {RootMutation{MutationPlan<LogicalExpr>::AddNode{MutationInput<LogicalExpr>::Source{}, name("P"),
                                                       *PropertyAssignments::try_from_vec({})}},
       R"({"root_mutation":{"plan":{"add_node":{"input":"source","label":"P","properties":[]}}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ast::canonical_json(c.expr), c.text);
    const LogicalExpr copy = c.expr;
    EXPECT_EQ(copy, c.expr);
  }
}

TEST(LogicalExpr, FilterPushdownBecomesFilterThenOperation) {
  FilterPushdown over_distinct{{FilterPushdownOp::Distinct{}}, is_null("x")};
  const auto distinct_ops = std::move(over_distinct).into_pipeline_ops();
  ASSERT_EQ(distinct_ops.size(), 2u);
  EXPECT_EQ(distinct_ops.slice()[0], PureLogicalOp(PureLogicalOp::Filter{is_null("x")}));
  EXPECT_EQ(distinct_ops.slice()[1], PureLogicalOp(PureLogicalOp::Distinct{}));

  FilterPushdown over_order{{FilterPushdownOp::Order{RequiredOrdering()}}, is_null("y")};
  const auto order_ops = std::move(over_order).into_pipeline_ops();
  ASSERT_EQ(order_ops.size(), 2u);
  EXPECT_EQ(order_ops.slice()[0], PureLogicalOp(PureLogicalOp::Filter{is_null("y")}));
  EXPECT_EQ(order_ops.slice()[1], PureLogicalOp(PureLogicalOp::Order{RequiredOrdering()}));
}

TEST(LogicalExpr, FilterChainOrderMatters) {
  const LogicalExpr ab = FilterChain{{PredicatePlan{is_null("a")}, PredicatePlan{is_null("b")}}};
  const LogicalExpr ba = FilterChain{{PredicatePlan{is_null("b")}, PredicatePlan{is_null("a")}}};
  EXPECT_NE(ab, ba);
  EXPECT_NE(ast::canonical_json(ab), ast::canonical_json(ba));
  EXPECT_NE(PlanDigest::for_tagged_value(DigestTag::MemoExpr, ab),
            PlanDigest::for_tagged_value(DigestTag::MemoExpr, ba));
}

TEST(RootStream, PipelineConstructorRefusesNonCanonicalWindows) {
  EXPECT_FALSE(RootPipeline::try_new(count_over(access(label_scan("P"))),
                                     ops({Op::Window{AccessWindowRange{0, std::nullopt}}})));
  const auto accepted = RootPipeline::try_new(count_over(access(label_scan("P"))), ops({Op::Skip{StreamBoundPlan(1)}}));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(ast::canonical_json(*accepted),
            R"({"input":{"project":{"input":{"access":{"path":)" + std::string(kScanP) +
                R"(}},"projection":"count"}},"ops":[{"skip":{"count":{"literal":1}}}]})");
}

TEST(RootStream, ConversionKeepsPayloadBothWays) {
  const AccessWindow window{label_scan("P"), AccessWindowRange{2, 7}};
  const RootStream stream = access(window);
  const LogicalExpr expr = LogicalExpr::from_root_stream(stream);
  ASSERT_EQ(expr.kind(), LogicalExprKind::AccessWindow);
  EXPECT_EQ(*expr.get_if<AccessWindow>(), window);
  EXPECT_EQ(RootStream::from_expr(expr), stream);

  const std::vector<RootStream> streams = {
      RootStream(VariableSource{"v"}),
      count_over(access(AccessFilter{label_scan("Q"), is_null("z")})),
      RootStream(ast::Box<RootRepeat>(RootRepeat{LogicalExpr(BarrierKind::StateWrite),
                                                 RepeatPlan<LogicalExpr>{LogicalExpr(PurePipeline{}),
                                                                         RepeatStopPlan::MaxDepthOnly{},
                                                                         RepeatEmitPlan::Unit::None, 3}})),
  };
  for (const RootStream& s : streams) {
    EXPECT_EQ(RootStream::from_expr(LogicalExpr::from_root_stream(s)), s) << ast::canonical_json(s);
  }
  EXPECT_FALSE(RootStream::from_expr(LogicalExpr(BarrierKind::IndexDdl)));
  EXPECT_FALSE(RootStream::from_expr(LogicalExpr(PurePipeline{})));
}

}  // namespace
}  // namespace quarn::planner
