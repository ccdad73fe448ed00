// Stored work values of index builds, text manifests and blob collection.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/work.h"
#include "encoding/test_util.h"
#include "index_v2/operation_fixtures.h"

namespace quarn::db::encoding::v1::values::index_v2 {
namespace {

namespace m = index_model;
namespace wk = index_work;
using index_op::testing::cursor;
using index_op::testing::intent;
using index_op::testing::uuid;
using testing::be32;
using testing::be64;
using testing::ByteVec;
using testing::bytes_of;
using testing::concat;
using testing::repeat;
using testing::text;
using W = IndexV2WorkValue;

template <class T>
T must(std::expected<T, wk::IndexWorkModelError> value) {
  if (!value) std::abort();
  return std::move(*value);
}

wk::TextPartition tenant(std::string_view value) {
  return must(wk::TextPartition::try_tenant_value(base::Bytes(text(value))));
}
wk::SplitRef split(std::uint8_t fill, std::uint64_t size = 100) {
  wk::BlobRef blob;
  blob.sha256.fill(fill);
  blob.size_bytes = size;
  return must(wk::SplitRef::try_new(blob, size - 10, 10, 5, size));
}
wk::GcScanAttempt attempt(std::uint64_t n) { return must(wk::GcScanAttempt::try_new(n)); }

const m::IndexId kIndex(7);
const m::IndexGenerationId kGeneration(3);

base::Bytes page_key() { return IndexV2Key(IndexV2Key::TextManifestPage{kIndex, kGeneration, {}, 2}).to_bytes(); }
base::Bytes proof_key() {
  return IndexV2Key(IndexV2Key::ActiveMutationCommitProof{kIndex, kGeneration, intent(1)}).to_bytes();
}

// Upload intents of both owners and attachments, in every phase and work
// state.
std::vector<W> upload_intents() {
  using Owner = wk::TextUploadOwner;
  using Phase = wk::TextUploadPhase;
  using State = wk::TextUploadWorkState;
  const wk::BlobRef blob = split(0x44).blob();
  const Owner build{Owner::BuildOperation{m::IndexOperationId(uuid(0x11)), 4}};
  const Owner active{Owner::ActiveRequest{uuid(0xE1), uuid(0xE2), 9}};
  const wk::TextUploadAttachment page{wk::TextUploadAttachment::ManifestSplit{split(0x44)}};
  const wk::TextUploadAttachment artifact{wk::TextUploadAttachment::BuildArtifactSplit{6, split(0x44)}};
  auto make = [&](const Owner& owner, const wk::TextUploadAttachment& attachment, Phase phase, State state) {
    return W(must(wk::TextUploadIntentValue::try_new(
        intent(1), 3, kIndex, index_op::testing::identity(m::IndexIdentityFamily::Text), kGeneration, tenant("t"),
        blob, m::BlobPublicationPermitId(uuid(0x9E)), owner, attachment, std::move(phase), 2, std::move(state))));
  };
  const auto page_destination = must(
      wk::UploadDestinationAuthorization::try_new(BlobReferenceOwnerKind::ManifestPage, page_key(), 3, proof_key()));
  return {
      make(build, artifact, {Phase::Prepared{}}, {State::Queued{}}),
      make(build, page, {Phase::Uploaded{}}, {State::Queued{12}}),
      make(active, page, {Phase::ReferenceCommitted{page_destination}}, {State::Claimed{uuid(0xC1), 5}}),
      make(build, page, {Phase::Reclaimable{{wk::ReclaimAssignment::Unassigned{}}}}, {State::Queued{}}),
      make(build, page, {Phase::Reclaimable{{wk::ReclaimAssignment::Assigned{m::BlobGcRunId(uuid(0x52))}}}},
           {State::Queued{}}),
      make(build, artifact, {Phase::NonPublicationProven{}}, {State::Queued{}}),
      make(build, artifact, {Phase::Prepared{}},
           {State::Blocked{index_op::IndexOperationBlocker{index_op::IndexOperationBlocker::BlobMismatch{intent(1)}}}}),
  };
}

wk::BlobGcEntryValue run_root(wk::BlobGcRunOwner owner, wk::BlobGcPhase phase, std::optional<std::uint64_t> deadline) {
  return {must(wk::BlobGcRunRootValue::try_new(m::BlobGcRunId(uuid(0x52)), std::move(owner), m::BlobGcRunRevision(4),
                                               2, deadline, std::move(phase), 9))};
}

// Every kind, with optional fields absent and present, both owners of
// candidates and run roots, all five run phases and both stale-mark states.
std::vector<W> every_kind() {
  using A = wk::AppliedFamilyState;
  using P = wk::BlobGcPhase;
  using M = wk::BlobGcCandidateMemberValue;
  const wk::BlobGcRunOwner generation_owner{
      wk::BlobGcRunOwner::Generation{DataScope::legacy_unscoped(), m::IndexOperationId(uuid(0x11)), kIndex, kGeneration}};
  const wk::BlobGcRunOwner intent_owner{
      wk::BlobGcRunOwner::UploadIntent{DataScope::tenant(TenantId{1, 2}), intent(0x22), kIndex, kGeneration}};
  std::vector<W> out = {
      W::BuildDelta{kIndex, kGeneration, m::IndexElementKind::Edge, ~0ull},
      wk::AppliedEntityStateValue{kIndex, kGeneration, m::IndexElementKind::Node, 0, {A::Secondary{}}},
      wk::AppliedEntityStateValue{kIndex, kGeneration, m::IndexElementKind::Node, 1,
                                  {A::Secondary{CanonicalSecondaryValue::equality({1, 2, 3, 4, 5, 6, 7, 8})}}},
      wk::AppliedEntityStateValue{kIndex, kGeneration, m::IndexElementKind::Node, 2, {A::Vector{}}},
      wk::AppliedEntityStateValue{kIndex, kGeneration, m::IndexElementKind::Node, 3, {A::Vector{tenant("t")}}},
      wk::AppliedEntityStateValue{kIndex, kGeneration, m::IndexElementKind::Edge, 4, {A::Text{}}},
      wk::AppliedEntityStateValue{
          kIndex, kGeneration, m::IndexElementKind::Edge, 5,
          {A::Text{std::pair{wk::TextPartition::unpartitioned(), m::TextLogicalVersion(6)}}}},
      W::SecondaryEntry{kIndex, kGeneration, SecondaryLane{3}, 77},
      must(wk::TextManifestRootValue::try_new(kIndex, kGeneration, tenant("t"), m::TextManifestRevision(3), 2, 5)),
      must(wk::TextManifestPageValue::try_new(kIndex, kGeneration, wk::TextPartition::unpartitioned(), 1,
                                              {split(1), split(2, 2000)})),
      wk::TextBuildArtifactValue{kIndex, kGeneration, tenant("t"), 0xFFFFFFFF, split(3), intent(4)},
      wk::BlobGcCandidateValue{m::IndexOperationId(uuid(0x11)), kIndex, kGeneration, {{9}, 12}},
      wk::BlobGcCandidateValue{intent(0x22), kIndex, kGeneration, {{9}, 0}},
      run_root(generation_owner, {P::ObserveFences{}}, std::nullopt),
      run_root(intent_owner, {P::ObserveFences{cursor("o")}}, 55),
      run_root(generation_owner, {P::FencesClosed{}}, std::nullopt),
      run_root(generation_owner, {P::FirstPass{uuid(0xE1), attempt(1), cursor("f")}}, std::nullopt),
      run_root(generation_owner, {P::SecondPass{attempt(2), uuid(0xE1), attempt(~0ull), std::nullopt}}, 1),
      run_root(generation_owner,
               {P::Delete{attempt(2), attempt(3), cursor("d"), {wk::StaleMarkCleanup::InProgress{cursor("s")}}}},
               std::nullopt),
      run_root(generation_owner, {P::Delete{attempt(2), attempt(3), std::nullopt, {wk::StaleMarkCleanup::Complete{}}}},
               std::nullopt),
      wk::BlobGcEntryValue{wk::BlobGcReachabilityMarkValue{m::BlobGcRunId(uuid(0x52)), BlobGcPass::Second, attempt(7),
                                                          std::array<std::uint8_t, 32>{1}, true}},
      wk::BlobGcEntryValue{M{m::BlobGcRunId(uuid(0x52)), {{2}, 3}, M::Pending{cursor("p")}}},
      wk::BlobGcEntryValue{M{m::BlobGcRunId(uuid(0x52)), {{2}, 3}, M::Committed{wk::BlobGcDisposition::Retain}}},
      W::TextEntityState{kIndex, kGeneration, tenant("t"), m::IndexElementKind::Node, 8, m::TextLogicalVersion(2),
                         false},
      W::ActiveMutationCommitProof{intent(4), kIndex, kGeneration, wk::TextPartition::unpartitioned(), uuid(0xE1),
                                   uuid(0xE2), 5, m::TextLogicalVersion(6),
                                   must(wk::ManifestSplitLocation::try_new(0xFFFFFFFE, 65534)), split(5)},
      W::VectorPartitionMapping{kIndex, kGeneration, must(wk::VectorTenantPartition::try_new(base::Bytes(text("v")))),
                                m::VectorPhysicalIndexId(1)},
  };
  for (W& intent_value : upload_intents()) out.push_back(std::move(intent_value));
  out.push_back(must(wk::BlobReachabilityReferenceValue::try_new(
      {{7}, 100}, BlobReferenceOwnerKind::ManifestPage, DataScope::tenant(TenantId{1, 2}), page_key(), 4)));
  return out;
}

TEST(IndexV2WorkValues, EveryKindRoundTripsAndStaysCanonical) {
  std::vector<ByteVec> encodings;
  for (const W& value : every_kind()) {
    const ByteVec bytes = bytes_of(encode_work_value(value));
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], static_cast<std::uint8_t>(value.kind()));
    const auto back = decode_work_value(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().debug() << " kind " << int(bytes[1]);
    EXPECT_EQ(*back, value) << "kind " << int(bytes[1]);
    encodings.push_back(bytes);
  }
  std::mt19937_64 rng(52);
  std::size_t reencoded = 0;
  for (int round = 0; round < 20000; ++round) {
    ByteVec bytes = encodings[rng() % encodings.size()];
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i) bytes[2 + rng() % (bytes.size() - 2)] = static_cast<std::uint8_t>(rng());
    const auto decoded = decode_work_value(bytes);
    if (!decoded) continue;
    ++reencoded;
    EXPECT_EQ(bytes_of(encode_work_value(*decoded)), bytes);
  }
  EXPECT_GT(reencoded, 0u);
}

