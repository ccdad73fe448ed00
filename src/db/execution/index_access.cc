#include "db/execution/index_access.h"

namespace quarn::db::execution {

namespace {

QuarnDbError not_installed(IndexFamily family) {
  return QuarnDbError::index_lifecycle_unavailable(family, IndexLifecycleUnavailableReason::CanonicalStateNotInstalled);
}

}  // namespace

std::uint64_t limited_search_k(std::uint64_t k, std::uint64_t limit) { return limit > 0 && limit < k ? limit : k; }

std::expected<std::optional<encoding::v1::IdSet>, QuarnDbError> DefaultIndexAccess::lookup_managed_equality_in_view(
    ExecutionContext&, const RequestStore&, const index_v2::model::IndexIdentity&, std::string_view) {
  return std::optional<encoding::v1::IdSet>();
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> DefaultIndexAccess::node_range_index_ids(
    ExecutionContext&, const planner::catalog::ScopedPropertyDirectionKey&, const planner::IndexRange&,
    std::uint64_t) {
  return std::unexpected(not_installed(IndexFamily::Secondary));
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> DefaultIndexAccess::edge_range_index_ids(
    ExecutionContext&, const planner::catalog::ScopedPropertyDirectionKey&, const planner::IndexRange&,
    std::uint64_t) {
  return std::unexpected(not_installed(IndexFamily::Secondary));
}

std::expected<std::vector<TypedVectorSearchResult>, QuarnDbError> DefaultIndexAccess::vector_search_results(
    ExecutionContext&, const planner::catalog::SearchIndexKey&, const planner::SearchIndexPlan&,
    const planner::VectorQueryInputPlan&, const planner::SearchLimitPlan&, std::uint64_t) {
  return std::unexpected(not_installed(IndexFamily::Vector));
}

std::expected<std::vector<std::uint64_t>, QuarnDbError> DefaultIndexAccess::text_search_ids(
    ExecutionContext&, const planner::catalog::SearchIndexKey&, const planner::SearchIndexPlan&,
    const planner::TextQueryInputPlan&, const planner::SearchLimitPlan&, std::uint64_t) {
  return std::unexpected(not_installed(IndexFamily::Text));
}

}  // namespace quarn::db::execution
