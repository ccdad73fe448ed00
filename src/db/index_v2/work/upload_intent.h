// The durable intent of one text blob upload, its state machine, the
// destination that may come to refer to its split, and the value of a blob
// reachability reference.
//
// An intent is created Prepared and Queued (no retry time) at revision 1 and
// attempt 0. Every transition checks its own preconditions first, then the
// revision (the largest fails with TextIntentRevisionExhausted), and builds
// the next revision through try_new, so a result that breaks an invariant
// is refused with InvalidUploadState. A refused transition builds nothing.
//
//   Prepared --publication_succeeded--> Uploaded --reference_committed--> ReferenceCommitted
//   Prepared --non_publication_proven--> NonPublicationProven
//   Prepared/Uploaded --(become_reclaimable, active_graph_aborted, cleanup)--> Reclaimable(Unassigned)
//   Reclaimable(Unassigned) --assign_reclaim_root--> Reclaimable(Assigned run)
//   work state: Queued --claim--> Claimed --worker transition--> Queued;
//   Blocked only on this intent's blob mismatch, for a build-owned upload.
//
// Thread-safety: plain immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "base/bytes.h"
#include "base/uuid.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/operation/record.h"
#include "db/index_v2/work/error.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::index_v2::work {

// Who owns an upload: a text build operation, or an Active text mutation of
// a graph write request. The variant index plus one is the stored tag.
struct TextUploadOwner {
  struct BuildOperation {
    model::IndexOperationId operation_id;
    std::uint64_t operation_revision;  // never 0
    friend bool operator==(const BuildOperation&, const BuildOperation&) = default;
  };
  struct ActiveRequest {
    base::Uuid writer_epoch;
    base::Uuid mutation_id;
    std::uint64_t index_revision;  // never 0
    friend bool operator==(const ActiveRequest&, const ActiveRequest&) = default;
  };
  std::variant<BuildOperation, ActiveRequest> owner;
  bool is_active_request() const { return owner.index() == 1; }
  friend bool operator==(const TextUploadOwner&, const TextUploadOwner&) = default;
};

// Where the split goes: a manifest page slot, or a build artifact.
struct TextUploadAttachment {
  struct ManifestSplit {
    SplitRef split;
    friend bool operator==(const ManifestSplit&, const ManifestSplit&) = default;
  };
  struct BuildArtifactSplit {
    std::uint32_t artifact;
    SplitRef split;
    friend bool operator==(const BuildArtifactSplit&, const BuildArtifactSplit&) = default;
  };
  std::variant<ManifestSplit, BuildArtifactSplit> attachment;
  const SplitRef& split() const;
  bool is_manifest_split() const { return attachment.index() == 0; }
  friend bool operator==(const TextUploadAttachment&, const TextUploadAttachment&) = default;
};

// The destination row that refers to an uploaded split: its kind, its
// logical scoped key, the slot, and for an Active destination the logical
// key of the commit proof that authorizes it.
class UploadDestinationAuthorization {
 public:
  static constexpr std::size_t kMaxKeyBytes = 1024 * 1024;

  // InvalidDestinationOwnerKey unless the owner key is at most kMaxKeyBytes
  // and is a key of the kind `owner_kind` names, and the proof key, when
  // given, is at most kMaxKeyBytes and a commit proof key.
  static std::expected<UploadDestinationAuthorization, IndexWorkModelError> try_new(
      encoding::v1::BlobReferenceOwnerKind owner_kind, base::Bytes owner_key, std::uint32_t slot,
      std::optional<base::Bytes> proof_key);

  encoding::v1::BlobReferenceOwnerKind owner_kind() const { return owner_kind_; }
  const base::Bytes& owner_key() const { return owner_key_; }
  std::uint32_t slot() const { return slot_; }
  const std::optional<base::Bytes>& proof_key() const { return proof_key_; }

  friend bool operator==(const UploadDestinationAuthorization&, const UploadDestinationAuthorization&) = default;

 private:
  UploadDestinationAuthorization(encoding::v1::BlobReferenceOwnerKind owner_kind, base::Bytes owner_key,
                                 std::uint32_t slot, std::optional<base::Bytes> proof_key)
      : owner_kind_(owner_kind), owner_key_(std::move(owner_key)), slot_(slot), proof_key_(std::move(proof_key)) {}

  encoding::v1::BlobReferenceOwnerKind owner_kind_;
  base::Bytes owner_key_;
  std::uint32_t slot_;
  std::optional<base::Bytes> proof_key_;
};

// The blob-collection run that reclaims a blob, once one is assigned.
struct ReclaimAssignment {
  struct Unassigned {
    friend bool operator==(const Unassigned&, const Unassigned&) = default;
  };
  struct Assigned {
    model::BlobGcRunId run_id;
    friend bool operator==(const Assigned&, const Assigned&) = default;
  };
  std::variant<Unassigned, Assigned> assignment;
  friend bool operator==(const ReclaimAssignment&, const ReclaimAssignment&) = default;
};

