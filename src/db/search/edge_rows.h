// Storage-generic readers of the legacy edge rows: endpoints, edge property
// rows, edge-pair rows and label-neighbour rows, over any handle that offers
// the storage engine's read operations (a transaction, which sees its own
// uncommitted writes, a snapshot, a request read view, a reader).
//
// Every reader makes one point read of one key under the given data scope.
// An absent row is never an error: no endpoints, an empty property list or
// an empty id set. Read failures are storage errors, bytes that do not
// decode are encoding errors.
//
// Pure functions over the borrowed handle; safe wherever the handle is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/try.h"
#include "db/encoding/v1/indexes/value_encoding.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/property/property_list.h"
#include "db/encoding/v1/values/graph_values.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/error.h"
#include "voreldb/reader/read_ops.h"

namespace quarn::db::search {

// The 8-byte hash under which a label's rows are keyed; labels are never
// stored as text in keys, so labels with equal hashes share rows.
inline encoding::v1::ValueHash edge_label_hash(std::string_view label) {
  return encoding::v1::hash_property_value(base::as_bytes(label));
}

// The data key of the label-neighbour row of a node, direction and label.
inline encoding::v1::DataKeyKind label_neighbor_row(encoding::v1::EdgeDirection direction, std::uint64_t node,
                                                    std::string_view label) {
  return encoding::v1::IndexKey(encoding::v1::EdgeLabelNeighborKey{direction, node, edge_label_hash(label)});
}

// The value of one data row, or nothing when the key holds none.
template <class Handle>
std::expected<std::optional<base::Bytes>, QuarnDbError> read_data_row(const voreldb::DbReadOps<Handle>& reader,
                                                                      const encoding::v1::DataScope& scope,
                                                                      encoding::v1::DataKeyKind kind) {
  const base::Bytes key = encoding::v1::Key::data(scope, std::move(kind)).to_bytes();
  auto value = reader.get(key.view());
  if (!value) return std::unexpected(QuarnDbError(std::move(value).error()));
  return std::move(*value);
}

// The id set of an id-set row; the empty set when the row is absent.
template <class Handle>
std::expected<encoding::v1::IdSet, QuarnDbError> read_id_set_row(const voreldb::DbReadOps<Handle>& reader,
                                                                 const encoding::v1::DataScope& scope,
                                                                 encoding::v1::DataKeyKind kind) {
  const auto value = QUARN_TRY(read_data_row(reader, scope, std::move(kind)));
  if (!value) return encoding::v1::IdSet{};
  auto ids = encoding::v1::SecondaryEqualityValue::decode(value->view());
  if (!ids) return std::unexpected(QuarnDbError(std::move(ids).error()));
  return std::move(*ids);
}

// Source and target of an edge; nothing when the edge has no endpoints row.
// A value shorter than 16 bytes is an encoding error; later bytes are
// ignored.
template <class Handle>
std::expected<std::optional<encoding::v1::EdgeEndpointsValue>, QuarnDbError> get_edge_endpoints_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::uint64_t edge) {
  const auto value = QUARN_TRY(read_data_row(reader, scope, encoding::v1::EdgeEndpointsKey{edge}));
  if (!value) return std::optional<encoding::v1::EdgeEndpointsValue>();
  auto endpoints = encoding::v1::EdgeEndpointsValue::decode(value->view());
  if (!endpoints) return std::unexpected(QuarnDbError(std::move(endpoints).error()));
  return std::optional<encoding::v1::EdgeEndpointsValue>(*endpoints);
}

// The stored property list of an edge, in stored order; empty when absent.
template <class Handle>
std::expected<std::vector<encoding::v1::Property>, QuarnDbError> get_edge_properties_by_id_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::uint64_t edge) {
  const auto value = QUARN_TRY(read_data_row(reader, scope, encoding::v1::EdgePropertyByIdKey{edge}));
  if (!value) return std::vector<encoding::v1::Property>{};
  auto properties = encoding::v1::decode_properties(value->view());
  if (!properties) return std::unexpected(QuarnDbError(std::move(properties).error()));
  return std::move(*properties);
}

// The ids of the edges from `source` to `target` (that direction only).
template <class Handle>
std::expected<encoding::v1::IdSet, QuarnDbError> lookup_edge_pair_index_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::uint64_t source,
    std::uint64_t target) {
  return read_id_set_row(reader, scope, encoding::v1::EdgePairIndexKey{source, target});
}

// The nodes `node` reaches by at least one outgoing edge with `label`.
template <class Handle>
std::expected<encoding::v1::IdSet, QuarnDbError> lookup_out_neighbors_by_label_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::uint64_t node,
    std::string_view label) {
  return read_id_set_row(reader, scope, label_neighbor_row(encoding::v1::EdgeDirection::Out, node, label));
}

// The nodes that reach `node` by at least one edge with `label`.
template <class Handle>
std::expected<encoding::v1::IdSet, QuarnDbError> lookup_in_neighbors_by_label_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::uint64_t node,
    std::string_view label) {
  return read_id_set_row(reader, scope, label_neighbor_row(encoding::v1::EdgeDirection::In, node, label));
}

}  // namespace quarn::db::search
