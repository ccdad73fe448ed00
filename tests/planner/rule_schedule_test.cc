#include "planner/optimizer/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"
#include "planner/rules/access_filter_candidates.h"
#include "support/error_of.h"

namespace quarn::planner {
namespace {

using testing::FeatureAnswers;
using testing::ScriptedRule;
using testing::text;
using quarn::testing_support::error_of;
using K = KnownRuleId;

// The built-in registry order of the rule catalogue.
const std::vector<KnownRuleId> kRegistryOrder = {
    K::StaticPredicateSimplification, K::FilterMerge, K::FilterPushdown, K::PurePipelineSimplification,
    K::AccessFilterSimplification, K::AccessFilterIndex, K::SeedAccessFilter, K::AccessSetSimplification,
    K::AccessRangeIntersection, K::AccessEqualityRangeIntersection, K::AccessEqualityRangeUnion,
    K::AccessContradiction, K::AccessSubsumption, K::AccessWindow, K::SeedAccessWindow,
    K::AccessOrderRangeDirection, K::AccessOrder, K::SeedAccessOrder, K::AccessDistinct, K::SeedAccessDistinct,
    K::AccessPipelineFilter, K::AccessPipelineOrder, K::AccessPipelineSimplification, K::SeedAccessPipeline,
    K::SeedRootPipeline, K::SeedRootMutation, K::SeedRootIndexDdl, K::SeedRootShortestPath,
    K::RootControlFlowEmpty, K::RootStreamAccessRewrite, K::SeedRootBranch, K::SeedRootRepeat,
    K::SeedStreamReserved, K::SeedStreamProject, K::SeedStreamAggregate, K::SeedStreamVariableWrite,
    K::StreamWindowComposition, K::SeedPurePipeline, K::SeedAccessPath, K::SeedVariableSource,
    K::SeedSimplifiedPredicate, K::SeedSourceAccess, K::SeedFilter, K::SeedStream, K::SeedOrder, K::SeedBarrier,
};

std::vector<ScriptedRule> known_rules(const std::vector<KnownRuleId>& ids) {
  std::vector<ScriptedRule> rules;
  for (KnownRuleId id : ids) rules.emplace_back(id, for_known_rule(id));
  return rules;
}

std::string registry_error(std::vector<ScriptedRule> rules, bool known) {
  const auto pointers = testing::pointers(rules);
  auto registry = known ? OptimizerRuleRegistry::try_from_known_rules(pointers)
                        : OptimizerRuleRegistry::try_from_rules(pointers);
  return registry ? "ok" : debug_string(registry.error());
}

TEST(OptimizerRuleRegistry, Errors) {
  auto custom = [](const char* name) { return ScriptedRule(text(name), RuleApplicability::any()); };
  std::vector<KnownRuleId> without = kRegistryOrder;
  std::erase(without, K::SeedStream);
  std::erase(without, K::FilterMerge);
  std::vector<ScriptedRule> with_custom = known_rules(kRegistryOrder);
  with_custom.push_back(custom("extra"));
  std::vector<KnownRuleId> twice = kRegistryOrder;
  twice.push_back(K::SeedOrder);
  const struct {
    const char* name;
    std::vector<ScriptedRule> rules;
    bool known;
    std::string debug;
  } cases[] = {
      {"empty", {}, false, "Empty"},
      {"empty known", {}, true, "Empty"},
      {"two custom ids of one text", {custom("x"), custom("y"), custom("x")}, false,
       R"(DuplicateRuleId(RuleId(Custom(NonEmptyString { value: "x" }))))"},
      {"custom spelled like a known id",
       {ScriptedRule(K::FilterPushdown, RuleApplicability::any()), custom("filter_pushdown")}, false,
       R"(DuplicateRuleId(RuleId(Custom(NonEmptyString { value: "filter_pushdown" }))))"},
      {"known rule twice", known_rules(twice), true, "DuplicateRuleId(RuleId(Known(SeedOrder)))"},
      {"two missing", known_rules(without), true, "MissingKnownRuleId(FilterMerge)"},
      {"a custom one added", std::move(with_custom), true,
       R"(CustomRuleId(RuleId(Custom(NonEmptyString { value: "extra" }))))"},
      {"custom rules", {custom("b"), custom("a")}, false, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry_error(c.rules, c.known), c.debug);
  }
}

TEST(OptimizerRuleRegistry, KnownRulesInAnyOrderKeepThatOrder) {
  std::vector<KnownRuleId> reversed = kRegistryOrder;
  std::reverse(reversed.begin(), reversed.end());
  const std::vector<ScriptedRule> rules = known_rules(reversed);
  const auto registry = OptimizerRuleRegistry::try_from_known_rules(testing::pointers(rules));
  ASSERT_TRUE(registry);
  ASSERT_EQ(registry->rules().size(), 46u);
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(registry->rules()[i], &rules[i]);
}

TEST(RuleId, TextsDebugFormsAndOrder) {
  EXPECT_EQ(debug_string(RuleId(K::FilterPushdown)), "RuleId(Known(FilterPushdown))");
  // Every text is the snake case of the debug name.
  for (KnownRuleId id : all_known_rule_ids()) {
    std::string snake;
    for (char c : debug_name(id)) {
      if (std::isupper(static_cast<unsigned char>(c))) {
        if (!snake.empty()) snake += '_';
        snake += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        snake += c;
      }
    }
    EXPECT_EQ(RuleId(id).to_non_empty_string().value(), snake);
  }
  EXPECT_EQ(rule_text(K::SeedAccessPath), "seed_access_path");
  EXPECT_EQ(rule_text(K::SeedRootRepeat), "seed_root_repeat");
  EXPECT_EQ(RuleId(text("filter_pushdown")), RuleId(K::FilterPushdown));
  EXPECT_EQ(RuleId(text("x")).to_non_empty_string().value(), "x");
  EXPECT_LT(RuleId(K::AccessContradiction), RuleId(K::AccessDistinct));
  EXPECT_LT(RuleId(K::AccessDistinct), RuleId(K::FilterMerge));
  EXPECT_LT(RuleId(text("seed")), RuleId(K::SeedStream));  // a prefix comes first
}

TEST(ForKnownRule, KindListsAreSortedWithoutRepeats) {
  const auto seed_stream = for_known_rule(K::SeedStream);
  const auto* pure = std::get_if<RuleApplicability::PureOpKinds>(&seed_stream.form());
  ASSERT_NE(pure, nullptr);
  using P = PureLogicalOpKind;
  EXPECT_EQ(pure->kinds.items(), (std::vector<P>{P::Limit, P::Skip, P::Range, P::Distinct, P::Expand, P::Project,
                                                  P::Aggregate, P::Variable, P::Reserved}));
  const auto order = for_known_rule(K::AccessPipelineOrder);
  const auto* ops = std::get_if<RuleApplicability::PipelineOpKinds>(&order.form());
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->kinds.items(), (std::vector<StreamPipelineOpKind>{StreamPipelineOpKind::Filter,
                                                                   StreamPipelineOpKind::Order}));
  const auto kinds = RuleApplicability::expr_kinds(
      *AtLeast<LogicalExprKind, 1>::try_from_vec({LogicalExprKind::Barrier, LogicalExprKind::Pure, LogicalExprKind::Barrier}));
  EXPECT_EQ(std::get<RuleApplicability::LogicalExprKinds>(kinds.form()).kinds.items(),
            (std::vector<LogicalExprKind>{LogicalExprKind::Pure, LogicalExprKind::Barrier}));
}

// The built-in registry of 46 stub rules with scripted feature tests.
class BuiltInSchedule : public ::testing::Test {
 protected:
  BuiltInSchedule()
      : rules_(known_rules(kRegistryOrder)),
        schedule_(RuleSchedule::create(*OptimizerRuleRegistry::try_from_known_rules(testing::pointers(rules_)),
                                       testing::scripted_feature_tests(answers_))) {}

