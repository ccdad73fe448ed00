#include "db/index_v2/outbox/claimed_step.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "base/overloaded.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/outbox/failpoints.h"
#include "db/index_v2/outbox/link.h"

namespace quarn::db::index_v2::outbox {

namespace {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;
using operation::IndexOperationOutcome;
using operation::IndexOperationRecord;
using Failpoint = IndexOutboxFailpoint;

spdlog::logger& log() { return base::logger("db::index_v2::outbox"); }

template <class T>
std::expected<T, QuarnDbError> from_model(
    std::expected<T, operation::IndexOperationModelError> value) {
  if (!value) return std::unexpected(operation_model_error(value.error()));
  return std::move(*value);
}

// The step's transaction with everything staged, ready to commit.
struct Checkpointed {
  std::unique_ptr<voreldb::DbTransaction> transaction;
  ClaimedStepOutcome outcome;
  model::IndexRecordV2 index;
  IndexOperationRecord operation;
};
struct TransientStep {};
using Staged = std::variant<Checkpointed, TransientStep>;

std::expected<void, QuarnDbError> put_operation(const voreldb::DbTransaction& transaction,
                                                const v1::DataScope& scope,
                                                const IndexOperationRecord& operation) {
  QUARN_TRY(transaction.put(scoped_operation_key(scope, operation.operation_id()).view(),
                            values::encode_operation_record(operation).view()));
  return {};
}

std::expected<void, QuarnDbError> put_pointer(const voreldb::DbTransaction& transaction,
                                              const v1::DataScope& scope,
                                              const IndexOperationRecord& operation) {
  const OperationPointer pointer{scope, operation.index_id(), operation.generation(),
                                 operation.operation_revision()};
  QUARN_TRY(transaction.put(global_operation_key(operation.operation_id()).view(),
                            encode_pointer(pointer).view()));
  return {};
}

std::expected<void, QuarnDbError> remove_pointer(const voreldb::DbTransaction& transaction,
                                                 const IndexOperationRecord& operation) {
  QUARN_TRY(trip(Failpoint::QueueRemovalBefore));
  QUARN_TRY(transaction.del(global_operation_key(operation.operation_id()).view()));
  QUARN_TRY(trip(Failpoint::QueueRemovalAfter));
  return {};
}

model::IndexStateEvent completion_event(IndexOperationOutcome outcome) {
  switch (outcome) {
    case IndexOperationOutcome::Activated:
      return model::IndexStateEvent::Activate{};
    case IndexOperationOutcome::Aborted:
      return model::IndexStateEvent::CompleteAbort{};
    case IndexOperationOutcome::Dropped:
      break;
  }
  return model::IndexStateEvent::CompleteDrop{};
}

// Stages the operation's next revision for a non-transient `result`, and for
// a completion the canonical record's next state.
std::expected<Checkpointed, QuarnDbError> checkpoint(
    std::unique_ptr<voreldb::DbTransaction> transaction, const v1::DataScope& scope,
    const model::IndexRecordV2& index, const IndexOperationRecord& operation,
    const IndexOperationStepResult& result) {
  const auto& txn = *transaction;
  QUARN_TRY(trip(Failpoint::CheckpointStagingBefore));
  if (const auto* progress = std::get_if<IndexOperationStepResult::Progress>(&result.result)) {
    auto next = QUARN_TRY(from_model(operation.progressed(progress->progress)));
    QUARN_TRY(validate_link(
        scope, index, next,
        OperationPointer{scope, next.index_id(), next.generation(), next.operation_revision()}));
    QUARN_TRY(put_operation(txn, scope, next));
    QUARN_TRY(put_pointer(txn, scope, next));
    return Checkpointed{std::move(transaction), ClaimedStepOutcome::Progressed, index,
                        std::move(next)};
  }
  if (const auto* block = std::get_if<IndexOperationStepResult::Block>(&result.result)) {
    auto next = QUARN_TRY(from_model(operation.block(block->blocker)));
    QUARN_TRY(validate_link(scope, index, next, std::nullopt));
    QUARN_TRY(put_operation(txn, scope, next));
    QUARN_TRY(remove_pointer(txn, next));
    return Checkpointed{std::move(transaction), ClaimedStepOutcome::Blocked, index,
                        std::move(next)};
  }
  const auto outcome = std::get<IndexOperationStepResult::Complete>(result.result).outcome;
  const bool activates = outcome == IndexOperationOutcome::Activated;
  if (activates) QUARN_TRY(trip(Failpoint::ActivationBefore));
  auto next_index = QUARN_TRY(model::IndexRecordV2::transition(index, completion_event(outcome)));
  auto next = QUARN_TRY(from_model(operation.complete(outcome, next_index.revision())));
  QUARN_TRY(validate_link(scope, next_index, next, std::nullopt));
  QUARN_TRY(txn.put(scoped_index_key(scope, next_index).view(),
                    values::encode_index_record(next_index).view()));
  QUARN_TRY(put_operation(txn, scope, next));
  if (activates) QUARN_TRY(trip(Failpoint::ActivationAfter));
  QUARN_TRY(remove_pointer(txn, next));
  return Checkpointed{std::move(transaction), ClaimedStepOutcome::Completed, std::move(next_index),
                      std::move(next)};
}

// Whether the re-read record is exactly the claimed revision in the claimed
// state.
bool claim_holds(const IndexOperationRecord& claimed, const IndexOperationRecord& reread) {
  return reread.operation_revision() == claimed.operation_revision() &&
         reread.execution_state() == claimed.execution_state();
}

// Steps 4.1 to 4.9: the transaction with the step and its checkpoint staged,
// or a transient answer.
std::expected<Staged, QuarnDbError> stage_step(const voreldb::Db& storage,
                                               const ClaimedOperation& claimed,
                                               const IndexOperationDriver& driver,
                                               const IndexOperationStepSettings& settings,
                                               PreparedIndexOperationStep& prepared) {
  auto transaction = QUARN_TRY(storage.begin(voreldb::IsolationMode::Serializable));
  QUARN_TRY(trip(Failpoint::BatchReadBefore));
  const auto& id = claimed.operation.operation_id();
  auto link = QUARN_TRY(load_exact_link(claimed.scope, id, *transaction));
  if (!link) return corrupt("claimed operation disappeared before dispatch");
  if (!claim_holds(claimed.operation, link->operation)) {
    return corrupt("claimed operation revision changed before family dispatch");
  }
  QUARN_TRY(trip(Failpoint::BatchReadAfter));
  QUARN_TRY(trip(Failpoint::PhysicalStagingBefore));
  auto result =
      prepared.stage(driver, storage, *transaction, claimed.scope, link->operation, settings);
  QUARN_TRY(trip(Failpoint::PhysicalStagingAfter));
  if (!result) {
    log().warn("index operation driver returned a transient failure [operation_id={}, error={}]",
               id.value().to_string(), result.error().to_string());
    return TransientStep{};
  }
  if (std::holds_alternative<IndexOperationStepResult::Transient>(result->result))
    return TransientStep{};
  auto staged = QUARN_TRY(
      checkpoint(std::move(transaction), claimed.scope, link->index, link->operation, *result));
  QUARN_TRY(trip(Failpoint::CheckpointStagingAfter));
  QUARN_TRY(trip(Failpoint::CommitBefore));
  return staged;
}

// The error that ends a step whose prepared step is discarded: the discard's
// own error when it fails.
QuarnDbError discarded_with(PreparedIndexOperationStep prepared, QuarnDbError error) {
  auto discarded = PreparedIndexOperationStep::discard(std::move(prepared));
  if (!discarded) return std::move(discarded.error());
  return error;
}

std::expected<ClaimedStepOutcome, QuarnDbError> finish_committed(
    PreparedIndexOperationStep prepared, const ClaimedOperation& claimed,
    const IndexOperationDriver& driver, const Checkpointed& committed, std::stop_token stop) {
  PreparedIndexOperationStep::after_commit(std::move(prepared), std::move(stop));
  driver.after_commit(claimed.scope, committed.index, committed.operation, committed.outcome);
  QUARN_TRY(trip(Failpoint::CommitAfter));
  return committed.outcome;
}

}  // namespace

std::uint64_t transient_retry_delay(std::uint32_t attempt) {
  const std::uint32_t k = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 63);
  constexpr std::uint64_t kBaseMs = 1000;
  constexpr std::uint64_t kMaxMs = 30000;
  const std::uint64_t factor = std::uint64_t{1} << k;
  if (factor > std::numeric_limits<std::uint64_t>::max() / kBaseMs) return kMaxMs;
  return std::min(factor * kBaseMs, kMaxMs);
}

