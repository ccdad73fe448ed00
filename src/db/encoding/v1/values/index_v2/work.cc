#include "db/encoding/v1/values/index_v2/work.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "base/program_fault.h"

namespace quarn::db::encoding::v1::values::index_v2 {

namespace {

namespace wk = index_work;
using W = IndexV2WorkValue;
using RK = IndexV2RecordKind;

constexpr std::size_t kSplitRefBytes = 64;

// The value of a successful read passed through `fn`. (Kept out of line so
// that g++ does not misread the moves of optional fields as uninitialized.)
template <class T, class Fn>
auto map_ok(Decoded<T> read, Fn fn) -> Decoded<std::invoke_result_t<Fn, T>> {
  if (!read) return std::unexpected(std::move(read.error()));
  return fn(std::move(*read));
}

void put_uuid(ValueEncoder& e, const base::Uuid& id) { e.put_raw(id.bytes()); }
void put_blob(ValueEncoder& e, const wk::BlobRef& blob) {
  e.put_raw(blob.sha256);
  e.put_u64(blob.size_bytes);
}
Decoded<wk::BlobRef> take_blob(ValueDecoder& d) {
  wk::BlobRef blob;
  blob.sha256 = QUARN_TRY(d.take_32());
  blob.size_bytes = QUARN_TRY(d.take_u64());
  return blob;
}

void put_ids(ValueEncoder& e, index_model::IndexId index_id, index_model::IndexGenerationId generation) {
  e.put_u64(index_id.value());
  e.put_u64(generation.value());
}

Decoded<wk::GcScanAttempt> take_attempt(ValueDecoder& d) {
  const std::uint64_t value = QUARN_TRY(d.take_u64());
  return from_work_model(wk::GcScanAttempt::try_new(value));
}

// ---- Blob collection state

void put_gc_phase(ValueEncoder& e, const wk::BlobGcPhase& phase) {
  using P = wk::BlobGcPhase;
  e.put_u8(static_cast<std::uint8_t>(phase.phase.index() + 1));
  std::visit(base::Overloaded{
                 [&](const P::ObserveFences& p) { put_cursor(e, p.cursor); },
                 [](const P::FencesClosed&) {},
                 [&](const P::FirstPass& p) {
                   put_uuid(e, p.writer_epoch);
                   e.put_u64(p.attempt.value());
                   put_cursor(e, p.cursor);
                 },
                 [&](const P::SecondPass& p) {
                   e.put_u64(p.first_pass_attempt.value());
                   put_uuid(e, p.writer_epoch);
                   e.put_u64(p.attempt.value());
                   put_cursor(e, p.cursor);
                 },
                 [&](const P::Delete& p) {
                   e.put_u64(p.first_pass_attempt.value());
                   e.put_u64(p.second_pass_attempt.value());
                   put_cursor(e, p.cursor);
                   const auto& cleanup = p.stale_mark_cleanup.state;
                   e.put_u8(static_cast<std::uint8_t>(cleanup.index() + 1));
                   if (const auto* in_progress = std::get_if<wk::StaleMarkCleanup::InProgress>(&cleanup)) {
                     put_cursor(e, in_progress->cursor);
                   }
                 },
             },
             phase.phase);
}

Decoded<wk::BlobGcPhase> take_gc_phase(ValueDecoder& d) {
  using P = wk::BlobGcPhase;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  switch (tag) {
    case 1: {
      auto cursor = QUARN_TRY(take_cursor(d));
      return P{P::ObserveFences{std::move(cursor)}};
    }
    case 2:
      return P{P::FencesClosed{}};
    case 3: {
      const base::Uuid epoch = QUARN_TRY(take_writer_epoch(d));
      const wk::GcScanAttempt attempt = QUARN_TRY(take_attempt(d));
      auto cursor = QUARN_TRY(take_cursor(d));
      return P{P::FirstPass{epoch, attempt, std::move(cursor)}};
    }
    case 4: {
      const wk::GcScanAttempt first = QUARN_TRY(take_attempt(d));
      const base::Uuid epoch = QUARN_TRY(take_writer_epoch(d));
      const wk::GcScanAttempt attempt = QUARN_TRY(take_attempt(d));
      auto cursor = QUARN_TRY(take_cursor(d));
      return P{P::SecondPass{first, epoch, attempt, std::move(cursor)}};
    }
    case 5: {
      const wk::GcScanAttempt first = QUARN_TRY(take_attempt(d));
      const wk::GcScanAttempt second = QUARN_TRY(take_attempt(d));
      auto cursor = QUARN_TRY(take_cursor(d));
      const std::uint8_t cleanup = QUARN_TRY(d.take_u8());
      if (cleanup == 2) return P{P::Delete{first, second, std::move(cursor), {wk::StaleMarkCleanup::Complete{}}}};
      if (cleanup != 1) return std::unexpected(unknown_discriminant("stale mark cleanup", cleanup));
      return map_ok(take_cursor(d), [&](std::optional<wk::IndexCursor> cleanup_cursor) {
        return P{P::Delete{first, second, std::move(cursor),
                           {wk::StaleMarkCleanup::InProgress{std::move(cleanup_cursor)}}}};
      });
    }
    default:
      return std::unexpected(unknown_discriminant("GC phase", tag));
  }
}

void put_gc_entry(ValueEncoder& e, const wk::BlobGcEntryValue& value) {
  e.put_u8(static_cast<std::uint8_t>(value.entry.index() + 1));
  std::visit(base::Overloaded{
                 [&](const wk::BlobGcRunRootValue& root) {
                   put_uuid(e, root.run_id().value());
                   const auto& owner = root.owner().owner;
                   e.put_u8(static_cast<std::uint8_t>(owner.index() + 1));
                   std::visit(base::Overloaded{
                                  [&](const wk::BlobGcRunOwner::Generation& g) {
                                    put_scope(e, g.scope);
                                    put_uuid(e, g.operation_id.value());
                                    put_ids(e, g.index_id, g.generation);
                                  },
                                  [&](const wk::BlobGcRunOwner::UploadIntent& u) {
                                    put_scope(e, u.scope);
                                    put_uuid(e, u.intent_id.value());
                                    put_ids(e, u.index_id, u.generation);
                                  },
                              },
                              owner);
                   e.put_u64(root.revision().value());
                   e.put_u32(root.retry_attempt());
                   put_optional_u64(e, root.retry_deadline());
                   put_gc_phase(e, root.phase());
                   e.put_u32(root.candidate_count());
                 },
                 [&](const wk::BlobGcReachabilityMarkValue& mark) {
                   put_uuid(e, mark.run_id.value());
                   e.put_u8(static_cast<std::uint8_t>(mark.pass));
                   e.put_u64(mark.attempt.value());
                   e.put_raw(mark.blob_hash);
                   e.put_bool(mark.reachable);
                 },
                 [&](const wk::BlobGcCandidateMemberValue& member) {
                   put_uuid(e, member.run_id.value());
                   put_blob(e, member.blob);
                   e.put_u8(static_cast<std::uint8_t>(member.state.index() + 1));
                   if (const auto* pending = std::get_if<wk::BlobGcCandidateMemberValue::Pending>(&member.state)) {
                     put_cursor(e, pending->cursor);
                   } else {
                     e.put_u8(static_cast<std::uint8_t>(
                         std::get<wk::BlobGcCandidateMemberValue::Committed>(member.state).disposition));
                   }
                 },
             },
             value.entry);
}

Decoded<wk::BlobGcRunOwner> take_run_owner(ValueDecoder& d) {
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  if (tag != 1 && tag != 2) return std::unexpected(unknown_discriminant("GC run owner", tag));
  const DataScope scope = QUARN_TRY(take_scope(d));
  if (tag == 1) {
    const index_model::IndexOperationId operation_id = QUARN_TRY(take_operation_id(d));
    const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
    const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
    return wk::BlobGcRunOwner{wk::BlobGcRunOwner::Generation{scope, operation_id, index_id, generation}};
  }
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(d));
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
  return wk::BlobGcRunOwner{wk::BlobGcRunOwner::UploadIntent{scope, intent_id, index_id, generation}};
}

Decoded<wk::BlobGcEntryValue> take_gc_entry(ValueDecoder& d) {
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  switch (tag) {
    case 1: {
      const index_model::BlobGcRunId run_id = QUARN_TRY(take_run_id(d));
      wk::BlobGcRunOwner owner = QUARN_TRY(take_run_owner(d));
      const std::uint64_t revision = QUARN_TRY(d.take_non_zero_u64("blob GC run revision"));
      const std::uint32_t retry_attempt = QUARN_TRY(d.take_u32());
      const std::optional<std::uint64_t> deadline =
          QUARN_TRY(take_optional_u64(d));
      wk::BlobGcPhase phase = QUARN_TRY(take_gc_phase(d));
      const std::uint32_t candidates = QUARN_TRY(d.take_u32());
      wk::BlobGcRunRootValue root = QUARN_TRY(
          from_work_model(wk::BlobGcRunRootValue::try_new(run_id, std::move(owner), index_model::BlobGcRunRevision(revision),
                                                    retry_attempt, deadline, std::move(phase), candidates)));
      return wk::BlobGcEntryValue{std::move(root)};
    }
    case 2: {
      const index_model::BlobGcRunId run_id = QUARN_TRY(take_run_id(d));
      const std::uint8_t pass = QUARN_TRY(d.take_u8());
      if (pass != 1 && pass != 2) return std::unexpected(unknown_discriminant("GC pass", pass));
      const wk::GcScanAttempt attempt = QUARN_TRY(take_attempt(d));
      const auto hash = QUARN_TRY(d.take_32());
      const bool reachable = QUARN_TRY(d.take_bool());
      return wk::BlobGcEntryValue{
          wk::BlobGcReachabilityMarkValue{run_id, static_cast<BlobGcPass>(pass), attempt, hash, reachable}};
    }
    case 3: {
      using M = wk::BlobGcCandidateMemberValue;
      const index_model::BlobGcRunId run_id = QUARN_TRY(take_run_id(d));
      const wk::BlobRef blob = QUARN_TRY(take_blob(d));
      const std::uint8_t state = QUARN_TRY(d.take_u8());
      if (state == 1) {
        auto cursor = QUARN_TRY(take_cursor(d));
        return wk::BlobGcEntryValue{M{run_id, blob, M::Pending{std::move(cursor)}}};
      }
      if (state != 2) return std::unexpected(unknown_discriminant("GC member state", state));
      const std::uint8_t disposition = QUARN_TRY(d.take_u8());
      if (disposition != 1 && disposition != 2) {
        return std::unexpected(unknown_discriminant("GC disposition", disposition));
      }
      return wk::BlobGcEntryValue{M{run_id, blob, M::Committed{static_cast<wk::BlobGcDisposition>(disposition)}}};
    }
    default:
      return std::unexpected(unknown_discriminant("GC entry", tag));
  }
}

// ---- Applied states

void put_applied(ValueEncoder& e, const wk::AppliedEntityStateValue& value) {
  using A = wk::AppliedFamilyState;
  put_ids(e, value.index_id, value.generation);
  put_element_kind(e, value.element_kind);
  e.put_u64(value.element_id);
  e.put_u8(static_cast<std::uint8_t>(value.family_state.family.index() + 1));
  std::visit(base::Overloaded{
                 [&](const A::Secondary& s) { put_option(e, s.value, put_canonical_secondary_value); },
                 [&](const A::Vector& v) { put_option(e, v.partition, put_partition); },
                 [&](const A::Text& t) {
                   put_option(e, t.document, [](ValueEncoder& x, const auto& doc) {
                     put_partition(x, doc.first);
                     x.put_u64(doc.second.value());
                   });
                 },
             },
             value.family_state.family);
}

Decoded<std::pair<wk::TextPartition, index_model::TextLogicalVersion>> take_text_document(ValueDecoder& d) {
  wk::TextPartition partition = QUARN_TRY(take_partition(d));
  const index_model::TextLogicalVersion version = QUARN_TRY(take_logical_version(d));
  return std::pair{std::move(partition), version};
}

Decoded<wk::AppliedFamilyState> take_applied_family(ValueDecoder& d) {
  using A = wk::AppliedFamilyState;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  if (tag == 1) {
    auto value = QUARN_TRY(d.take_option(take_canonical_secondary_value));
    return A{A::Secondary{std::move(value)}};
  }
  if (tag == 2) {
    auto partition = QUARN_TRY(d.take_option(take_partition));
    return A{A::Vector{std::move(partition)}};
  }
  if (tag == 3) {
    auto document = QUARN_TRY(d.take_option(take_text_document));
    return A{A::Text{std::move(document)}};
  }
  return std::unexpected(unknown_discriminant("applied-state family", tag));
}

Decoded<wk::AppliedEntityStateValue> take_applied(ValueDecoder& d) {
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
  const index_model::IndexElementKind kind = QUARN_TRY(take_element_kind(d));
  const std::uint64_t id = QUARN_TRY(d.take_u64());
  wk::AppliedFamilyState family = QUARN_TRY(take_applied_family(d));
  return wk::AppliedEntityStateValue{index_id, generation, kind, id, std::move(family)};
}

// ---- Manifests

Decoded<wk::TextManifestPageValue> take_page(ValueDecoder& d) {
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
  wk::TextPartition partition = QUARN_TRY(take_partition(d));
  const std::uint32_t page = QUARN_TRY(d.take_u32());
  const std::uint32_t count = QUARN_TRY(d.take_u32());
  if (count > wk::kMaxSplitsPerPage) {
    return std::unexpected(EncodingError::custom(
        fmt::format("manifest entry count {} exceeds maximum {}", count, wk::kMaxSplitsPerPage)));
  }
  std::vector<wk::SplitRef> splits;
  // No more than the bytes left can hold, whatever the count announces.
  splits.reserve(std::min<std::size_t>(count, d.remaining() / kSplitRefBytes));
  for (std::uint32_t i = 0; i < count; ++i) {
    wk::SplitRef split = QUARN_TRY(take_split_ref(d));
    splits.push_back(split);
  }
  return from_work_model(wk::TextManifestPageValue::try_new(index_id, generation, std::move(partition), page,
                                                      std::move(splits)));
}

Decoded<W::ActiveMutationCommitProof> take_commit_proof(ValueDecoder& d) {
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(d));
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
  wk::TextPartition partition = QUARN_TRY(take_partition(d));
  const base::Uuid epoch = QUARN_TRY(take_writer_epoch(d));
  const base::Uuid mutation = QUARN_TRY(take_mutation_id(d));
  const std::uint64_t revision = QUARN_TRY(take_revision(d));
  const index_model::TextLogicalVersion version = QUARN_TRY(take_logical_version(d));
  const std::uint32_t page = QUARN_TRY(d.take_u32());
  const std::uint32_t slot = QUARN_TRY(d.take_u32());
  const wk::ManifestSplitLocation location = QUARN_TRY(from_work_model(wk::ManifestSplitLocation::try_new(page, slot)));
  const wk::SplitRef split = QUARN_TRY(take_split_ref(d));
  return W::ActiveMutationCommitProof{intent_id, index_id, generation, std::move(partition), epoch, mutation,
                                      revision,  version,  location,   split};
}

