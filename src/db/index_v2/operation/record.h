// The record of one index operation: one build or drop of one generation of
// a dynamic index, where it stands, how often it was claimed and in which
// execution state it is.
//
// Records are immutable values built only through try_new; every change is a
// named transition that checks the current state, raises the operation
// revision by one and validates the result again. A refused transition
// builds nothing.
//
//   queued --claim--> claimed --progressed--> queued
//   claimed --claim--> claimed              claimed --transient_failure--> queued (retry time)
//   claimed --block--> blocked --retry--> queued
//   queued/claimed --block_for_blob_mismatch--> blocked (text build only)
//   claimed --complete--> completed (final)
//   queued/claimed/blocked --begin_abort--> queued, aborting progress (build only)
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "base/uuid.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/operation/error.h"
#include "db/index_v2/operation/kinds.h"
#include "db/index_v2/operation/progress.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::index_v2::operation {

// Why an operation stopped and needs a retry. The variant order fixes the
// stored tags and the public codes.
struct IndexOperationBlocker {
  struct InvalidSourceData {
    model::IndexElementKind element_kind;
    std::uint64_t element_id;
    friend bool operator==(const InvalidSourceData&, const InvalidSourceData&) = default;
  };
  // The two element ids, in the order the secondary driver reports them.
  struct UniquenessViolation {
    std::uint64_t first;
    std::uint64_t second;
    friend bool operator==(const UniquenessViolation&, const UniquenessViolation&) = default;
  };
  // `observed` must exceed `limit`.
  struct OversizedEntity {
    model::IndexElementKind element_kind;
    std::uint64_t element_id;
    std::uint64_t observed;
    std::uint64_t limit;
    friend bool operator==(const OversizedEntity&, const OversizedEntity&) = default;
  };
  // `observed` must exceed `limit`.
  struct ManifestLimit {
    work::TextPartition partition;
    std::uint64_t observed;
    std::uint64_t limit;
    friend bool operator==(const ManifestLimit&, const ManifestLimit&) = default;
  };
  struct ReaderCoordinationUnavailable {
    friend bool operator==(const ReaderCoordinationUnavailable&,
                           const ReaderCoordinationUnavailable&) = default;
  };
  struct ObjectStoreConfigurationUnavailable {
    friend bool operator==(const ObjectStoreConfigurationUnavailable&,
                           const ObjectStoreConfigurationUnavailable&) = default;
  };
  struct ReaderCoordinationFailure {
    friend bool operator==(const ReaderCoordinationFailure&,
                           const ReaderCoordinationFailure&) = default;
  };
  struct BlobPublicationCoordinationUnavailable {
    friend bool operator==(const BlobPublicationCoordinationUnavailable&,
                           const BlobPublicationCoordinationUnavailable&) = default;
  };
  struct BlobMismatch {
    model::TextUploadIntentId intent_id;
    friend bool operator==(const BlobMismatch&, const BlobMismatch&) = default;
  };

  std::variant<InvalidSourceData, UniquenessViolation, OversizedEntity, ManifestLimit,
               ReaderCoordinationUnavailable, ObjectStoreConfigurationUnavailable,
               ReaderCoordinationFailure, BlobPublicationCoordinationUnavailable, BlobMismatch>
      kind;
  friend bool operator==(const IndexOperationBlocker&, const IndexOperationBlocker&) = default;
};

// How a completed operation ended: a finished drop, a build that activated
// its generation, or a build aborted and cleaned up.
enum class IndexOperationOutcome : std::uint8_t { Dropped = 1, Activated = 2, Aborted = 3 };

struct IndexOperationExecutionState {
  // `retry_at`: milliseconds before which the worker does not run the
  // operation again; absent means at once.
  struct Queued {
    std::optional<std::uint64_t> retry_at;
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  // `writer_epoch` is never nil, `claim_sequence` never 0.
  struct Claimed {
    base::Uuid writer_epoch;
    std::uint64_t claim_sequence;
    friend bool operator==(const Claimed&, const Claimed&) = default;
  };
  struct Blocked {
    IndexOperationBlocker blocker;
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct Completed {
    IndexOperationOutcome outcome;
    friend bool operator==(const Completed&, const Completed&) = default;
  };

