#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "base/try.h"
#include "planner/error/planner_error.h"

namespace quarn::planner {
namespace {

using catalog::SearchIndexKind;
namespace cat = catalog;
using PE = PlannerError;

NonEmptyString name(const char* text) { return *NonEmptyString::try_new(text); }
MemoGroupId group(std::uint64_t id) { return MemoGroupId(id); }
ExecStepId step(std::uint64_t id) { return *ExecStepId::try_new(id); }

TEST(PlannerError, EveryMessage) {
  struct Case {
    std::size_t number;
    PlannerError error;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](std::size_t number, PlannerError error, const char* message) {
    cases.push_back({number, std::move(error), message});
  };
  add(0, PE::InvalidIndexOperationId{"0000-AB"},
      "invalid index operation ID `0000-AB`: expected a non-nil canonical lowercase UUID");
  add(1, ExecPlanError(ExecPlanError::DuplicateStepId{step(4)}), "invalid executable plan: duplicate exec step id 4");
  add(2, PE::UnsupportedCascadesPlan{"native AST root did not produce a root stream"},
      "unsupported cascades plan: native AST root did not produce a root stream");
  add(3, MemoError(MemoError::MissingGroup{group(0)}), "optimizer failed: missing memo group 0");
  add(4, SelectionError(SelectionError::RecursiveSelection{group(3)}),
      "optimizer selection failed: recursive physical selection cycle at memo group 3");
  add(5, PE::EdgeRefAllMutationTarget{}, "EdgeRef::All cannot be used as an edge mutation target");
  add(6, PE::NonLiteralIndexExpression{"Property(\"age\")"}, "non-literal index expression: Property(\"age\")");
  add(7, PE::MissingIndex{cat::ElementKind::Node, SearchIndexKind::Vector, name("Doc"), name("embedding")},
      "missing Node vector index for `Doc.embedding`");
  add(7, PE::MissingIndex{cat::ElementKind::Edge, SearchIndexKind::Text, name("Review"), name("body")},
      "missing Edge text index for `Review.body`");
  add(8, PE::SearchIndexNotTenantScoped{SearchIndexKind::Text, name("text:node:Doc:body")},
      "text search index `text:node:Doc:body` is not tenant-scoped");
  add(9, PE::InvalidSearchTenantValue{SearchIndexKind::Vector, SearchTenantValueExpected::NonNullPropertyInput},
      "vector search tenant value must be non-null property input");
  add(10, PE::NonPositiveSearchResultCount{SearchIndexKind::Text, 0}, "text search result count must be positive, got 0");
  add(11, PE::InvalidSearchResultCount{SearchIndexKind::Vector, SearchLimitExpected::PositiveInteger},
      "vector search result count must be positive integer");
  add(12, PE::InvalidSearchQueryInput{SearchIndexKind::Vector, SearchQueryInputExpected::NonEmptyFiniteF32Array},
      "vector search query input must be non-empty finite f32 array");
  add(12, PE::InvalidSearchQueryInput{SearchIndexKind::Text, SearchQueryInputExpected::NonEmptyString},
      "text search query input must be non-empty string");
  add(13, PE::NonPositiveBatchConditionSize{0}, "batch condition minimum size must be positive, got 0");
  add(14, PE::BatchConditionWithoutPreviousEntry{InitialBatchCondition::PrevNotEmpty},
      "batch condition `prev_not_empty` requires a previous batch entry");
  add(15, PE::DuplicatePropertyAssignment{name("color")}, "duplicate property assignment `color`");
  add(16, PE::DuplicatePropertySelection{name("age")}, "duplicate property selection `age`");
  add(17, PE::DuplicateProjectionAlias{name("n")}, "duplicate projection alias `n`");
  add(18, PE::DuplicateReturnVariable{name("a")}, "duplicate return variable `a`");
  add(19, PE::DuplicateElementId{cat::ElementKind::Node, 3}, "duplicate node id `3`");
  add(19, PE::DuplicateElementId{cat::ElementKind::Edge, 18446744073709551615ULL},
      "duplicate edge id `18446744073709551615`");
  add(20, PE::DuplicateOrderKey{name("age")}, "duplicate order key `age`");
  add(21, PE::SubTraversalWithoutParentInput{}, "sub-traversal context cannot be planned without parent input");
  add(22, PE::UnsupportedInSubTraversal{SubTraversalOp::Source},
      "source is not supported inside branch/repeat sub-traversals");
  add(22, PE::UnsupportedInSubTraversal{SubTraversalOp::ProjectBindings},
      "project_bindings is not supported inside branch/repeat sub-traversals");
  add(23, PE::UnsupportedAfterBind{AfterBindOp::OrderBy}, "order_by is not supported after bind");
  add(24, PE::ReadOnlyInWriteBatch{ReadOnlyWriteOp::Bind}, "bind is read-only and cannot be used in write batches");
  add(25, PE::TooFewBranchTraversals{BranchOp::Union, 2, 1}, "union branch requires at least 2 traversal(s), got 1");
  add(26, PE::TooFewBatchEntries{BatchOp::Foreach, 1, 0}, "foreach batch requires at least 1 entry(s), got 0");
  add(27, PE::InvalidRepeatEmitPredicate{ast::EmitBehavior::Before}, "repeat emit predicate is invalid for Before");
  add(28, PE::NonPositiveRepeatCount{RepeatCountField::Times, 0}, "repeat times must be positive, got 0");
  add(28, PE::NonPositiveRepeatCount{RepeatCountField::MaxDepth, 0}, "repeat max_depth must be positive, got 0");
  add(29, PE::NonPositiveShortestPathCount{ShortestPathCountField::MaxDepth, 0},
      "shortest_path max_depth must be positive, got 0");
  add(30, PE::EmptyOrderKeys{}, "order operation requires at least one key");
  add(31, PE::TooFewProjectionItems{ProjectionOp::Project, 1, 0}, "project projection requires at least 1 item(s), got 0");
  add(32, PE::InvalidStreamRange{5, 3}, "stream range start must not exceed end, got 5..3");
  add(33, PE::InvalidStreamBound{StreamBoundExpected::NonNegativeInteger}, "stream bound must be non-negative integer");
  add(34, PE::EmptyName{NameField::Variable}, "variable name must not be empty");
  add(35, PE::EmptyPredicateSet{PredicateSetOp::Or, 1, 0}, "or predicate requires at least 1 child predicate(s), got 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.variant_number(), c.number);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
  }
  EXPECT_EQ(std::variant_size_v<PlannerError::Form>, 36u);
}

TEST(PlannerError, OperationWords) {
  const std::pair<ProjectionOp, const char*> projections[] = {{ProjectionOp::Coalesce, "coalesce"},
                                                              {ProjectionOp::Project, "project"},
                                                              {ProjectionOp::ProjectBindings, "project_bindings"},
                                                              {ProjectionOp::Values, "values"}};
  for (const auto& [op, text] : projections) EXPECT_EQ(display_string(op), text);
  const char* after_bind[] = {"choose", "edge_has", "edge_has_label", "edge_properties", "id", "label",
                              "order_by", "project", "repeat", "value_map", "values"};
  for (std::size_t i = 0; i < std::size(after_bind); ++i) {
    EXPECT_EQ(display_string(static_cast<AfterBindOp>(i)), after_bind[i]);
  }
  EXPECT_EQ(display_string(ReadOnlyWriteOp::ProjectBindings), "project_bindings");
  EXPECT_EQ(display_string(BatchOp::Batch), "batch");
  EXPECT_EQ(display_string(BranchOp::Coalesce), "coalesce");
  EXPECT_EQ(debug_name(ast::EmitBehavior::None), "None");
  EXPECT_EQ(debug_name(ast::EmitBehavior::After), "After");
  EXPECT_EQ(debug_name(ast::EmitBehavior::All), "All");
}

std::expected<int, ExprPlanError> failing_validation(ExprPlanError error) { return std::unexpected(error); }

std::expected<int, PlannerError> plan_with(ExprPlanError error) {
  const int value = QUARN_TRY(failing_validation(error));
  return value;
}

TEST(PlannerError, ConversionFromExpressionErrors) {
  EXPECT_EQ(plan_with(ExprPlanError::EmptyName{NameField::Property}).error().message(),
            "property name must not be empty");
  EXPECT_EQ(plan_with(ExprPlanError::EmptyName{NameField::Param}).error().message(), "param name must not be empty");
  const PlannerError set = plan_with(ExprPlanError::EmptyPredicateSet{PredicateSetOp::And}).error();
  EXPECT_EQ(set.variant_number(), 35u);
  EXPECT_EQ(set.message(), "and predicate requires at least 1 child predicate(s), got 0");
}

TEST(ExecPlanError, EveryMessage) {
  const std::pair<ExecPlanError, const char*> cases[] = {
      {ExecPlanError::EmptyMultiGet{}, "multi_get requires at least one key"},
      {ExecPlanError::KeyspaceMismatch{ElementKeyspace::NodeProperty, ElementKeyspace::EdgeEndpoints},
       "multi_get keyspace mismatch: expected `node_property`, got `edge_endpoints`"},
      {ExecPlanError::BatchTooLarge{300, 256}, "multi_get batch has 300 keys, max is 256"},
      {ExecPlanError::RepeatedOriginalPosition{2}, "multi_get original input position 2 appears more than once"},
      {ExecPlanError::UnsupportedAccessLeaf{ElementKind::Edge}, "unsupported simple access leaf for Edge"},
      {ExecPlanError::DuplicateStepId{step(7)}, "duplicate exec step id 7"},
      {ExecPlanError::MissingRoot{step(9)}, "missing root exec step 9"},
      {ExecPlanError::MissingDependency{step(2), step(5)}, "exec step 2 depends on missing step 5"},
      {ExecPlanError::SelfDependency{step(3)}, "exec step 3 depends on itself"},
      {ExecPlanError::DependencyCycle{step(4)}, "dependency cycle reaches exec step 4"},
      {ExecPlanError::UnreachableStep{step(6), step(1)}, "exec step 6 is not reachable from root step 1"},
      {ExecPlanError::StepIdSpaceExhausted{}, "executable DAG step ID space exhausted"},
      {ExecPlanError::ParallelTooFewDependencies{step(8), 1},
       "parallel exec step 8 has 1 dependencies, expected at least 2"},
      {ExecPlanError::ConditionOnNonDependency{step(5), step(2)},
       "exec step 5 has previous-result condition on non-dependency step 2"},
      {ExecPlanError::EmptyStage{0}, "execution stage has 0 ready steps, expected at least 1"},
      {ExecPlanError::OrderIncomplete{3, 4}, "execution order emitted 3 steps, expected 4"},
      {ExecPlanError::UnsupportedSelectedAlternative{name("selected root has no steps")},
       "unsupported selected executable alternative: selected root has no steps"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
  EXPECT_EQ(std::size(cases), std::variant_size_v<ExecPlanError::Form>);
}

TEST(ExecStepId, IsNeverZero) {
  EXPECT_FALSE(ExecStepId::try_new(0).has_value());
  EXPECT_EQ(ExecStepId::first().value(), 1u);
  EXPECT_EQ(ExecStepId::first().next()->value(), 2u);
  EXPECT_FALSE(ExecStepId::try_new(UINT64_MAX)->next().has_value());
  EXPECT_LT(step(2), step(10));
  EXPECT_EQ(fmt::format("{}", ElementKeyspace::EdgeEndpoints), "edge_endpoints");
}

TEST(MemoError, EveryMessage) {
  EXPECT_EQ(MemoError(MemoError::MissingGroup{group(12)}).message(), "missing memo group 12");
  EXPECT_EQ(MemoError(MemoError::GroupIdSpaceExhausted{}).message(), "memo group ID space exhausted");
  EXPECT_EQ(MemoError(MemoError::ExpressionIdSpaceExhausted{}).message(), "memo expression ID space exhausted");
}

TEST(SelectionError, EveryMessage) {
  EXPECT_EQ(SelectionError(SelectionError::GroupMissing{group(0)}).message(), "memo group 0 is missing");
  EXPECT_EQ(SelectionError(SelectionError::NoPhysicalAlternatives{group(12)}).message(),
            "memo group 12 has no physical alternatives");
  EXPECT_EQ(SelectionError(SelectionError::NoSatisfyingAlternative{RequiredProperties{ElementKind::Node, {}}, group(2)})
                .message(),
            "memo group 2 has no alternative satisfying RequiredProperties { element: Some(Node), ordering: Any }");
  EXPECT_EQ(SelectionError(SelectionError::MissingExpression{group(4), PhysicalAlternativeId(2), MemoExpressionId(99)})
                .message(),
            "memo group 4 alternative 2 references missing expression 99");
  EXPECT_EQ(SelectionError(SelectionError::RecursiveSelection{group(5)}).message(),
            "recursive physical selection cycle at memo group 5");

  // Group 7 needs group 9, which needs group 12, which has no alternatives.
  SelectionError chain = SelectionError::child_failed(
      group(7), group(9),
      SelectionError::child_failed(group(9), group(12), SelectionError::NoPhysicalAlternatives{group(12)}));
  EXPECT_EQ(chain.message(),
            "memo group 7 child group 9 selection failed: memo group 9 child group 12 selection failed: "
            "memo group 12 has no physical alternatives");
  const auto& outer = std::get<SelectionError::ChildSelectionFailed>(chain.form());
  EXPECT_EQ(outer.child, group(9));
  EXPECT_EQ(PlannerError(std::move(chain)).message(),
            "optimizer selection failed: memo group 7 child group 9 selection failed: memo group 9 child group 12 "
            "selection failed: memo group 12 has no physical alternatives");
}

// Chains as deep as a memo can be are shown, moved and freed without
// recursion.
TEST(SelectionError, DeepChains) {
  constexpr std::uint64_t kDepth = 200'000;
  SelectionError error = SelectionError::RecursiveSelection{group(kDepth)};
  for (std::uint64_t g = kDepth; g-- > 1;) error = SelectionError::child_failed(group(g), group(g + 1), std::move(error));
  const std::string message = error.message();
  EXPECT_TRUE(message.starts_with("memo group 1 child group 2 selection failed: memo group 2 child group 3"));
  EXPECT_TRUE(message.ends_with("recursive physical selection cycle at memo group 200000"));
  SelectionError moved = std::move(error);
  moved = SelectionError::GroupMissing{group(1)};
  EXPECT_EQ(moved.message(), "memo group 1 is missing");
}

}  // namespace
}  // namespace quarn::planner
