#include "planner/planning/native/search.h"

#include <utility>

#include "base/try.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {
namespace {

using catalog::SearchIndexKind;

template <class Key>
std::expected<Key, PlannerError> search_key(std::string_view label, std::string_view property) {
  NonEmptyString label_name = QUARN_TRY(required_name(label, NameField::Label));
  NonEmptyString property_name = QUARN_TRY(required_name(property, NameField::Property));
  return Key{std::move(label_name), std::move(property_name)};
}

template <class Meta>
std::expected<FoundSearchIndex, PlannerError> lookup(
    const std::unordered_map<catalog::SearchIndexKey, Meta, catalog::SearchIndexKeyHash>& table,
    const catalog::SearchIndexKey& key, SearchIndexKind kind) {
  const auto found = table.find(key);
  if (found == table.end()) {
    return std::unexpected(PlannerError::MissingIndex{key.element, kind, key.label, key.property});
  }
  std::optional<NonEmptyString> tenant;
  if (const NonEmptyString* property = found->second.scope.tenant_property()) tenant = *property;
  return FoundSearchIndex{found->second.index_id, std::move(tenant)};
}

template <class Plan>
std::expected<Plan, PlannerError> query_input(const ast::PropertyInput& input) {
  auto plan = Plan::create(input);
  if (!plan) return std::unexpected(plan.error().to_planner_error());
  return std::move(*plan);
}

// Key, index, tenant, query and limit, in this order.
template <class K, class Input, SearchIndexKind kKind>
std::expected<AccessPlan<K>, PlannerError> search(const PlannerContext& context, const SearchStepInput& step) {
  using Plan = AccessPlan<K>;
  typename K::SearchKey key = QUARN_TRY(search_key<typename K::SearchKey>(step.label, step.property));
  const catalog::SearchIndexKey catalog_key = key.search_key();
  FoundSearchIndex found = QUARN_TRY(kKind == SearchIndexKind::Text ? lookup_text_index(context.catalog, catalog_key)
                                                                     : lookup_vector_index(context.catalog, catalog_key));
  SearchIndexPlan index = QUARN_TRY(search_index_metadata(found, *step.tenant_value, kKind));
  Input query = QUARN_TRY(query_input<Input>(*step.query));
  SearchLimitPlan k = QUARN_TRY(search_limit(kKind, *step.k));
  if constexpr (kKind == SearchIndexKind::Text) {
    return Plan(typename Plan::TextSearch{std::move(key), std::move(index), std::move(query), std::move(k)});
  } else {
    return Plan(typename Plan::VectorSearch{std::move(key), std::move(index), std::move(query), std::move(k)});
  }
}

}  // namespace

std::expected<catalog::NodeSearchIndexKey, PlannerError> node_search_key(std::string_view label,
                                                                          std::string_view property) {
  return search_key<catalog::NodeSearchIndexKey>(label, property);
}

std::expected<catalog::EdgeSearchIndexKey, PlannerError> edge_search_key(std::string_view label,
                                                                          std::string_view property) {
  return search_key<catalog::EdgeSearchIndexKey>(label, property);
}

std::expected<FoundSearchIndex, PlannerError> lookup_text_index(const catalog::IndexCatalogSnapshot& catalog,
                                                                const catalog::SearchIndexKey& key) {
  return lookup(catalog.text_indexes, key, SearchIndexKind::Text);
}

std::expected<FoundSearchIndex, PlannerError> lookup_vector_index(const catalog::IndexCatalogSnapshot& catalog,
                                                                  const catalog::SearchIndexKey& key) {
  return lookup(catalog.vector_indexes, key, SearchIndexKind::Vector);
}

std::expected<std::optional<SearchTenantValuePlan>, PlannerError> tenant_value_plan(
    const std::optional<ast::PropertyInput>& tenant_value) {
  if (!tenant_value) return std::nullopt;
  if (const ast::PropertyValue* literal = literal_of(*tenant_value)) {
    return SearchTenantValuePlan(SearchTenantValuePlan::Value{*literal});
  }
  const auto& expr = std::get<ast::Expr>(tenant_value->form());
  QUARN_TRY(validate_expr(expr));
  return SearchTenantValuePlan(ExprPlan{expr});
}

