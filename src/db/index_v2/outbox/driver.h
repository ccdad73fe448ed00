// The contract between the claimed step execution and the index families.
//
// A step comes in two halves. Outside any transaction the family's driver
// prepares it (`prepare_step`): it takes the step's permit (exclusive for
// the steps that must keep the scope's writers out, empty otherwise) and
// does the work that does not belong in a transaction. Inside the step's
// transaction the prepared step is staged and answers an
// IndexOperationStepResult. A prepared step then ends exactly once: by
// after_commit (committed, or proven to have taken effect), by discard
// (never to be committed) or by a plain drop (commit outcome unknown: the
// permit is released, a reserved blob neither published nor released).
//
// Asynchronous operations are blocking calls on the worker's thread.
//
// Thread-safety: drivers are shared between the handle and the worker and
// guard their own state; a prepared step is owned by one step execution.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/blob_publication/coordinator.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/index_v2/operation/progress.h"
#include "db/index_v2/operation/record.h"
#include "db/index_v2/worker/scope_gates.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::outbox {

// The limits of one step, carried from the family capability to the driver.
struct IndexOperationStepSettings {
  std::uint64_t max_entities;
  std::uint64_t max_input_bytes;
  std::uint64_t max_output_operations;
  std::uint64_t max_output_bytes;
  // The fifth limit; secondary steps do not consult it.
  std::uint64_t max_auxiliary_bytes;
  friend bool operator==(const IndexOperationStepSettings&,
                         const IndexOperationStepSettings&) = default;
};
inline constexpr std::uint64_t kStepMiB = 1024 * 1024;
inline constexpr IndexOperationStepSettings kSecondaryStepSettings{128, 8 * kStepMiB, 4096,
                                                                   8 * kStepMiB, 0};
inline constexpr IndexOperationStepSettings kVectorStepSettings{512, 8 * kStepMiB, 4096,
                                                                8 * kStepMiB, 8 * kStepMiB};

// What a staged step answers.
struct IndexOperationStepResult {
  struct Progress {
    operation::IndexOperationProgress progress;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Transient {
    friend bool operator==(const Transient&, const Transient&) = default;
  };
  struct Block {
    operation::IndexOperationBlocker blocker;
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct Complete {
    operation::IndexOperationOutcome outcome;
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  std::variant<Progress, Transient, Block, Complete> result;
  friend bool operator==(const IndexOperationStepResult&,
                         const IndexOperationStepResult&) = default;
};

// What one claimed step committed; the driver's after_commit receives it.
enum class ClaimedStepOutcome : std::uint8_t {
  Progressed = 0,
  Released = 1,
  Blocked = 2,
  Completed = 3
};

// Whether a step whose commit failed took effect.
enum class CommitResolution : std::uint8_t { Unknown = 0, TookEffect = 1, NoEffect = 2 };

// Held for one step and released by being dropped.
class IndexOperationStepPermit {
 public:
  virtual ~IndexOperationStepPermit() = default;
};
// The permit of a step that runs beside the scope's writers.
class EmptyStepPermit final : public IndexOperationStepPermit {};
// The whole of the step's scope gate: no write transaction of the scope runs
// while it is held.
class ExclusiveScopeStepPermit final : public IndexOperationStepPermit {
 public:
  explicit ExclusiveScopeStepPermit(worker::IndexScopeExclusivePermit permit)
      : permit_(std::move(permit)) {}

 private:
  worker::IndexScopeExclusivePermit permit_;
};
// Waits, without a time limit, for the exclusive permit of `scope`. A wait
// ended by `stop` (the worker is closing) fails with "Database is closed"
// before anything of the step is staged.
std::expected<std::unique_ptr<IndexOperationStepPermit>, QuarnDbError> exclusive_step_permit(
    worker::IndexScopeGates& gates, const encoding::v1::DataScope& scope, std::stop_token stop);

// A reader-lifecycle step of a secondary or vector generation: a ready
// result when the reader coordination already decided the step.
class PreparedReaderLifecycleStep {
 public:
  PreparedReaderLifecycleStep() = default;
  explicit PreparedReaderLifecycleStep(IndexOperationStepResult ready) : ready_(std::move(ready)) {}
  const std::optional<IndexOperationStepResult>& repository_result() const { return ready_; }