  // Registry positions of the candidates of `expr`.
  std::vector<std::size_t> candidates(const LogicalExpr& expr) {
    std::vector<std::size_t> out;
    RuleCandidates it = schedule_.rules_for_expr(expr);
    while (const OptimizerRule* rule = it.next()) out.push_back(static_cast<const ScriptedRule*>(rule) - rules_.data());
    return out;
  }

  FeatureAnswers answers_;
  std::vector<ScriptedRule> rules_;
  RuleSchedule schedule_;
};

ast::Predicate is_null(const char* property) { return ast::Predicate(ast::Predicate::IsNull{property}); }
RootStream stream_of(AccessPath path) { return *RootStream::from_expr(LogicalExpr(std::move(path))); }
template <class Op>
AtLeast<Op, 1> ops(std::vector<Op> list) {
  return *AtLeast<Op, 1>::try_from_vec(std::move(list));
}
LogicalExpr branch_over(LogicalExpr input) {
  std::vector<LogicalExpr> plans{testing::variable("a"), testing::variable("b")};
  return RootBranch::make(std::move(input),
                          BranchPlan<LogicalExpr>::Union{*AtLeast<LogicalExpr, 2>::try_from_vec(std::move(plans))});
}
AccessPath node_point_ids(std::vector<std::uint64_t> ids) {
  return AccessPath::node(
      NodeAccessPlan::PointIds{*ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(std::move(ids)))});
}
AccessPath node_intersection() {
  std::vector<NodeAccessSourcePlan> members{
      NodeAccessSourcePlan::from_unfiltered(NodeAccessPlan::LabelScan{text("A")}),
      NodeAccessSourcePlan::from_unfiltered(NodeAccessPlan::LabelScan{text("B")}),
      NodeAccessSourcePlan::from_unfiltered(NodeAccessPlan::LabelScan{text("C")})};
  return AccessPath::node(NodeAccessPlan::Intersect{*AtLeast<NodeAccessSourcePlan, 2>::try_from_vec(std::move(members))});
}