// ---- Upload intents

base::Bytes owned(base::ByteView bytes) { return base::Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

void put_upload_intent(ValueEncoder& e, const wk::TextUploadIntentValue& v) {
  using Phase = wk::TextUploadPhase;
  using Owner = wk::TextUploadOwner;
  using Attachment = wk::TextUploadAttachment;
  using State = wk::TextUploadWorkState;
  const wk::TextUploadSpec& spec = v.spec();
  put_uuid(e, v.intent_id().value());
  put_intent_revision(e, v.revision());
  e.put_u64(spec.index_id().value());
  put_identity(e, spec.identity());
  e.put_u64(spec.generation().value());
  put_partition(e, spec.partition());
  put_blob(e, spec.blob());
  put_uuid(e, v.permit_id().value());
  e.put_u8(static_cast<std::uint8_t>(spec.owner().owner.index() + 1));
  std::visit(base::Overloaded{
                 [&](const Owner::BuildOperation& o) {
                   put_operation_id(e, o.operation_id);
                   e.put_u64(o.operation_revision);
                 },
                 [&](const Owner::ActiveRequest& o) {
                   put_uuid(e, o.writer_epoch);
                   put_uuid(e, o.mutation_id);
                   e.put_u64(o.index_revision);
                 },
             },
             spec.owner().owner);
  e.put_u8(static_cast<std::uint8_t>(spec.attachment().attachment.index() + 1));
  if (const auto* artifact = std::get_if<Attachment::BuildArtifactSplit>(&spec.attachment().attachment)) {
    e.put_u32(artifact->artifact);
  }
  put_split_ref(e, spec.attachment().split());
  e.put_u8(static_cast<std::uint8_t>(v.phase().phase.index() + 1));
  if (const auto* committed = std::get_if<Phase::ReferenceCommitted>(&v.phase().phase)) {
    const wk::UploadDestinationAuthorization& destination = committed->destination;
    put_blob_reference_owner(e, destination.owner_kind());
    e.put_bytes(destination.owner_key());
    e.put_u32(destination.slot());
    put_option(e, destination.proof_key(), [](ValueEncoder& x, const base::Bytes& key) { x.put_bytes(key); });
  } else if (const auto* reclaimable = std::get_if<Phase::Reclaimable>(&v.phase().phase)) {
    const auto& assignment = reclaimable->assignment.assignment;
    e.put_u8(static_cast<std::uint8_t>(assignment.index() + 1));
    if (const auto* assigned = std::get_if<wk::ReclaimAssignment::Assigned>(&assignment)) {
      put_uuid(e, assigned->run_id.value());
    }
  }
  e.put_u32(v.attempt());
  e.put_u8(static_cast<std::uint8_t>(v.work_state().state.index() + 1));
  std::visit(base::Overloaded{
                 [&](const State::Queued& q) {
                   put_optional_u64(e, q.retry_at);
                 },
                 [&](const State::Claimed& c) { put_claim(e, c); },
                 [&](const State::Blocked& b) { put_blocker(e, b.blocker); },
             },
             v.work_state().state);
}

Decoded<wk::TextUploadOwner> take_upload_owner(ValueDecoder& d) {
  using Owner = wk::TextUploadOwner;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  if (tag == 1) {
    const index_model::IndexOperationId operation_id = QUARN_TRY(take_operation_id(d));
    const std::uint64_t revision = QUARN_TRY(take_operation_revision(d));
    return Owner{Owner::BuildOperation{operation_id, revision}};
  }
  if (tag != 2) return std::unexpected(unknown_discriminant("upload owner", tag));
  const base::Uuid epoch = QUARN_TRY(take_writer_epoch(d));
  const base::Uuid mutation = QUARN_TRY(take_mutation_id(d));
  const std::uint64_t revision = QUARN_TRY(take_revision(d));
  return Owner{Owner::ActiveRequest{epoch, mutation, revision}};
}

Decoded<wk::TextUploadAttachment> take_upload_attachment(ValueDecoder& d) {
  using Attachment = wk::TextUploadAttachment;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  if (tag == 1) {
    const wk::SplitRef split = QUARN_TRY(take_split_ref(d));
    return Attachment{Attachment::ManifestSplit{split}};
  }
  if (tag != 2) return std::unexpected(unknown_discriminant("upload attachment", tag));
  const std::uint32_t artifact = QUARN_TRY(d.take_u32());
  const wk::SplitRef split = QUARN_TRY(take_split_ref(d));
  return Attachment{Attachment::BuildArtifactSplit{artifact, split}};
}

Decoded<base::Bytes> take_destination_key(ValueDecoder& d) {
  const base::ByteView key = QUARN_TRY(d.take_bytes(kMaxUploadDestinationLength));
  return owned(key);
}

Decoded<wk::TextUploadPhase> take_upload_phase(ValueDecoder& d) {
  using Phase = wk::TextUploadPhase;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  switch (tag) {
    case 1:
      return Phase{Phase::Prepared{}};
    case 2:
      return Phase{Phase::Uploaded{}};
    case 3: {
      const BlobReferenceOwnerKind kind = QUARN_TRY(take_blob_reference_owner(d));
      base::Bytes key = QUARN_TRY(take_destination_key(d));
      const std::uint32_t slot = QUARN_TRY(d.take_u32());
      std::optional<base::Bytes> proof = QUARN_TRY(d.take_option(take_destination_key));
      return map_ok(from_work_model(wk::UploadDestinationAuthorization::try_new(kind, std::move(key), slot, std::move(proof))),
                    [](wk::UploadDestinationAuthorization destination) {
                      return Phase{Phase::ReferenceCommitted{std::move(destination)}};
                    });
    }
    case 4: {
      const std::uint8_t assignment = QUARN_TRY(d.take_u8());
      if (assignment == 1) return Phase{Phase::Reclaimable{{wk::ReclaimAssignment::Unassigned{}}}};
      if (assignment != 2) return std::unexpected(unknown_discriminant("reclaim assignment", assignment));
      const index_model::BlobGcRunId run_id = QUARN_TRY(take_run_id(d));
      return Phase{Phase::Reclaimable{{wk::ReclaimAssignment::Assigned{run_id}}}};
    }
    case 5:
      return Phase{Phase::NonPublicationProven{}};
    default:
      return std::unexpected(unknown_discriminant("upload phase", tag));
  }
}

Decoded<wk::TextUploadWorkState> take_upload_work_state(ValueDecoder& d) {
  using State = wk::TextUploadWorkState;
  const std::uint8_t tag = QUARN_TRY(d.take_u8());
  if (tag == 1) {
    const std::optional<std::uint64_t> retry_at =
        QUARN_TRY(take_optional_u64(d));
    return State{State::Queued{retry_at}};
  }
  if (tag == 2) {
    const State::Claimed claim = QUARN_TRY(take_claim(d));
    return State{claim};
  }
  if (tag != 3) return std::unexpected(unknown_discriminant("upload work state", tag));
  return map_ok(take_blocker(d), [](index_op::IndexOperationBlocker blocker) {
    return State{State::Blocked{std::move(blocker)}};
  });
}

Decoded<wk::TextUploadIntentValue> take_upload_intent(ValueDecoder& d) {
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(d));
  const std::uint64_t revision = QUARN_TRY(take_intent_revision(d));
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
  index_model::IndexIdentity identity = QUARN_TRY(take_identity(d));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
  wk::TextPartition partition = QUARN_TRY(take_partition(d));
  const wk::BlobRef blob = QUARN_TRY(take_blob(d));
  const index_model::BlobPublicationPermitId permit = QUARN_TRY(take_publication_permit(d));
  wk::TextUploadOwner owner = QUARN_TRY(take_upload_owner(d));
  wk::TextUploadAttachment attachment = QUARN_TRY(take_upload_attachment(d));
  wk::TextUploadPhase phase = QUARN_TRY(take_upload_phase(d));
  const std::uint32_t attempt = QUARN_TRY(d.take_u32());
  wk::TextUploadWorkState state = QUARN_TRY(take_upload_work_state(d));
  return from_work_model(wk::TextUploadIntentValue::try_new(intent_id, revision, index_id, std::move(identity), generation,
                                                      std::move(partition), blob, permit, std::move(owner),
                                                      std::move(attachment), std::move(phase), attempt,
                                                      std::move(state)));
}