std::expected<ClaimedStepOutcome, QuarnDbError> release_transient_claim(
    const voreldb::Db& storage, const ClaimedOperation& claimed, std::uint64_t now) {
  auto transaction = QUARN_TRY(storage.begin(voreldb::IsolationMode::Serializable));
  const auto link =
      QUARN_TRY(load_exact_link(claimed.scope, claimed.operation.operation_id(), *transaction));
  if (!link || link->operation.operation_revision() != claimed.operation.operation_revision()) {
    return ClaimedStepOutcome::Released;
  }
  const std::uint64_t delay = transient_retry_delay(link->operation.attempt());
  const std::uint64_t retry_at = now > std::numeric_limits<std::uint64_t>::max() - delay
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : now + delay;
  const auto next = QUARN_TRY(from_model(link->operation.transient_failure(retry_at)));
  QUARN_TRY(validate_link(claimed.scope, link->index, next,
                          OperationPointer{claimed.scope, next.index_id(), next.generation(),
                                           next.operation_revision()}));
  QUARN_TRY(trip(Failpoint::CheckpointStagingBefore));
  QUARN_TRY(put_operation(*transaction, claimed.scope, next));
  QUARN_TRY(put_pointer(*transaction, claimed.scope, next));
  QUARN_TRY(trip(Failpoint::CheckpointStagingAfter));
  QUARN_TRY(trip(Failpoint::CommitBefore));
  QUARN_TRY(voreldb::DbTransaction::commit(std::move(transaction)));
  QUARN_TRY(trip(Failpoint::CommitAfter));
  return ClaimedStepOutcome::Released;
}

