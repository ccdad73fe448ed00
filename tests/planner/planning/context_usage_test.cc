#include "planner/planning/native/context_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion_fixtures.h"
#include "planner/planning/native/conditions.h"

namespace quarn::planner::native {
namespace {

using testing::request_with_root;
using testing::root_of;

// Both walks over an entry root, in the batch driver's order: "ok" or the
// first error's message.
std::string walk(const std::string& root_json) {
  const ast::QueryRequest request = request_with_root(root_json);
  const ast::AstNode& root = root_of(request);
  if (auto valid = validate_ast_context(root, false); !valid) return valid.error().message();
  if (auto valid = validate_after_bind_with_context(root, false, StreamKind::Unknown); !valid) {
    return valid.error().message();
  }
  return "ok";
}

TEST(ContextUsage, WalksAcceptOrNameTheFirstMisplacedStep) {
  struct Case {
    std::string root;
    std::string outcome;
  };
  const std::string union_of_kinds =
      R"({"union":{"input":{"nodes":["all"]},"traversals":[{"root":{"out":["context",null]}},)"
      R"({"root":{"out_e":["context",null]}}]}})";
  const std::vector<Case> cases = {
      {R"("context")", "sub-traversal context cannot be planned without parent input"},
      {R"({"count":["context"]})", "sub-traversal context cannot be planned without parent input"},
      {R"({"union":{"input":{"nodes":["all"]},"traversals":[{"root":{"nodes":["all"]}}]}})",
       "source is not supported inside branch/repeat sub-traversals"},
      {R"({"union":{"input":{"nodes":["all"]},"traversals":[{"root":{"out":["context",null]}}]}})", "ok"},
      {R"({"optional":[{"nodes":["all"]},{"root":{"inject":[null,"x"]}}]})",
       "source is not supported inside branch/repeat sub-traversals"},
      {R"({"optional":[{"nodes":["all"]},{"root":{"inject":["context","x"]}}]})", "ok"},
      {R"({"optional":[{"nodes":["all"]},{"root":{"project_bindings":{"distinct":false,"input":"context",)"
       R"("projections":[{"property":{"target":"current","source":"a","alias":"a"}}]}}}]})",
       "project_bindings is not supported inside branch/repeat sub-traversals"},
      // The input chain is checked before the sub-traversals.
      {R"({"union":{"input":"context","traversals":[{"root":{"nodes":["all"]}}]}})",
       "sub-traversal context cannot be planned without parent input"},
      {R"({"values":[{"bind":[{"nodes":["all"]},"b"]},["a"]]})", "values is not supported after bind"},
      {R"({"edge_has":[{"bind":[{"edges":["all"]},"b"]},"p",{"value":{"i64":1}}]})", "ok"},
      {R"({"edge_has":[{"bind":[{"nodes":["all"]},"b"]},"p",{"value":{"i64":1}}]})",
       "edge_has is not supported after bind"},
      {R"({"values":[{"out":[{"bind":[{"nodes":["all"]},"b"]},null]},["a"]]})", "values is not supported after bind"},
      {R"({"edge_has_label":[{"bind":[)" + union_of_kinds + R"(,"b"]},"L"]})",
       "edge_has_label is not supported after bind"},
      {R"({"edge_has_label":[{"bind":[{"out_e":[{"nodes":["all"]},null]},"b"]},"L"]})", "ok"},
      {R"({"order_by_multiple":[{"bind":[{"nodes":["all"]},"b"]},[["a","asc"]]]})",
       "order_by is not supported after bind"},
      {R"({"optional":[{"bind":[{"nodes":["all"]},"b"]},{"root":{"id":["context"]}}]})",
       "id is not supported after bind"},
      {R"({"choose":{"input":{"bind":[{"nodes":["all"]},"b"]},"condition":{"has_key":["a"]},)"
       R"("then_traversal":{"root":"context"}}})",
       "choose is not supported after bind"},
      // A bind inside a branch binds the branch's output.
      {R"({"label":[{"optional":[{"nodes":["all"]},{"root":{"bind":["context","b"]}}]}]})",
       "label is not supported after bind"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.root), c.outcome) << c.root;
}

TEST(ContextUsage, KindsCombine) {
  const std::vector<std::tuple<StreamKind, StreamKind, StreamKind>> cases = {
      {StreamKind::Nodes, StreamKind::Nodes, StreamKind::Nodes},
      {StreamKind::Edges, StreamKind::Edges, StreamKind::Edges},
      {StreamKind::Nodes, StreamKind::Edges, StreamKind::Unknown},
      {StreamKind::Unknown, StreamKind::Unknown, StreamKind::Unknown},
      {StreamKind::Edges, StreamKind::Unknown, StreamKind::Unknown},
  };
  for (const auto& [a, b, combined] : cases) {
    EXPECT_EQ(combine_kinds(a, b), combined);
    EXPECT_EQ(combine_kinds(b, a), combined);
  }
  // A choose without else combines its then-branch with its input.
  const ast::QueryRequest request = request_with_root(
      R"({"choose":{"input":{"nodes":["all"]},"condition":{"has_key":["a"]},)"
      R"("then_traversal":{"root":{"out_e":["context",null]}}}})");
  auto state = validate_after_bind_with_context(root_of(request), false, StreamKind::Unknown);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, (BindState{false, StreamKind::Unknown}));
}

TEST(Conditions, InitialConditions) {
  using C = ast::BatchCondition;
  using Plan = BatchVariableConditionPlan;
  struct Case {
    C condition;
    std::optional<Plan> plan;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{C::VarNotEmpty{"x"}}, Plan(Plan::VarNotEmpty{testing::name("x")}), ""},
      {{C::VarEmpty{"x"}}, Plan(Plan::VarEmpty{testing::name("x")}), ""},
      {{C::VarMinSize{"x", 1}}, Plan(Plan::VarMinSize{testing::name("x"), 1}), ""},
      {{C::VarMinSize{"x", 0}}, std::nullopt, "batch condition minimum size must be positive, got 0"},
      {{C::VarMinSize{"", 0}}, std::nullopt, "variable name must not be empty"},
      {{C::VarEmpty{""}}, std::nullopt, "variable name must not be empty"},
      {{C::PrevNotEmpty{}}, std::nullopt, "batch condition `prev_not_empty` requires a previous batch entry"},
  };
  for (const Case& c : cases) {
    auto plan = conditions::initial(c.condition);
    if (c.plan) {
      ASSERT_TRUE(plan.has_value()) << plan.error().message();
      EXPECT_EQ(*plan, *c.plan);
    } else {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace quarn::planner::native