template <class T>
W as_work_value(T value) {
  return W(std::move(value));
}

Decoded<W> take_kind(ValueDecoder& d, std::uint8_t kind) {
  switch (static_cast<RK>(kind)) {
    case RK::BuildDelta: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      const index_model::IndexElementKind element_kind = QUARN_TRY(take_element_kind(d));
      const std::uint64_t id = QUARN_TRY(d.take_u64());
      return W(W::BuildDelta{index_id, generation, element_kind, id});
    }
    case RK::AppliedState: {
      return map_ok(take_applied(d), as_work_value<wk::AppliedEntityStateValue>);
    }
    case RK::SecondaryEntry: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      const SecondaryLane lane = QUARN_TRY(take_secondary_lane(d));
      const std::uint64_t id = QUARN_TRY(d.take_u64());
      return W(W::SecondaryEntry{index_id, generation, lane, id});
    }
    case RK::TextManifestRoot: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      wk::TextPartition partition = QUARN_TRY(take_partition(d));
      const index_model::TextManifestRevision revision = QUARN_TRY(take_manifest_revision(d));
      const std::uint32_t pages = QUARN_TRY(d.take_u32());
      const std::uint64_t splits = QUARN_TRY(d.take_u64());
      wk::TextManifestRootValue root = QUARN_TRY(from_work_model(
          wk::TextManifestRootValue::try_new(index_id, generation, std::move(partition), revision, pages, splits)));
      return W(std::move(root));
    }
    case RK::TextManifestPage: {
      return map_ok(take_page(d), as_work_value<wk::TextManifestPageValue>);
    }
    case RK::TextUploadIntent:
      return map_ok(take_upload_intent(d), as_work_value<wk::TextUploadIntentValue>);
    case RK::BlobReachabilityReference: {
      const wk::BlobRef blob = QUARN_TRY(take_blob(d));
      const BlobReferenceOwnerKind owner_kind = QUARN_TRY(take_blob_reference_owner(d));
      const DataScope scope = QUARN_TRY(take_scope(d));
      const base::ByteView key = QUARN_TRY(d.take_bytes(kMaxUploadDestinationLength));
      const std::uint32_t slot = QUARN_TRY(d.take_u32());
      return map_ok(from_work_model(wk::BlobReachabilityReferenceValue::try_new(blob, owner_kind, scope, owned(key), slot)),
                    as_work_value<wk::BlobReachabilityReferenceValue>);
    }
    case RK::TextBuildArtifact: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      wk::TextPartition partition = QUARN_TRY(take_partition(d));
      const std::uint32_t artifact = QUARN_TRY(d.take_u32());
      const wk::SplitRef split = QUARN_TRY(take_split_ref(d));
      const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(d));
      return W(wk::TextBuildArtifactValue{index_id, generation, std::move(partition), artifact, split, intent_id});
    }
    case RK::BlobGcCandidate: {
      const std::uint8_t tag = QUARN_TRY(d.take_u8());
      using Owner = std::variant<index_model::IndexOperationId, index_model::TextUploadIntentId>;
      std::optional<Owner> owner;
      if (tag == 1) {
        owner = QUARN_TRY(take_operation_id(d));
      } else if (tag == 2) {
        owner = QUARN_TRY(take_intent_id(d));
      } else {
        return std::unexpected(unknown_discriminant("GC candidate owner", tag));
      }
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      const wk::BlobRef blob = QUARN_TRY(take_blob(d));
      return W(wk::BlobGcCandidateValue{*owner, index_id, generation, blob});
    }
    case RK::BlobGcState: {
      return map_ok(take_gc_entry(d), as_work_value<wk::BlobGcEntryValue>);
    }
    case RK::TextEntityState: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      wk::TextPartition partition = QUARN_TRY(take_partition(d));
      const index_model::IndexElementKind element_kind = QUARN_TRY(take_element_kind(d));
      const std::uint64_t id = QUARN_TRY(d.take_u64());
      const index_model::TextLogicalVersion version = QUARN_TRY(take_logical_version(d));
      const bool live = QUARN_TRY(d.take_bool());
      return W(W::TextEntityState{index_id, generation, std::move(partition), element_kind, id, version, live});
    }
    case RK::ActiveMutationCommitProof: {
      return map_ok(take_commit_proof(d), as_work_value<W::ActiveMutationCommitProof>);
    }
    case RK::VectorPartitionMapping: {
      const index_model::IndexId index_id = QUARN_TRY(take_index_id(d));
      const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(d));
      const wk::TextPartition partition = QUARN_TRY(take_partition(d));
      wk::VectorTenantPartition tenant = QUARN_TRY(from_work_model(wk::VectorTenantPartition::try_from_partition(partition)));
      const index_model::VectorPhysicalIndexId physical = QUARN_TRY(take_vector_physical_index_id(d));
      return W(W::VectorPartitionMapping{index_id, generation, std::move(tenant), physical});
    }
    default:
      break;
  }
  return std::unexpected(unknown_discriminant("work value kind", kind));
}

}  // namespace

