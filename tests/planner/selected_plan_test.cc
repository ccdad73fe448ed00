#include "planner/exec/selected_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "optimizer_fixtures.h"

namespace quarn::planner {
namespace {

using testing::text;
using E = SelectedRootConstructionError;
using F = SelectedExecutableAlternativeFamily;
using Op = PhysicalPipelineOp;
using S = StreamPipelineOp;

SelectedPhysicalPlan plan_of(PhysicalExpr expr) {
  return SelectedPhysicalPlan{DeliveredProperties{}, std::move(expr), {}};
}

SelectedRootProvenance provenance() {
  return SelectedRootProvenance{MemoChildGroups{{MemoGroupId(4), MemoGroupId(5)}}, RuleId(KnownRuleId::SeedStream),
                                MemoGroupId(3), MemoExpressionId(7), PhysicalAlternativeId(2)};
}

PhysicalExpr pipeline(std::vector<Op> ops) {
  return PhysicalPipeline{*AtLeast<Op, 1>::try_from_vec(std::move(ops))};
}

AtLeast<S, 1> suffix(std::vector<S> ops) { return *AtLeast<S, 1>::try_from_vec(std::move(ops)); }

S window(std::uint64_t start, std::optional<std::uint64_t> end) { return S::Window{AccessWindowRange{start, end}}; }

// A variable source: the simplest root that classifies.
SelectedExecutableRunRoot variable_root() {
  auto root = SelectedExecutableAlternativeRoot::new_classified(
      testing::variable("x"), plan_of(PhysicalStreamOp::Variable), provenance(), F::VariableSource);
  EXPECT_TRUE(root.has_value());
  return ast::Box<SelectedExecutableAlternativeRoot>(*std::move(root));
}

SelectedRootBranch optional_branch() {
  auto branch = SelectedRootBranch::create(plan_of(PhysicalControlKind::Branch), provenance(),
                                           SelectedBranchPlan(SelectedBranchPlan::Optional{variable_root()}),
                                           variable_root());
  EXPECT_TRUE(branch.has_value());
  return *std::move(branch);
}

SelectedRootStreamInput branch_input() { return ast::Box<SelectedRootBranch>(optional_branch()); }
SelectedRootStreamInput access_input() {
  const AccessPath path = AccessPath::node(NodeAccessPlan::LabelScan{text("person")});
  const AccessStream stream(std::in_place_type<AccessDistinct>, AccessDistinct{path});
  return stream;
}
SelectedRootStreamInput variable_input() { return VariableSource{"v"}; }

// Every physical operator kind, one of each.
std::vector<std::pair<std::string, PhysicalExpr>> every_physical_kind() {
  return {
      {"no_op", PhysicalExpr::NoOp{}},
      {"empty", PhysicalExpr::Empty{}},
      {"pipeline", pipeline({PhysicalStreamOp::Limit})},
      {"access", PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}}},
      {"residual_filter", PhysicalExpr::ResidualFilter{}},
      {"stream", PhysicalStreamOp::Limit},
      {"control_branch", PhysicalControlKind::Branch},
      {"control_repeat", PhysicalControlKind::Repeat},
      {"shortest_path", PhysicalExpr::ShortestPath{}},
      {"sort", PhysicalExpr::Sort{}},
      {"barrier", PhysicalExpr::Barrier{}},
  };
}

