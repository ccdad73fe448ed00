#include "db/index_v2/operation/record.h"

#include <limits>

namespace quarn::db::index_v2::operation {
namespace {

using State = IndexOperationExecutionState;
using model::IndexIdentityFamily;

bool identity_agrees(IndexOperationFamily family, IndexIdentityFamily identity) {
  switch (family) {
    case IndexOperationFamily::Secondary:
      return identity == IndexIdentityFamily::SecondaryEquality ||
             identity == IndexIdentityFamily::SecondaryRange;
    case IndexOperationFamily::Vector:
      return identity == IndexIdentityFamily::Vector;
    case IndexOperationFamily::Text:
      return identity == IndexIdentityFamily::Text;
  }
  return false;
}

std::expected<void, IndexOperationModelError> check_completion(IndexOperationOutcome outcome,
                                                               IndexOperationKind kind,
                                                               const IndexOperationProgress& progress) {
  const IndexOperationKind needed =
      outcome == IndexOperationOutcome::Dropped ? IndexOperationKind::Drop : IndexOperationKind::Build;
  if (kind != needed) return std::unexpected(IndexOperationModelError::completion_kind_mismatch());
  bool fits = false;
  switch (outcome) {
    case IndexOperationOutcome::Activated:
      fits = progress.is_constructing_build();
      break;
    case IndexOperationOutcome::Aborted:
      fits = progress.is_aborting_build();
      break;
    case IndexOperationOutcome::Dropped:
      fits = progress.kind() == IndexOperationKind::Drop;
      break;
  }
  if (!fits) return std::unexpected(IndexOperationModelError::completion_progress_mismatch());
  return {};
}

std::expected<void, IndexOperationModelError> check_blocker(const IndexOperationBlocker& blocker) {
  const auto sizes_agree = [](std::uint64_t observed, std::uint64_t limit) { return observed > limit; };
  bool agree = true;
  if (const auto* oversized = std::get_if<IndexOperationBlocker::OversizedEntity>(&blocker.kind)) {
    agree = sizes_agree(oversized->observed, oversized->limit);
  } else if (const auto* manifest = std::get_if<IndexOperationBlocker::ManifestLimit>(&blocker.kind)) {
    agree = sizes_agree(manifest->observed, manifest->limit);
  }
  if (!agree) return std::unexpected(IndexOperationModelError::invalid_blocker("observed size must exceed limit"));
  return {};
}

template <class... S>
bool state_is(const State& state) {
  return (std::holds_alternative<S>(state.state) || ...);
}

}  // namespace

std::string_view IndexOperationExecutionState::name() const {
  static constexpr std::string_view kNames[] = {"queued", "claimed", "blocked", "completed"};
  return kNames[state.index()];
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::try_new(
    model::IndexOperationId operation_id, model::IndexId index_id, model::IndexIdentity identity,
    model::IndexGenerationId generation, std::uint64_t revision, std::uint64_t operation_revision,
    IndexOperationKind kind, IndexOperationFamily family, IndexOperationProgress progress,
    std::uint32_t attempt, IndexOperationExecutionState execution_state) {
  if (progress.family() != family) {
    return std::unexpected(IndexOperationModelError::progress_family_mismatch());
  }
  if (progress.kind() != kind) return std::unexpected(IndexOperationModelError::progress_kind_mismatch());
  if (!identity_agrees(family, identity.family)) {
    return std::unexpected(IndexOperationModelError::identity_family_mismatch());
  }
  if (const auto* completed = std::get_if<State::Completed>(&execution_state.state)) {
    if (auto checked = check_completion(completed->outcome, kind, progress); !checked) {
      return std::unexpected(checked.error());
    }
  }
  if (const auto* blocked = std::get_if<State::Blocked>(&execution_state.state)) {
    if (auto checked = check_blocker(blocked->blocker); !checked) return std::unexpected(checked.error());
  }
  return IndexOperationRecord(operation_id, index_id, std::move(identity), generation, revision,
                              operation_revision, kind, family, std::move(progress), attempt,
                              std::move(execution_state));
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::next(
    std::uint64_t revision, IndexOperationProgress progress, std::uint32_t attempt,
    IndexOperationExecutionState state) const {
  if (operation_revision_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(IndexOperationModelError::invalid_blocker("nested V2 model validation failed"));
  }
  return try_new(operation_id_, index_id_, identity_, generation_, revision, operation_revision_ + 1,
                 kind_, family_, std::move(progress), attempt, std::move(state));
}

IndexOperationModelError IndexOperationRecord::illegal(std::string_view transition) const {
  return IndexOperationModelError::illegal_execution_transition(execution_state_.name(), transition);
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::claim(
    const base::Uuid& writer_epoch, std::uint64_t claim_sequence) const {
  if (!state_is<State::Queued, State::Claimed>(execution_state_)) {
    return std::unexpected(illegal("claim"));
  }
  if (claim_sequence == 0) return std::unexpected(IndexOperationModelError::zero_claim_sequence());
  const std::uint32_t attempt = attempt_ == kMaxAttempt ? kMaxAttempt : attempt_ + 1;
  return next(revision_, progress_, attempt, {State::Claimed{writer_epoch, claim_sequence}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::progressed(
    IndexOperationProgress progress) const {
  if (!state_is<State::Claimed>(execution_state_)) return std::unexpected(illegal("progress"));
  return next(revision_, std::move(progress), attempt_, {State::Queued{}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::transient_failure(
    std::uint64_t retry_at) const {
  if (!state_is<State::Claimed>(execution_state_)) {
    return std::unexpected(illegal("transient_failure"));
  }
  return next(revision_, progress_, attempt_, {State::Queued{retry_at}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::block(
    IndexOperationBlocker blocker) const {
  if (!state_is<State::Claimed>(execution_state_)) return std::unexpected(illegal("block"));
  return next(revision_, progress_, attempt_, {State::Blocked{std::move(blocker)}});
}

std::expected<IndexOperationRecord, IndexOperationModelError>
IndexOperationRecord::block_for_blob_mismatch(model::TextUploadIntentId intent_id) const {
  const bool constructing_text_build = kind_ == IndexOperationKind::Build &&
                                       family_ == IndexOperationFamily::Text &&
                                       progress_.is_constructing_build();
  if (!constructing_text_build || !state_is<State::Queued, State::Claimed>(execution_state_)) {
    return std::unexpected(illegal("block_for_blob_mismatch"));
  }
  return next(revision_, progress_, attempt_,
              {State::Blocked{IndexOperationBlocker{IndexOperationBlocker::BlobMismatch{intent_id}}}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::complete(
    IndexOperationOutcome outcome, std::uint64_t index_revision) const {
  if (!state_is<State::Claimed>(execution_state_)) return std::unexpected(illegal("complete"));
  return next(index_revision, progress_, attempt_, {State::Completed{outcome}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::retry() const {
  if (!state_is<State::Blocked>(execution_state_)) return std::unexpected(illegal("retry"));
  return next(revision_, progress_, attempt_, {State::Queued{}});
}

std::expected<IndexOperationRecord, IndexOperationModelError> IndexOperationRecord::begin_abort(
    std::uint64_t index_revision) const {
  if (!state_is<State::Queued, State::Claimed, State::Blocked>(execution_state_)) {
    return std::unexpected(illegal("begin_abort"));
  }
  std::optional<IndexOperationProgress> aborting = progress_.aborting_form();
  if (!aborting) return std::unexpected(illegal("begin_abort"));
  return next(index_revision, std::move(*aborting), attempt_, {State::Queued{}});
}

}  // namespace quarn::db::index_v2::operation
