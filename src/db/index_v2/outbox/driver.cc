#include "db/index_v2/outbox/driver.h"

#include <string>
#include <utility>

#include "base/logging.h"
#include "base/overloaded.h"
#include "db/index_v2/outbox/link.h"

namespace quarn::db::index_v2::outbox {

namespace {

using operation::IndexOperationFamily;

spdlog::logger& log() { return base::logger("db::index_v2::outbox"); }

// A coordinator failure as the step's error.
QuarnDbError coordinator_error(const blob_publication::BlobPublicationError& error) {
  return QuarnDbError::storage_invariant_violated(
      "text partition publication coordination failed: " + error.to_string());
}

// What the committed store holds of an upload's anchor rows.
enum class UploadObservation { NotCommittedHere, Committed, Absent };

std::expected<UploadObservation, QuarnDbError> observe_prepared_upload(
    const voreldb::Db& storage, const PreparedTextBuildUpload& upload) {
  std::array<std::optional<base::Bytes>, 3> found;
  for (std::size_t i = 0; i < found.size(); ++i) {
    found[i] = QUARN_TRY(storage.get(upload.anchor_rows[i].key.view()));
  }
  const auto& reference = found[2];
  if (reference && *reference != upload.anchor_rows[2].value)
    return UploadObservation::NotCommittedHere;
  bool all_equal = true;
  bool all_absent = true;
  for (std::size_t i = 0; i < found.size(); ++i) {
    all_equal = all_equal && found[i] && *found[i] == upload.anchor_rows[i].value;
    all_absent = all_absent && !found[i];
  }
  if (all_equal) return UploadObservation::Committed;
  if (all_absent) return UploadObservation::Absent;
  return std::unexpected(QuarnDbError::index_catalog_corruption(
      "text upload intent, pointer, and live reference are partial or disagree"));
}

}  // namespace

std::expected<std::unique_ptr<IndexOperationStepPermit>, QuarnDbError> exclusive_step_permit(
    worker::IndexScopeGates& gates, const encoding::v1::DataScope& scope, std::stop_token stop) {
  auto permit = gates.exclusive_permit(scope, std::move(stop));
  if (!permit) return std::unexpected(QuarnDbError::database_closed());
  return std::make_unique<ExclusiveScopeStepPermit>(std::move(*permit));
}

PreparedIndexOperationStep PreparedIndexOperationStep::repository(
    IndexOperationFamily family, std::unique_ptr<IndexOperationStepPermit> permit) {
  return PreparedIndexOperationStep(Repository{family, std::move(permit)});
}

PreparedIndexOperationStep PreparedIndexOperationStep::reader_lifecycle(
    IndexOperationFamily family, std::unique_ptr<IndexOperationStepPermit> permit,
    PreparedReaderLifecycleStep lifecycle) {
  return PreparedIndexOperationStep(
      ReaderLifecycle{family, std::move(permit), std::move(lifecycle)});
}

PreparedIndexOperationStep PreparedIndexOperationStep::text(
    std::unique_ptr<PreparedTextOperationStep> step) {
  return PreparedIndexOperationStep(Text{std::move(step)});
}

IndexOperationFamily PreparedIndexOperationStep::family() const {
  return std::visit(base::Overloaded{
                        [](const Repository& f) { return f.family; },
                        [](const ReaderLifecycle& f) { return f.family; },
                        [](const Text&) { return IndexOperationFamily::Text; },
                    },
                    form_);
}

const PreparedTextBuildUpload* PreparedIndexOperationStep::upload() const {
  const auto* text = std::get_if<Text>(&form_);
  return text == nullptr ? nullptr : text->step->upload();
}

std::expected<IndexOperationStepResult, QuarnDbError> PreparedIndexOperationStep::stage(
    const IndexOperationDriver& driver, const voreldb::Db& storage,
    const voreldb::DbTransaction& transaction, const encoding::v1::DataScope& scope,
    const operation::IndexOperationRecord& operation, const IndexOperationStepSettings& settings) {
  if (auto* text = std::get_if<Text>(&form_))
    return text->step->stage(scope, transaction, operation);
  if (const auto* lifecycle = std::get_if<ReaderLifecycle>(&form_)) {
    if (const auto& ready = lifecycle->lifecycle.repository_result()) return *ready;
  }
  return driver.step(storage, transaction, scope, operation, settings);
}

void PreparedIndexOperationStep::after_commit(PreparedIndexOperationStep step,
                                              std::stop_token stop) {
  const PreparedTextBuildUpload* upload = step.upload();
  if (upload == nullptr) return;
  auto published =
      upload->coordinator->publish(upload->permit_id, upload->payload, std::move(stop));
  if (!published) {
    log().warn(
        "durable text partition upload publication remains queued for reconciliation "
        "[intent_id={}, error={}]",
        upload->intent_id.value().to_string(), published.error().to_string());
  }
}

std::expected<CommitResolution, QuarnDbError> PreparedIndexOperationStep::resolve_commit_error(
    const voreldb::Db& storage, const encoding::v1::DataScope& scope) const {
  const PreparedTextBuildUpload* prepared = upload();
  if (prepared == nullptr) return CommitResolution::Unknown;
  const auto operation =
      QUARN_TRY(read_operation(storage, scope, prepared->operation_before.operation_id()));
  const auto observed = QUARN_TRY(observe_prepared_upload(storage, *prepared));
  if (observed == UploadObservation::Committed && operation == prepared->operation_after) {
    return CommitResolution::TookEffect;
  }
  if (observed != UploadObservation::Committed && operation == prepared->operation_before) {
    return CommitResolution::NoEffect;
  }
  return std::unexpected(QuarnDbError::index_catalog_corruption(
      "text partition operation/child commit outcome is partial or disagrees"));
}

std::expected<void, QuarnDbError> PreparedIndexOperationStep::discard(
    PreparedIndexOperationStep step) {
  const PreparedTextBuildUpload* upload = step.upload();
  if (upload == nullptr) return {};
  using blob_publication::BlobReleaseAuthority;
  auto released = upload->coordinator->release(
      upload->permit_id,
      BlobReleaseAuthority{BlobReleaseAuthority::Kind::Abandoned, upload->permit_id});
  if (!released) return std::unexpected(coordinator_error(released.error()));
  return {};
}

}  // namespace quarn::db::index_v2::outbox
