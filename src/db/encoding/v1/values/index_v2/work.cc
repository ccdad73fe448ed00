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

template <class T>
Decoded<T> from_work(std::expected<T, wk::IndexWorkModelError> value) {
  if (!value) return std::unexpected(work_model_error(value.error()));
  return std::move(*value);
}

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
  return from_work(wk::GcScanAttempt::try_new(value));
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
                   put_option(e, root.retry_deadline(), [](ValueEncoder& x, std::uint64_t v) { x.put_u64(v); });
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
          QUARN_TRY(d.take_option([](ValueDecoder& x) { return x.take_u64(); }));
      wk::BlobGcPhase phase = QUARN_TRY(take_gc_phase(d));
      const std::uint32_t candidates = QUARN_TRY(d.take_u32());
      wk::BlobGcRunRootValue root = QUARN_TRY(
          from_work(wk::BlobGcRunRootValue::try_new(run_id, std::move(owner), index_model::BlobGcRunRevision(revision),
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
  return from_work(wk::TextManifestPageValue::try_new(index_id, generation, std::move(partition), page,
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
  const wk::ManifestSplitLocation location = QUARN_TRY(from_work(wk::ManifestSplitLocation::try_new(page, slot)));
  const wk::SplitRef split = QUARN_TRY(take_split_ref(d));
  return W::ActiveMutationCommitProof{intent_id, index_id, generation, std::move(partition), epoch, mutation,
                                      revision,  version,  location,   split};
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
      wk::TextManifestRootValue root = QUARN_TRY(from_work(
          wk::TextManifestRootValue::try_new(index_id, generation, std::move(partition), revision, pages, splits)));
      return W(std::move(root));
    }
    case RK::TextManifestPage: {
      return map_ok(take_page(d), as_work_value<wk::TextManifestPageValue>);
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
      wk::VectorTenantPartition tenant = QUARN_TRY(from_work(wk::VectorTenantPartition::try_from_partition(partition)));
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
                        [](const wk::TextBuildArtifactValue&) { return RK::TextBuildArtifact; },
                        [](const wk::BlobGcCandidateValue&) { return RK::BlobGcCandidate; },
                        [](const wk::BlobGcEntryValue&) { return RK::BlobGcState; },
                        [](const TextEntityState&) { return RK::TextEntityState; },
                        [](const ActiveMutationCommitProof&) { return RK::ActiveMutationCommitProof; },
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
            for (const wk::SplitRef& split : v.splits()) put_split_ref(e, split);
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
