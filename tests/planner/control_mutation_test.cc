#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/ir/control_flow.h"
#include "planner/ir/mutation.h"

namespace quarn::planner {
namespace {

using PV = ast::PropertyValue;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

// A stand-in for the optimizer's logical expression.
struct SubPlan {
  std::string tag;
  friend bool operator==(const SubPlan&, const SubPlan&) = default;
};
void write_canonical(CanonicalSink& sink, const SubPlan& plan) { write_tagged_variant(sink, "sub", plan.tag); }

PredicatePlan has_key(const char* property) { return PredicatePlan{ast::Predicate::HasKey{property}}; }

TEST(BranchPlan, CanonicalFormsAndDeepCopies) {
  using B = BranchPlan<SubPlan>;
  const B u = B::Union{AtLeast<SubPlan, 2>::from_pair_and_rest({"a"}, {"b"}, {})};
  EXPECT_EQ(ast::canonical_json(u), R"({"union":[{"sub":"a"},{"sub":"b"}]})");
  EXPECT_NE(u, B(B::Union{AtLeast<SubPlan, 2>::from_pair_and_rest({"b"}, {"a"}, {})}));
  const B choose = B::Choose{has_key("k"), SubPlan{"t"}};
  EXPECT_EQ(ast::canonical_json(choose), R"({"choose":{"condition":{"has_key":{"property":"k"}},"then_plan":{"sub":"t"}}})");
  const B choose_else = B::ChooseElse{has_key("k"), SubPlan{"t"}, SubPlan{"e"}};
  EXPECT_EQ(ast::canonical_json(choose_else),
            R"({"choose_else":{"condition":{"has_key":{"property":"k"}},"then_plan":{"sub":"t"},"else_plan":{"sub":"e"}}})");
  EXPECT_EQ(ast::canonical_json(B(B::Coalesce{AtLeast<SubPlan, 1>::from_one_and_rest({"c"}, {})})),
            R"({"coalesce":[{"sub":"c"}]})");
  EXPECT_EQ(ast::canonical_json(B(B::Optional{SubPlan{"o"}})), R"({"optional":{"sub":"o"}})");
  B copy = choose_else;
  EXPECT_EQ(copy, choose_else);
  EXPECT_NE(&*std::get<B::ChooseElse>(copy.form()).then_plan, &*std::get<B::ChooseElse>(choose_else.form()).then_plan);
}

TEST(RepeatPlan, StopEmitAndIterationBound) {
  struct Case {
    RepeatStopPlan stop;
    const char* json;
    std::uint64_t iterations_at_depth_10;
  };
  const std::vector<Case> cases = {
      {RepeatStopPlan::MaxDepthOnly{}, R"("max_depth_only")", 10},
      {RepeatStopPlan::Times{3}, R"({"times":{"count":3}})", 3},
      {RepeatStopPlan::Times{30}, R"({"times":{"count":30}})", 10},
      {RepeatStopPlan::Until{has_key("x")}, R"({"until":{"predicate":{"has_key":{"property":"x"}}}})", 10},
      {RepeatStopPlan::TimesOrUntil{2, has_key("x")},
       R"({"times_or_until":{"count":2,"predicate":{"has_key":{"property":"x"}}}})", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ast::canonical_json(c.stop), c.json);
    const RepeatPlan<SubPlan> plan{SubPlan{"body"}, c.stop, RepeatEmitPlan::Unit::None, 10};
    EXPECT_EQ(plan.max_iterations(), c.iterations_at_depth_10);
  }
  EXPECT_EQ(ast::canonical_json(RepeatEmitPlan(RepeatEmitPlan::Unit::None)), R"("none")");
  EXPECT_EQ(ast::canonical_json(RepeatEmitPlan(RepeatEmitPlan::Unit::Before)), R"("before")");
  EXPECT_EQ(ast::canonical_json(RepeatEmitPlan(RepeatEmitPlan::Unit::After)), R"("after")");
  EXPECT_EQ(ast::canonical_json(RepeatEmitPlan(RepeatEmitPlan::Unit::All)), R"("all")");
  EXPECT_EQ(ast::canonical_json(RepeatEmitPlan(RepeatEmitPlan::AfterIf{has_key("x")})),
            R"({"after_if":{"predicate":{"has_key":{"property":"x"}}}})");
  EXPECT_EQ(ast::canonical_json(RepeatPlan<SubPlan>{SubPlan{"b"}, RepeatStopPlan::Times{1}, RepeatEmitPlan::Unit::All, 4}),
            R"({"body":{"sub":"b"},"stop":{"times":{"count":1}},"emit":"all","max_depth":4})");
}

TEST(ShortestPathPlan, LabelLeftOutWhenAbsent) {
  ShortestPathPlan plan{ast::NodeRef::ids({1}), ast::NodeRef::param("to"), std::nullopt,
                        ast::ShortestPathDirection::Both, 5};
  const std::string without = ast::canonical_json(plan);
  EXPECT_EQ(without.find("\"label\""), std::string::npos);
  plan.label = name("knows");
  const std::string with = ast::canonical_json(plan);
  const auto target = with.find("\"target\"");
  const auto label = with.find("\"label\":\"knows\"");
  const auto direction = with.find("\"direction\":\"both\"");
  ASSERT_NE(label, std::string::npos);
  EXPECT_LT(target, label);
  EXPECT_LT(label, direction);
  EXPECT_TRUE(with.ends_with(R"("direction":"both","max_depth":5})")) << with;
}

TEST(MutationPlan, CanonicalForms) {
  using M = MutationPlan<SubPlan>;
  using In = MutationInput<SubPlan>;
  const PropertyAssignments none = *PropertyAssignments::try_from_vec({});
  EXPECT_EQ(ast::canonical_json(M(M::AddNode{In::Source{}, name("Person"), none})),
            R"({"add_node":{"input":"source","label":"Person","properties":[]}})");
  const PropertyAssignments props = *PropertyAssignments::try_from_vec(
      {{name("age"), PropertyInputPlan::Value{PV::i64(3)}}, {name("Age"), ExprPlan{ast::Expr::param("a")}}});
  EXPECT_EQ(ast::canonical_json(M(M::AddEdge{SubPlan{"in"}, name("knows"), NodeTargetPlan::All{}, props})),
            R"({"add_edge":{"input":{"sub":"in"},"label":"knows","to":"all",)"
            R"("properties":[["age",{"value":{"i64":3}}],["Age",{"expr":{"param":"a"}}]]}})");
  EXPECT_EQ(ast::canonical_json(M(M::AddNode{In::FromInput{SubPlan{"x"}}, name("P"), none})),
            R"({"add_node":{"input":{"from_input":{"input":{"sub":"x"}}},"label":"P","properties":[]}})");
  EXPECT_EQ(ast::canonical_json(M(M::SetProperty{SubPlan{"x"}, name("p"), PropertyInputPlan::Value{PV::null()}})),
            R"({"set_property":{"input":{"sub":"x"},"name":"p","value":{"value":"null"}}})");
  EXPECT_EQ(ast::canonical_json(M(M::RemoveProperty{SubPlan{"x"}, name("p")})),
            R"({"remove_property":{"input":{"sub":"x"},"name":"p"}})");
  EXPECT_EQ(ast::canonical_json(M(M::Drop{SubPlan{"x"}})), R"({"drop":{"input":{"sub":"x"}}})");
  EXPECT_EQ(ast::canonical_json(M(M::DropEdge{SubPlan{"x"}, NodeTargetPlan::Empty{}})),
            R"({"drop_edge":{"input":{"sub":"x"},"to":"empty"}})");
  EXPECT_EQ(ast::canonical_json(M(M::DropEdgeLabeled{SubPlan{"x"}, NodeTargetPlan::FromVar{name("v")}, name("l")})),
            R"({"drop_edge_labeled":{"input":{"sub":"x"},"to":{"from_var":{"variable":"v"}},"label":"l"}})");
  const ElementIds ids = *ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec({4, 2}));
  EXPECT_EQ(ast::canonical_json(M(M::DropEdgeById{In::Source{}, EdgeTargetPlan::PointIds{ids}})),
            R"({"drop_edge_by_id":{"input":"source","edges":{"point_ids":{"ids":[4,2]}}}})");
  EXPECT_EQ(ast::canonical_json(EdgeTargetPlan(EdgeTargetPlan::FromParam{name("e")})),
            R"({"from_param":{"param":"e"}})");
}

TEST(PropertyAssignments, RejectsARepeatedName) {
  EXPECT_EQ(PropertyAssignments::try_from_vec({{name("color"), PropertyInputPlan::Value{PV::i64(1)}},
                                               {name("color"), PropertyInputPlan::Value{PV::i64(2)}}})
                .error(),
            name("color"));
  EXPECT_TRUE(PropertyAssignments::try_from_vec({}).value().pairs().empty());
}

}  // namespace
}  // namespace quarn::planner
