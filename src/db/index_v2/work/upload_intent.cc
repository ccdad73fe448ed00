#include "db/index_v2/work/upload_intent.h"

#include "base/overloaded.h"
#include "db/encoding/v1/keys/index_v2_key.h"

namespace quarn::db::index_v2::work {

namespace {

using encoding::v1::BlobReferenceOwnerKind;
using Phase = TextUploadPhase;
using State = TextUploadWorkState;
using Result = TextUploadIntentValue::Result;
using Blocker = operation::IndexOperationBlocker;

std::unexpected<IndexWorkModelError> refused() { return std::unexpected(IndexWorkModelError::invalid_upload_state()); }
std::unexpected<IndexWorkModelError> bad_key() {
  return std::unexpected(IndexWorkModelError::invalid_destination_owner_key());
}

template <class P>
bool in_phase(const Phase& phase) {
  return std::holds_alternative<P>(phase.phase);
}
template <class S>
bool in_state(const State& state) {
  return std::holds_alternative<S>(state.state);
}
bool queued_without_retry(const State& state) {
  const auto* queued = std::get_if<State::Queued>(&state.state);
  return queued && !queued->retry_at;
}
bool reclaimable_unassigned(const Phase& phase) {
  const auto* reclaimable = std::get_if<Phase::Reclaimable>(&phase.phase);
  return reclaimable && std::holds_alternative<ReclaimAssignment::Unassigned>(reclaimable->assignment.assignment);
}
Phase reclaimable(std::optional<model::BlobGcRunId> run) {
  if (run) return Phase{Phase::Reclaimable{ReclaimAssignment{ReclaimAssignment::Assigned{*run}}}};
  return Phase{Phase::Reclaimable{ReclaimAssignment{ReclaimAssignment::Unassigned{}}}};
}

State queued() { return State{State::Queued{}}; }

}  // namespace

const SplitRef& TextUploadAttachment::split() const {
  return std::visit([](const auto& a) -> const SplitRef& { return a.split; }, attachment);
}

std::expected<UploadDestinationAuthorization, IndexWorkModelError> UploadDestinationAuthorization::try_new(
    BlobReferenceOwnerKind owner_kind, base::Bytes owner_key, std::uint32_t slot,
    std::optional<base::Bytes> proof_key) {
  if (owner_key.size() > kMaxKeyBytes) return bad_key();
  // The owner key is checked the way a reachability reference checks it:
  // unscoped, with a zero hash and the given slot.
  if (!encoding::v1::BlobReferenceGlobalKey::try_new(encoding::v1::BlobHash{}, owner_kind,
                                                     encoding::v1::DataScope::legacy_unscoped(), owner_key.view(),
                                                     slot)) {
    return bad_key();
  }
  if (proof_key) {
    if (proof_key->size() > kMaxKeyBytes) return bad_key();
    const auto parsed = encoding::v1::IndexV2Key::parse_from_slice(proof_key->view());
    if (!parsed || parsed->kind() != encoding::v1::IndexV2RecordKind::ActiveMutationCommitProof) return bad_key();
  }
  return UploadDestinationAuthorization(owner_kind, std::move(owner_key), slot, std::move(proof_key));
}

std::expected<TextUploadSpec, IndexWorkModelError> TextUploadSpec::try_new(
    model::IndexId index_id, model::IndexIdentity identity, model::IndexGenerationId generation,
    TextPartition partition, BlobRef blob, TextUploadOwner owner, TextUploadAttachment attachment) {
  if (identity.family != model::IndexIdentityFamily::Text) return refused();
  if (attachment.split().blob() != blob) return refused();
  if (owner.is_active_request() && !attachment.is_manifest_split()) return refused();
  return TextUploadSpec(index_id, std::move(identity), generation, std::move(partition), blob, std::move(owner),
                        std::move(attachment));
}

std::expected<TextUploadIntentValue, IndexWorkModelError> TextUploadIntentValue::try_from_spec(
    model::TextUploadIntentId intent_id, std::uint64_t revision, model::BlobPublicationPermitId permit_id,
    TextUploadSpec spec, TextUploadPhase phase, std::uint32_t attempt, TextUploadWorkState work_state) {
  if (const auto* blocked = std::get_if<State::Blocked>(&work_state.state)) {
    const auto* mismatch = std::get_if<Blocker::BlobMismatch>(&blocked->blocker.kind);
    if (spec.owner().is_active_request() || !mismatch || mismatch->intent_id != intent_id) return refused();
  }
  if (const auto* committed = std::get_if<Phase::ReferenceCommitted>(&phase.phase)) {
    const UploadDestinationAuthorization& destination = committed->destination;
    const BlobReferenceOwnerKind expected = spec.attachment().is_manifest_split() ? BlobReferenceOwnerKind::ManifestPage
                                                                                  : BlobReferenceOwnerKind::BuildArtifact;
    if (destination.owner_kind() != expected) return refused();
    if (destination.proof_key().has_value() != spec.owner().is_active_request()) return refused();
  }
  return TextUploadIntentValue(intent_id, revision, permit_id, std::move(spec), std::move(phase), attempt,
                               std::move(work_state));
}

std::expected<TextUploadIntentValue, IndexWorkModelError> TextUploadIntentValue::try_new(
    model::TextUploadIntentId intent_id, std::uint64_t revision, model::IndexId index_id, model::IndexIdentity identity,
    model::IndexGenerationId generation, TextPartition partition, BlobRef blob,
    model::BlobPublicationPermitId permit_id, TextUploadOwner owner, TextUploadAttachment attachment,
    TextUploadPhase phase, std::uint32_t attempt, TextUploadWorkState work_state) {
  auto spec = TextUploadSpec::try_new(index_id, std::move(identity), generation, std::move(partition), blob,
                                      std::move(owner), std::move(attachment));
  if (!spec) return std::unexpected(spec.error());
  return try_from_spec(intent_id, revision, permit_id, std::move(*spec), std::move(phase), attempt,
                       std::move(work_state));
}

Result TextUploadIntentValue::next_with_owner_and_state(TextUploadOwner owner, TextUploadPhase phase,
                                                        std::uint32_t attempt, TextUploadWorkState work_state) const {
  if (revision_ == kMaxRevision) return std::unexpected(IndexWorkModelError::text_intent_revision_exhausted());
  return try_new(intent_id_, revision_ + 1, spec_.index_id(), spec_.identity(), spec_.generation(), spec_.partition(),
                 spec_.blob(), permit_id_, std::move(owner), spec_.attachment(), std::move(phase), attempt,
                 std::move(work_state));
}

Result TextUploadIntentValue::next_queued(TextUploadPhase phase) const {
  return next_with_owner_and_state(spec_.owner(), std::move(phase), attempt_, queued());
}

Result TextUploadIntentValue::claim(const TextUploadWorkState::Claimed& claim) const {
  if (in_state<State::Blocked>(work_state_)) return refused();
  const std::uint32_t attempt = attempt_ == kMaxAttempt ? kMaxAttempt : attempt_ + 1;
  return next_with_owner_and_state(spec_.owner(), phase_, attempt, State{claim});
}

Result TextUploadIntentValue::transient_failure(std::uint64_t retry_at) const {
  if (!in_state<State::Claimed>(work_state_)) return refused();
  return next_with_owner_and_state(spec_.owner(), phase_, attempt_, State{State::Queued{retry_at}});
}

Result TextUploadIntentValue::publication_succeeded() const {
  if (!in_phase<Phase::Prepared>(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(Phase{Phase::Uploaded{}});
}

Result TextUploadIntentValue::non_publication_proven() const {
  if (!in_phase<Phase::Prepared>(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(Phase{Phase::NonPublicationProven{}});
}

Result TextUploadIntentValue::become_reclaimable() const {
  if (!in_phase<Phase::Prepared>(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(reclaimable(std::nullopt));
}

Result TextUploadIntentValue::block_for_blob_mismatch(std::uint64_t operation_revision) const {
  const auto* owner = std::get_if<TextUploadOwner::BuildOperation>(&spec_.owner().owner);
  if (!owner || !in_phase<Phase::Prepared>(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_with_owner_and_state(
      TextUploadOwner{TextUploadOwner::BuildOperation{owner->operation_id, operation_revision}}, phase_, attempt_,
      State{State::Blocked{Blocker{Blocker::BlobMismatch{intent_id_}}}});
}

Result TextUploadIntentValue::retry_blob_mismatch(std::uint64_t operation_revision) const {
  const auto* owner = std::get_if<TextUploadOwner::BuildOperation>(&spec_.owner().owner);
  const auto* blocked = std::get_if<State::Blocked>(&work_state_.state);
  const Blocker own_mismatch{Blocker::BlobMismatch{intent_id_}};
  if (!owner || !in_phase<Phase::Prepared>(phase_) || !blocked || blocked->blocker != own_mismatch) return refused();
  return next_with_owner_and_state(
      TextUploadOwner{TextUploadOwner::BuildOperation{owner->operation_id, operation_revision}}, phase_, attempt_,
      queued());
}

Result TextUploadIntentValue::reference_committed(UploadDestinationAuthorization destination) const {
  if (!in_phase<Phase::Uploaded>(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(Phase{Phase::ReferenceCommitted{std::move(destination)}});
}

Result TextUploadIntentValue::active_graph_aborted() const {
  if (!in_phase<Phase::Uploaded>(phase_) || !spec_.owner().is_active_request() ||
      !in_state<State::Claimed>(work_state_)) {
    return refused();
  }
  return next_queued(reclaimable(std::nullopt));
}

Result TextUploadIntentValue::assign_reclaim_root(model::BlobGcRunId run_id) const {
  if (!reclaimable_unassigned(phase_) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(reclaimable(run_id));
}

Result TextUploadIntentValue::complete_reclaim_owner_normalization(model::BlobGcRunId run_id) const {
  if (phase_ != reclaimable(run_id) || !in_state<State::Claimed>(work_state_)) return refused();
  return next_queued(phase_);
}

Result TextUploadIntentValue::active_request_publication_succeeded() const {
  if (!in_phase<Phase::Prepared>(phase_) || !spec_.owner().is_active_request() ||
      !queued_without_retry(work_state_)) {
    return refused();
  }
  return next_queued(Phase{Phase::Uploaded{}});
}

Result TextUploadIntentValue::active_request_reference_committed(UploadDestinationAuthorization destination) const {
  if (!in_phase<Phase::Uploaded>(phase_) || !spec_.owner().is_active_request() ||
      !queued_without_retry(work_state_) || !destination.proof_key()) {
    return refused();
  }
  return next_queued(Phase{Phase::ReferenceCommitted{std::move(destination)}});
}

Result TextUploadIntentValue::cleanup_transition(const UploadCleanupAction& action) const {
  using A = UploadCleanupAction;
  if (!in_state<State::Queued>(work_state_)) return refused();
  const bool prepared = in_phase<Phase::Prepared>(phase_);
  return std::visit(base::Overloaded{
                        [&](const A::ConfirmPublication&) -> Result {
                          if (!prepared) return refused();
                          return next_queued(Phase{Phase::Uploaded{}});
                        },
                        [&](const A::ConfirmNonPublication&) -> Result {
                          if (!prepared) return refused();
                          return next_queued(Phase{Phase::NonPublicationProven{}});
                        },
                        [&](const A::Reclaim&) -> Result {
                          if (!prepared && !in_phase<Phase::Uploaded>(phase_)) return refused();
                          return next_queued(reclaimable(std::nullopt));
                        },
                        [&](const A::AssignReclaimRun& assign) -> Result {
                          if (!reclaimable_unassigned(phase_)) return refused();
                          return next_queued(reclaimable(assign.run_id));
                        },
                    },
                    action.action);
}

std::expected<BlobReachabilityReferenceValue, IndexWorkModelError> BlobReachabilityReferenceValue::try_new(
    BlobRef blob, BlobReferenceOwnerKind owner_kind, encoding::v1::DataScope owner_scope, base::Bytes owner_key,
    std::uint32_t slot) {
  if (!encoding::v1::BlobReferenceGlobalKey::try_new(blob.sha256, owner_kind, owner_scope, owner_key.view(), slot)) {
    return bad_key();
  }
  return BlobReachabilityReferenceValue(blob, owner_kind, std::move(owner_scope), std::move(owner_key), slot);
}

}  // namespace quarn::db::index_v2::work
