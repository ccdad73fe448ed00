#include "db/index_v2/outbox/link.h"

#include <algorithm>
#include <string>
#include <variant>

#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"

namespace quarn::db::index_v2::outbox {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;

base::Bytes scoped_index_key_for_identity(const v1::DataScope& scope,
                                          const model::IndexIdentity& identity) {
  return repository::index_record_key(scope, identity);
}

base::Bytes scoped_index_key(const v1::DataScope& scope, const model::IndexRecordV2& index) {
  return scoped_index_key_for_identity(scope, index.identity());
}

base::Bytes encode_pointer(const OperationPointer& pointer) {
  return values::encode_metadata_value(pointer);
}

std::expected<OperationPointer, QuarnDbError> decode_pointer(base::ByteView value) {
  const auto decoded = QUARN_TRY(values::decode_metadata_value(value));
  const auto* pointer = std::get_if<OperationPointer>(&decoded.variant());
  if (pointer == nullptr) {
    return corrupt("operation pointer key contains a different metadata value kind");
  }
  return *pointer;
}

namespace detail {

std::expected<operation::IndexOperationRecord, QuarnDbError> decode_operation(
    base::ByteView value) {
  auto operation = QUARN_TRY(values::decode_operation_record(value));
  return operation;
}

QuarnDbError missing_canonical_index() {
  return QuarnDbError::index_catalog_corruption("operation has no canonical index");
}

bool is_runnable(const operation::IndexOperationRecord& operation) {
  using State = operation::IndexOperationExecutionState;
  const auto& state = operation.execution_state().state;
  return std::holds_alternative<State::Queued>(state) ||
         std::holds_alternative<State::Claimed>(state);
}

}  // namespace detail

std::expected<std::optional<ExactOperationLink>, QuarnDbError> load_exact_link(
    const v1::DataScope& scope, const model::IndexOperationId& operation_id,
    const voreldb::DbTransaction& transaction) {
  const auto pointer_row = QUARN_TRY(transaction.get(global_operation_key(operation_id).view()));
  if (!pointer_row) return std::nullopt;
  auto pointer = QUARN_TRY(decode_pointer(pointer_row->view()));
  if (pointer.scope != scope) {
    return corrupt("operation pointer changed scope");
  }
  const auto operation_row =
      QUARN_TRY(transaction.get(scoped_operation_key(scope, operation_id).view()));
  if (!operation_row) return std::nullopt;
  auto operation = QUARN_TRY(detail::decode_operation(operation_row->view()));
  auto index = QUARN_TRY(repository::load_index_record(transaction, scope, operation.identity()));
  if (!index) return std::unexpected(detail::missing_canonical_index());
  QUARN_TRY(validate_link(scope, *index, operation, pointer));
  return ExactOperationLink{std::move(operation), std::move(*index), std::move(pointer)};
}

std::unexpected<QuarnDbError> corrupt(std::string_view message) {
  return std::unexpected(QuarnDbError::index_catalog_corruption(std::string(message)));
}

QuarnDbError operation_not_found(const model::IndexOperationId& operation_id) {
  return QuarnDbError::index_operation_not_found(operation_id.value().to_string());
}

QuarnDbError operation_model_error(const operation::IndexOperationModelError& error) {
  return QuarnDbError::index_catalog_corruption(error.to_string());
}

std::uint64_t observed_delay(std::uint64_t now, std::uint64_t retry_at) {
  if (retry_at <= now) return 0;
  return std::min(retry_at - now, kMaxObservedDelayMs);
}

std::expected<OperationQueuePageSize, QuarnDbError> OperationQueuePageSize::create(
    std::uint64_t size) {
  if (size == 0) {
    return std::unexpected(QuarnDbError::storage_invariant_violated(
        "index operation queue page size must be non-zero"));
  }
  return OperationQueuePageSize(size);
}

}  // namespace quarn::db::index_v2::outbox
