#include "planner/physical/physical_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "fnv_oracle.h"

namespace quarn::planner {
namespace {

PhysicalExpr access(ElementKind element, PhysicalAccess how) {
  return PhysicalElementAccess{element, std::move(how)};
}

PhysicalPipeline pipeline(std::vector<PhysicalPipelineOp> ops) {
  return PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(ops))};
}

TEST(PhysicalExpr, CanonicalForms) {
  const KvReadPlan full_scan =
      KvReadPlan::RangeScan{ElementKeyspace::NodeProperty, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, std::nullopt};
  const KvReadPlan limited_scan = KvReadPlan::RangeScan{ElementKeyspace::EdgeEndpoints, KvKeyBound::Unbounded{},
                                                        KvKeyBound::Unbounded{}, PositiveUsize::try_new(5)};
  const struct {
    PhysicalExpr expr;
    std::string text;
  } cases[] = {
      {PhysicalExpr::NoOp{}, R"("no_op")"},
      {PhysicalExpr::Empty{}, R"("empty")"},
      {PhysicalExpr::ResidualFilter{}, R"("residual_filter")"},
      {PhysicalStreamOp::Limit, R"({"stream":"limit"})"},
      {PhysicalStreamOp::Variable, R"({"stream":"variable"})"},
      {PhysicalControlKind::Branch, R"({"control":"branch"})"},
      {PhysicalControlKind::Repeat, R"({"control":"repeat"})"},
      {PhysicalExpr::ShortestPath{}, R"("shortest_path")"},
      {PhysicalExpr::Sort{}, R"("sort")"},
      {PhysicalExpr::Barrier{}, R"("barrier")"},
      {access(ElementKind::Edge, PhysicalAccess::SetUnion{}), R"({"access":{"element":"edge","access":"set_union"}})"},
      {access(ElementKind::Node, PhysicalAccess::LabelScan{}), R"({"access":{"element":"node","access":"label_scan"}})"},
      {access(ElementKind::Node, PhysicalAccess::RuntimeInput{}),
       R"({"access":{"element":"node","access":"runtime_input"}})"},
      {access(ElementKind::Edge, PhysicalAccess::Expand{}), R"({"access":{"element":"edge","access":"expand"}})"},
      {access(ElementKind::Node, PhysicalAccess::PointReads{KeyLocality::Unknown}),
       R"({"access":{"element":"node","access":{"point_reads":{"locality":"unknown"}}}})"},
      {access(ElementKind::Node, full_scan),
       R"({"access":{"element":"node","access":{"kv":{"range_scan":{"keyspace":"node_property","start":"unbounded","end":"unbounded","limit":null}}}}})"},
      {access(ElementKind::Edge, limited_scan),
       R"({"access":{"element":"edge","access":{"kv":{"range_scan":{"keyspace":"edge_endpoints","start":"unbounded","end":"unbounded","limit":5}}}}})"},
      {access(ElementKind::Edge, KvReadPlan::Get{KvKey::from_id(ElementKeyspace::EdgeEndpoints, 7)}),
       R"({"access":{"element":"edge","access":{"kv":{"get":{"key":{"keyspace":"edge_endpoints","bytes":[0,0,0,0,0,0,0,7]}}}}}})"},
      {pipeline({PhysicalPipelineOp::NoOp{}, PhysicalPipelineOp::Empty{},
                 PhysicalElementAccess{ElementKind::Node, PhysicalAccess::EqualityIndex{}},
                 PhysicalPipelineOp::ResidualFilter{}, PhysicalStreamOp::Distinct, PhysicalControlKind::Branch,
                 PhysicalPipelineOp::Mutation{}, PhysicalPipelineOp::Sort{}}),
       R"({"pipeline":{"ops":["no_op","empty",{"access":{"element":"node","access":"equality_index"}},)"
       R"("residual_filter",{"stream":"distinct"},{"control":"branch"},"mutation","sort"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ast::canonical_json(c.expr), c.text);
  }
}

TEST(PhysicalAlternative, DigestCoversExpressionAndDeliveredButNotCost) {
  const PhysicalExpr expr = access(ElementKind::Node, PhysicalAccess::LabelScan{});
  DeliveredProperties node;
  node.element = ElementKind::Node;
  DeliveredProperties edge = node;
  edge.element = ElementKind::Edge;
  const DeliveredProperties none;
  CostVector expensive;
  expensive.latency = 900;

  const PhysicalAlternative cheap_node(expr, node, CostVector::neutral());
  const PhysicalAlternative costly_node(expr, node, expensive);
  EXPECT_EQ(cheap_node.digest(), costly_node.digest());
  EXPECT_NE(cheap_node, costly_node);
  const PhysicalAlternative as_edge(expr, edge, CostVector::neutral());
  const PhysicalAlternative as_none(expr, none, CostVector::neutral());
  EXPECT_NE(cheap_node.digest(), as_edge.digest());
  EXPECT_NE(cheap_node.digest(), as_none.digest());
  EXPECT_NE(as_edge.digest(), as_none.digest());

  // The digest is FNV-1a 64 of ["physical_alternative:v1",[<expr>,<delivered>]].
  std::vector<std::string> texts;
  for (const PhysicalAlternative* alternative : {&cheap_node, &as_edge, &as_none}) {
    texts.push_back(R"(["physical_alternative:v1",[)" + ast::canonical_json(alternative->expr()) + "," +
                    ast::canonical_json(alternative->delivered()) + "]]");
  }
  EXPECT_EQ(texts[0],
            R"(["physical_alternative:v1",[{"access":{"element":"node","access":"label_scan"}},)"
            R"({"element":"node","ordering":"unordered","cardinality":{"lower":0,"upper":null},)"
            R"("materialization":"streaming","effect":"pure","key_locality":"unknown"}]])");
  const std::vector<std::uint64_t> oracle = python_fnv1a64(texts);
  ASSERT_EQ(oracle.size(), 3u);
  EXPECT_EQ(cheap_node.digest().value(), oracle[0]);
  EXPECT_EQ(as_edge.digest().value(), oracle[1]);
  EXPECT_EQ(as_none.digest().value(), oracle[2]);
}

}  // namespace
}  // namespace quarn::planner
