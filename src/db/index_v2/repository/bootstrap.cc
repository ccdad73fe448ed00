#include "db/index_v2/repository/bootstrap.h"

#include <string>
#include <variant>

#include "db/encoding/v1/keys/key.h"

namespace quarn::db::index_v2::repository {

namespace {

using encoding::v1::GlobalIndexV2Key;
using encoding::v1::values::index_v2::IndexV2MetadataValue;
namespace values = encoding::v1::values::index_v2;

std::unexpected<QuarnDbError> migration(std::string message) {
  return std::unexpected(QuarnDbError::migration_required(std::move(message)));
}

struct SingletonRows {
  std::optional<base::Bytes> marker;
  std::optional<base::Bytes> logical;
  std::optional<base::Bytes> vector;
};

template <class View>
std::expected<SingletonRows, QuarnDbError> read_singletons(const View& view) {
  SingletonRows rows;
  rows.marker = QUARN_TRY(view.get(global_key(GlobalIndexV2Key::StorageMarker{}).view()));
  rows.logical = QUARN_TRY(view.get(global_key(GlobalIndexV2Key::LogicalIndexWatermark{}).view()));
  rows.vector = QUARN_TRY(view.get(global_key(GlobalIndexV2Key::VectorPhysicalWatermark{}).view()));
  return rows;
}

// The reads and checks of the bootstrap; true when the store is empty and
// the three rows were staged in `transaction`.
std::expected<bool, QuarnDbError> stage_bootstrap(const voreldb::DbTransaction& transaction) {
  const SingletonRows rows = QUARN_TRY(read_singletons(transaction));
  if (rows.marker) {
    QUARN_TRY(validate_bootstrap_values(rows.marker->view(), rows.logical, rows.vector));
    return false;
  }
  if (rows.logical || rows.vector) return migration("V2 storage bootstrap is partial");
  auto any_row = QUARN_TRY(transaction.scan(voreldb::BytesRange::unbounded()));
  const auto first = QUARN_TRY(any_row.next());
  if (first) return migration("non-empty storage has no V2 marker");
  const auto put = [&](const GlobalIndexV2Key& key, const IndexV2MetadataValue& value) {
    return transaction.put(global_key(key).view(), values::encode_metadata_value(value).view());
  };
  QUARN_TRY(put(GlobalIndexV2Key::StorageMarker{}, IndexV2MetadataValue::StorageMarker{kIndexStorageVersion}));
  QUARN_TRY(put(GlobalIndexV2Key::LogicalIndexWatermark{},
                IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(1)}));
  QUARN_TRY(put(GlobalIndexV2Key::VectorPhysicalWatermark{},
                IndexV2MetadataValue::VectorPhysicalWatermark{model::VectorPhysicalIndexId(1)}));
  return true;
}

}  // namespace

base::Bytes global_key(const GlobalIndexV2Key& key) { return encoding::v1::Key(key).to_bytes(); }

QuarnDbError corruption(std::string_view message) {
  return QuarnDbError::index_catalog_corruption(std::string(message));
}

std::expected<IndexV2MetadataValue, QuarnDbError> metadata_or_migration_required(base::ByteView value,
                                                                               std::string_view label) {
  auto decoded = values::decode_metadata_value(value);
  if (!decoded) return migration("malformed V2 " + std::string(label) + ": " + decoded.error().to_string());
  return std::move(*decoded);
}

std::expected<void, QuarnDbError> validate_bootstrap_values(base::ByteView marker,
                                                            const std::optional<base::Bytes>& logical,
                                                            const std::optional<base::Bytes>& vector) {
  const auto marker_value = QUARN_TRY(metadata_or_migration_required(marker, "storage marker"));
  const auto* stored = std::get_if<IndexV2MetadataValue::StorageMarker>(&marker_value.variant());
  if (stored == nullptr) return migration("V2 storage marker contains the wrong value kind");
  if (stored->version < kIndexStorageVersion) {
    return migration("index storage version " + std::to_string(stored->version) + " predates required version " +
                     std::to_string(kIndexStorageVersion));
  }
  if (stored->version > kIndexStorageVersion) {
    return std::unexpected(QuarnDbError::unsupported_index_storage_version(stored->version, kIndexStorageVersion));
  }
  if (!logical) return migration("V2 logical index watermark is missing");
  if (!vector) return migration("V2 vector physical watermark is missing");
  const auto logical_value = QUARN_TRY(metadata_or_migration_required(logical->view(), "logical index watermark"));
  if (!std::holds_alternative<IndexV2MetadataValue::LogicalIndexWatermark>(logical_value.variant())) {
    return migration("V2 allocator record contains the wrong value kind");
  }
  const auto vector_value = QUARN_TRY(metadata_or_migration_required(vector->view(), "vector physical watermark"));
  if (!std::holds_alternative<IndexV2MetadataValue::VectorPhysicalWatermark>(vector_value.variant())) {
    return migration("V2 allocator record contains the wrong value kind");
  }
  return {};
}

std::expected<void, QuarnDbError> bootstrap_writer(const voreldb::Db& db) {
  auto transaction = QUARN_TRY(db.begin(voreldb::IsolationMode::Snapshot));
  const auto staged = stage_bootstrap(*transaction);
  if (!staged || !*staged) {
    voreldb::DbTransaction::rollback(std::move(transaction));
    if (!staged) return std::unexpected(staged.error());
    return {};
  }
  QUARN_TRY(voreldb::DbTransaction::commit(std::move(transaction)));
  return {};
}

std::expected<void, QuarnDbError> stage_writer_continuity_barrier(const voreldb::DbTransaction& transaction) {
  const SingletonRows rows = QUARN_TRY(read_singletons(transaction));
  if (!rows.marker) return migration("writer continuity barrier found no V2 storage marker");
  QUARN_TRY(validate_bootstrap_values(rows.marker->view(), rows.logical, rows.vector));
  QUARN_TRY(transaction.put(global_key(GlobalIndexV2Key::StorageMarker{}).view(), rows.marker->view()));
  return {};
}

}  // namespace quarn::db::index_v2::repository
