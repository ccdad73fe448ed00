#include "db/index_v2/outbox/staging.h"

#include <limits>
#include <string_view>
#include <variant>

#include "base/overloaded.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/outbox/link.h"

namespace quarn::db::index_v2::outbox {

namespace {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;
using operation::IndexOperationExecutionState;
using operation::IndexOperationRecord;

bool is_fresh(const IndexOperationRecord& operation) {
  const auto* queued =
      std::get_if<IndexOperationExecutionState::Queued>(&operation.execution_state().state);
  return queued != nullptr && !queued->retry_at && operation.attempt() == 0 &&
         operation.operation_revision() == 1;
}

// The operation a terminal (active or dropped) record retains; nothing for
// any other state.
std::optional<model::IndexOperationId> terminal_operation(const model::IndexState& state) {
  return std::visit(
      base::Overloaded{
          [](const model::IndexState::Active& s) -> std::optional<model::IndexOperationId> {
            return s.operation_id;
          },
          [](const model::IndexState::Dropped& s) -> std::optional<model::IndexOperationId> {
            return s.operation_id;
          },
          [](const auto&) -> std::optional<model::IndexOperationId> { return std::nullopt; },
      },
      state.variant());
}

// Checks the stored record the statement replaces and deletes the operation
// it retains.
std::expected<void, QuarnDbError> replace_terminal(const v1::DataScope& scope,
                                                   const voreldb::DbTransaction& transaction,
                                                   const model::IndexRecordV2& index,
                                                   std::uint64_t expected_revision,
                                                   const std::optional<base::Bytes>& stored_row) {
  if (!stored_row) return corrupt("expected canonical index is missing");
  const auto stored = QUARN_TRY(values::decode_index_record(stored_row->view()));
  if (stored.revision() != expected_revision) return corrupt("canonical index revision changed");
  if (stored.identity() != index.identity() || stored.index_id() != index.index_id()) {
    return corrupt("later operation does not preserve canonical index identity");
  }
  if (stored.revision() == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(QuarnDbError(model::IndexV2ModelError::exhausted("index revision")));
  }
  if (index.revision() != stored.revision() + 1) {
    return corrupt("later operation must checked-increment the canonical revision");
  }
  const auto prior_id = terminal_operation(stored.state());
  if (!prior_id) return corrupt("a later operation may replace only a terminal retained operation");
  const base::Bytes prior_key = scoped_operation_key(scope, *prior_id);
  const auto prior_row = QUARN_TRY(transaction.get(prior_key.view()));
  if (!prior_row) return corrupt("prior terminal operation is missing");
  const auto prior = QUARN_TRY(values::decode_operation_record(prior_row->view()));
  QUARN_TRY(validate_link(scope, stored, prior, std::nullopt));
  QUARN_TRY(transaction.del(prior_key.view()));
  return {};
}

}  // namespace

std::expected<void, QuarnDbError> stage_operation(const v1::DataScope& scope,
                                                  const voreldb::DbTransaction& transaction,
                                                  const model::IndexRecordV2& index,
                                                  const IndexOperationRecord& operation,
                                                  std::optional<std::uint64_t> expected_revision) {
  if (!is_fresh(operation))
    return corrupt("new index operation must begin at queued revision one with attempt zero");
  const OperationPointer pointer{scope, operation.index_id(), operation.generation(), 1};
  QUARN_TRY(validate_link(scope, index, operation, pointer));

  const base::Bytes index_key = scoped_index_key(scope, index);
  const auto stored_row = QUARN_TRY(transaction.get(index_key.view()));
  if (!expected_revision) {
    if (stored_row) return corrupt("canonical index unexpectedly exists");
    if (index.revision() != 1) return corrupt("new canonical index must begin at revision one");
  } else {
    QUARN_TRY(replace_terminal(scope, transaction, index, *expected_revision, stored_row));
  }
  QUARN_TRY(transaction.put(index_key.view(), values::encode_index_record(index).view()));
  QUARN_TRY(transaction.put(scoped_operation_key(scope, operation.operation_id()).view(),
                            values::encode_operation_record(operation).view()));
  QUARN_TRY(transaction.put(global_operation_key(operation.operation_id()).view(),
                            encode_pointer(pointer).view()));
  return {};
}

std::expected<IndexOperationRecord, QuarnDbError> stage_blob_mismatch_block(
    const voreldb::DbTransaction& transaction, const v1::DataScope& scope,
    const model::IndexRecordV2& index, const IndexOperationRecord& operation,
    const model::TextUploadIntentId& upload_intent_id) {
  auto blocked = operation.block_for_blob_mismatch(upload_intent_id);
  if (!blocked) return std::unexpected(operation_model_error(blocked.error()));
  QUARN_TRY(validate_link(scope, index, *blocked, std::nullopt));
  QUARN_TRY(transaction.put(scoped_operation_key(scope, blocked->operation_id()).view(),
                            values::encode_operation_record(*blocked).view()));
  QUARN_TRY(transaction.del(global_operation_key(blocked->operation_id()).view()));
  return std::move(*blocked);
}

}  // namespace quarn::db::index_v2::outbox
