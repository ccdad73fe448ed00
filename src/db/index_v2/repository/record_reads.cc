#include "db/index_v2/repository/record_reads.h"

#include <variant>

namespace quarn::db::index_v2::repository {

namespace {

using encoding::v1::IndexV2Key;
using encoding::v1::IndexV2RecordKind;
using encoding::v1::Key;

}  // namespace

base::Bytes index_record_key(const encoding::v1::DataScope& scope, const model::IndexIdentity& identity) {
  return Key::data(scope, IndexV2Key(IndexV2Key::IndexRecord{identity})).to_bytes();
}

base::Bytes index_record_prefix(const encoding::v1::DataScope& scope) {
  return Key::data_prefix(scope, IndexV2Key::logical_prefix(IndexV2RecordKind::IndexRecord));
}

std::expected<model::IndexRecordV2, QuarnDbError> decode_scanned_record(const encoding::v1::DataScope& scope,
                                                                       base::ByteView key, base::ByteView value,
                                                                       const ScannedRecordCorruption& corruption) {
  const Key parsed = QUARN_TRY(Key::parse_from_slice(scope, key));
  const auto* data = std::get_if<Key::Data>(&parsed.get());
  const auto* index_key = data == nullptr ? nullptr : std::get_if<IndexV2Key>(&data->kind.get());
  const auto* record_key =
      index_key == nullptr ? nullptr : std::get_if<IndexV2Key::IndexRecord>(&index_key->get());
  if (record_key == nullptr) {
    return std::unexpected(QuarnDbError::index_catalog_corruption(std::string(corruption.other_key_kind)));
  }
  auto record = QUARN_TRY(encoding::v1::values::index_v2::decode_index_record(value));
  if (record.identity() != record_key->identity) {
    return std::unexpected(QuarnDbError::index_catalog_corruption(std::string(corruption.identity_mismatch)));
  }
  return record;
}

std::expected<model::IndexRecordV2, QuarnDbError> decode_point_record(const model::IndexIdentity& requested,
                                                                     base::ByteView value) {
  auto record = QUARN_TRY(encoding::v1::values::index_v2::decode_index_record(value));
  if (record.identity() != requested) {
    return std::unexpected(QuarnDbError::index_catalog_corruption(
        "canonical index point-read returned a different logical identity"));
  }
  return record;
}

std::expected<void, QuarnDbError> check_handle_row(const catalog::ActiveIndexHandle& handle,
                                                   const std::optional<base::Bytes>& value) {
  const auto stale = [&] {
    return std::unexpected(QuarnDbError::stale_index_generation(handle.index_id().value(),
                                                                handle.generation().value(), handle.revision()));
  };
  if (!value) return stale();
  const auto record = QUARN_TRY(encoding::v1::values::index_v2::decode_index_record(value->view()));
  if (!handle.matches_record(handle.scope(), record)) return stale();
  return {};
}

}  // namespace quarn::db::index_v2::repository