 private:
  std::optional<IndexOperationStepResult> ready_;
};

// One of the three rows anchoring an upload intent.
struct UploadAnchorRow {
  base::Bytes key;
  base::Bytes value;
};

// The upload a text step carries: the blob to publish after the commit,
// reserved under `permit_id` with `coordinator`, and what the commit of the
// step leaves behind.
struct PreparedTextBuildUpload {
  std::shared_ptr<const base::Bytes> payload;
  std::shared_ptr<blob_publication::BlobPublicationCoordinator> coordinator;
  model::BlobPublicationPermitId permit_id;
  model::TextUploadIntentId intent_id;
  // The operation the step was prepared from and the one its commit leaves.
  operation::IndexOperationRecord operation_before;
  operation::IndexOperationRecord operation_after;
  // The scoped intent row, its global upload pointer and its live
  // reachability reference, in this order.
  std::array<UploadAnchorRow, 3> anchor_rows;
};

// The text family's prepared step; it holds its own permit.
class PreparedTextOperationStep {
 public:
  virtual ~PreparedTextOperationStep() = default;
  // Re-checks the prepared step against `operation` as re-read in
  // `transaction` and stages its rows there.
  virtual std::expected<IndexOperationStepResult, QuarnDbError> stage(
      const encoding::v1::DataScope& scope, const voreldb::DbTransaction& transaction,
      const operation::IndexOperationRecord& operation) = 0;
  // The upload of an upload form; null for the other forms.
  virtual const PreparedTextBuildUpload* upload() const = 0;
};

class IndexOperationDriver;

class PreparedIndexOperationStep {
 public:
  struct Repository {
    operation::IndexOperationFamily family;
    std::unique_ptr<IndexOperationStepPermit> permit;
  };
  struct ReaderLifecycle {
    operation::IndexOperationFamily family;
    std::unique_ptr<IndexOperationStepPermit> permit;
    PreparedReaderLifecycleStep lifecycle;
  };
  struct Text {
    std::unique_ptr<PreparedTextOperationStep> step;
  };

  static PreparedIndexOperationStep repository(operation::IndexOperationFamily family,
                                               std::unique_ptr<IndexOperationStepPermit> permit);
  static PreparedIndexOperationStep reader_lifecycle(
      operation::IndexOperationFamily family, std::unique_ptr<IndexOperationStepPermit> permit,
      PreparedReaderLifecycleStep lifecycle);
  static PreparedIndexOperationStep text(std::unique_ptr<PreparedTextOperationStep> step);

  PreparedIndexOperationStep(PreparedIndexOperationStep&&) = default;
  PreparedIndexOperationStep& operator=(PreparedIndexOperationStep&&) = default;

  // Text for the text form, the recorded family otherwise.
  operation::IndexOperationFamily family() const;

  // Stages the step in `transaction`: the ready result of a reader-lifecycle
  // step, the text step's own staging, else the driver's `step`.
  std::expected<IndexOperationStepResult, QuarnDbError> stage(
      const IndexOperationDriver& driver, const voreldb::Db& storage,
      const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope,
      const operation::IndexOperationRecord& operation, const IndexOperationStepSettings& settings);

  // After the step committed: publishes an upload's blob (a failure is only
  // a warning), then drops the step and its permit. `stop` ends a
  // publication that has not finished.
  static void after_commit(PreparedIndexOperationStep step, std::stop_token stop);

  // After a failed commit: whether the step took effect. Only upload forms
  // read the committed store; every other form answers Unknown.
  std::expected<CommitResolution, QuarnDbError> resolve_commit_error(
      const voreldb::Db& storage, const encoding::v1::DataScope& scope) const;

  // Gives up a step that will not be committed: an upload's reservation is
  // released as abandoned. The step is dropped also when that fails.
  static std::expected<void, QuarnDbError> discard(PreparedIndexOperationStep step);

  const std::variant<Repository, ReaderLifecycle, Text>& form() const { return form_; }

 private:
  explicit PreparedIndexOperationStep(std::variant<Repository, ReaderLifecycle, Text> form)
      : form_(std::move(form)) {}
  const PreparedTextBuildUpload* upload() const;

  std::variant<Repository, ReaderLifecycle, Text> form_;
};

class IndexOperationDriver {
 public:
  virtual ~IndexOperationDriver() = default;

  virtual operation::IndexOperationFamily family() const = 0;
  // The permit for one step of `operation`; each driver takes it first thing
  // in its own prepare_step. `stop` ends a wait for an exclusive permit.
  virtual std::expected<std::unique_ptr<IndexOperationStepPermit>, QuarnDbError>
  acquire_step_permit(const encoding::v1::DataScope& scope,
                      const operation::IndexOperationRecord& operation,
                      std::stop_token stop) const = 0;
  // Prepares the next step of the claimed `operation`, outside any
  // transaction of the step.
  virtual std::expected<PreparedIndexOperationStep, QuarnDbError> prepare_step(
      const voreldb::Db& storage, const encoding::v1::DataScope& scope,
      const operation::IndexOperationRecord& operation, const IndexOperationStepSettings& settings,
      std::stop_token stop) const = 0;
  // Stages one step in `transaction`; `operation` is the record as re-read
  // there.
  virtual std::expected<IndexOperationStepResult, QuarnDbError> step(
      const voreldb::Db& storage, const voreldb::DbTransaction& transaction,
      const encoding::v1::DataScope& scope, const operation::IndexOperationRecord& operation,
      const IndexOperationStepSettings& settings) const = 0;
  // Told once what a step committed, after the prepared step's own
  // after-commit work. Cannot fail or undo the step.
  virtual void after_commit(const encoding::v1::DataScope& /*scope*/,
                            const model::IndexRecordV2& /*index*/,
                            const operation::IndexOperationRecord& /*operation*/,
                            ClaimedStepOutcome /*outcome*/) const {}
};

}  // namespace quarn::db::index_v2::outbox
