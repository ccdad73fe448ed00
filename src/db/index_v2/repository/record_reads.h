// Reads of canonical index records: the point read of one identity's
// record, its projection to an active handle, the scan of a scope's records
// into a scope catalog, and the revalidation of a handle against the current
// record.
//
// Each read is written once over the storage engine's read contract
// (`voreldb::DbReadOps`), so it runs unchanged over the writer, a snapshot,
// a reader, a transaction (which sees its own writes) and a request read
// view. Reads report and never repair: the first bad row ends the read and
// nothing partial is returned.
//
// Thread-safety: the reads hold no state; they are as safe as the view.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/try.h"
#include "db/config/runtime_index_catalog.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/error.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/catalog/scope_catalog.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/record.h"

namespace quarn::db::index_v2::repository {

// The storage key of the canonical record of `identity` in `scope`.
base::Bytes index_record_key(const encoding::v1::DataScope& scope, const model::IndexIdentity& identity);
// The prefix every index record of `scope` starts with: the tenant id, if
// any, then 06 01.
base::Bytes index_record_prefix(const encoding::v1::DataScope& scope);

// The corruption details of a scanned row: its key is no index-record key,
// or names another identity than its value holds. Each reader of the
// index-record prefix reports them in its own words.
struct ScannedRecordCorruption {
  std::string_view other_key_kind = "index-record prefix yielded a different typed key";
  std::string_view identity_mismatch = "canonical index key identity differs from its value";
};

// The checks a scanned row passes before it reaches the catalog: the key is
// an index-record key of `scope` and names the identity its value holds.
std::expected<model::IndexRecordV2, QuarnDbError> decode_scanned_record(const encoding::v1::DataScope& scope,
                                                                       base::ByteView key, base::ByteView value,
                                                                       const ScannedRecordCorruption& corruption = {});
// The decoded record of a point read of `requested`, checked to hold it.
std::expected<model::IndexRecordV2, QuarnDbError> decode_point_record(const model::IndexIdentity& requested,
                                                                     base::ByteView value);
// Whether the decoded row still yields `handle`; the stale generation error
// with the handle's own values otherwise.
std::expected<void, QuarnDbError> check_handle_row(const catalog::ActiveIndexHandle& handle,
                                                   const std::optional<base::Bytes>& value);

// The key and value bytes of a canonical record row, as read.
struct RecordRow {
  base::Bytes key;
  base::Bytes value;
};

// The record of `identity` in `scope`; nothing when there is none.
template <class View>
std::expected<std::optional<model::IndexRecordV2>, QuarnDbError> load_index_record(
    const View& view, const encoding::v1::DataScope& scope, const model::IndexIdentity& identity) {
  const base::Bytes key = index_record_key(scope, identity);
  const auto value = QUARN_TRY(view.get(key.view()));
  if (!value) return std::nullopt;
  auto record = QUARN_TRY(decode_point_record(identity, value->view()));
  return record;
}

// The handle of `identity`'s record; nothing when there is no record or it
// is not active.
template <class View>
std::expected<std::optional<catalog::ActiveIndexHandle>, QuarnDbError> load_active_handle(
    const View& view, const encoding::v1::DataScope& scope, const model::IndexIdentity& identity) {
  const auto record = QUARN_TRY(load_index_record(view, scope, identity));
  if (!record) return std::nullopt;
  return catalog::ActiveIndexHandle::try_from_record(scope, *record);
}

// Every index record of `scope`, in key order, into a new scope catalog
// that starts from `configured`.
template <class View>
std::expected<catalog::LoadedV2ScopeCatalog, QuarnDbError> load_scope_catalog(
    const View& view, const encoding::v1::DataScope& scope, config::RuntimeIndexCatalog configured) {
  const base::Bytes prefix = index_record_prefix(scope);
  auto rows = QUARN_TRY(view.scan_prefix(prefix.view()));
  catalog::LoadedV2ScopeCatalog loaded(scope, std::move(configured));
  for (;;) {
    const auto row = QUARN_TRY(rows.next());
    if (!row) return loaded;
    const auto record = QUARN_TRY(decode_scanned_record(scope, row->key.view(), row->value.view()));
    QUARN_TRY(loaded.insert_active(record));
  }
}

// The row of the handle's record when it still yields the handle; else the
// stale generation error carrying the handle's own index id, generation and
// revision.
template <class View>
std::expected<RecordRow, QuarnDbError> revalidate_active_handle_row(const View& view,
                                                                    const catalog::ActiveIndexHandle& handle) {
  base::Bytes key = index_record_key(handle.scope(), handle.identity());
  auto value = QUARN_TRY(view.get(key.view()));
  QUARN_TRY(check_handle_row(handle, value));
  return RecordRow{std::move(key), std::move(*value)};
}

template <class View>
std::expected<void, QuarnDbError> revalidate_active_handle(const View& view,
                                                           const catalog::ActiveIndexHandle& handle) {
  QUARN_TRY(revalidate_active_handle_row(view, handle));
  return {};
}

}  // namespace quarn::db::index_v2::repository
