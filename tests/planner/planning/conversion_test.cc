// Batch-entry roots read from JSON requests, checked by the two walks and
// converted with the entry conversion; each outcome is compared with a
// logical expression built by hand or with the exact message.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "conversion_fixtures.h"
#include "planner/planning/native/access_source.h"
#include "planner/planning/native/family.h"
#include "planner/planning/native/mutation.h"
#include "planner/planning/native/pipeline.h"

namespace quarn::planner::native {
namespace {

using namespace testing;
using D = ExpandDirection;
using O = ExpandOutput;
using V = PureStreamVariableOp::Kind;

struct Case {
  std::string root;
  std::string outcome;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(convert_entry(c.root), c.outcome) << c.root;
}

std::string unsupported(std::string_view reason) { return error_text("unsupported cascades plan: " + std::string(reason)); }

const std::string kAll = R"({"nodes":["all"]})";
const std::string kLabelPerson = R"({"eq":[{"property":"$label"},{"constant":{"string":"Person"}}]})";
const std::string kAgeOver30 = R"({"gt":[{"property":"age"},{"constant":{"i64":30}}]})";

TEST(Conversion, RootsAndVariableSources) {
  expect_outcomes({
      {R"({"inject":[null,"x"]})", text(VariableSource{"x"})},
      {R"({"inject":[null,""]})", error_text("variable name must not be empty")},
      {R"({"inject":[)" + kAll + R"(,"x"]})", text(access_pipeline(all_nodes(), {variable(V::Inject, "x")}))},
      {R"({"count":[{"inject":[null,"x"]}]})", text(count_of(VariableSource{"x"}))},
      // Neither a shortest path nor an index statement has a stream form.
      {R"({"count":[{"shortest_path":{"source":{"ids":[1]},"target":{"ids":[2]},"direction":"out","max_depth":3}}]})",
       unsupported(kWrapperNoStream)},
      {R"({"count":[{"drop_index":{"spec":{"node_equality":{"label":"P","property":"a","unique":false}}}}]})",
       unsupported(kWrapperNoStream)},
  });
}

TEST(Conversion, InjectIsAWrapperOnlyWithInput) {
  const ast::QueryRequest alone = request_with_root(R"({"inject":[null,"x"]})");
  const ast::QueryRequest over = request_with_root(R"({"inject":[)" + kAll + R"(,"x"]})");
  EXPECT_EQ(family_of(root_of(alone)), NativeAstFamily::VariableSource);
  EXPECT_FALSE(wrapper_from_ast(root_of(alone)).has_value());
  EXPECT_EQ(family_of(root_of(over)), NativeAstFamily::AccessOrPipeline);
  EXPECT_TRUE(wrapper_from_ast(root_of(over)).has_value());
}

TEST(Conversion, ContextInsideSubTraversals) {
  const PlannerContext context;
  const ast::QueryRequest bare = request_with_root(R"("context")");
  auto outside = scoped_selectable_root_from_ast(context, root_of(bare), false);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->has_value());
  auto inside = scoped_selectable_root_from_ast(context, root_of(bare), true);
  ASSERT_TRUE(inside.has_value() && inside->has_value());
  EXPECT_EQ(text((*inside)->expr), text(VariableSource{"$context"}));
  EXPECT_EQ(unsupported(kScopedChildNoContract).substr(7),
            scoped_required_expr_from_ast(context, root_of(bare), false).error().message());

  // The plain form fails on `context` with the wrapper error, which the
  // scoped form turns into the fallback that reads "$context".
  const ast::QueryRequest has = request_with_root(R"({"has":["context","a",{"i64":1}]})");
  auto plain = native_selectable_root_from_ast(context, root_of(has));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(error_text(plain.error().message()), unsupported(kWrapperNoStream));
  auto tried = try_native_root_from_ast(context, root_of(has));
  ASSERT_TRUE(tried.has_value());
  EXPECT_FALSE(tried->has_value());
  auto scoped = scoped_selectable_root_from_ast(context, root_of(has), true);
  ASSERT_TRUE(scoped.has_value() && scoped->has_value());
  EXPECT_EQ(text((*scoped)->expr),
            text(root_pipeline(VariableSource{"$context"},
                               {filter(R"({"eq":[{"property":"a"},{"constant":{"i64":1}}]})")})));
  auto without_parent = scoped_selectable_root_from_ast(context, root_of(has), false);
  ASSERT_FALSE(without_parent.has_value());
  EXPECT_EQ(error_text(without_parent.error().message()), unsupported(kWrapperNoStream));

