#include "db/index_v2/repository/allocation.h"

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/index_v2/lifecycle/operation_link.h"
#include "db/index_v2/repository/bootstrap.h"

namespace quarn::db::index_v2::repository {

namespace {

using encoding::v1::GlobalIndexV2Key;
using encoding::v1::values::index_v2::IndexV2MetadataValue;

// One watermark row: where it lives and how its failures read.
struct Watermark {
  GlobalIndexV2Key key;
  std::string_view label;
  std::string_view missing;
  std::string_view wrong_kind;
  std::string_view identifier;
};

const Watermark kLogical{GlobalIndexV2Key::LogicalIndexWatermark{}, "logical index watermark",
                         "V2 logical index watermark is missing",
                         "V2 logical index watermark contains the wrong value kind", "logical index ID"};
const Watermark kVector{GlobalIndexV2Key::VectorPhysicalWatermark{}, "vector physical watermark",
                        "V2 vector physical watermark is missing",
                        "V2 vector physical watermark contains the wrong value kind", "vector physical index ID"};

// The value the watermark holds; the caller writes the next one.
template <class Value>
std::expected<std::uint64_t, QuarnDbError> peek(const voreldb::DbTransaction& transaction, const Watermark& mark) {
  const auto row = QUARN_TRY(transaction.get(global_key(mark.key).view()));
  if (!row) return std::unexpected(QuarnDbError::migration_required(std::string(mark.missing)));
  const auto value = QUARN_TRY(metadata_or_migration_required(row->view(), mark.label));
  const auto* stored = std::get_if<Value>(&value.variant());
  if (stored == nullptr) return std::unexpected(QuarnDbError::migration_required(std::string(mark.wrong_kind)));
  std::uint64_t next = 0;
  if constexpr (std::is_same_v<Value, IndexV2MetadataValue::LogicalIndexWatermark>) {
    next = stored->index_id.value();
  } else {
    next = stored->physical_index_id.value();
  }
  if (next == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(QuarnDbError::identifier_exhausted(mark.identifier));
  }
  return next;
}

std::expected<void, QuarnDbError> advance(const voreldb::DbTransaction& transaction, const Watermark& mark,
                                          const IndexV2MetadataValue& next) {
  QUARN_TRY(transaction.put(global_key(mark.key).view(),
                            encoding::v1::values::index_v2::encode_metadata_value(next).view()));
  return {};
}

}  // namespace

std::expected<model::IndexOperationId, QuarnDbError> allocate_operation_id(const voreldb::DbTransaction& transaction,
                                                                          const encoding::v1::DataScope& scope,
                                                                          const UuidDraw& draw) {
  for (std::size_t attempt = 0; attempt < kOperationIdAttempts; ++attempt) {
    const model::IndexOperationId candidate(draw ? draw() : model::detail::random_v4_uuid());
    const auto scoped = QUARN_TRY(transaction.get(lifecycle::scoped_operation_key(scope, candidate).view()));
    if (scoped) continue;
    const auto pointer = QUARN_TRY(transaction.get(lifecycle::global_operation_key(candidate).view()));
    if (pointer) continue;
    return candidate;
  }
  return std::unexpected(QuarnDbError::identifier_allocation_failed("index operation ID", kOperationIdAttempts));
}

std::expected<model::IndexId, QuarnDbError> allocate_index_id(const voreldb::DbTransaction& transaction) {
  const std::uint64_t id = QUARN_TRY(peek<IndexV2MetadataValue::LogicalIndexWatermark>(transaction, kLogical));
  QUARN_TRY(advance(transaction, kLogical, IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(id + 1)}));
  return model::IndexId(id);
}

std::expected<model::VectorPhysicalIndexId, QuarnDbError> peek_vector_physical_id(
    const voreldb::DbTransaction& transaction) {
  const std::uint64_t id = QUARN_TRY(peek<IndexV2MetadataValue::VectorPhysicalWatermark>(transaction, kVector));
  return model::VectorPhysicalIndexId(id);
}

std::expected<model::VectorPhysicalIndexId, QuarnDbError> allocate_vector_physical_id(
    const voreldb::DbTransaction& transaction) {
  const auto id = QUARN_TRY(peek_vector_physical_id(transaction));
  QUARN_TRY(advance(transaction, kVector,
                    IndexV2MetadataValue::VectorPhysicalWatermark{model::VectorPhysicalIndexId(id.value() + 1)}));
  return id;
}

namespace detail {

base::Bytes vector_partition_mapping_key(const encoding::v1::DataScope& scope, model::IndexId index,
                                         model::IndexGenerationId generation,
                                         const work::VectorTenantPartition& partition) {
  using encoding::v1::IndexV2Key;
  return encoding::v1::Key::data(scope,
                                 IndexV2Key(IndexV2Key::VectorPartitionMapping{index, generation, partition.fingerprint()}))
      .to_bytes();
}

std::expected<model::VectorPhysicalIndexId, QuarnDbError> decode_vector_partition_mapping(
    base::ByteView value, model::IndexId index, model::IndexGenerationId generation,
    const work::VectorTenantPartition& partition) {
  using encoding::v1::values::index_v2::IndexV2WorkValue;
  const auto decoded = QUARN_TRY(encoding::v1::values::index_v2::decode_work_value(value));
  const auto* mapping = std::get_if<IndexV2WorkValue::VectorPartitionMapping>(&decoded.variant());
  if (mapping == nullptr) return std::unexpected(corruption("vector partition mapping key contains another V2 value kind"));
  if (mapping->index_id != index || mapping->generation != generation || mapping->partition != partition ||
      mapping->partition.fingerprint() != partition.fingerprint()) {
    return std::unexpected(corruption("vector partition mapping key and value disagree"));
  }
  return mapping->physical_index_id;
}

}  // namespace detail

std::expected<model::VectorPhysicalIndexId, QuarnDbError> stage_vector_partition_mapping(
    const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope, model::IndexId index,
    model::IndexGenerationId generation, const work::VectorTenantPartition& partition,
    const std::optional<model::VectorPhysicalIndexId>& layout) {
  const auto existing = QUARN_TRY(load_vector_partition_mapping(transaction, scope, index, generation, partition, layout));
  if (existing) return *existing;
  const auto id = QUARN_TRY(allocate_vector_physical_id(transaction));
  const encoding::v1::values::index_v2::IndexV2WorkValue mapping =
      encoding::v1::values::index_v2::IndexV2WorkValue::VectorPartitionMapping{index, generation, partition, id};
  QUARN_TRY(transaction.put(detail::vector_partition_mapping_key(scope, index, generation, partition).view(),
                            encoding::v1::values::index_v2::encode_work_value(mapping).view()));
  return id;
}

}  // namespace quarn::db::index_v2::repository