std::expected<ClaimedStepOutcome, QuarnDbError> execute_claimed_step(
    const voreldb::Db& storage, const ClaimedOperation& claimed, const IndexOperationDriver& driver,
    const IndexOperationStepSettings& settings, std::uint64_t now, std::stop_token stop) {
  if (driver.family() != claimed.operation.family()) {
    return corrupt("family capability selected a driver for a different operation family");
  }
  auto prepared =
      QUARN_TRY(driver.prepare_step(storage, claimed.scope, claimed.operation, settings, stop));
  if (prepared.family() != driver.family()) {
    return std::unexpected(discarded_with(
        std::move(prepared), QuarnDbError::index_catalog_corruption(
                                 "family driver prepared work for a different operation family")));
  }

  auto staged = stage_step(storage, claimed, driver, settings, prepared);
  if (!staged)
    return std::unexpected(discarded_with(std::move(prepared), std::move(staged.error())));
  if (std::holds_alternative<TransientStep>(*staged)) {
    QUARN_TRY(PreparedIndexOperationStep::discard(std::move(prepared)));
    return release_transient_claim(storage, claimed, now);
  }

  auto& checkpointed = std::get<Checkpointed>(*staged);
  auto committed = voreldb::DbTransaction::commit(std::move(checkpointed.transaction));
  if (!committed) {
    QuarnDbError commit_error(std::move(committed.error()));
    const auto resolution = QUARN_TRY(prepared.resolve_commit_error(storage, claimed.scope));
    switch (resolution) {
      case CommitResolution::TookEffect:
        break;
      case CommitResolution::NoEffect:
        return std::unexpected(discarded_with(std::move(prepared), std::move(commit_error)));
      case CommitResolution::Unknown:
        return std::unexpected(std::move(commit_error));
    }
  }
  return finish_committed(std::move(prepared), claimed, driver, checkpointed, std::move(stop));
}

}  // namespace quarn::db::index_v2::outbox
