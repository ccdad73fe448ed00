// Search sources: a text or vector search step over nodes or edges becomes
// a `text_search` or `vector_search` access source. The index is looked up
// in the planner's catalog snapshot by (element kind, label, property), its
// tenant scoping is bound to the step's tenant value, and the query input
// and the result count are checked.
//
// The checks run in a fixed order and the first failure is returned: the
// label, the property, the index lookup, the tenant value, the query
// input, the result count.
//
// Thread-safety: pure functions; the catalog is only read.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "ast/operand.h"
#include "planner/catalog/catalog.h"
#include "planner/error/planner_error.h"
#include "planner/ir/access.h"
#include "planner/ir/input.h"
#include "planner/planning/context.h"

namespace quarn::planner::native {

// The search key of a step: the label, then the property, each non-empty.
std::expected<catalog::NodeSearchIndexKey, PlannerError> node_search_key(std::string_view label,
                                                                          std::string_view property);
std::expected<catalog::EdgeSearchIndexKey, PlannerError> edge_search_key(std::string_view label,
                                                                          std::string_view property);

// What the catalog holds of a found search index.
struct FoundSearchIndex {
  NonEmptyString index_id;
  std::optional<NonEmptyString> tenant_property;  // none when unscoped
};

// The text or vector index of `key`, or "missing {} {} index for `{}.{}`".
std::expected<FoundSearchIndex, PlannerError> lookup_text_index(const catalog::IndexCatalogSnapshot& catalog,
                                                                const catalog::SearchIndexKey& key);
std::expected<FoundSearchIndex, PlannerError> lookup_vector_index(const catalog::IndexCatalogSnapshot& catalog,
                                                                  const catalog::SearchIndexKey& key);

// The step's tenant value as a plan: none, a literal (a constant expression
// counts as its literal) or a validated expression.
std::expected<std::optional<SearchTenantValuePlan>, PlannerError> tenant_value_plan(
    const std::optional<ast::PropertyInput>& tenant_value);

// Binds the index scope to the tenant value: an unscoped index takes no
// value, a scoped one takes none (scoped) or a non-null one (scoped_value).
std::expected<SearchTenantPlan, PlannerError> tenant_input_from_scope(
    const NonEmptyString& index_id, const std::optional<NonEmptyString>& tenant_property,
    std::optional<SearchTenantValuePlan> value, catalog::SearchIndexKind kind);

// The index plan of a found index and the step's tenant value.
std::expected<SearchIndexPlan, PlannerError> search_index_metadata(
    const FoundSearchIndex& index, const std::optional<ast::PropertyInput>& tenant_value,
    catalog::SearchIndexKind kind);

// The result count k: a positive literal (or constant i64), or a validated
// expression evaluated at run time.
std::expected<SearchLimitPlan, PlannerError> search_limit(catalog::SearchIndexKind kind, const ast::StreamBound& k);

// The fields of a search step, borrowed.
struct SearchStepInput {
  std::string_view label;
  std::string_view property;
  const std::optional<ast::PropertyInput>* tenant_value;
  const ast::PropertyInput* query;
  const ast::StreamBound* k;
};

std::expected<NodeAccessPlan, PlannerError> node_text_search(const PlannerContext& context,
                                                             const SearchStepInput& step);
std::expected<NodeAccessPlan, PlannerError> node_vector_search(const PlannerContext& context,
                                                               const SearchStepInput& step);
std::expected<EdgeAccessPlan, PlannerError> edge_text_search(const PlannerContext& context,
                                                             const SearchStepInput& step);
std::expected<EdgeAccessPlan, PlannerError> edge_vector_search(const PlannerContext& context,
                                                               const SearchStepInput& step);

}  // namespace quarn::planner::native
