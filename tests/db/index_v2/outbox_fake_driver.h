// A scriptable family driver for the claimed step tests: it answers with a
// scripted step result (or error), stages one row of its own, counts its
// calls and permits, and can prepare any of the three prepared-step forms.
// A fake text step and blob coordinator record what the outbox asks of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/encoding/v1/keys/key.h"
#include "db/index_v2/outbox/driver.h"

namespace quarn::db::index_v2::outbox::testing {

// Counts the permits alive.
class CountedPermit final : public IndexOperationStepPermit {
 public:
  explicit CountedPermit(std::shared_ptr<int> live) : live_(std::move(live)) { ++*live_; }
  ~CountedPermit() override { --*live_; }

 private:
  std::shared_ptr<int> live_;
};

class FakeCoordinator final : public blob_publication::BlobPublicationCoordinator {
 public:
  using Error = blob_publication::BlobPublicationError;
  using Status = blob_publication::BlobPublicationStatus;

  std::expected<Status, Error> publish(const model::BlobPublicationPermitId& permit_id,
                                       std::shared_ptr<const base::Bytes> payload,
                                       std::stop_token) override {
    published.emplace_back(permit_id, *payload);
    if (publish_error) return std::unexpected(*publish_error);
    return Status::of(Status::Kind::Succeeded);
  }
  std::expected<void, Error> release(
      const model::BlobPublicationPermitId& permit_id,
      const blob_publication::BlobReleaseAuthority& authority) override {
    released.emplace_back(permit_id, authority.kind);
    if (release_error) return std::unexpected(*release_error);
    return {};
  }

  // The rest of the contract is not used by the outbox.
  std::expected<model::BlobPublicationPermitId, Error> reserve(const blob_publication::BlobRef&,
                                                               const base::Uuid&,
                                                               const base::Uuid&) override {
    return std::unexpected(unused());
  }
  std::expected<void, Error> validate_for(const model::BlobPublicationPermitId&) override {
    return std::unexpected(unused());
  }
  std::expected<Status, Error> publication_status(const model::BlobPublicationPermitId&) override {
    return std::unexpected(unused());
  }
  std::expected<blob_publication::BlobReferenceGuard, Error> validate_reference(
      const blob_publication::BlobRef&) override {
    return std::unexpected(unused());
  }
  blob_publication::BlobDeleteFenceAcquisition begin_delete(
      const blob_publication::BlobDeleteFence&) override {
    return {blob_publication::BlobDeleteFenceAcquisition::Kind::HeldByOtherRun, std::nullopt};
  }
  std::expected<bool, Error> check_quiescent(const blob_publication::BlobDeleteFence&) override {
    return std::unexpected(unused());
  }
  std::expected<blob_publication::FencedBlobInspection, Error> inspect_fenced_blob(
      const blob_publication::BlobDeleteFence&) override {
    return std::unexpected(unused());
  }
  std::expected<void, Error> delete_blob(const blob_publication::BlobDeleteFence&) override {
    return std::unexpected(unused());
  }
  std::expected<void, Error> finish_delete(const blob_publication::BlobDeleteFence&,
                                           const blob_publication::BlobDeleteFence&) override {
    return std::unexpected(unused());
  }

  std::optional<Error> publish_error;
  std::optional<Error> release_error;
  std::vector<std::pair<model::BlobPublicationPermitId, base::Bytes>> published;
  std::vector<
      std::pair<model::BlobPublicationPermitId, blob_publication::BlobReleaseAuthority::Kind>>
      released;

 private:
  static Error unused() { return Error::unavailable("not used by the outbox"); }
};

using StepScript = std::function<std::expected<IndexOperationStepResult, QuarnDbError>(
    const voreldb::DbTransaction&, const operation::IndexOperationRecord&)>;

// The key of the row every fake step stages beside its checkpoint.
inline base::Bytes fake_step_row() {
  return encoding::v1::Key::data(encoding::v1::DataScope::legacy_unscoped(),
                                 encoding::v1::NodePropertyKey{500})
      .to_bytes();
}

// Stages the fake step's row, then answers `result`.
inline StepScript answer(IndexOperationStepResult result) {
  return [result](const voreldb::DbTransaction& transaction, const operation::IndexOperationRecord&)
             -> std::expected<IndexOperationStepResult, QuarnDbError> {
    QUARN_TRY(transaction.put(fake_step_row().view(), base::as_bytes("step")));
    return result;
  };
}

class FakeTextStep final : public PreparedTextOperationStep {
 public:
  FakeTextStep(StepScript script, std::optional<PreparedTextBuildUpload> upload,
               std::shared_ptr<int> live)
      : script_(std::move(script)), upload_(std::move(upload)), permit_(std::move(live)) {}
  std::expected<IndexOperationStepResult, QuarnDbError> stage(
      const encoding::v1::DataScope&, const voreldb::DbTransaction& transaction,
      const operation::IndexOperationRecord& operation) override {
    return script_(transaction, operation);
  }
  const PreparedTextBuildUpload* upload() const override { return upload_ ? &*upload_ : nullptr; }

