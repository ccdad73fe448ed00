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
// only as hashes. Absent rows, read failures and undecodable values are
// answered as by the edge row readers (`read_id_set_row`).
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
#include "db/search/edge_rows.h"
#include "voreldb/reader/read_ops.h"

namespace quarn::db::search {

using encoding::v1::IdSet;

// The data keys of the legacy equality row of an index property key (the
// label, 0x1F and the property, or "$label") and a value's index text, of
// the global edge equality row, and of the global edge-label row of a label.
encoding::v1::DataKeyKind legacy_equality_row(std::string_view property_key, std::string_view value_text);
encoding::v1::DataKeyKind global_edge_equality_row(std::string_view property_key, std::string_view value_text);
encoding::v1::DataKeyKind global_edge_label_row(std::string_view label);

// Their physical keys under a scope.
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
  return read_id_set_row(reader, scope, legacy_equality_row(property_key, value_text));
}

// The ids of the edges whose value under the property key has the index
// text, from the global edge equality row.
template <class Handle>
std::expected<IdSet, QuarnDbError> lookup_global_edge_equality_index_set_scoped(
    const voreldb::DbReadOps<Handle>& reader, const encoding::v1::DataScope& scope, std::string_view property_key,
    std::string_view value_text) {
  return read_id_set_row(reader, scope, global_edge_equality_row(property_key, value_text));
}

// The ids of all edges with the label.
template <class Handle>
std::expected<IdSet, QuarnDbError> lookup_global_edge_label_index_scoped(const voreldb::DbReadOps<Handle>& reader,
                                                                         const encoding::v1::DataScope& scope,
                                                                         std::string_view label) {
  return read_id_set_row(reader, scope, global_edge_label_row(label));
}

}  // namespace quarn::db::search
