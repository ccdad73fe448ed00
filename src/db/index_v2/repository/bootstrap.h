// The three singleton rows every store with dynamic indexes carries (the
// index storage marker and the logical and vector physical watermarks):
// written when a writer opens an empty store, checked at every open and
// inside transactions that must prove writer continuity.
//
// A store is unmarked (none of the rows), bootstrapped (all three, marker
// version 2) or refused (partial, another version, a malformed row). Only
// the writer bootstrap moves a store out of unmarked, and only when it holds
// no key at all; nothing deletes the rows.
//
// Thread-safety: no state of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/error.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::repository {

// The index storage version this system reads and writes.
inline constexpr std::uint16_t kIndexStorageVersion = 2;

// The storage key of a global index row: its own encoding, without scope or
// family byte.
base::Bytes global_key(const encoding::v1::GlobalIndexV2Key& key);

// The catalog corruption error holding `message`.
QuarnDbError corruption(std::string_view message);

// Decodes a required global metadata value of any kind; a value that does
// not decode is "malformed V2 {label}: {error}", migration required.
std::expected<encoding::v1::values::index_v2::IndexV2MetadataValue, QuarnDbError> metadata_or_migration_required(
    base::ByteView value, std::string_view label);

// Checks the stored marker and watermarks, first failure wins: the marker
// decodes, is a marker, of version 2; both watermarks are present, decode
// and are watermarks. The watermark numbers are not checked.
std::expected<void, QuarnDbError> validate_bootstrap_values(base::ByteView marker,
                                                            const std::optional<base::Bytes>& logical,
                                                            const std::optional<base::Bytes>& vector);

// At writer open: validates a marked store, or writes the three rows into an
// empty one in one transaction. A partial or unmarked non-empty store is
// refused; a refused store is left byte for byte as it was.
std::expected<void, QuarnDbError> bootstrap_writer(const voreldb::Db& db);

// At reader open: the store must carry valid singleton rows; nothing is
// written.
template <class View>
std::expected<void, QuarnDbError> require_reader_bootstrap(const View& reader) {
  using encoding::v1::GlobalIndexV2Key;
  const auto marker = QUARN_TRY(reader.get(global_key(GlobalIndexV2Key::StorageMarker{}).view()));
  if (!marker) return std::unexpected(QuarnDbError::migration_required("read-only storage has no V2 marker"));
  const auto logical = QUARN_TRY(reader.get(global_key(GlobalIndexV2Key::LogicalIndexWatermark{}).view()));
  const auto vector = QUARN_TRY(reader.get(global_key(GlobalIndexV2Key::VectorPhysicalWatermark{}).view()));
  return validate_bootstrap_values(marker->view(), logical, vector);
}

// Inside a write transaction before it commits: validates the singleton
// rows and writes the marker back with the exact bytes read, so the
// transaction's commit conflicts with any other that passed the barrier.
std::expected<void, QuarnDbError> stage_writer_continuity_barrier(const voreldb::DbTransaction& transaction);

}  // namespace quarn::db::index_v2::repository
