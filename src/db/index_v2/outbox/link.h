// The outbox's view of one index operation as a linked unit: the canonical
// index record, the operation record and, while the operation is runnable,
// its global pointer. The loaders read all three and prove them with
// validate_link; the small helpers give the outbox's shared errors, the
// observed delay of a retry time and the page size of the pointer lane.
//
// Nothing here writes. `load_exact_link` reads through the caller's
// transaction and so sees its own writes; `read_operation` reads through any
// read view of the committed store (a snapshot, the writer's Db, a reader).
//
// Thread-safety: no state of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/try.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/lifecycle/operation_link.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/index_v2/operation/error.h"
#include "db/index_v2/operation/record.h"
#include "db/index_v2/repository/record_reads.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::outbox {

using lifecycle::global_operation_key;
using lifecycle::OperationPointer;
using lifecycle::scoped_operation_key;
using lifecycle::validate_link;

// The key of the canonical record of `identity` in `scope`.
base::Bytes scoped_index_key_for_identity(const encoding::v1::DataScope& scope,
                                          const model::IndexIdentity& identity);
// The same key for the identity of `index`.
base::Bytes scoped_index_key(const encoding::v1::DataScope& scope,
                             const model::IndexRecordV2& index);

// The stored value of a pointer: a global metadata value of the operation
// pointer kind.
base::Bytes encode_pointer(const OperationPointer& pointer);
// An undecodable value is an encoding error; a value of another metadata
// kind is catalog corruption.
std::expected<OperationPointer, QuarnDbError> decode_pointer(base::ByteView value);

// The three rows of one runnable operation, proven to agree.
struct ExactOperationLink {
  operation::IndexOperationRecord operation;
  model::IndexRecordV2 index;
  OperationPointer pointer;
};

// Reads pointer, operation and canonical record of `operation_id` through
// `transaction` and checks them. Nothing when the pointer or the operation
// record is absent.
std::expected<std::optional<ExactOperationLink>, QuarnDbError> load_exact_link(
    const encoding::v1::DataScope& scope, const model::IndexOperationId& operation_id,
    const voreldb::DbTransaction& transaction);

// The catalog corruption error carrying `message`, ready to return.
std::unexpected<QuarnDbError> corrupt(std::string_view message);

// "Index operation not found: {id}".
QuarnDbError operation_not_found(const model::IndexOperationId& operation_id);
// Catalog corruption carrying the model error's text.
QuarnDbError operation_model_error(const operation::IndexOperationModelError& error);

// The maximum delay the outbox reports for an item waiting on its retry time.
inline constexpr std::uint64_t kMaxObservedDelayMs = 30000;
// Milliseconds from `now` until `retry_at`: 0 when it is not later, never
// more than 30000.
std::uint64_t observed_delay(std::uint64_t now, std::uint64_t retry_at);

// How many pointers one scan of the operation lane returns; never 0.
class OperationQueuePageSize {
 public:
  static constexpr std::uint64_t kDefault = 64;
  static std::expected<OperationQueuePageSize, QuarnDbError> create(std::uint64_t size);
  std::uint64_t get() const { return size_; }

 private:
  explicit OperationQueuePageSize(std::uint64_t size) : size_(size) {}
  std::uint64_t size_;
};

namespace detail {
std::expected<operation::IndexOperationRecord, QuarnDbError> decode_operation(base::ByteView value);
QuarnDbError missing_canonical_index();
bool is_runnable(const operation::IndexOperationRecord& operation);
}  // namespace detail

// The operation record of `operation_id` in `scope`, read through `reader`
// (a snapshot, the writer's Db or a reader) and checked against its
// canonical record and, when runnable, its pointer. Nothing when there is no
// such operation. Over the Db each read sees the latest committed state at
// its own moment.
template <class Reader>
std::expected<std::optional<operation::IndexOperationRecord>, QuarnDbError> read_operation(
    const Reader& reader, const encoding::v1::DataScope& scope,
    const model::IndexOperationId& operation_id) {
  const base::Bytes operation_key = scoped_operation_key(scope, operation_id);
  const auto operation_row = QUARN_TRY(reader.get(operation_key.view()));
  if (!operation_row) return std::nullopt;
  auto operation = QUARN_TRY(detail::decode_operation(operation_row->view()));

  const auto index = QUARN_TRY(repository::load_index_record(reader, scope, operation.identity()));
  if (!index) return std::unexpected(detail::missing_canonical_index());

  std::optional<OperationPointer> pointer;
  if (detail::is_runnable(operation)) {
    const auto pointer_row = QUARN_TRY(reader.get(global_operation_key(operation_id).view()));
    if (!pointer_row) {
      return corrupt("runnable operation is missing its pointer");
    }
    pointer = QUARN_TRY(decode_pointer(pointer_row->view()));
  }
  QUARN_TRY(validate_link(scope, *index, operation, pointer));
  return operation;
}

}  // namespace quarn::db::index_v2::outbox