IndexV2RecordKind IndexV2WorkValue::kind() const {
  return std::visit(base::Overloaded{
                        [](const BuildDelta&) { return RK::BuildDelta; },
                        [](const wk::AppliedEntityStateValue&) { return RK::AppliedState; },
                        [](const SecondaryEntry&) { return RK::SecondaryEntry; },
                        [](const wk::TextManifestRootValue&) { return RK::TextManifestRoot; },
                        [](const wk::TextManifestPageValue&) { return RK::TextManifestPage; },
                        [](const wk::TextUploadIntentValue&) { return RK::TextUploadIntent; },
                        [](const wk::TextBuildArtifactValue&) { return RK::TextBuildArtifact; },
                        [](const wk::BlobGcCandidateValue&) { return RK::BlobGcCandidate; },
                        [](const wk::BlobGcEntryValue&) { return RK::BlobGcState; },
                        [](const TextEntityState&) { return RK::TextEntityState; },
                        [](const ActiveMutationCommitProof&) { return RK::ActiveMutationCommitProof; },
                        [](const wk::BlobReachabilityReferenceValue&) { return RK::BlobReachabilityReference; },
                        [](const VectorPartitionMapping&) { return RK::VectorPartitionMapping; },
                    },
                    value_);
}

base::Bytes encode_work_value(const IndexV2WorkValue& value) {
  ValueEncoder e(static_cast<std::uint8_t>(value.kind()));
  std::visit(
      base::Overloaded{
          [&](const W::BuildDelta& v) {
            put_ids(e, v.index_id, v.generation);
            put_element_kind(e, v.element_kind);
            e.put_u64(v.element_id);
          },
          [&](const wk::AppliedEntityStateValue& v) { put_applied(e, v); },
          [&](const W::SecondaryEntry& v) {
            put_ids(e, v.index_id, v.generation);
            put_secondary_lane(e, v.lane);
            e.put_u64(v.element_id);
          },
          [&](const wk::TextManifestRootValue& v) {
            put_ids(e, v.index_id(), v.generation());
            put_partition(e, v.partition());
            e.put_u64(v.revision().value());
            e.put_u32(v.page_count());
            e.put_u64(v.split_count());
          },
          [&](const wk::TextManifestPageValue& v) {
            put_ids(e, v.index_id(), v.generation());
            put_partition(e, v.partition());
            e.put_u32(v.page());
            if (v.splits().size() > std::numeric_limits<std::uint32_t>::max()) {
              base::program_fault("bounded manifest page fits u32");
            }
            e.put_u32(static_cast<std::uint32_t>(v.splits().size()));
            e.reserve(v.splits().size() * kSplitRefBytes);
            for (const wk::SplitRef& split : v.splits()) put_split_ref(e, split);
          },
          [&](const wk::TextUploadIntentValue& v) { put_upload_intent(e, v); },
          [&](const wk::BlobReachabilityReferenceValue& v) {
            put_blob(e, v.blob());
            put_blob_reference_owner(e, v.owner_kind());
            put_scope(e, v.owner_scope());
            e.put_bytes(v.owner_key());
            e.put_u32(v.slot());
          },
          [&](const wk::TextBuildArtifactValue& v) {
            put_ids(e, v.index_id, v.generation);
            put_partition(e, v.partition);
            e.put_u32(v.artifact);
            put_split_ref(e, v.split);
            put_uuid(e, v.intent_id.value());
          },
          [&](const wk::BlobGcCandidateValue& v) {
            e.put_u8(static_cast<std::uint8_t>(v.owner.index() + 1));
            std::visit([&](const auto& id) { put_uuid(e, id.value()); }, v.owner);
            put_ids(e, v.index_id, v.generation);
            put_blob(e, v.blob);
          },
          [&](const wk::BlobGcEntryValue& v) { put_gc_entry(e, v); },
          [&](const W::TextEntityState& v) {
            put_ids(e, v.index_id, v.generation);
            put_partition(e, v.partition);
            put_element_kind(e, v.element_kind);
            e.put_u64(v.element_id);
            e.put_u64(v.logical_version.value());
            e.put_bool(v.live);
          },
          [&](const W::ActiveMutationCommitProof& v) {
            put_uuid(e, v.intent_id.value());
            put_ids(e, v.index_id, v.generation);
            put_partition(e, v.partition);
            put_uuid(e, v.writer_epoch);
            put_uuid(e, v.mutation_id);
            e.put_u64(v.index_revision);
            e.put_u64(v.logical_version.value());
            e.put_u32(v.location.page());
            e.put_u32(v.location.slot());
            put_split_ref(e, v.split);
          },
          [&](const W::VectorPartitionMapping& v) {
            put_ids(e, v.index_id, v.generation);
            e.put_u8(2);
            e.put_bytes(v.partition.value());
            e.put_u64(v.physical_index_id.value());
          },
      },
      value.variant());
  return std::move(e).finish();
}

Decoded<IndexV2WorkValue> decode_work_value(base::ByteView bytes) {
  ValueDecoder decoder(bytes);
  const std::uint8_t kind = QUARN_TRY(decoder.take_header());
  IndexV2WorkValue value = QUARN_TRY(take_kind(decoder, kind));
  QUARN_TRY(decoder.finish());
  return value;
}

}  // namespace quarn::db::encoding::v1::values::index_v2