std::string decode_outcome(const ByteVec& bytes) {
  const auto result = decode_work_value(bytes);
  if (result) return "ok";
  const EncodingError& e = result.error();
  if (e.kind() == EncodingError::Kind::BufferTooShort) return fmt::format("short {}/{}", e.expected(), e.actual());
  return e.to_string();
}

ByteVec drop_last(ByteVec bytes, std::size_t n) {
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end());
  return bytes;
}
ByteVec ids() { return concat({be64(7), be64(3)}); }
base::Bytes encode_split(const wk::SplitRef& s) {
  ValueEncoder e(0);
  put_split_ref(e, s);
  auto bytes = std::move(e).finish();
  return base::Bytes(std::vector<std::uint8_t>(bytes.view().begin() + 2, bytes.view().end()));
}
ByteVec split_bytes(std::uint64_t size = 100) {
  return concat({repeat(0xAB, 32), be64(size), be64(size - 10), be32(10), be32(5), be64(size)});
}
// A run root with the given revision, phase bytes and candidate count.
ByteVec run_root_bytes(std::uint64_t revision, const ByteVec& phase, std::uint32_t candidates) {
  return concat({{1, 11, 1}, repeat(0x52, 16), {1, 0}, repeat(0x11, 16), ids(), be64(revision), be32(0), {0}, phase,
                 be32(candidates)});
}
ByteVec commit_proof(std::uint32_t page, std::uint32_t slot) {
  return concat({{1, 13}, repeat(0x1D, 16), ids(), {1}, repeat(0xE1, 16), repeat(0xE2, 16), be64(5), be64(6),
                 be32(page), be32(slot), split_bytes()});
}