TEST(SelectedRootConstructionError, Messages) {
  const std::vector<std::pair<E, std::string_view>> cases = {
      {E::FamilyShapeMismatch, "selected logical root family did not match physical alternative shape"},
      {E::PipelineTooShort, "selected root pipeline physical plan is shorter than its logical suffix"},
      {E::PipelineSuffixMismatch, "selected root pipeline physical suffix does not match its logical suffix"},
      {E::TerminalSuffixMismatch, "selected root terminal physical suffix does not match its logical terminal"},
      {E::RecursiveInputWithPrefix, "selected recursive root-stream input cannot consume a parent-local prefix"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(message(error), want);
}

// Each fixed-shape root accepts exactly its own operator and answers code 0
// for every other one.
TEST(SelectedRoots, FixedShapeRootsAcceptOnlyTheirOperator) {
  using Make = std::function<std::optional<E>(PhysicalExpr)>;
  auto error_of = [](auto result) -> std::optional<E> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Case {
    std::string root;
    std::string accepted;
    Make make;
  };
  const std::vector<Case> cases = {
      {"mutation", "barrier",
       [&](PhysicalExpr e) {
         return error_of(SelectedRootMutation::create(plan_of(std::move(e)), provenance(),
                                                      SelectedMutationPlan::Drop{variable_root()}));
       }},
      {"index_ddl", "barrier",
       [&](PhysicalExpr e) {
         auto id = IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000");
         return error_of(SelectedRootIndexDdl::create(plan_of(std::move(e)), provenance(),
                                                      IndexDdlPlan(IndexDdlPlan::GetOperation{*id})));
       }},
      {"shortest_path", "shortest_path",
       [&](PhysicalExpr e) {
         ShortestPathPlan path{ast::NodeRef::ids({1}), ast::NodeRef::ids({2}), std::nullopt,
                               ast::ShortestPathDirection::Out, 3};
         return error_of(SelectedRootShortestPath::create(plan_of(std::move(e)), provenance(), path));
       }},
      {"branch", "control_branch",
       [&](PhysicalExpr e) {
         return error_of(SelectedRootBranch::create(plan_of(std::move(e)), provenance(),
                                                    SelectedBranchPlan::Optional{variable_root()}, variable_root()));
       }},
      {"repeat", "control_repeat",
       [&](PhysicalExpr e) {
         SelectedRepeatPlan repeat{variable_root(), RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::None, 4};
         return error_of(
             SelectedRootRepeat::create(plan_of(std::move(e)), provenance(), std::move(repeat), variable_root()));
       }},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, expr] : every_physical_kind()) {
      const std::optional<E> got = c.make(expr);
      if (kind == c.accepted) {
        EXPECT_EQ(got, std::nullopt) << c.root << " with " << kind;
      } else {
        EXPECT_EQ(got, E::FamilyShapeMismatch) << c.root << " with " << kind;
      }
    }
  }
}

