#include "planner/error/planner_error.h"

#include <type_traits>

namespace quarn::planner {

PlannerError::PlannerError(ExprPlanError error)
    : form_(std::visit(
          [](const auto& e) -> Form {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ExprPlanError::EmptyName>) {
              return EmptyName{e.field};
            } else {
              return EmptyPredicateSet{e.op, 1, 0};
            }
          },
          error.form())) {}

PlannerError::PlannerError(ExecPlanError error) : form_(InvalidExecutablePlan{std::move(error)}) {}
PlannerError::PlannerError(MemoError error) : form_(OptimizerFailed{std::move(error)}) {}
PlannerError PlannerError::clone() const {
  return std::visit(
      [](const auto& e) -> PlannerError {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(e)>, SelectionFailed>) {
          return SelectionFailed{e.error.clone()};
        } else {
          return e;
        }
      },
      form_);
}

PlannerError::PlannerError(SelectionError error) : form_(SelectionFailed{std::move(error)}) {}

std::string PlannerError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        using catalog::debug_name;
        using planner::debug_name;
        if constexpr (std::is_same_v<E, InvalidIndexOperationId>) {
          return fmt::format("invalid index operation ID `{}`: expected a non-nil canonical lowercase UUID", e.id);
        } else if constexpr (std::is_same_v<E, InvalidExecutablePlan>) {
          return fmt::format("invalid executable plan: {}", e.error.message());
        } else if constexpr (std::is_same_v<E, UnsupportedCascadesPlan>) {
          return fmt::format("unsupported cascades plan: {}", e.reason);
        } else if constexpr (std::is_same_v<E, OptimizerFailed>) {
          return fmt::format("optimizer failed: {}", e.error.message());
        } else if constexpr (std::is_same_v<E, SelectionFailed>) {
          return fmt::format("optimizer selection failed: {}", e.error.message());
        } else if constexpr (std::is_same_v<E, EdgeRefAllMutationTarget>) {
          return "EdgeRef::All cannot be used as an edge mutation target";
        } else if constexpr (std::is_same_v<E, NonLiteralIndexExpression>) {
          return fmt::format("non-literal index expression: {}", e.expression);
        } else if constexpr (std::is_same_v<E, MissingIndex>) {
          return fmt::format("missing {} {} index for `{}.{}`", debug_name(e.element), e.kind, e.label, e.property);
        } else if constexpr (std::is_same_v<E, SearchIndexNotTenantScoped>) {
          return fmt::format("{} search index `{}` is not tenant-scoped", e.kind, e.index);
        } else if constexpr (std::is_same_v<E, InvalidSearchTenantValue>) {
          return fmt::format("{} search tenant value must be {}", e.kind, display_string(e.expected));
        } else if constexpr (std::is_same_v<E, NonPositiveSearchResultCount>) {
          return fmt::format("{} search result count must be positive, got {}", e.kind, e.got);
        } else if constexpr (std::is_same_v<E, InvalidSearchResultCount>) {
          return fmt::format("{} search result count must be {}", e.kind, display_string(e.expected));
        } else if constexpr (std::is_same_v<E, InvalidSearchQueryInput>) {
          return fmt::format("{} search query input must be {}", e.kind, display_string(e.expected));
        } else if constexpr (std::is_same_v<E, NonPositiveBatchConditionSize>) {
          return fmt::format("batch condition minimum size must be positive, got {}", e.got);
        } else if constexpr (std::is_same_v<E, BatchConditionWithoutPreviousEntry>) {
          return fmt::format("batch condition `{}` requires a previous batch entry", display_string(e.condition));
        } else if constexpr (std::is_same_v<E, DuplicatePropertyAssignment>) {
          return fmt::format("duplicate property assignment `{}`", e.property);
        } else if constexpr (std::is_same_v<E, DuplicatePropertySelection>) {
          return fmt::format("duplicate property selection `{}`", e.property);
        } else if constexpr (std::is_same_v<E, DuplicateProjectionAlias>) {
          return fmt::format("duplicate projection alias `{}`", e.alias);
        } else if constexpr (std::is_same_v<E, DuplicateReturnVariable>) {
          return fmt::format("duplicate return variable `{}`", e.variable);
        } else if constexpr (std::is_same_v<E, DuplicateElementId>) {
          return fmt::format("duplicate {} id `{}`", e.element, e.id);
        } else if constexpr (std::is_same_v<E, DuplicateOrderKey>) {
          return fmt::format("duplicate order key `{}`", e.property);
        } else if constexpr (std::is_same_v<E, SubTraversalWithoutParentInput>) {
          return "sub-traversal context cannot be planned without parent input";
        } else if constexpr (std::is_same_v<E, UnsupportedInSubTraversal>) {
          return fmt::format("{} is not supported inside branch/repeat sub-traversals", display_string(e.op));
        } else if constexpr (std::is_same_v<E, UnsupportedAfterBind>) {
          return fmt::format("{} is not supported after bind", display_string(e.op));
        } else if constexpr (std::is_same_v<E, ReadOnlyInWriteBatch>) {
          return fmt::format("{} is read-only and cannot be used in write batches", display_string(e.op));
        } else if constexpr (std::is_same_v<E, TooFewBranchTraversals>) {
          return fmt::format("{} branch requires at least {} traversal(s), got {}", display_string(e.op), e.min,
                             e.got);
        } else if constexpr (std::is_same_v<E, TooFewBatchEntries>) {
          return fmt::format("{} batch requires at least {} entry(s), got {}", display_string(e.op), e.min, e.got);
        } else if constexpr (std::is_same_v<E, InvalidRepeatEmitPredicate>) {
          return fmt::format("repeat emit predicate is invalid for {}", debug_name(e.emit));
        } else if constexpr (std::is_same_v<E, NonPositiveRepeatCount>) {
          return fmt::format("repeat {} must be positive, got {}", display_string(e.field), e.got);
        } else if constexpr (std::is_same_v<E, NonPositiveShortestPathCount>) {
          return fmt::format("shortest_path {} must be positive, got {}", display_string(e.field), e.got);
        } else if constexpr (std::is_same_v<E, EmptyOrderKeys>) {
          return "order operation requires at least one key";
        } else if constexpr (std::is_same_v<E, TooFewProjectionItems>) {
          return fmt::format("{} projection requires at least {} item(s), got {}", display_string(e.op), e.min,
                             e.got);
        } else if constexpr (std::is_same_v<E, InvalidStreamRange>) {
          return fmt::format("stream range start must not exceed end, got {}..{}", e.start, e.end);
        } else if constexpr (std::is_same_v<E, InvalidStreamBound>) {
          return fmt::format("stream bound must be {}", display_string(e.expected));
        } else if constexpr (std::is_same_v<E, EmptyName>) {
          return fmt::format("{} name must not be empty", display_text(e.field));
        } else {
          static_assert(std::is_same_v<E, EmptyPredicateSet>);
          return fmt::format("{} predicate requires at least {} child predicate(s), got {}", display_text(e.op),
                             e.min, e.got);
        }
      },
      form_);
}

}  // namespace quarn::planner