ByteVec page_key_bytes() { return bytes_of(page_key()); }
ByteVec reachability(const ByteVec& owner_key) {
  return concat({{1, 14}, repeat(7, 32), be64(100), {2, 0}, be32(static_cast<std::uint32_t>(owner_key.size())),
                 owner_key, be32(4)});
}

// The bytes of an upload intent up to its phase tag: build owner, manifest
// split of blob 0x44.
ByteVec intent_head() {
  wk::BlobRef blob = split(0x44).blob();
  return concat({{1, 8}, repeat(0x1D, 16), be64(3), be64(7), {4, 1},
                 testing::length_prefixed("Doc"), testing::length_prefixed("body"), be64(3), {1}, ByteVec(blob.sha256.begin(), blob.sha256.end()),
                 be64(blob.size_bytes), repeat(0x9E, 16), {1}, repeat(0x11, 16), be64(4), {1},
                 bytes_of(encode_split(split(0x44)))});
}

TEST(IndexV2WorkValues, UploadIntentFields) {
  struct ErrorCase {
    std::string name;
    ByteVec bytes;
    std::string expected;
  };
  const ByteVec tail = concat({be32(0), {1, 0}});
  const std::vector<ErrorCase> cases = {
      {"prepared", concat({intent_head(), {1}, tail}), "ok"},
      {"phase 6", concat({intent_head(), {6}}), "unknown V2 upload phase discriminant 0x06"},
      {"reclaim assignment 3", concat({intent_head(), {4, 3}}), "unknown V2 reclaim assignment discriminant 0x03"},
      // Refused as soon as the destination is read: nothing follows it.
      {"destination of the wrong kind", concat({intent_head(), {3, 3}, be32(static_cast<std::uint32_t>(page_key().size())),
                                                page_key_bytes(), be32(0), {0}}),
       "destination owner logical key is not a bounded logical V2 key"},
      // Every field decodes; the intent's own rule refuses the proof key.
      {"committed build upload with a proof key", concat({intent_head(), {3, 2}, be32(static_cast<std::uint32_t>(page_key().size())),
                                                          page_key_bytes(), be32(0), {1},
                                                          be32(static_cast<std::uint32_t>(proof_key().size())),
                                                          bytes_of(proof_key()), tail}),
       "upload phase, owner, attachment, and work state disagree"},
      {"work state 4", concat({intent_head(), {1}, be32(0), {4}}), "unknown V2 upload work state discriminant 0x04"},
      {"blocked on another intent", concat({intent_head(), {1}, be32(0), {3, 9}, repeat(0x77, 16)}),
       "upload phase, owner, attachment, and work state disagree"},
      {"owner 3", concat({drop_last(intent_head(), 64 + 1 + 8 + 16 + 1), {3}}),
       "unknown V2 upload owner discriminant 0x03"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_outcome(c.bytes), c.expected) << c.name;
}

TEST(IndexV2WorkValues, DecodeErrors) {
  struct ErrorCase {
    std::string name;
    ByteVec bytes;
    std::string expected;
  };
  const ByteVec page_head = concat({{1, 7}, ids(), {1}, be32(0)});
  const std::vector<ErrorCase> cases = {
      {"operation record kind", {1, 2}, "unknown V2 work value kind discriminant 0x02"},
      {"index record kind", {1, 1}, "unknown V2 work value kind discriminant 0x01"},
      {"kind 16", {1, 0x10}, "unknown V2 work value kind discriminant 0x10"},
      {"version 2", {2, 3}, "unsupported V2 value version 0x02"},
      {"one byte", {1}, "short 2/1"},
      {"build delta", concat({{1, 3}, ids(), {1}, be64(9)}), "ok"},
      {"build delta trailing byte", concat({{1, 3}, ids(), {1}, be64(9), {0}}), "V2 value has 1 trailing bytes"},
      {"build delta generation 0", concat({{1, 3}, be64(7), be64(0)}), "index generation ID must be non-zero"},
      {"applied family 4", concat({{1, 4}, ids(), {1}, be64(9), {4}}),
       "unknown V2 applied-state family discriminant 0x04"},
      {"secondary lane 8", concat({{1, 5}, ids(), {8}}), "Invalid key: unknown V2 secondary lane 0x08"},
      {"root counts 1/0", concat({{1, 6}, ids(), {1}, be64(2), be32(1), be64(0)}),
       "manifest root page count 1 disagrees with split count 0"},
      {"root revision 0", concat({{1, 6}, ids(), {1}, be64(0)}), "text manifest revision must be non-zero"},
      {"page of one split", concat({page_head, be32(1), split_bytes()}), "ok"},
      // Nothing follows the count: it is refused before any split is read.
      {"page of 65536 splits", concat({page_head, be32(65536)}), "manifest entry count 65536 exceeds maximum 65535"},
      {"page of 0 splits", concat({page_head, be32(0)}), "manifest page must contain at least one split"},
      {"page announcing more than it holds", concat({page_head, be32(65535), split_bytes()}), "short 32/0"},
      {"page with a bad split", concat({page_head, be32(1), repeat(0, 64)}),
       "invalid split reference size/offset relationship"},
      {"candidate owner 3", {1, 10, 3}, "unknown V2 GC candidate owner discriminant 0x03"},
      {"GC entry 4", {1, 11, 4}, "unknown V2 GC entry discriminant 0x04"},
      {"run root", run_root_bytes(1, {2}, 1), "ok"},
      {"run root revision 0", run_root_bytes(0, {2}, 1), "blob GC run revision must be non-zero"},
      {"run root candidates 0", run_root_bytes(1, {2}, 0), "GC candidate count must be non-zero"},
      {"run root phase 6", run_root_bytes(1, {6}, 1), "unknown V2 GC phase discriminant 0x06"},
      {"second pass first attempt 0", run_root_bytes(1, concat({{4}, be64(0)}), 1), "GC attempt must be non-zero"},
      {"first pass attempt 0", run_root_bytes(1, concat({{3}, repeat(0xE1, 16), be64(0)}), 1),
       "GC attempt must be non-zero"},
      {"stale mark cleanup 3", run_root_bytes(1, concat({{5}, be64(1), be64(1), {0, 3}}), 1),
       "unknown V2 stale mark cleanup discriminant 0x03"},
      {"run owner 3", concat({{1, 11, 1}, repeat(0x52, 16), {3}}), "unknown V2 GC run owner discriminant 0x03"},
      {"mark pass 3", concat({{1, 11, 2}, repeat(0x52, 16), {3}}), "unknown V2 GC pass discriminant 0x03"},
      {"mark attempt 0", concat({{1, 11, 2}, repeat(0x52, 16), {1}, be64(0)}), "GC attempt must be non-zero"},
      {"member state 3", concat({{1, 11, 3}, repeat(0x52, 16), repeat(1, 40), {3}}),
       "unknown V2 GC member state discriminant 0x03"},
      {"member disposition 3", concat({{1, 11, 3}, repeat(0x52, 16), repeat(1, 40), {2, 3}}),
       "unknown V2 GC disposition discriminant 0x03"},
      {"entity state logical version 0", concat({{1, 12}, ids(), {1, 1}, be64(1), be64(0)}),
       "text logical version must be non-zero"},
      {"entity state live 2", concat({{1, 12}, ids(), {1, 1}, be64(1), be64(1), {2}}),
       "noncanonical V2 boolean 0x02"},
      {"commit proof slot 65534", commit_proof(0, 65534), "ok"},
      {"commit proof slot 65535", commit_proof(0, 65535),
       "manifest split location page 0 or slot 65535 is out of bounds"},
      // Refused before the split reference is read.
      {"commit proof last page", drop_last(commit_proof(0xFFFFFFFF, 0), 64),
       "manifest split location page 4294967295 or slot 0 is out of bounds"},
      {"reachability reference", reachability(page_key_bytes()), "ok"},
      {"reachability reference of a wrong key", reachability(testing::bytes_of(proof_key())),
       "destination owner logical key is not a bounded logical V2 key"},
      {"reachability reference 41 bytes", concat({{1, 14}, repeat(1, 32), repeat(0, 7)}), "short 8/7"},
      {"reachability reference 20 bytes", concat({{1, 14}, repeat(1, 18)}), "short 32/18"},
      {"upload intent revision 0", concat({{1, 8}, repeat(0x1D, 16), be64(0)}), "text intent revision must be non-zero"},
      {"vector mapping", concat({{1, 15}, ids(), {2}, testing::length_prefixed("v"), be64(1)}), "ok"},
      {"vector mapping unpartitioned", concat({{1, 15}, ids(), {1}, be64(1)}),
       "a vector partition mapping requires a tenant-value partition"},
      {"vector mapping physical id 0", concat({{1, 15}, ids(), {2}, testing::length_prefixed("v"), be64(0)}),
       "vector physical index ID must be non-zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_outcome(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace quarn::db::encoding::v1::values::index_v2