  std::variant<Queued, Claimed, Blocked, Completed> state;

  // "queued", "claimed", "blocked" or "completed".
  std::string_view name() const;
  friend bool operator==(const IndexOperationExecutionState&,
                         const IndexOperationExecutionState&) = default;
};

class IndexOperationRecord {
 public:
  static constexpr std::uint32_t kMaxAttempt = 0xFFFFFFFF;

  // Checks, in order: the progress family against `family`, the progress
  // kind against `kind`, the identity family against `family`, a completion
  // against the kind and the progress mode, and the sizes of an
  // OversizedEntity or ManifestLimit blocker.
  static std::expected<IndexOperationRecord, IndexOperationModelError> try_new(
      model::IndexOperationId operation_id, model::IndexId index_id,
      model::IndexIdentity identity, model::IndexGenerationId generation, std::uint64_t revision,
      std::uint64_t operation_revision, IndexOperationKind kind, IndexOperationFamily family,
      IndexOperationProgress progress, std::uint32_t attempt,
      IndexOperationExecutionState execution_state);

  // Transitions: each returns the next revision of this record or an error,
  // and leaves this record unchanged.
  std::expected<IndexOperationRecord, IndexOperationModelError> claim(
      const base::Uuid& writer_epoch, std::uint64_t claim_sequence) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> progressed(
      IndexOperationProgress progress) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> transient_failure(
      std::uint64_t retry_at) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> block(
      IndexOperationBlocker blocker) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> block_for_blob_mismatch(
      model::TextUploadIntentId intent_id) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> complete(
      IndexOperationOutcome outcome, std::uint64_t index_revision) const;
  std::expected<IndexOperationRecord, IndexOperationModelError> retry() const;
  std::expected<IndexOperationRecord, IndexOperationModelError> begin_abort(
      std::uint64_t index_revision) const;

  const model::IndexOperationId& operation_id() const { return operation_id_; }
  model::IndexId index_id() const { return index_id_; }
  const model::IndexIdentity& identity() const { return identity_; }
  model::IndexGenerationId generation() const { return generation_; }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t operation_revision() const { return operation_revision_; }
  IndexOperationKind kind() const { return kind_; }
  IndexOperationFamily family() const { return family_; }
  const IndexOperationProgress& progress() const { return progress_; }
  std::uint32_t attempt() const { return attempt_; }
  const IndexOperationExecutionState& execution_state() const { return execution_state_; }

  friend bool operator==(const IndexOperationRecord&, const IndexOperationRecord&) = default;

 private:
  IndexOperationRecord(model::IndexOperationId operation_id, model::IndexId index_id,
                       model::IndexIdentity identity, model::IndexGenerationId generation,
                       std::uint64_t revision, std::uint64_t operation_revision,
                       IndexOperationKind kind, IndexOperationFamily family,
                       IndexOperationProgress progress, std::uint32_t attempt,
                       IndexOperationExecutionState execution_state)
      : operation_id_(operation_id),
        index_id_(index_id),
        identity_(std::move(identity)),
        generation_(generation),
        revision_(revision),
        operation_revision_(operation_revision),
        kind_(kind),
        family_(family),
        progress_(std::move(progress)),
        attempt_(attempt),
        execution_state_(std::move(execution_state)) {}

  // The common step of every transition: the next operation revision with
  // the given revision, progress, attempt and state, validated again.
  std::expected<IndexOperationRecord, IndexOperationModelError> next(
      std::uint64_t revision, IndexOperationProgress progress, std::uint32_t attempt,
      IndexOperationExecutionState state) const;
  // IllegalExecutionTransition from the current state using `transition`.
  IndexOperationModelError illegal(std::string_view transition) const;

  model::IndexOperationId operation_id_;
  model::IndexId index_id_;
  model::IndexIdentity identity_;
  model::IndexGenerationId generation_;
  std::uint64_t revision_;
  std::uint64_t operation_revision_;
  IndexOperationKind kind_;
  IndexOperationFamily family_;
  IndexOperationProgress progress_;
  std::uint32_t attempt_;
  IndexOperationExecutionState execution_state_;
};

}  // namespace quarn::db::index_v2::operation