  // An input mutation over `context` converts only in the scoped form.
  const ast::QueryRequest drop = request_with_root(R"({"drop":["context"]})");
  auto dropped = scoped_selectable_root_from_ast(context, root_of(drop), true);
  ASSERT_TRUE(dropped.has_value() && dropped->has_value());
  using Plan = MutationPlan<LogicalExpr>;
  EXPECT_EQ(text((*dropped)->expr),
            text(RootMutation{Plan(Plan::Drop{ast::Box<LogicalExpr>(LogicalExpr(VariableSource{"$context"}))})}));
}

TEST(Conversion, RootStreamsOfExpressions) {
  for (LogicalExpr e : {LogicalExpr(BarrierKind::IndexDdl), LogicalExpr(PurePipeline{})}) {
    auto stream = root_stream_from_expr(std::move(e));
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(error_text(stream.error().message()), unsupported(kNoRootStream));
  }
  auto stream = root_stream_from_expr(LogicalExpr(VariableSource{"v"}));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(text(LogicalExpr::from_root_stream(std::move(*stream))), text(VariableSource{"v"}));
}

TEST(Conversion, AccessSources) {
  expect_outcomes({
      {R"({"nodes":[{"ids":[]}]})", text(node_path(NodeAccessPlan::Empty{}))},
      {R"({"nodes":[{"ids":[3,1,3]}]})", error_text("duplicate node id `3`")},
      {R"({"nodes":[{"ids":[3,1]}]})", text(node_ids({3, 1}))},
      {R"({"edges":["all"]})", text(edge_path(EdgeAccessPlan::AllScan{}))},
      {R"({"edges":[{"ids":[7,7]}]})", error_text("duplicate edge id `7`")},
      {R"({"nodes":[{"var":""}]})", error_text("variable name must not be empty")},
      {R"({"nodes":[{"param":""}]})", error_text("param name must not be empty")},
      {R"({"nodes":[{"var":"v"}]})", text(node_path(NodeAccessPlan::FromVar{name("v")}))},
      {R"({"edges":[{"param":"p"}]})", text(edge_path(EdgeAccessPlan::FromParam{name("p")}))},
  });
}

TEST(Conversion, PredicateSources) {
  const std::string never = R"({"eq":[{"constant":{"i64":1}},{"constant":{"i64":2}}]})";
  const std::string always = R"({"eq":[{"constant":{"i64":1}},{"constant":{"i64":1}}]})";
  expect_outcomes({
      {R"({"nodes_where":[)" + never + "]}", text(node_path(NodeAccessPlan::Empty{}))},
      {R"({"edges_where":[)" + always + "]}", text(edge_path(EdgeAccessPlan::AllScan{}))},
      {R"({"nodes_where":[)" + kLabelPerson + "]}", text(node_label("Person"))},
      {R"({"nodes_where":[{"and":[[)" + kLabelPerson + "," + kAgeOver30 + "]]}]}",
       text(AccessFilter{node_label("Person"), pred(kAgeOver30)})},
      {R"({"nodes_where":[{"and":[[)" + kLabelPerson + "," + kAgeOver30 + R"(,{"has_key":["b"]}]]}]})",
       text(AccessFilter{node_label("Person"), pred(R"({"and":[[)" + kAgeOver30 + R"(,{"has_key":["b"]}]]})")})},
      {R"({"nodes_where":[)" + kAgeOver30 + "]}", text(AccessFilter{all_nodes(), pred(kAgeOver30)})},
      // Mixed numeric kinds are left to the run-time comparison: a filter, not a decided source.
      {R"({"nodes_where":[{"neq":[{"constant":{"i64":1}},{"constant":{"f64":1.0}}]}]})",
       text(AccessFilter{all_nodes(), pred(R"({"neq":[{"constant":{"i64":1}},{"constant":{"f64":1.0}}]})")})},
      {R"({"nodes_where":[{"or":[[]]}]})", "error: or predicate requires at least 1 child predicate(s), got 0"},
      {R"({"nodes_where":[{"and":[[)" + kLabelPerson + R"(,{"has_key":[""]}]]}]})",
       error_text("property name must not be empty")},
  });
}

TEST(Conversion, WrappersOverSources) {
  expect_outcomes({
      {R"({"has_label":[)" + kAll + R"(,"X"]})",
       text(AccessFilter{all_nodes(), pred(R"({"eq":[{"property":"$label"},{"constant":{"string":"X"}}]})")})},
      {R"({"edge_has":[{"edges":["all"]},"w",{"expr":{"param":"v"}}]})",
       text(AccessFilter{edge_path(EdgeAccessPlan::AllScan{}),
                         pred(R"({"eq":[{"property":"w"},{"param":"v"}]})")})},
      {R"({"edge_has":[{"edges":["all"]},"w",{"value":{"i64":4}}]})",
       text(AccessFilter{edge_path(EdgeAccessPlan::AllScan{}),
                         pred(R"({"eq":[{"property":"w"},{"constant":{"i64":4}}]})")})},
      {R"({"has_key":[)" + kAll + R"(,"k"]})", text(AccessFilter{all_nodes(), pred(R"({"has_key":["k"]})")})},
      {R"({"dedup":[)" + kAll + "]}", text(AccessDistinct{all_nodes()})},
      {R"({"order_by":[)" + kAll + R"(,"age","desc"]})",
       text(AccessOrder{all_nodes(), std::get<Op::Order>(order({{"age", ast::Order::Desc}}).form()).ordering})},
      {R"({"order_by":[)" + kAll + R"(,"","desc"]})", error_text("property name must not be empty")},
      {R"({"order_by_multiple":[)" + kAll + R"(,[["age","asc"],["age","desc"]]]})",
       error_text("duplicate order key `age`")},
      {R"({"order_by_multiple":[)" + kAll + R"(,[]]})", error_text("order operation requires at least one key")},
      {R"({"order_by_multiple":[)" + kAll + R"(,[["a","asc"],["","desc"]]]})",
       error_text("property name must not be empty")},
      {R"({"as":[{"select":[{"within":[)" + kAll + R"(,"w"]},"s"]},"a"]})",
       text(access_pipeline(all_nodes(), {variable(V::Within, "w"), variable(V::Select, "s"),
                                          Op::VariableWrite{{StreamVariableWriteOp::Kind::As, "a"}}}))},
      {R"({"within":[)" + kAll + R"(,""]})", error_text("variable name must not be empty")},
      {R"({"bind":[)" + kAll + R"(,""]})", error_text("name name must not be empty")},
      {R"({"store":[)" + kAll + R"(,""]})", error_text("name name must not be empty")},
      // The source is converted before its wrappers.
      {R"({"limit":[{"nodes":[{"ids":[1,1]}]},{"expr":{"constant":{"string":"5"}}}]})",
       error_text("duplicate node id `1`")},
      // One step that is neither a source nor a wrapper makes a pipeline.
      {R"({"has":[{"out":[)" + kAll + R"(,null]},"a",{"i64":1}]})",
       text(access_pipeline(all_nodes(), {expand(D::Out, O::Nodes),
                                          filter(R"({"eq":[{"property":"a"},{"constant":{"i64":1}}]})")}))},
  });
}

// Worked accumulations of literal windows over one source.
TEST(Conversion, WindowsCompose) {
  auto lim = [](const std::string& in, std::uint64_t n) {
    return R"({"limit":[)" + in + R"(,{"literal":)" + std::to_string(n) + "}]}";
  };
  auto skip = [](const std::string& in, std::uint64_t n) {
    return R"({"skip":[)" + in + R"(,{"literal":)" + std::to_string(n) + "}]}";
  };
  auto range = [](const std::string& in, std::uint64_t a, std::uint64_t b) {
    return R"({"range":[)" + in + R"(,{"literal":)" + std::to_string(a) + R"(},{"literal":)" + std::to_string(b) +
           "}]}";
  };
  auto windowed = [](std::uint64_t start, std::optional<std::uint64_t> end) {
    return text(AccessWindow{all_nodes(), {start, end}});
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::string has = R"({"has_key":[)" + kAll + R"(,"k"]})";
  const std::string param_limit = R"({"limit":[)" + kAll + R"(,{"expr":{"param":"n"}}]})";
  expect_outcomes({
      {lim(kAll, 5), windowed(0, 5)},
      {lim(kAll, 0), windowed(0, 0)},
      {lim(skip(kAll, 2), 5), windowed(2, 7)},
      {skip(lim(kAll, 5), 2), windowed(2, 5)},
      {range(range(kAll, 10, 20), 1, 3), windowed(11, 13)},
      {range(lim(kAll, 10), 5, 50), windowed(5, 10)},
      {skip(lim(kAll, 10), 20), windowed(10, 10)},
      {range(skip(kAll, 4), 1, 3), windowed(5, 7)},
      {lim(range(kAll, 2, 4), 9), windowed(2, 4)},
      {skip(kAll, 0), text(all_nodes())},
      {skip(skip(kAll, 3), 0), windowed(3, std::nullopt)},
      // Sums saturate at the largest u64 instead of wrapping.
      {skip(skip(kAll, 1), max), windowed(max, std::nullopt)},
      {lim(skip(kAll, max), 10), windowed(max, max)},
      {range(skip(kAll, 2), max - 1, max), windowed(max, max)},
      // A dynamic bound or a filter between two windows stops the merge.
      {lim(param_limit, 3),
       text(access_pipeline(all_nodes(), {Op::Limit{StreamBoundPlan(ExprPlan{expr(R"({"param":"n"})")})},
                                          window(0, 3)}))},
      {lim(R"({"has_key":[)" + lim(kAll, 2) + R"(,"k"]})", 1),
       text(access_pipeline(all_nodes(), {window(0, 2), filter(R"({"has_key":["k"]})"), window(0, 1)}))},
      {lim(has, 1), text(access_pipeline(all_nodes(), {filter(R"({"has_key":["k"]})"), window(0, 1)}))},
      {R"({"range":[)" + kAll + R"(,{"literal":1},{"expr":{"param":"e"}}]})",
       text(access_pipeline(all_nodes(), {Op::Range{*StreamRangePlan::create(std::uint64_t{1},
                                                                              expr(R"({"param":"e"})"))}}))},
  });
}

TEST(Conversion, BoundsAndFiltersAreChecked) {
  const std::string always_and = R"({"and":[[{"eq":[{"constant":{"i64":1}},{"constant":{"i64":1}}]},)"
                                 R"({"has_key":["a"]}]]})";
  expect_outcomes({
      {R"({"limit":[)" + kAll + R"(,{"expr":{"constant":{"i64":-1}}}]})",
       error_text("stream bound must be non-negative integer")},
      {R"({"skip":[)" + kAll + R"(,{"expr":{"constant":{"string":"5"}}}]})",
       error_text("stream bound must be non-negative integer")},
      {R"({"limit":[)" + kAll + R"(,{"expr":{"constant":{"i64":4}}}]})", text(AccessWindow{all_nodes(), {0, 4}})},
      {R"({"range":[)" + kAll + R"(,{"literal":5},{"literal":2}]})",
       error_text("stream range start must not exceed end, got 5..2")},
      {R"({"limit":[)" + kAll + R"(,{"expr":{"param":""}}]})", error_text("param name must not be empty")},
      // A filter keeps its predicate as written, always-true branch included.
      {R"({"where":[)" + kAll + "," + always_and + "]}", text(AccessFilter{all_nodes(), pred(always_and)})},
      {R"({"where":[)" + kAll + R"(,{"and":[[]]}]})",
       error_text("and predicate requires at least 1 child predicate(s), got 0")},
  });
}

TEST(Conversion, PipelineOperations) {
  const std::string out = R"({"out":[)" + kAll + R"(,null]})";
  const std::string always_and = R"({"and":[[{"eq":[{"constant":{"i64":1}},{"constant":{"i64":1}}]},)"
                                 R"({"has_key":["a"]}]]})";
  const LogicalExpr folded = StreamReserved{stream_of(all_nodes()), ReservedOp::Unit::Fold};
  expect_outcomes({
      {R"({"limit":[)" + out + R"(,{"literal":3}]})",
       text(access_pipeline(all_nodes(), {expand(D::Out, O::Nodes), limit(3)}))},
      {R"({"out":[{"limit":[)" + kAll + R"(,{"literal":5}]},null]})",
       text(access_pipeline(all_nodes(), {window(0, 5), expand(D::Out, O::Nodes)}))},
      {R"({"out":[)" + kAll + R"(,""]})", error_text("label name must not be empty")},
      {R"({"in_e":[)" + kAll + R"(,"L"]})", text(access_pipeline(all_nodes(), {expand(D::In, O::Edges, "L")}))},
      {R"({"out_e":[)" + kAll + R"(,null]})", text(access_pipeline(all_nodes(), {expand(D::Out, O::Edges)}))},
      {R"({"other_n":[)" + kAll + "]}", text(access_pipeline(all_nodes(), {expand(D::Both, O::Nodes)}))},
      {R"({"in_n":[)" + kAll + "]}", text(access_pipeline(all_nodes(), {expand(D::In, O::Nodes)}))},
      {R"({"both":[)" + out + R"(,null]})",
       text(access_pipeline(all_nodes(), {expand(D::Out, O::Nodes), expand(D::Both, O::Nodes)}))},
      // A pipeline over a terminal is extended, never nested.
      {R"({"limit":[{"dedup":[{"fold":[)" + kAll + R"(]}]},{"literal":2}]})",
       text(root_pipeline(folded, {Op::Distinct{}, limit(2)}))},
      {R"({"order_by":[{"inject":[{"fold":[)" + kAll + R"(]},"x"]},"a","asc"]})",
       text(root_pipeline(folded, {variable(V::Inject, "x"), order({{"a", ast::Order::Asc}})}))},
      // The step's payload is checked before its input chain.
      {R"({"limit":[{"out":[{"nodes":[{"ids":[1,1]}]},null]},{"expr":{"constant":{"string":"x"}}}]})",
       error_text("stream bound must be non-negative integer")},
      {R"({"where":[)" + out + "," + always_and + "]}",
       text(access_pipeline(all_nodes(), {expand(D::Out, O::Nodes), Op::Filter{pred(always_and)}}))},
  });
  const ast::QueryRequest inject = request_with_root(R"({"inject":[null,"x"]})");
  auto op = pipeline_op_from_ast(root_of(inject));
  ASSERT_TRUE(op.has_value());
  EXPECT_FALSE(op->has_value());
}

TEST(Conversion, TerminalPayloads) {
  const std::string bad_input = R"({"nodes":[{"ids":[1,1]}]})";
  auto projected = [](ProjectionPlan plan) { return text(project(all_nodes(), std::move(plan))); };
  auto names = [](std::vector<std::string> list) {
    std::vector<NonEmptyString> converted;
    for (const auto& n : list) converted.push_back(name(n));
    return *PropertyNames::create(*AtLeast<NonEmptyString, 1>::try_from_vec(std::move(converted)));
  };
  const std::string item_a = R"({"property":["a","x"]})";
  const std::string expr_x = R"({"expr":{"alias":"x","expr":{"param":"p"}}})";
  expect_outcomes({
      {R"({"value_map":[)" + kAll + R"(,null]})",
       projected(ProjectionPlan::ValueMap{PropertySelection::All{}})},
      {R"({"value_map":[)" + kAll + R"(,[]]})", projected(ProjectionPlan::ValueMap{PropertySelection::All{}})},
      {R"({"value_map":[)" + kAll + R"(,["b","a"]]})", projected(ProjectionPlan::ValueMap{names({"b", "a"})})},
      {R"({"value_map":[)" + kAll + R"(,["b","b"]]})", error_text("duplicate property selection `b`")},
      {R"({"values":[)" + kAll + R"(,["a","b"]]})", projected(ProjectionPlan::Values{names({"a", "b"})})},
      {R"({"values":[)" + kAll + R"(,[]]})", error_text("values projection requires at least 1 item(s), got 0")},
      {R"({"values":[)" + kAll + R"(,["a","b","a"]]})", error_text("duplicate property selection `a`")},
      {R"({"values":[)" + kAll + R"(,["a",""]]})", error_text("property name must not be empty")},
      {R"({"project":[)" + kAll + ",[" + item_a + "," + expr_x + "]]}",
       error_text("duplicate projection alias `x`")},
      {R"({"project":[)" + kAll + ",[" + item_a + "]]}",
       projected(ProjectionPlan::Project{*ProjectionItems::create(*AtLeast<ProjectionItem, 1>::try_from_vec(
           {ProjectionItem(ProjectionItem::Property{name("a"), name("x")})}))})},
      {R"({"project":[)" + kAll + R"(,[]]})", error_text("project projection requires at least 1 item(s), got 0")},
      {R"({"project":[)" + kAll + R"(,[{"property":["",""]}]]})", error_text("property name must not be empty")},
      {R"({"project":[)" + kAll + R"(,[{"expr":{"alias":"","expr":{"param":""}}}]]})",
       error_text("alias name must not be empty")},
      {R"({"project":[)" + kAll + R"(,[{"expr":{"alias":"y","expr":{"param":""}}}]]})",
       error_text("param name must not be empty")},
      {R"({"project_bindings":{"distinct":true,"input":)" + kAll +
           R"(,"projections":[{"property":{"target":"current","source":"s","alias":"n"}}]}})",
       projected(ProjectionPlan::ProjectBindings{
           *BindingProjectionItems::create(*AtLeast<BindingProjectionPlan, 1>::try_from_vec(
               {BindingProjectionPlan(
                   BindingProjectionPlan::Property{BindingTargetPlan::current(), name("s"), name("n")})})),
           ProjectionDedupMode::Distinct})},
      {R"({"project_bindings":{"distinct":false,"input":)" + kAll +
           R"(,"projections":[{"property":{"target":{"binding":""},"source":"s","alias":"n"}}]}})",
       error_text("binding name must not be empty")},
      {R"({"project_bindings":{"distinct":false,"input":)" + kAll + R"(,"projections":[{"coalesce":[[],""]}]}})",
       error_text("coalesce projection requires at least 1 item(s), got 0")},
      {R"({"project_bindings":{"distinct":false,"input":)" + kAll +
           R"(,"projections":[{"coalesce":[[{"target":{"binding":"b"},"source":""}],"a"]}]}})",
       error_text("property name must not be empty")},
      {R"({"project_bindings":{"distinct":false,"input":)" + kAll + R"(,"projections":[]}})",
       error_text("project_bindings projection requires at least 1 item(s), got 0")},
      {R"({"group":[)" + kAll + R"(,""]})", error_text("property name must not be empty")},
      {R"({"aggregate_by":[)" + kAll + R"(,"mean","s"]})",
       text(StreamAggregate{stream_of(all_nodes()),
                            AggregatePlan::AggregateBy{ast::AggregateFunction::Mean, name("s")}})},
      {R"({"sack_add":[)" + kAll + R"(,""]})", error_text("property name must not be empty")},
      {R"({"with_sack":[)" + kAll + R"(,{"f64":0.5}]})",
       text(StreamReserved{stream_of(all_nodes()), ReservedOp::WithSack{ast::PropertyValue::f64(0.5)}})},
      {R"({"fold":[{"out":[)" + kAll + R"(,null]}]})",
       text(StreamReserved{stream_of(access_pipeline(all_nodes(), {expand(D::Out, O::Nodes)})),
                           ReservedOp::Unit::Fold})},
      // The payload is checked before the input chain.
      {R"({"values":[)" + bad_input + R"(,[]]})", error_text("values projection requires at least 1 item(s), got 0")},
      {R"({"count":[)" + bad_input + "]}", error_text("duplicate node id `1`")},
  });
}

TEST(Conversion, Mutations) {
  using Plan = MutationPlan<LogicalExpr>;
  using Input = MutationInput<LogicalExpr>;
  auto assignments = [](std::vector<PropertyAssignments::Pair> pairs) {
    return *PropertyAssignments::try_from_vec(std::move(pairs));
  };
  auto mutation = [](Plan plan) { return text(RootMutation{std::move(plan)}); };
  auto over = [](LogicalExpr e) { return ast::Box<LogicalExpr>(std::move(e)); };
  expect_outcomes({
      {R"({"add_n":{"label":"Person","properties":[["name",{"value":{"string":"Ann"}}],)"
       R"(["age",{"expr":{"constant":{"i64":5}}}],["at",{"expr":{"param":"t"}}]]}})",
       mutation(Plan::AddNode{Input::Source{}, name("Person"),
                              assignments({{name("name"), PropertyInputPlan::Value{ast::PropertyValue::string("Ann")}},
                                           {name("age"), PropertyInputPlan::Value{ast::PropertyValue::i64(5)}},
                                           {name("at"), ExprPlan{expr(R"({"param":"t"})")}}})})},
      {R"({"add_n":{"label":"","properties":[]}})", error_text("label name must not be empty")},
      {R"({"add_n":{"label":"P","properties":[["a",{"value":{"i64":1}}],["a",{"value":{"i64":2}}]]}})",
       error_text("duplicate property assignment `a`")},
      {R"({"add_n":{"label":"P","properties":[["",{"value":{"i64":1}}]]}})",
       error_text("property name must not be empty")},
      {R"({"drop_edge_by_id":{"edges":"all"}})", error_text("EdgeRef::All cannot be used as an edge mutation target")},
      {R"({"drop_edge_by_id":{"edges":{"ids":[]}}})",
       mutation(Plan::DropEdgeById{Input::Source{}, EdgeTargetPlan::Empty{}})},
      {R"({"drop_edge_by_id":{"edges":{"ids":[7,7]}}})", error_text("duplicate edge id `7`")},
      {R"({"drop_edge":[{"nodes":[{"ids":[1]}]},"all"]})",
       mutation(Plan::DropEdge{over(node_ids({1})), NodeTargetPlan::All{}})},
      {R"({"drop_edge_labeled":{"input":{"nodes":[{"ids":[1]}]},"to":{"ids":[2,2]},"label":""}})",
       error_text("duplicate node id `2`")},
      {R"({"drop_edge_labeled":{"input":{"nodes":[{"ids":[1]}]},"to":{"var":"v"},"label":"L"}})",
       mutation(Plan::DropEdgeLabeled{over(node_ids({1})), NodeTargetPlan::FromVar{name("v")}, name("L")})},
      {R"({"add_e":[{"nodes":[{"ids":[1]}]},"KNOWS",{"param":""},[]]})", error_text("param name must not be empty")},
      {R"({"add_e":[{"nodes":[{"ids":[1]}]},"KNOWS",{"param":"to"},[["w",{"value":{"i64":1}}]]]})",
       mutation(Plan::AddEdge{over(node_ids({1})), name("KNOWS"), NodeTargetPlan::FromParam{name("to")},
                              assignments({{name("w"), PropertyInputPlan::Value{ast::PropertyValue::i64(1)}}})})},
      {R"({"set_property":{"input":{"nodes":[{"ids":[1]}]},"name":"a","value":{"expr":{"param":"v"}}}})",
       mutation(Plan::SetProperty{over(node_ids({1})), name("a"), ExprPlan{expr(R"({"param":"v"})")}})},
      // The input converts first: its error comes before the payload's.
      {R"({"set_property":{"input":{"nodes":[{"ids":[1,1]}]},"name":"","value":{"value":{"bool":true}}}})",
       error_text("duplicate node id `1`")},
      {R"({"remove_property":[{"edges":[{"ids":[4]}]},""]})", error_text("property name must not be empty")},
      {R"({"drop":[{"add_n":[{"nodes":[{"ids":[6]}]},"Copy",[]]}]})",
       mutation(Plan::Drop{over(RootMutation{Plan::AddNode{Input::FromInput{over(node_ids({6}))}, name("Copy"),
                                                          assignments({})}})})},
      {R"({"drop_edge_by_id":[{"out_e":[{"nodes":[{"ids":[5]}]},null]},{"ids":[9]}]})",
       mutation(Plan::DropEdgeById{
           Input::FromInput{over(access_pipeline(node_ids({5}), {expand(D::Out, O::Edges)}))},
           NodeTargetPlan::PointIds{*ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec({9}))}})},
      // A mutation is a stream for the steps after it.
      {R"({"count":[{"add_n":{"label":"P","properties":[]}}]})",
       text(count_of(RootMutation{Plan::AddNode{Input::Source{}, name("P"), assignments({})}}))},
      {R"({"count":[{"drop":[{"nodes":[{"ids":[2]}]}]}]})",
       text(count_of(RootMutation{Plan::Drop{over(node_ids({2}))}}))},
  });
}

TEST(Conversion, MutationEntryAnswers) {
  const PlannerContext context;
  const ast::QueryRequest set = request_with_root(
      R"({"set_property":{"input":{"nodes":["all"]},"name":"a","value":{"value":{"bool":true}}}})");
  const ast::QueryRequest add = request_with_root(R"({"add_n":{"label":"P","properties":[]}})");
  const ast::QueryRequest count = request_with_root(R"({"count":[{"nodes":["all"]}]})");
  auto native_set = native_mutation_from_ast(root_of(set));
  ASSERT_TRUE(native_set.has_value());
  EXPECT_TRUE(std::holds_alternative<NeedsInput>(*native_set));
  auto input_add = input_mutation_from_ast(context, root_of(add), false);
  ASSERT_TRUE(input_add.has_value());
  EXPECT_TRUE(std::holds_alternative<SourceMutation>(*input_add));
  auto native_count = native_mutation_from_ast(root_of(count));
  ASSERT_TRUE(native_count.has_value());
  EXPECT_TRUE(std::holds_alternative<NotMutation>(*native_count));
  auto input_count = input_mutation_from_ast(context, root_of(count), false);
  ASSERT_TRUE(input_count.has_value());
  EXPECT_TRUE(std::holds_alternative<NotMutation>(*input_count));
}

TEST(Conversion, DigestsFollowStructure) {
  const PlannerContext context;
  auto root_of_json = [&](const std::string& json) {
    const ast::QueryRequest request = request_with_root(json);
    return **scoped_selectable_root_from_ast(context, root_of(request), false);
  };
  // `has_label` and the `where` it stands for build one expression.
  const SelectableRunRoot by_label = root_of_json(R"({"has_label":[)" + kAll + R"(,"X"]})");
  const SelectableRunRoot by_where = root_of_json(
      R"({"where":[)" + kAll + R"(,{"eq":[{"property":"$label"},{"constant":{"string":"X"}}]}]})");
  EXPECT_EQ(by_label, by_where);
  EXPECT_EQ(by_label.digest, by_where.digest);
  EXPECT_EQ(selectable_expr(by_label.expr).digest, SelectableRunRoot::create(by_where.expr).digest);
  // Two windows that compose equal the one window written directly.
  EXPECT_EQ(root_of_json(R"({"limit":[{"skip":[)" + kAll + R"(,{"literal":2}]},{"literal":5}]})").digest,
            root_of_json(R"({"range":[)" + kAll + R"(,{"literal":2},{"literal":7}]})").digest);
  // One literal apart.
  EXPECT_NE(root_of_json(R"({"has_label":[)" + kAll + R"(,"Y"]})").digest, by_label.digest);
  EXPECT_NE(root_of_json(R"({"limit":[)" + kAll + R"(,{"literal":3}]})").digest,
            root_of_json(R"({"limit":[)" + kAll + R"(,{"literal":4}]})").digest);
}

}  // namespace
}  // namespace quarn::planner::native