 private:
  StepScript script_;
  std::optional<PreparedTextBuildUpload> upload_;
  CountedPermit permit_;
};

class FakeDriver final : public IndexOperationDriver {
 public:
  enum class Form { Repository, ReaderLifecycle, Text };

  explicit FakeDriver(
      operation::IndexOperationFamily family = operation::IndexOperationFamily::Secondary)
      : served(family), prepared_family(family) {}

  operation::IndexOperationFamily family() const override { return served; }
  std::expected<std::unique_ptr<IndexOperationStepPermit>, QuarnDbError> acquire_step_permit(
      const encoding::v1::DataScope& scope, const operation::IndexOperationRecord&,
      std::stop_token stop) const override {
    if (gates != nullptr) return exclusive_step_permit(*gates, scope, std::move(stop));
    return std::make_unique<CountedPermit>(live_permits);
  }
  std::expected<PreparedIndexOperationStep, QuarnDbError> prepare_step(
      const voreldb::Db&, const encoding::v1::DataScope& scope,
      const operation::IndexOperationRecord& operation, const IndexOperationStepSettings& settings,
      std::stop_token stop) const override {
    ++prepares;
    seen_settings = settings;
    if (prepare_error) return std::unexpected(*prepare_error);
    if (form == Form::Text) {
      return PreparedIndexOperationStep::text(std::make_unique<FakeTextStep>(
          [this](const voreldb::DbTransaction& t, const operation::IndexOperationRecord& o) {
            ++steps;
            return script(t, o);
          },
          upload, live_permits));
    }
    auto permit = QUARN_TRY(acquire_step_permit(scope, operation, stop));
    if (form == Form::ReaderLifecycle) {
      return PreparedIndexOperationStep::reader_lifecycle(
          prepared_family, std::move(permit),
          ready ? PreparedReaderLifecycleStep(*ready) : PreparedReaderLifecycleStep());
    }
    return PreparedIndexOperationStep::repository(prepared_family, std::move(permit));
  }
  std::expected<IndexOperationStepResult, QuarnDbError> step(
      const voreldb::Db&, const voreldb::DbTransaction& transaction, const encoding::v1::DataScope&,
      const operation::IndexOperationRecord& operation,
      const IndexOperationStepSettings&) const override {
    ++steps;
    return script(transaction, operation);
  }
  void after_commit(const encoding::v1::DataScope&, const model::IndexRecordV2& index,
                    const operation::IndexOperationRecord& operation,
                    ClaimedStepOutcome outcome) const override {
    committed.push_back({index, operation, outcome, *live_permits});
  }

  struct Committed {
    model::IndexRecordV2 index;
    operation::IndexOperationRecord operation;
    ClaimedStepOutcome outcome;
    int live_permits;
  };

  operation::IndexOperationFamily served;
  operation::IndexOperationFamily prepared_family;
  Form form = Form::Repository;
  StepScript script = answer({IndexOperationStepResult::Transient{}});
  std::optional<IndexOperationStepResult> ready;
  std::optional<PreparedTextBuildUpload> upload;
  std::optional<QuarnDbError> prepare_error;
  // When set, every step takes the exclusive permit of its scope's gate.
  worker::IndexScopeGates* gates = nullptr;
  std::shared_ptr<int> live_permits = std::make_shared<int>(0);
  mutable int prepares = 0;
  mutable int steps = 0;
  mutable std::optional<IndexOperationStepSettings> seen_settings;
  mutable std::vector<Committed> committed;
};

}  // namespace quarn::db::index_v2::outbox::testing
