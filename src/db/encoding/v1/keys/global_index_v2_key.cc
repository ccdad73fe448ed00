#include "db/encoding/v1/keys/global_index_v2_key.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/program_fault.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "db/encoding/v1/byte_io.h"

namespace quarn::db::encoding::v1 {

namespace {

using index_model::BlobGcRunId;

using base::Overloaded;

constexpr std::size_t kHead = GlobalIndexV2Key::kSentinelLength + 1;

std::unexpected<EncodingError> invalid(std::string message) {
  return std::unexpected(EncodingError::invalid_key(std::move(message)));
}

std::vector<std::uint8_t> head(GlobalIndexV2Key::Kind kind, std::size_t length) {
  std::vector<std::uint8_t> out;
  out.reserve(length);
  out.insert(out.end(), GlobalIndexV2Key::kSentinelLength, GlobalIndexV2Key::kSentinelByte);
  out.push_back(static_cast<std::uint8_t>(kind));
  return out;
}

std::expected<GlobalIndexV2Key, EncodingError> parse_reference(KeyDecoder& in) {
  const BlobHash hash = QUARN_TRY(in.take_array<32>());
  const std::uint8_t owner_byte = QUARN_TRY(in.take_u8());
  const BlobReferenceOwnerKind owner = QUARN_TRY(blob_reference_owner_kind_try_from_u8(owner_byte));
  const std::uint8_t scope_byte = QUARN_TRY(in.take_u8());
  if (scope_byte > 1) return invalid(fmt::format("unknown V2 scope kind {:#04x}", scope_byte));
  DataScope scope = DataScope::legacy_unscoped();
  if (scope_byte == 1) {
    // One 16-byte field: a short tenant id reports its whole width.
    const auto tenant = QUARN_TRY(in.take_array<16>());
    scope = DataScope::tenant(TenantId{load_be<std::uint64_t>(tenant.data()), load_be<std::uint64_t>(tenant.data() + 8)});
  }
  const std::uint32_t length = QUARN_TRY(in.take_u32());
  const base::ByteView owner_key = QUARN_TRY(in.take(length));
  const std::uint32_t slot = QUARN_TRY(in.take_u32());
  auto key = QUARN_TRY(BlobReferenceGlobalKey::try_new(hash, owner, scope, owner_key, slot));
  return GlobalIndexV2Key(GlobalIndexV2Key::BlobReachabilityReference{std::move(key)});
}

std::expected<GlobalIndexV2Key, EncodingError> parse_payload(GlobalIndexV2Key::Kind kind, KeyDecoder& in) {
  using K = GlobalIndexV2Key;
  switch (kind) {
    case K::Kind::StorageMarker: return K(K::StorageMarker{});
    case K::Kind::LogicalIndexWatermark: return K(K::LogicalIndexWatermark{});
    case K::Kind::VectorPhysicalWatermark: return K(K::VectorPhysicalWatermark{});
    case K::Kind::OperationPointer: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("index operation ID"));
      return K(K::OperationPointer{index_model::IndexOperationId(id)});
    }
    case K::Kind::UploadPointer: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("text upload intent ID"));
      return K(K::UploadPointer{index_model::TextUploadIntentId(id)});
    }
    case K::Kind::BlobGcRunRoot: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("blob GC run ID"));
      return K(K::BlobGcRunRoot{BlobGcRunId(id)});
    }
    case K::Kind::BlobGcReachabilityMark: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("blob GC run ID"));
      const std::uint8_t pass_byte = QUARN_TRY(in.take_u8());
      const BlobGcPass pass = QUARN_TRY(blob_gc_pass_try_from_u8(pass_byte));
      const std::uint64_t attempt = QUARN_TRY(in.take_u64());
      if (attempt == 0) return invalid("blob GC scan attempt must be non-zero");
      const BlobHash hash = QUARN_TRY(in.take_array<32>());
      return K(K::BlobGcReachabilityMark{BlobGcRunId(id), pass, attempt, hash});
    }
    case K::Kind::BlobReachabilityReference: return parse_reference(in);
    case K::Kind::BlobGcCandidateMember: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("blob GC run ID"));
      const BlobHash hash = QUARN_TRY(in.take_array<32>());
      return K(K::BlobGcCandidateMember{BlobGcRunId(id), hash});
    }
  }
  base::program_fault("unknown global V2 key kind reached the payload parser");
}

}  // namespace

