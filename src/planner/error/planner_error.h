// PlannerError: the one error of the planner.
//
// Planning a request gives an executable plan or exactly one PlannerError.
// Its only rendering is its message: lower case, no final period, names
// from the request in backticks and shown unchanged, operations named by
// the request's word. The errors of expression validation, of the
// executable plan, of the memo and of selection convert into it.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ast/enums.h"
#include "planner/catalog/catalog.h"
#include "planner/display.h"
#include "planner/error/operation.h"
#include "planner/exec/exec_plan_error.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"
#include "planner/memo/memo_error.h"
#include "planner/optimizer/selection_error.h"

namespace quarn::planner {

class PlannerError {
 public:
  struct InvalidIndexOperationId {
    std::string id;
  };
  struct InvalidExecutablePlan {
    ExecPlanError error;
  };
  struct UnsupportedCascadesPlan {
    std::string reason;
  };
  struct OptimizerFailed {
    MemoError error;
  };
  struct SelectionFailed {
    SelectionError error;
  };
  struct EdgeRefAllMutationTarget {};
  struct NonLiteralIndexExpression {
    std::string expression;  // the debug text of the expression
  };
  struct MissingIndex {
    catalog::ElementKind element;
    catalog::SearchIndexKind kind;
    NonEmptyString label;
    NonEmptyString property;
  };
  struct SearchIndexNotTenantScoped {
    catalog::SearchIndexKind kind;
    NonEmptyString index;
  };
  struct InvalidSearchTenantValue {
    catalog::SearchIndexKind kind;
    SearchTenantValueExpected expected;
  };
  struct NonPositiveSearchResultCount {
    catalog::SearchIndexKind kind;
    std::uint64_t got;
  };
  struct InvalidSearchResultCount {
    catalog::SearchIndexKind kind;
    SearchLimitExpected expected;
  };
  struct InvalidSearchQueryInput {
    catalog::SearchIndexKind kind;
    SearchQueryInputExpected expected;
  };
  struct NonPositiveBatchConditionSize {
    std::uint64_t got;
  };
  struct BatchConditionWithoutPreviousEntry {
    InitialBatchCondition condition;
  };
  struct DuplicatePropertyAssignment {
    NonEmptyString property;
  };
  struct DuplicatePropertySelection {
    NonEmptyString property;
  };
  struct DuplicateProjectionAlias {
    NonEmptyString alias;
  };
  struct DuplicateReturnVariable {
    NonEmptyString variable;
  };
  struct DuplicateElementId {
    catalog::ElementKind element;
    std::uint64_t id;
  };
  struct DuplicateOrderKey {
    NonEmptyString property;
  };
  struct SubTraversalWithoutParentInput {};
  struct UnsupportedInSubTraversal {
    SubTraversalOp op;
  };
  struct UnsupportedAfterBind {
    AfterBindOp op;
  };
  struct ReadOnlyInWriteBatch {
    ReadOnlyWriteOp op;
  };
  struct TooFewBranchTraversals {
    BranchOp op;
    std::uint64_t min;
    std::uint64_t got;
  };
  struct TooFewBatchEntries {
    BatchOp op;
    std::uint64_t min;
    std::uint64_t got;
  };
  struct InvalidRepeatEmitPredicate {
    ast::EmitBehavior emit;
  };
  struct NonPositiveRepeatCount {
    RepeatCountField field;
    std::uint64_t got;
  };
  struct NonPositiveShortestPathCount {
    ShortestPathCountField field;
    std::uint64_t got;
  };
  struct EmptyOrderKeys {};
  struct TooFewProjectionItems {
    ProjectionOp op;
    std::uint64_t min;
    std::uint64_t got;
  };
  struct InvalidStreamRange {
    std::uint64_t start;
    std::uint64_t end;
  };
  struct InvalidStreamBound {
    StreamBoundExpected expected;
  };
  struct EmptyName {
    NameField field;
  };
  struct EmptyPredicateSet {
    PredicateSetOp op;
    std::uint64_t min;
    std::uint64_t got;
  };

  // In declaration order; the index of a variant is its number.
  using Form = std::variant<InvalidIndexOperationId, InvalidExecutablePlan, UnsupportedCascadesPlan, OptimizerFailed,
                            SelectionFailed, EdgeRefAllMutationTarget, NonLiteralIndexExpression, MissingIndex,
                            SearchIndexNotTenantScoped, InvalidSearchTenantValue, NonPositiveSearchResultCount,
                            InvalidSearchResultCount, InvalidSearchQueryInput, NonPositiveBatchConditionSize,
                            BatchConditionWithoutPreviousEntry, DuplicatePropertyAssignment,
                            DuplicatePropertySelection, DuplicateProjectionAlias, DuplicateReturnVariable,
                            DuplicateElementId, DuplicateOrderKey, SubTraversalWithoutParentInput,
                            UnsupportedInSubTraversal, UnsupportedAfterBind, ReadOnlyInWriteBatch,
                            TooFewBranchTraversals, TooFewBatchEntries, InvalidRepeatEmitPredicate,
                            NonPositiveRepeatCount, NonPositiveShortestPathCount, EmptyOrderKeys,
                            TooFewProjectionItems, InvalidStreamRange, InvalidStreamBound, EmptyName,
                            EmptyPredicateSet>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  PlannerError(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  // The wrapped errors of expression validation, the executable plan, the
  // memo and selection.
  PlannerError(ExprPlanError error);   // NOLINT: implicit by design
  PlannerError(ExecPlanError error);   // NOLINT: implicit by design
  PlannerError(MemoError error);       // NOLINT: implicit by design
  PlannerError(SelectionError error);  // NOLINT: implicit by design

  // A deep copy (the error is move-only since a selection error owns its
  // cause).
  PlannerError clone() const;

  const Form& form() const { return form_; }
  std::size_t variant_number() const { return form_.index(); }
  std::string message() const;

 private:
  Form form_;
};
inline std::string display_string(const PlannerError& error) { return error.message(); }

}  // namespace quarn::planner

template <>
struct fmt::formatter<quarn::planner::PlannerError> : quarn::planner::DisplayFormatter<quarn::planner::PlannerError> {
};