// How far an upload has come; the variant index plus one is the stored tag.
struct TextUploadPhase {
  struct Prepared {
    friend bool operator==(const Prepared&, const Prepared&) = default;
  };
  struct Uploaded {
    friend bool operator==(const Uploaded&, const Uploaded&) = default;
  };
  struct ReferenceCommitted {
    UploadDestinationAuthorization destination;
    friend bool operator==(const ReferenceCommitted&, const ReferenceCommitted&) = default;
  };
  struct Reclaimable {
    ReclaimAssignment assignment;
    friend bool operator==(const Reclaimable&, const Reclaimable&) = default;
  };
  struct NonPublicationProven {
    friend bool operator==(const NonPublicationProven&, const NonPublicationProven&) = default;
  };
  std::variant<Prepared, Uploaded, ReferenceCommitted, Reclaimable, NonPublicationProven> phase;
  friend bool operator==(const TextUploadPhase&, const TextUploadPhase&) = default;
};

// Whether the worker may run the upload: the queued, claimed and blocked
// states of an operation record (no completed state); tags 1 to 3.
struct TextUploadWorkState {
  using Queued = operation::IndexOperationExecutionState::Queued;
  using Claimed = operation::IndexOperationExecutionState::Claimed;
  using Blocked = operation::IndexOperationExecutionState::Blocked;
  std::variant<Queued, Claimed, Blocked> state;
  friend bool operator==(const TextUploadWorkState&, const TextUploadWorkState&) = default;
};

// What is uploaded and where it attaches.
class TextUploadSpec {
 public:
  // InvalidUploadState unless the identity is a text index, the attachment's
  // split names `blob`, and an Active owner attaches to a manifest split.
  static std::expected<TextUploadSpec, IndexWorkModelError> try_new(
      model::IndexId index_id, model::IndexIdentity identity, model::IndexGenerationId generation,
      TextPartition partition, BlobRef blob, TextUploadOwner owner, TextUploadAttachment attachment);

  model::IndexId index_id() const { return index_id_; }
  const model::IndexIdentity& identity() const { return identity_; }
  model::IndexGenerationId generation() const { return generation_; }
  const TextPartition& partition() const { return partition_; }
  const BlobRef& blob() const { return blob_; }
  const TextUploadOwner& owner() const { return owner_; }
  const TextUploadAttachment& attachment() const { return attachment_; }

  friend bool operator==(const TextUploadSpec&, const TextUploadSpec&) = default;

 private:
  TextUploadSpec(model::IndexId index_id, model::IndexIdentity identity, model::IndexGenerationId generation,
                 TextPartition partition, BlobRef blob, TextUploadOwner owner, TextUploadAttachment attachment)
      : index_id_(index_id),
        identity_(std::move(identity)),
        generation_(generation),
        partition_(std::move(partition)),
        blob_(blob),
        owner_(std::move(owner)),
        attachment_(std::move(attachment)) {}

  model::IndexId index_id_;
  model::IndexIdentity identity_;
  model::IndexGenerationId generation_;
  TextPartition partition_;
  BlobRef blob_;
  TextUploadOwner owner_;
  TextUploadAttachment attachment_;
};

// What generation cleanup does with a queued intent.
struct UploadCleanupAction {
  struct ConfirmPublication {};
  struct ConfirmNonPublication {};
  struct Reclaim {};
  struct AssignReclaimRun {
    model::BlobGcRunId run_id;
  };
  std::variant<ConfirmPublication, ConfirmNonPublication, Reclaim, AssignReclaimRun> action;
};

class TextUploadIntentValue {
 public:
  static constexpr std::uint64_t kMaxRevision = 0xFFFFFFFFFFFFFFFF;
  static constexpr std::uint32_t kMaxAttempt = 0xFFFFFFFF;

  // InvalidUploadState unless the work state is Queued or Claimed, or
  // Blocked on this intent's blob mismatch for a build-owned upload; and a
  // committed destination is a manifest page for a manifest split and a
  // build artifact for an artifact split, with a proof key exactly for an
  // Active owner.
  static std::expected<TextUploadIntentValue, IndexWorkModelError> try_from_spec(
      model::TextUploadIntentId intent_id, std::uint64_t revision, model::BlobPublicationPermitId permit_id,
      TextUploadSpec spec, TextUploadPhase phase, std::uint32_t attempt, TextUploadWorkState work_state);
  // TextUploadSpec::try_new, then try_from_spec.
  static std::expected<TextUploadIntentValue, IndexWorkModelError> try_new(
      model::TextUploadIntentId intent_id, std::uint64_t revision, model::IndexId index_id,
      model::IndexIdentity identity, model::IndexGenerationId generation, TextPartition partition, BlobRef blob,
      model::BlobPublicationPermitId permit_id, TextUploadOwner owner, TextUploadAttachment attachment,
      TextUploadPhase phase, std::uint32_t attempt, TextUploadWorkState work_state);