TEST_F(BuiltInSchedule, CandidatesComeInRegistryOrder) {
  answers_.access_filter_simplification = true;
  answers_.access_filter_index = true;
  const LogicalExpr empty_path = AccessPath::node(NodeAccessPlan::Empty{});
  const struct {
    const char* name;
    LogicalExpr expr;
    std::vector<std::size_t> positions;
  } cases[] = {
      {"access filter with both features", AccessFilter{testing::node_label_scan("A"), is_null("x")}, {4, 5, 6}},
      {"branch over the empty plan", branch_over(empty_path), {28}},
      {"branch over a scan", branch_over(testing::node_label_scan("A")), {30}},
      {"repeat over the empty plan",
       RootRepeat{empty_path, RepeatPlan<LogicalExpr>{testing::variable("b"), RepeatStopPlan::MaxDepthOnly{},
                                                      RepeatEmitPlan::Unit::None, 2}},
       {28}},
      {"pure filter", PureLogicalOp(PureLogicalOp::Filter{is_null("x")}), {0, 42}},
      {"pure limit", PureLogicalOp(PureLogicalOp::Limit{StreamBoundPlan(3)}), {43}},
      {"pure no_op", PureLogicalOp(PureLogicalOp::NoOp{}), {40}},
      {"stream project", StreamProject{stream_of(testing::node_label_scan("A")), ProjectionPlan::Unit::Count}, {29, 33}},
      {"root pipeline",
       *RootPipeline::try_new(RootStream(VariableSource{"v"}), ops<StreamPipelineOp>({StreamPipelineOp::Distinct{}})),
       {24, 29}},
      {"access pipeline starting with an order",
       *AccessPipeline::try_new(testing::node_label_scan("A"),
                                ops<StreamPipelineOp>({StreamPipelineOp::Order{*OrderKeys::create(ops<OrderKey>(
                                    {OrderKey{text("age"), ast::Order::Asc}}))}})),
       {21, 23}},
      {"access pipeline over the empty plan starting with a filter",
       *AccessPipeline::try_new(AccessPath::node(NodeAccessPlan::Empty{}),
                                ops<StreamPipelineOp>({StreamPipelineOp::Filter{is_null("x")}})),
       {20, 21, 22, 23}},
      {"pure pipeline with a no_op and two static windows",
       PurePipeline{{PureLogicalOp::NoOp{}, PureLogicalOp::Limit{StreamBoundPlan(3)},
                     PureLogicalOp::Skip{StreamBoundPlan(2)}}},
       {3, 36, 37}},
      {"plain pure pipeline", PurePipeline{{PureLogicalOp::Distinct{}}}, {37}},
      {"distinct over point ids", AccessDistinct{node_point_ids({1, 2})}, {18, 19}},
      {"label scan path", testing::node_label_scan("A"), {38}},
      {"intersection of three label scans", node_intersection(), {38}},
      {"variable source", testing::variable("v"), {39}},
      {"barrier", BarrierKind::Mutation, {45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidates(c.expr), c.positions);
  }
}

TEST_F(BuiltInSchedule, AccessPathFeaturesAskTheCatalogueTests) {
  answers_.range_intersection = true;
  answers_.equality_range_union = true;
  EXPECT_EQ(candidates(testing::node_label_scan("A")), (std::vector<std::size_t>{8, 10, 38}));
  answers_ = FeatureAnswers{};
  answers_.contradiction_at = 1;
  EXPECT_EQ(candidates(node_intersection()), (std::vector<std::size_t>{11, 38}));
  // Members are tried in order up to the first that contradicts.
  EXPECT_EQ(answers_.contradiction_positions_tried, (std::vector<std::size_t>{0, 1}));
}

TEST(RuleSchedule, AnyExpressionRuleKeepsItsRegistryPlace) {
  std::vector<ScriptedRule> rules;
  rules.emplace_back(text("kind"), RuleApplicability::expr_kinds(*AtLeast<LogicalExprKind, 1>::try_from_vec(
                                       {LogicalExprKind::Pure})));
  rules.emplace_back(text("any"), RuleApplicability::any());
  rules.emplace_back(text("op"), RuleApplicability::pure_op_kinds(
                                     *AtLeast<PureLogicalOpKind, 1>::try_from_vec({PureLogicalOpKind::Filter})));
  rules.emplace_back(text("source"), RuleApplicability::access_source_kinds(
                                         *AtLeast<AccessSourceKind, 1>::try_from_vec({AccessSourceKind::Scan})));
  const RuleSchedule schedule = RuleSchedule::create(*OptimizerRuleRegistry::try_from_rules(testing::pointers(rules)),
                                                     RuleFeatureTests::none());
  auto names = [&](const LogicalExpr& expr) {
    std::vector<std::string> out;
    RuleCandidates it = schedule.rules_for_expr(expr);
    while (const OptimizerRule* rule = it.next()) out.emplace_back(rule->metadata().id.text());
    return out;
  };
  EXPECT_EQ(names(PureLogicalOp(PureLogicalOp::Filter{is_null("x")})), (std::vector<std::string>{"kind", "any", "op"}));
  EXPECT_EQ(names(testing::node_label_scan("A")), (std::vector<std::string>{"any", "source"}));
  EXPECT_EQ(names(testing::variable("v")), (std::vector<std::string>{"any"}));
}

// The schedule offers the two access-filter rules (positions 4 and 5)
// exactly when their catalogue tests hold; the implementation rule (6)
// always.
TEST(RuleSchedule, AccessFilterRulesFollowTheirCandidateTests) {
  const std::vector<ScriptedRule> rules = known_rules(kRegistryOrder);
  RuleFeatureTests tests = RuleFeatureTests::none();
  rules::set_access_filter_feature_tests(tests);
  const RuleSchedule schedule =
      RuleSchedule::create(*OptimizerRuleRegistry::try_from_known_rules(testing::pointers(rules)), std::move(tests));
  auto candidates = [&](const AccessFilter& filter) {
    std::vector<std::size_t> out;
    RuleCandidates it = schedule.rules_for_expr(LogicalExpr(filter));
    while (const OptimizerRule* rule = it.next()) out.push_back(static_cast<const ScriptedRule*>(rule) - rules.data());
    return out;
  };
  const ast::Expr age = ast::Expr::property("age");
  const ast::Predicate age_over_3 = ast::Predicate::Gt{age, ast::Expr::constant(ast::PropertyValue::i64(3))};
  const ast::Predicate age_unlike_3 = ast::Predicate::Neq{age, ast::Expr::constant(ast::PropertyValue::i64(3))};
  const ast::Predicate label_b =
      ast::Predicate::Eq{ast::Expr::property("$label"), ast::Expr::constant(ast::PropertyValue::string("B"))};
  const struct {
    const char* name;
    AccessFilter filter;
    std::vector<std::size_t> positions;
  } cases[] = {
      {"indexable on a labelled access", {testing::node_label_scan("A"), age_over_3}, {5, 6}},
      {"not indexable", {testing::node_label_scan("A"), age_unlike_3}, {6}},
      {"foreign label", {testing::node_label_scan("A"), ast::Predicate::And{{label_b, age_over_3}}}, {4, 6}},
      {"unlabelled access", {AccessPath::node(NodeAccessPlan::AllScan{}), age_over_3}, {6}},
      {"label from the predicate", {AccessPath::node(NodeAccessPlan::AllScan{}), ast::Predicate::And{{label_b, age_over_3}}},
       {5, 6}},
      {"empty access", {AccessPath::node(NodeAccessPlan::Empty{}), age_unlike_3}, {4, 6}},
      {"impossible", {testing::node_label_scan("A"), ast::Predicate::And{{age_over_3, ast::Predicate::Lt{age, ast::Expr::constant(ast::PropertyValue::i64(3))}}}},
       {4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidates(c.filter), c.positions);
  }
}

}  // namespace
}  // namespace quarn::planner
