// The execution context's choice of the request's store and its reads of edge
// rows: each picks the request's reader and hands it to the storage-generic
// reader of the row.
#include "db/search/edge_rows.h"

#include "db/execution/access.h"
#include "db/execution/execution_context.h"

namespace quarn::db::execution {

std::expected<RequestStore, QuarnDbError> ExecutionContext::request_store(std::string_view escaped) const {
  if (request_write_scope) {
    return RequestStore(std::cref(static_cast<const voreldb::DbTransaction&>(*request_write_scope->tx)));
  }
  if (request_read_view) return RequestStore(std::cref(*request_read_view));
  return std::unexpected(QuarnDbError::storage_invariant_violated(std::string(escaped)));
}

std::expected<std::optional<encoding::v1::EdgeEndpointsValue>, QuarnDbError> ExecutionContext::get_edge_endpoints(
    std::uint64_t edge) const {
  return read_in_request("edge endpoints read escaped its request read view", [&](const auto& reader) {
    return search::get_edge_endpoints_scoped(reader, scope_, edge);
  });
}

std::expected<encoding::v1::IdSet, QuarnDbError> ExecutionContext::lookup_out_neighbors_by_label(
    std::uint64_t node, std::string_view label) const {
  return read_in_request("edge label lookup escaped its request read view", [&](const auto& reader) {
    return search::lookup_out_neighbors_by_label_scoped(reader, scope_, node, label);
  });
}

std::expected<encoding::v1::IdSet, QuarnDbError> ExecutionContext::lookup_in_neighbors_by_label(
    std::uint64_t node, std::string_view label) const {
  return read_in_request("edge label lookup escaped its request read view", [&](const auto& reader) {
    return search::lookup_in_neighbors_by_label_scoped(reader, scope_, node, label);
  });
}

std::expected<encoding::v1::IdSet, QuarnDbError> ExecutionContext::edge_output_label(std::string_view label) const {
  return lookup_global_edge_label_index(*this, label);
}

std::expected<void, QuarnDbError> ExecutionContext::extend_pair_edge_ids(std::set<std::uint64_t>& edges,
                                                                         std::uint64_t source, std::uint64_t target,
                                                                         const encoding::v1::IdSet* allowed) const {
  const encoding::v1::IdSet pair = QUARN_TRY(
      read_in_request("edge pair lookup escaped its request read view", [&](const auto& reader) {
        return search::lookup_edge_pair_index_scoped(reader, scope_, source, target);
      }));
  pair.for_each_id([&](std::uint64_t id) {
    if (allowed == nullptr || allowed->contains(id)) edges.insert(id);
  });
  return {};
}

}  // namespace quarn::db::execution