TEST(SelectedRoots, PipelineShapeChecks) {
  struct Case {
    std::string name;
    PhysicalExpr physical;
    std::function<SelectedRootStreamInput()> input;
    std::vector<S> logical;
    std::optional<E> error;
    std::size_t prefix = 0;
  };
  const std::vector<Case> cases = {
      {"exact ops take a recursive input", pipeline({PhysicalStreamOp::Distinct, PhysicalStreamOp::Limit}),
       branch_input, {S::Distinct{}, S::Limit{3}}, std::nullopt, 0},
      {"extra leading op over a branch", pipeline({Op::Sort{}, PhysicalStreamOp::Limit}), branch_input,
       {S::Limit{3}}, E::RecursiveInputWithPrefix},
      {"extra leading op over an access stream", pipeline({Op::Sort{}, PhysicalStreamOp::Limit}), access_input,
       {S::Limit{3}}, std::nullopt, 1},
      {"extra leading op over a variable source", pipeline({Op::Sort{}, PhysicalStreamOp::Limit}), variable_input,
       {S::Limit{3}}, std::nullopt, 1},
      {"shorter than the suffix", pipeline({PhysicalStreamOp::Limit}), access_input, {S::Distinct{}, S::Limit{3}},
       E::PipelineTooShort},
      {"suffix does not match", pipeline({PhysicalStreamOp::Skip}), access_input, {S::Limit{3}},
       E::PipelineSuffixMismatch},
      {"suffix checked before the input", pipeline({Op::Sort{}, PhysicalStreamOp::Skip}), branch_input,
       {S::Limit{3}}, E::PipelineSuffixMismatch},
      {"not a pipeline", PhysicalStreamOp::Limit, access_input, {S::Limit{3}}, E::FamilyShapeMismatch},
  };
  for (const Case& c : cases) {
    auto root = SelectedRootPipeline::create(plan_of(c.physical), provenance(), c.input(), suffix(c.logical));
    if (c.error) {
      ASSERT_FALSE(root.has_value()) << c.name;
      EXPECT_EQ(root.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(root.has_value()) << c.name;
    EXPECT_EQ(root->physical_prefix.size(), c.prefix) << c.name;
    EXPECT_EQ(root->suffix.items(), c.logical) << c.name;
    if (c.prefix > 0) {
      EXPECT_EQ(root->physical_prefix.front(), Op(Op::Sort{})) << c.name;
    }
  }
}

TEST(SelectedRoots, TerminalShapeChecks) {
  struct Case {
    std::string name;
    PhysicalExpr physical;
    std::function<SelectedRootStreamInput()> input;
    SelectedRootTerminal terminal;
    std::optional<E> error;
    std::size_t prefix = 0;
  };
  const ProjectionPlan count = ProjectionPlan::Unit::Count;
  const StreamVariableWriteOp as_x{StreamVariableWriteOp::Kind::As, "x"};
  const std::vector<Case> cases = {
      {"projection alone over a branch", pipeline({PhysicalStreamOp::Project}), branch_input, count, std::nullopt},
      {"projection after a limit", pipeline({PhysicalStreamOp::Limit, PhysicalStreamOp::Project}), access_input,
       count, std::nullopt, 1},
      {"aggregate where a projection is asked", pipeline({PhysicalStreamOp::Aggregate}), access_input, count,
       E::TerminalSuffixMismatch},
      {"variable write runs as a variable op", pipeline({PhysicalStreamOp::Variable}), variable_input, as_x,
       std::nullopt},
      {"reserved op", pipeline({PhysicalStreamOp::Reserved}), access_input, ReservedOp(ReservedOp::Unit::Fold),
       std::nullopt},
      {"prefix over a recursive input", pipeline({PhysicalStreamOp::Limit, PhysicalStreamOp::Project}),
       branch_input, count, E::RecursiveInputWithPrefix},
      {"not a pipeline", PhysicalStreamOp::Project, access_input, count, E::FamilyShapeMismatch},
  };
  for (const Case& c : cases) {
    auto root = SelectedRootTerminalPlan::create(plan_of(c.physical), provenance(), c.input(), c.terminal);
    if (c.error) {
      ASSERT_FALSE(root.has_value()) << c.name;
      EXPECT_EQ(root.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(root.has_value()) << c.name;
    EXPECT_EQ(root->physical_prefix.size(), c.prefix) << c.name;
    EXPECT_EQ(root->terminal, c.terminal) << c.name;
  }
}

TEST(SelectedStreamPipelineOpsMatch, LogicalAgainstPhysical) {
  struct Case {
    std::string name;
    std::vector<S> logical;
    std::vector<Op> physical;
    bool match;
  };
  const PureStreamVariableOp select_x{PureStreamVariableOp::Kind::Select, "x"};
  const std::vector<Case> cases = {
      {"bounded window runs as range", {window(0, 5)}, {PhysicalStreamOp::Range}, true},
      {"bounded window is not a skip", {window(0, 5)}, {PhysicalStreamOp::Skip}, false},
      {"open window from 3 runs as skip", {window(3, std::nullopt)}, {PhysicalStreamOp::Skip}, true},
      {"open window is not a range", {window(3, std::nullopt)}, {PhysicalStreamOp::Range}, false},
      {"identity window matches no skip", {window(0, std::nullopt)}, {PhysicalStreamOp::Skip}, false},
      {"identity window matches no range", {window(0, std::nullopt)}, {PhysicalStreamOp::Range}, false},
      {"limit", {S::Limit{2}}, {PhysicalStreamOp::Limit}, true},
      {"skip", {S::Skip{2}}, {PhysicalStreamOp::Skip}, true},
      {"limit is not a skip", {S::Limit{2}}, {PhysicalStreamOp::Skip}, false},
      {"distinct", {S::Distinct{}}, {PhysicalStreamOp::Distinct}, true},
      {"variable", {S::Variable{select_x}}, {PhysicalStreamOp::Variable}, true},
      {"variable write", {S::VariableWrite{{StreamVariableWriteOp::Kind::Store, "y"}}}, {PhysicalStreamOp::Variable},
       true},
      {"distinct is not a sort", {S::Distinct{}}, {Op::Sort{}}, false},
      {"one to one in order", {S::Distinct{}, S::Limit{1}}, {PhysicalStreamOp::Distinct, PhysicalStreamOp::Limit},
       true},
      {"order matters", {S::Distinct{}, S::Limit{1}}, {PhysicalStreamOp::Limit, PhysicalStreamOp::Distinct}, false},
      {"lengths differ", {S::Limit{1}}, {PhysicalStreamOp::Limit, PhysicalStreamOp::Limit}, false},
      {"both empty", {}, {}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(selected_stream_pipeline_ops_match(c.logical, c.physical), c.match) << c.name;
}

TEST(SelectedExecutableAlternativeFamily, Classify) {
  const AccessPath node_path = AccessPath::node(NodeAccessPlan::LabelScan{text("a")});
  const AccessPath edge_path = AccessPath::edge(EdgeAccessPlan::LabelScan{text("r")});
  const PhysicalExpr node_access = PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}};
  const PhysicalExpr edge_access = PhysicalElementAccess{ElementKind::Edge, PhysicalAccess::LabelScan{}};
  const PhysicalExpr ops = pipeline({Op::ResidualFilter{}});
  struct Case {
    std::string name;
    LogicalExpr logical;
    PhysicalExpr physical;
    std::optional<F> family;
  };
  const std::vector<Case> cases = {
      {"node path, node access", node_path, node_access, F::NodeAccessPath},
      {"edge path, edge access", edge_path, edge_access, F::EdgeAccessPath},
      {"node path, edge access", node_path, edge_access, std::nullopt},
      {"edge path, node access", edge_path, node_access, std::nullopt},
      {"node path, pipeline", node_path, ops, std::nullopt},
      {"no-op", PureLogicalOp(PureLogicalOp::NoOp{}), PhysicalExpr::NoOp{}, F::NoOp},
      {"empty is no no-op", PureLogicalOp(PureLogicalOp::Empty{}), PhysicalExpr::NoOp{}, std::nullopt},
      {"variable source", testing::variable("v"), PhysicalStreamOp::Variable, F::VariableSource},
      {"variable source, limit", testing::variable("v"), PhysicalStreamOp::Limit, std::nullopt},
      {"window", AccessWindow{node_path, {1, 4}}, ops, F::AccessWindow},
      {"distinct", AccessDistinct{node_path}, ops, F::AccessDistinct},
      {"distinct, access", AccessDistinct{node_path}, node_access, std::nullopt},
      {"access pipeline", *AccessPipeline::try_new(node_path, suffix({S::Limit{2}})), ops, F::AccessPipeline},
      {"barrier", BarrierKind::Mutation, PhysicalExpr::Barrier{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.logical, c.physical), c.family) << c.name;
}

TEST(SelectedExecutableAlternativeRoot, NewClassified) {
  const AccessPath node_path = AccessPath::node(NodeAccessPlan::LabelScan{text("a")});
  const PhysicalExpr node_access = PhysicalElementAccess{ElementKind::Node, PhysicalAccess::LabelScan{}};
  const PhysicalExpr edge_access = PhysicalElementAccess{ElementKind::Edge, PhysicalAccess::LabelScan{}};

  auto ok = SelectedExecutableAlternativeRoot::new_classified(node_path, plan_of(node_access), provenance(),
                                                              F::NodeAccessPath);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->family, F::NodeAccessPath);
  EXPECT_EQ(ok->logical, LogicalExpr(node_path));

  auto none = SelectedExecutableAlternativeRoot::new_classified(node_path, plan_of(edge_access), provenance(),
                                                                F::NodeAccessPath);
  ASSERT_FALSE(none.has_value());
  EXPECT_FALSE(none.error().other_family);
  EXPECT_EQ(SelectedExecutableAlternativeRoot::message(none.error()),
            "selected logical alternative is not an executable selected alternative");

  auto other = SelectedExecutableAlternativeRoot::new_classified(node_path, plan_of(node_access), provenance(),
                                                                 F::EdgeAccessPath);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().other_family);
  EXPECT_EQ(SelectedExecutableAlternativeRoot::message(other.error()),
            "selected alternative family proof did not match logical and physical shapes");
}

TEST(SelectedOptimizerProvenance, MemoSummary) {
  EXPECT_EQ(provenance().memo_summary(), "group=3 expr=7 alternative=2 children=[4,5]");
  SelectedOptimizerProvenance leaf = provenance();
  leaf.children.groups.clear();
  EXPECT_EQ(leaf.memo_summary(), "group=3 expr=7 alternative=2 children=[]");
}

// Copies are deep: a copied run root owns its own nested roots.
TEST(SelectedExecutableRunRoot, CopiesAreDeepAndExposePlanAndProvenance) {
  auto pipeline_root = SelectedRootPipeline::create(plan_of(pipeline({PhysicalStreamOp::Limit})), provenance(),
                                                    branch_input(), suffix({S::Limit{1}}));
  ASSERT_TRUE(pipeline_root.has_value());
  SelectedExecutableRunRoot original = ast::Box<SelectedRootPipeline>(*std::move(pipeline_root));
  SelectedExecutableRunRoot copy = original;
  const auto& copied = std::get<ast::Box<SelectedRootPipeline>>(copy.form());
  const auto& source = std::get<ast::Box<SelectedRootPipeline>>(original.form());
  EXPECT_NE(&*copied, &*source);
  EXPECT_NE(&*copied->input, &*source->input);
  EXPECT_FALSE(copied->input->is_flat());
  EXPECT_EQ(copy.plan().expr, pipeline({PhysicalStreamOp::Limit}));
  EXPECT_EQ(copy.provenance().memo_summary(), provenance().memo_summary());
}

}  // namespace
}  // namespace quarn::planner