std::expected<SearchTenantPlan, PlannerError> tenant_input_from_scope(
    const NonEmptyString& index_id, const std::optional<NonEmptyString>& tenant_property,
    std::optional<SearchTenantValuePlan> value, SearchIndexKind kind) {
  if (!tenant_property) {
    if (value) return std::unexpected(PlannerError::SearchIndexNotTenantScoped{kind, index_id});
    return SearchTenantPlan(SearchTenantPlan::Unscoped{});
  }
  if (!value) return SearchTenantPlan(SearchTenantPlan::Scoped{*tenant_property});
  if (const auto* literal = std::get_if<SearchTenantValuePlan::Value>(&value->form());
      literal != nullptr && literal->value.kind() == ast::PropertyValue::Kind::Null) {
    return std::unexpected(
        PlannerError::InvalidSearchTenantValue{kind, SearchTenantValueExpected::NonNullPropertyInput});
  }
  return SearchTenantPlan(SearchTenantPlan::ScopedValue{*tenant_property, std::move(*value)});
}

std::expected<SearchIndexPlan, PlannerError> search_index_metadata(
    const FoundSearchIndex& index, const std::optional<ast::PropertyInput>& tenant_value, SearchIndexKind kind) {
  std::optional<SearchTenantValuePlan> value = QUARN_TRY(tenant_value_plan(tenant_value));
  SearchTenantPlan tenant = QUARN_TRY(tenant_input_from_scope(index.index_id, index.tenant_property, std::move(value), kind));
  return SearchIndexPlan{index.index_id, std::move(tenant)};
}

std::expected<SearchLimitPlan, PlannerError> search_limit(SearchIndexKind kind, const ast::StreamBound& k) {
  auto positive = [&](std::uint64_t count) -> std::expected<SearchLimitPlan, PlannerError> {
    std::optional<SearchLimitPlan> limit = SearchLimitPlan::literal(count);
    if (!limit) return std::unexpected(PlannerError::NonPositiveSearchResultCount{kind, count});
    return std::move(*limit);
  };
  if (const auto* count = std::get_if<std::uint64_t>(&k.form())) return positive(*count);
  const auto& expr = std::get<ast::Expr>(k.form());
  if (const auto* constant = std::get_if<ast::Expr::Constant>(&expr.form())) {
    const std::int64_t* value = constant->value.get_if<ast::PropertyValue::Kind::I64>();
    if (value == nullptr || *value < 0) {
      return std::unexpected(PlannerError::InvalidSearchResultCount{kind, SearchLimitExpected::PositiveInteger});
    }
    return positive(static_cast<std::uint64_t>(*value));
  }
  QUARN_TRY(validate_expr(expr));
  return SearchLimitPlan::expr(ExprPlan{expr});
}

std::expected<NodeAccessPlan, PlannerError> node_text_search(const PlannerContext& context,
                                                             const SearchStepInput& step) {
  return search<NodeAccessKind, TextQueryInputPlan, SearchIndexKind::Text>(context, step);
}

std::expected<NodeAccessPlan, PlannerError> node_vector_search(const PlannerContext& context,
                                                               const SearchStepInput& step) {
  return search<NodeAccessKind, VectorQueryInputPlan, SearchIndexKind::Vector>(context, step);
}

std::expected<EdgeAccessPlan, PlannerError> edge_text_search(const PlannerContext& context,
                                                             const SearchStepInput& step) {
  return search<EdgeAccessKind, TextQueryInputPlan, SearchIndexKind::Text>(context, step);
}

std::expected<EdgeAccessPlan, PlannerError> edge_vector_search(const PlannerContext& context,
                                                               const SearchStepInput& step) {
  return search<EdgeAccessKind, VectorQueryInputPlan, SearchIndexKind::Vector>(context, step);
}

}  // namespace quarn::planner::native