  // Transitions: each returns the next revision or an error and leaves this
  // value unchanged.
  using Result = std::expected<TextUploadIntentValue, IndexWorkModelError>;
  Result claim(const TextUploadWorkState::Claimed& claim) const;
  Result transient_failure(std::uint64_t retry_at) const;
  Result publication_succeeded() const;
  Result non_publication_proven() const;
  Result become_reclaimable() const;
  Result block_for_blob_mismatch(std::uint64_t operation_revision) const;
  Result retry_blob_mismatch(std::uint64_t operation_revision) const;
  Result reference_committed(UploadDestinationAuthorization destination) const;
  Result active_graph_aborted() const;
  Result assign_reclaim_root(model::BlobGcRunId run_id) const;
  Result complete_reclaim_owner_normalization(model::BlobGcRunId run_id) const;
  Result active_request_publication_succeeded() const;
  Result active_request_reference_committed(UploadDestinationAuthorization destination) const;
  Result cleanup_transition(const UploadCleanupAction& action) const;

  const model::TextUploadIntentId& intent_id() const { return intent_id_; }
  std::uint64_t revision() const { return revision_; }
  const model::BlobPublicationPermitId& permit_id() const { return permit_id_; }
  const TextUploadSpec& spec() const { return spec_; }
  const TextUploadPhase& phase() const { return phase_; }
  std::uint32_t attempt() const { return attempt_; }
  const TextUploadWorkState& work_state() const { return work_state_; }

  friend bool operator==(const TextUploadIntentValue&, const TextUploadIntentValue&) = default;

 private:
  TextUploadIntentValue(model::TextUploadIntentId intent_id, std::uint64_t revision,
                        model::BlobPublicationPermitId permit_id, TextUploadSpec spec, TextUploadPhase phase,
                        std::uint32_t attempt, TextUploadWorkState work_state)
      : intent_id_(intent_id),
        revision_(revision),
        permit_id_(permit_id),
        spec_(std::move(spec)),
        phase_(std::move(phase)),
        attempt_(attempt),
        work_state_(std::move(work_state)) {}

  // The common step: the next revision with these fields, validated again.
  Result next_with_owner_and_state(TextUploadOwner owner, TextUploadPhase phase, std::uint32_t attempt,
                                   TextUploadWorkState work_state) const;
  // The common step keeping the owner and attempt, queued without a retry time.
  Result next_queued(TextUploadPhase phase) const;

  model::TextUploadIntentId intent_id_;
  std::uint64_t revision_;
  model::BlobPublicationPermitId permit_id_;
  TextUploadSpec spec_;
  TextUploadPhase phase_;
  std::uint32_t attempt_;
  TextUploadWorkState work_state_;
};

// Which scoped row keeps a blob reachable: the fields of its global key and
// the blob's size.
class BlobReachabilityReferenceValue {
 public:
  // InvalidDestinationOwnerKey unless BlobReferenceGlobalKey::try_new
  // accepts the blob's hash, owner kind, scope, owner key and slot.
  static std::expected<BlobReachabilityReferenceValue, IndexWorkModelError> try_new(
      BlobRef blob, encoding::v1::BlobReferenceOwnerKind owner_kind, encoding::v1::DataScope owner_scope,
      base::Bytes owner_key, std::uint32_t slot);

  const BlobRef& blob() const { return blob_; }
  encoding::v1::BlobReferenceOwnerKind owner_kind() const { return owner_kind_; }
  const encoding::v1::DataScope& owner_scope() const { return owner_scope_; }
  const base::Bytes& owner_key() const { return owner_key_; }
  std::uint32_t slot() const { return slot_; }

  friend bool operator==(const BlobReachabilityReferenceValue&, const BlobReachabilityReferenceValue&) = default;

 private:
  BlobReachabilityReferenceValue(BlobRef blob, encoding::v1::BlobReferenceOwnerKind owner_kind,
                                 encoding::v1::DataScope owner_scope, base::Bytes owner_key, std::uint32_t slot)
      : blob_(blob),
        owner_kind_(owner_kind),
        owner_scope_(std::move(owner_scope)),
        owner_key_(std::move(owner_key)),
        slot_(slot) {}

  BlobRef blob_;
  encoding::v1::BlobReferenceOwnerKind owner_kind_;
  encoding::v1::DataScope owner_scope_;
  base::Bytes owner_key_;
  std::uint32_t slot_;
};

}  // namespace quarn::db::index_v2::work