std::expected<BlobGcPass, EncodingError> blob_gc_pass_try_from_u8(std::uint8_t byte) {
  if (byte == 1 || byte == 2) return static_cast<BlobGcPass>(byte);
  return invalid(fmt::format("unknown blob GC pass {:#04x}", byte));
}

std::expected<BlobReferenceOwnerKind, EncodingError> blob_reference_owner_kind_try_from_u8(std::uint8_t byte) {
  if (byte >= 1 && byte <= 3) return static_cast<BlobReferenceOwnerKind>(byte);
  return invalid(fmt::format("unknown blob reference owner {:#04x}", byte));
}

IndexV2RecordKind owner_record_kind(BlobReferenceOwnerKind kind) {
  switch (kind) {
    case BlobReferenceOwnerKind::UploadIntent: return IndexV2RecordKind::TextUploadIntent;
    case BlobReferenceOwnerKind::ManifestPage: return IndexV2RecordKind::TextManifestPage;
    case BlobReferenceOwnerKind::BuildArtifact: return IndexV2RecordKind::TextBuildArtifact;
  }
  base::program_fault("unknown blob reference owner kind");
}

std::expected<BlobReferenceGlobalKey, EncodingError> BlobReferenceGlobalKey::try_new(
    const BlobHash& blob_hash, BlobReferenceOwnerKind owner_kind, const DataScope& owner_scope,
    base::ByteView owner_key, std::uint32_t slot) {
  const IndexV2Key parsed = QUARN_TRY(IndexV2Key::parse_from_slice(owner_key));
  if (parsed.kind() != owner_record_kind(owner_kind)) {
    return invalid("blob-reference owner kind disagrees with its complete logical V2 key");
  }
  // Checked before anything is copied, so an oversized owner key never
  // becomes a key.
  if (60 + owner_scope.prefix_length() + owner_key.size() > kMaxLength) {
    return invalid("blob-reference key exceeds 1 MiB");
  }
  return BlobReferenceGlobalKey(blob_hash, owner_kind, owner_scope,
                                std::vector<std::uint8_t>(owner_key.begin(), owner_key.end()), slot);
}

std::size_t GlobalIndexV2Key::encoded_len() const {
  const std::size_t payload = std::visit(Overloaded{
                                             [](const StorageMarker&) -> std::size_t { return 0; },
                                             [](const LogicalIndexWatermark&) -> std::size_t { return 0; },
                                             [](const VectorPhysicalWatermark&) -> std::size_t { return 0; },
                                             [](const OperationPointer&) -> std::size_t { return 16; },
                                             [](const UploadPointer&) -> std::size_t { return 16; },
                                             [](const BlobGcRunRoot&) -> std::size_t { return 16; },
                                             [](const BlobGcReachabilityMark&) -> std::size_t { return 57; },
                                             [](const BlobReachabilityReference& k) -> std::size_t {
                                               return k.key.encoded_len() - kHead;
                                             },
                                             [](const BlobGcCandidateMember&) -> std::size_t { return 48; },
                                         },
                                         key_);
  return kHead + payload;
}

