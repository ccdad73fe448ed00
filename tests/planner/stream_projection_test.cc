#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/error/planner_error.h"
#include "planner/ir/projection.h"
#include "planner/ir/stream.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;
using ast::Expr;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

template <class T>
AtLeast<T, 1> list(std::vector<T> items) {
  return *AtLeast<T, 1>::try_from_vec(std::move(items));
}

TEST(ExpandPlan, CanonicalForms) {
  EXPECT_EQ(ast::canonical_json(ExpandPlan{ExpandDirection::Out, ExpandOutput::Nodes, ExpandLabelPlan::any()}),
            R"({"direction":"out","output":"nodes","label":"any"})");
  EXPECT_EQ(ast::canonical_json(
                ExpandPlan{ExpandDirection::Both, ExpandOutput::Edges, ExpandLabelPlan::label(name("knows"))}),
            R"({"direction":"both","output":"edges","label":{"label":"knows"}})");
  EXPECT_NE(ExpandLabelPlan::any(), ExpandLabelPlan::label(name("any")));
}

TEST(ReservedOp, CanonicalForms) {
  struct Case {
    ReservedOp op;
    const char* json;
  };
  const std::vector<Case> cases = {
      {ReservedOp::Unit::Fold, R"("fold")"},
      {ReservedOp::Unit::Unfold, R"("unfold")"},
      {ReservedOp::Unit::Path, R"("path")"},
      {ReservedOp::Unit::SimplePath, R"("simple_path")"},
      {ReservedOp::Unit::SackGet, R"("sack_get")"},
      {ReservedOp::WithSack{PV::i64(0)}, R"({"with_sack":{"i64":0}})"},
      {ReservedOp::SackSet{name("p")}, R"({"sack_set":"p"})"},
      {ReservedOp::SackAdd{name("p")}, R"({"sack_add":"p"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ast::canonical_json(c.op), c.json);
  EXPECT_NE(ReservedOp(ReservedOp::SackSet{name("p")}), ReservedOp(ReservedOp::SackAdd{name("p")}));
}

TEST(StreamRangePlan, ConvertsBoundsStartFirst) {
  struct Case {
    const char* what;
    ast::StreamBound start, end;
    const char* want;  // canonical form or error message
  };
  const std::vector<Case> cases = {
      {"equal literals", std::uint64_t{5}, std::uint64_t{5}, R"({"literal":{"start":5,"end":5}})"},
      {"inverted literals", std::uint64_t{5}, std::uint64_t{4}, "stream range start must not exceed end, got 5..4"},
      {"constant end", std::uint64_t{0}, Expr::constant(PV::i64(10)), R"({"literal":{"start":0,"end":10}})"},
      {"inverted constants", Expr::constant(PV::i64(3)), Expr::constant(PV::i64(2)),
       "stream range start must not exceed end, got 3..2"},
      {"negative start", Expr::constant(PV::i64(-1)), std::uint64_t{3}, "stream bound must be non-negative integer"},
      {"negative end", std::uint64_t{0}, Expr::constant(PV::i64(-1)), "stream bound must be non-negative integer"},
      {"float constant", Expr::constant(PV::f64(1.0)), std::uint64_t{3}, "stream bound must be non-negative integer"},
      {"string constant", std::uint64_t{1}, Expr::constant(PV::string("3")),
       "stream bound must be non-negative integer"},
      {"date_time constant", Expr::constant(PV::date_time(3)), std::uint64_t{3},
       "stream bound must be non-negative integer"},
      {"parameter start", Expr::param("p"), std::uint64_t{10},
       R"({"dynamic":{"start":{"expr":{"param":"p"}},"end":{"literal":10}}})"},
      {"start examined first", Expr::constant(PV::i64(-1)), Expr::param(""),
       "stream bound must be non-negative integer"},
      {"empty parameter name", std::uint64_t{1}, Expr::param(""), "param name must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = StreamRangePlan::create(c.start, c.end);
    EXPECT_EQ(plan ? ast::canonical_json(*plan) : plan.error().to_planner_error().message(), c.want);
  }
  // An expression bound is never a constant at its top.
  auto dynamic = StreamRangePlan::create(Expr::param("p"), Expr::constant(PV::i64(7)));
  ASSERT_TRUE(dynamic.has_value());
  const auto& range = std::get<StreamDynamicRange>(dynamic->form());
  EXPECT_EQ(range.end.literal(), 7u);
}

TEST(StreamBoundPlan, LimitAndSkipBounds) {
  EXPECT_EQ(StreamBoundPlan::from_bound(std::uint64_t{3})->literal(), 3u);
  EXPECT_EQ(StreamBoundPlan::from_bound(Expr::constant(PV::i64(0)))->literal(), 0u);
  EXPECT_EQ(ast::canonical_json(*StreamBoundPlan::from_bound(Expr::add(Expr::param("n"), Expr::constant(PV::i64(1))))),
            R"({"expr":{"add":{"left":{"param":"n"},"right":{"constant":{"i64":1}}}}})");
  EXPECT_EQ(StreamBoundPlan::from_bound(Expr::constant(PV::null())).error().to_planner_error().message(),
            "stream bound must be non-negative integer");
}

TEST(Projection, DuplicateRejectingConstructors) {
  EXPECT_EQ(PropertyNames::create(list<NonEmptyString>({name("a"), name("b"), name("a")})).error(), name("a"));
  EXPECT_TRUE(PropertyNames::create(list<NonEmptyString>({name("a"), name("A")})).has_value());

  auto prop = [](const char* source, const char* alias) {
    return ProjectionItem(ProjectionItem::Property{name(source), name(alias)});
  };
  EXPECT_EQ(ProjectionItems::create(list<ProjectionItem>({prop("x", "a"), prop("y", "b"), prop("z", "a")})).error(),
            name("a"));
  EXPECT_TRUE(ProjectionItems::create(list<ProjectionItem>({prop("x", "a"), prop("y", "b"), prop("z", "A")})));
  // The property form and the expression form share one alias space.
  EXPECT_EQ(ProjectionItems::create(list<ProjectionItem>(
                                        {prop("x", "a"), ProjectionItem::Expr{name("a"), ExprPlan{Expr::id()}}}))
                .error(),
            name("a"));

  const BindingValueRefPlan ref{BindingTargetPlan::binding(name("m")), name("p")};
  const BindingProjectionPlan coalesce =
      BindingProjectionPlan::Coalesce{list<BindingValueRefPlan>({ref}), name("out")};
  const BindingProjectionPlan property =
      BindingProjectionPlan::Property{BindingTargetPlan::current(), name("q"), name("out")};
  EXPECT_EQ(BindingProjectionItems::create(list<BindingProjectionPlan>({coalesce, property})).error(), name("out"));
}

TEST(Projection, CanonicalForms) {
  struct Case {
    ProjectionPlan plan;
    const char* json;
  };
  const BindingProjectionItems bindings = *BindingProjectionItems::create(list<BindingProjectionPlan>(
      {BindingProjectionPlan::Property{BindingTargetPlan::current(), name("p"), name("a")},
       BindingProjectionPlan::Coalesce{
           list<BindingValueRefPlan>({BindingValueRefPlan{BindingTargetPlan::binding(name("m")), name("q")}}),
           name("b")}}));
  const std::vector<Case> cases = {
      {ProjectionPlan::Unit::Count, R"("count")"},
      {ProjectionPlan::Unit::EdgeProperties, R"("edge_properties")"},
      {ProjectionPlan::Values{*PropertyNames::create(list<NonEmptyString>({name("p"), name("q")}))},
       R"({"values":["p","q"]})"},
      {ProjectionPlan::ValueMap{PropertySelection::All{}}, R"({"value_map":"all"})"},
      {ProjectionPlan::ValueMap{*PropertyNames::create(list<NonEmptyString>({name("p"), name("q")}))},
       R"({"value_map":{"selected":["p","q"]}})"},
      {ProjectionPlan::Project{*ProjectionItems::create(list<ProjectionItem>(
           {ProjectionItem::Property{name("s"), name("a")}, ProjectionItem::Expr{name("b"), ExprPlan{Expr::id()}}}))},
       R"({"project":[{"property":{"source":"s","alias":"a"}},{"expr":{"alias":"b","expr":"id"}}]})"},
      {ProjectionPlan::ProjectBindings{bindings, ProjectionDedupMode::Distinct},
       R"({"project_bindings":{"projections":[{"property":{"target":"current","source":"p","alias":"a"}},)"
       R"({"coalesce":{"refs":[{"target":{"binding":"m"},"source":"q"}],"alias":"b"}}],"dedup":"distinct"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ast::canonical_json(c.plan), c.json);

  EXPECT_EQ(ast::canonical_json(AggregatePlan(AggregatePlan::Group{name("g")})), R"({"group":"g"})");
  EXPECT_EQ(ast::canonical_json(AggregatePlan(AggregatePlan::GroupCount{name("g")})), R"({"group_count":"g"})");
  EXPECT_EQ(ast::canonical_json(AggregatePlan(AggregatePlan::AggregateBy{ast::AggregateFunction::Mean, name("w")})),
            R"({"aggregate_by":{"function":"mean","property":"w"}})");
  EXPECT_NE(AggregatePlan(AggregatePlan::Group{name("g")}), AggregatePlan(AggregatePlan::GroupCount{name("g")}));
}

}  // namespace
}  // namespace quarn::planner
