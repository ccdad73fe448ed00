// Reads of the legacy index rows that the interpreter's sources use: the
// node equality rows (also the "$label" rows of node labels), the global
// edge equality rows and the global edge-label rows. Each row holds an id
// set; an absent row is the empty set.
//
// The readers are generic over any storage handle that offers the storage
// engine's read operations (`voreldb::DbReadOps`): the open write
// transaction, the request read view, a snapshot. The caller picks the
// handle; these functions never reach for the live store themselves.
//
// Keys are built under the given data scope; names and values enter them
// only as hashes.
//
// Thread-safety: stateless; safe wherever the handle is.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/error.h"
#include "voreldb/reader/read_ops.h"

namespace quarn::db::search {

using encoding::v1::IdSet;

// `SecondaryEqualityValue::decode` with its error as the database's
// encoding error.
std::expected<IdSet, QuarnDbError> decode_roaring_treemap(base::ByteView bytes);

// One point read of an id-set row through `reader`: absent gives the empty
// set, a read failure the storage error, bad bytes the encoding error.
template <class Handle>
std::expected<IdSet, QuarnDbError> read_id_set_row(const voreldb::DbReadOps<Handle>& reader, base::ByteView key) {
  auto value = reader.get(key);
  if (!value) return std::unexpected(QuarnDbError(std::move(value).error()));
  if (!*value) return IdSet{};
  return decode_roaring_treemap((*value)->view());
}

// The physical keys under a scope of the legacy equality row of an index
// property key (the label, 0x1F and the property, or "$label") and a
// value's index text, of the global edge equality row, and of the global
// edge-label row of a label.
base::Bytes legacy_equality_key(const encoding::v1::DataScope& scope, std::string_view property_key,
                                std::string_view value_text);
base::Bytes global_edge_equality_key(const encoding::v1::DataScope& scope, std::string_view property_key,
                                     std::string_view value_text);
base::Bytes global_edge_label_key(const encoding::v1::DataScope& scope, std::string_view label);

// The ids of the nodes whose value under the property key has the index
// text, from the legacy equality row.
template <class Handle>
std::expected<IdSet, QuarnDbError> lookup_equality_index_set_scoped(const voreldb::DbReadOps<Handle>& reader,
                                                                    const encoding::v1::DataScope& scope,
                                                                    std::string_view property_key,
                                                                    std::string_view value_text) {
  return read_id_set_row(reader, legacy_equality_key(scope, property_key, value_text).view());
}

// The ids of the edges whose value under the property key has the index
// text, from the global edge equality row.
template <class Handle>
std::expected<IdSet, QuarnDbError> lookup_global_edge_equality_index_set_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::string_view property_key,
    std::string_view value_text) {
  return read_id_set_row(reader, global_edge_equality_key(scope, property_key, value_text).view());
}

// The ids of all edges with the label.
template <class Handle>
std::expected<IdSet, QuarnDbError> lookup_global_edge_label_index_scoped(const voreldb::DbReadOps<Handle>& reader,
                                                                         const encoding::v1::DataScope& scope,
                                                                         std::string_view label) {
  return read_id_set_row(reader, global_edge_label_key(scope, label).view());
}

}  // namespace quarn::db::search