void GlobalIndexV2Key::encode_into(std::vector<std::uint8_t>& out) const {
  out.insert(out.end(), kSentinelLength, kSentinelByte);
  out.push_back(static_cast<std::uint8_t>(kind()));
  std::visit(Overloaded{
                 [](const StorageMarker&) {},
                 [](const LogicalIndexWatermark&) {},
                 [](const VectorPhysicalWatermark&) {},
                 [&](const OperationPointer& k) { put_bytes(out, k.operation_id.value().bytes()); },
                 [&](const UploadPointer& k) { put_bytes(out, k.intent_id.value().bytes()); },
                 [&](const BlobGcRunRoot& k) { put_bytes(out, k.run_id.value().bytes()); },
                 [&](const BlobGcReachabilityMark& k) {
                   put_bytes(out, k.run_id.value().bytes());
                   out.push_back(static_cast<std::uint8_t>(k.pass));
                   put_be(out, k.scan_attempt);
                   put_bytes(out, k.blob_hash);
                 },
                 [&](const BlobReachabilityReference& k) {
                   put_bytes(out, k.key.blob_hash());
                   out.push_back(static_cast<std::uint8_t>(k.key.owner_kind()));
                   if (const auto& tenant = k.key.owner_scope().tenant_id()) {
                     out.push_back(1);
                     put_bytes(out, tenant->prefix());
                   } else {
                     out.push_back(0);
                   }
                   // At most 1 MiB by construction.
                   put_be(out, static_cast<std::uint32_t>(k.key.owner_key().size()));
                   put_bytes(out, k.key.owner_key());
                   put_be(out, k.key.slot());
                 },
                 [&](const BlobGcCandidateMember& k) {
                   put_bytes(out, k.run_id.value().bytes());
                   put_bytes(out, k.blob_hash);
                 },
             },
             key_);
}

base::Bytes GlobalIndexV2Key::to_bytes() const {
  std::vector<std::uint8_t> out;
  const std::size_t length = encoded_len();
  out.reserve(length);
  encode_into(out);
  base::check_invariant(out.size() == length, "global V2 key length differs from its computed length");
  return base::Bytes(std::move(out));
}

std::expected<GlobalIndexV2Key, EncodingError> GlobalIndexV2Key::parse_from_slice(base::ByteView bytes) {
  if (bytes.size() < kHead) return std::unexpected(EncodingError::buffer_too_short(kHead, bytes.size()));
  if (!std::all_of(bytes.begin(), bytes.begin() + kSentinelLength,
                   [](std::uint8_t b) { return b == kSentinelByte; })) {
    return invalid("global V2 sentinel mismatch");
  }
  const std::uint8_t kind = bytes[kSentinelLength];
  if (kind < 1 || kind > 9) return invalid(fmt::format("unknown global V2 key kind {:#04x}", kind));
  KeyDecoder in(bytes.subspan(kHead));
  auto key = QUARN_TRY(parse_payload(static_cast<Kind>(kind), in));
  QUARN_TRY(in.finish());
  return key;
}

base::Bytes GlobalIndexV2Key::logical_prefix(Kind kind) { return base::Bytes(head(kind, kHead)); }

base::Bytes GlobalIndexV2Key::blob_gc_candidate_member_prefix(const BlobGcRunId& run_id) {
  auto out = head(Kind::BlobGcCandidateMember, kHead + 16);
  put_bytes(out, run_id.value().bytes());
  return base::Bytes(std::move(out));
}

base::Bytes GlobalIndexV2Key::blob_gc_reachability_mark_run_prefix(const BlobGcRunId& run_id) {
  auto out = head(Kind::BlobGcReachabilityMark, kHead + 16);
  put_bytes(out, run_id.value().bytes());
  return base::Bytes(std::move(out));
}

base::Bytes GlobalIndexV2Key::blob_gc_reachability_mark_prefix(const BlobGcRunId& run_id, BlobGcPass pass,
                                                               std::uint64_t scan_attempt) {
  auto out = head(Kind::BlobGcReachabilityMark, kHead + 25);
  put_bytes(out, run_id.value().bytes());
  out.push_back(static_cast<std::uint8_t>(pass));
  put_be(out, scan_attempt);
  return base::Bytes(std::move(out));
}

base::Bytes GlobalIndexV2Key::blob_reachability_reference_prefix(const BlobHash& blob_hash) {
  auto out = head(Kind::BlobReachabilityReference, kHead + 32);
  put_bytes(out, blob_hash);
  return base::Bytes(std::move(out));
}

}  // namespace quarn::db::encoding::v1
