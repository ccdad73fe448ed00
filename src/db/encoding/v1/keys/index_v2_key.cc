#include "db/encoding/v1/keys/index_v2_key.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/program_fault.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "db/encoding/v1/byte_io.h"
#include "db/encoding/v1/indexes/value_encoding.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::encoding::v1 {

namespace {

using index_model::IndexElementKind;
using index_model::IndexGenerationId;
using index_model::IndexId;
using index_model::IndexIdentityFamily;

using base::Overloaded;

constexpr std::size_t kHead = 2;
constexpr std::size_t kIdGen = 16;

std::unexpected<EncodingError> invalid(std::string message) {
  return std::unexpected(EncodingError::invalid_key(std::move(message)));
}

void put_id_gen(std::vector<std::uint8_t>& out, IndexId id, IndexGenerationId generation) {
  put_be(out, id.value());
  put_be(out, generation.value());
}

void put_uuid(std::vector<std::uint8_t>& out, const base::Uuid& id) { put_bytes(out, id.bytes()); }

void put_entity(std::vector<std::uint8_t>& out, const IndexEntity& entity) {
  out.push_back(static_cast<std::uint8_t>(entity.kind));
  put_be(out, entity.id);
}

void put_component(std::vector<std::uint8_t>& out, const index_model::IndexComponent& component) {
  // At most 65535 bytes by construction.
  put_be(out, static_cast<std::uint32_t>(component.view().size()));
  put_bytes(out, base::as_bytes(component.view()));
}

struct IdGen {
  IndexId index_id;
  IndexGenerationId generation;
};

std::expected<IdGen, EncodingError> take_id_gen(KeyDecoder& in) {
  const std::uint64_t id = QUARN_TRY(in.take_non_zero_u64("index ID"));
  const std::uint64_t generation = QUARN_TRY(in.take_non_zero_u64("index generation ID"));
  return IdGen{IndexId(id), IndexGenerationId(generation)};
}

std::expected<IndexElementKind, EncodingError> element_kind_from(std::uint8_t byte) {
  if (byte == 1 || byte == 2) return static_cast<IndexElementKind>(byte);
  return invalid(fmt::format("unknown V2 element kind {:#04x}", byte));
}

std::expected<IndexEntity, EncodingError> take_entity(KeyDecoder& in) {
  const std::uint8_t byte = QUARN_TRY(in.take_u8());
  const IndexElementKind kind = QUARN_TRY(element_kind_from(byte));
  const std::uint64_t id = QUARN_TRY(in.take_u64());
  return IndexEntity{kind, id};
}

std::expected<index_model::TextUploadIntentId, EncodingError> take_intent(KeyDecoder& in) {
  const base::Uuid id = QUARN_TRY(in.take_uuid("text upload intent ID"));
  return index_model::TextUploadIntentId(id);
}

std::expected<IndexV2Key, EncodingError> parse_identity(KeyDecoder& in) {
  const std::uint8_t family = QUARN_TRY(in.take_u8());
  if (family < 1 || family > 4) return invalid(fmt::format("unknown V2 identity family {:#04x}", family));
  const std::uint8_t element = QUARN_TRY(in.take_u8());
  const IndexElementKind element_kind = QUARN_TRY(element_kind_from(element));
  auto label = QUARN_TRY(in.take_component("label"));
  auto property = QUARN_TRY(in.take_component("property"));
  return IndexV2Key(IndexV2Key::IndexRecord{
      {static_cast<IndexIdentityFamily>(family), element_kind, std::move(label), std::move(property)}});
}

std::expected<IndexV2Key, EncodingError> parse_secondary(KeyDecoder& in) {
  const IdGen head = QUARN_TRY(take_id_gen(in));
  const std::uint8_t byte = QUARN_TRY(in.take_u8());
  const auto lane = secondary_lane_from_u8(byte);
  if (!lane) return invalid(fmt::format("unknown V2 secondary lane {:#04x}", byte));
  if (is_range_lane(*lane)) {
    if (in.remaining() < 8) return std::unexpected(EncodingError::buffer_too_short(8, in.remaining()));
    const base::ByteView stored = QUARN_TRY(in.take(in.remaining() - 8));
    // The value decodes in try_new, with the range decoder's own error.
    const std::uint64_t entity = QUARN_TRY(in.take_u64());
    auto key = QUARN_TRY(SecondaryEntryKey::try_new(head.index_id, head.generation, *lane,
                                                    CanonicalSecondaryValue::range_from_stored(stored), entity));
    return IndexV2Key(IndexV2Key::SecondaryEntry{std::move(key)});
  }
  const auto value = QUARN_TRY(in.take_array<8>());
  std::optional<std::uint64_t> entity;
  if (lane_has_entity(*lane)) entity = QUARN_TRY(in.take_u64());
  auto key = QUARN_TRY(SecondaryEntryKey::try_new(head.index_id, head.generation, *lane,
                                                  CanonicalSecondaryValue::equality(value), entity));
  return IndexV2Key(IndexV2Key::SecondaryEntry{std::move(key)});
}

std::expected<IndexV2Key, EncodingError> parse_candidate(KeyDecoder& in) {
  const IdGen head = QUARN_TRY(take_id_gen(in));
  // The hash must be present before the owner byte is judged.
  const std::uint8_t owner = QUARN_TRY(in.take_u8());
  const BlobHash hash = QUARN_TRY(in.take_array<32>());
  if (owner == 1) {
    return IndexV2Key(IndexV2Key::BlobGcCandidate{head.index_id, head.generation, BlobGcCandidateOwner::generation(),
                                                  hash});
  }
  if (owner != 2) return invalid(fmt::format("unknown GC candidate owner {:#04x}", owner));
  const auto intent = QUARN_TRY(take_intent(in));
  return IndexV2Key(IndexV2Key::BlobGcCandidate{head.index_id, head.generation,
                                                BlobGcCandidateOwner::upload_intent(intent), hash});
}

std::expected<IndexV2Key, EncodingError> parse_payload(IndexV2RecordKind kind, KeyDecoder& in) {
  using K = IndexV2Key;
  switch (kind) {
    case IndexV2RecordKind::IndexRecord: return parse_identity(in);
    case IndexV2RecordKind::Operation: {
      const base::Uuid id = QUARN_TRY(in.take_uuid("index operation ID"));
      return K(K::Operation{index_model::IndexOperationId(id)});
    }
    case IndexV2RecordKind::BuildDelta:
    case IndexV2RecordKind::AppliedState: {
      const IdGen head = QUARN_TRY(take_id_gen(in));
      const IndexEntity entity = QUARN_TRY(take_entity(in));
      if (kind == IndexV2RecordKind::BuildDelta) return K(K::BuildDelta{head.index_id, head.generation, entity});
      return K(K::AppliedState{head.index_id, head.generation, entity});
    }
    case IndexV2RecordKind::SecondaryEntry: return parse_secondary(in);
    case IndexV2RecordKind::TextManifestRoot:
    case IndexV2RecordKind::VectorPartitionMapping: {
      const IdGen head = QUARN_TRY(take_id_gen(in));
      const auto partition = QUARN_TRY(in.take_array<32>());
      if (kind == IndexV2RecordKind::TextManifestRoot) {
        return K(K::TextManifestRoot{head.index_id, head.generation, partition});
      }
      return K(K::VectorPartitionMapping{head.index_id, head.generation, partition});
    }
    case IndexV2RecordKind::TextManifestPage:
    case IndexV2RecordKind::TextBuildArtifact: {
      const IdGen head = QUARN_TRY(take_id_gen(in));
      const auto partition = QUARN_TRY(in.take_array<32>());
      const std::uint32_t number = QUARN_TRY(in.take_u32());
      if (kind == IndexV2RecordKind::TextManifestPage) {
        return K(K::TextManifestPage{head.index_id, head.generation, partition, number});
      }
      return K(K::TextBuildArtifact{{head.index_id, head.generation, partition, number}});
    }
    case IndexV2RecordKind::TextUploadIntent:
    case IndexV2RecordKind::ActiveMutationCommitProof: {
      const IdGen head = QUARN_TRY(take_id_gen(in));
      const auto intent = QUARN_TRY(take_intent(in));
      if (kind == IndexV2RecordKind::TextUploadIntent) {
        return K(K::TextUploadIntent{head.index_id, head.generation, intent});
      }
      return K(K::ActiveMutationCommitProof{head.index_id, head.generation, intent});
    }
    case IndexV2RecordKind::BlobGcCandidate: return parse_candidate(in);
    case IndexV2RecordKind::TextEntityState: {
      const IdGen head = QUARN_TRY(take_id_gen(in));
      const auto partition = QUARN_TRY(in.take_array<32>());
      const IndexEntity entity = QUARN_TRY(take_entity(in));
      return K(K::TextEntityState{head.index_id, head.generation, partition, entity});
    }
    case IndexV2RecordKind::BlobGcState:
    case IndexV2RecordKind::BlobReachabilityReference: break;
  }
  base::program_fault("global-only record kind reached the scoped key parser");
}

base::Bytes head_bytes(IndexV2RecordKind kind, std::size_t reserve) {
  std::vector<std::uint8_t> out;
  out.reserve(reserve);
  out.push_back(IndexV2Key::kFamily);
  out.push_back(static_cast<std::uint8_t>(kind));
  return base::Bytes(std::move(out));
}

std::vector<std::uint8_t> generation_head(IndexV2RecordKind kind, IndexId id, IndexGenerationId generation,
                                          std::size_t extra) {
  std::vector<std::uint8_t> out;
  out.reserve(kHead + kIdGen + extra);
  out.push_back(IndexV2Key::kFamily);
  out.push_back(static_cast<std::uint8_t>(kind));
  put_id_gen(out, id, generation);
  return out;
}

}  // namespace

std::string_view display_name(IndexV2RecordKind kind) {
  switch (kind) {
    case IndexV2RecordKind::IndexRecord: return "IndexRecord";
    case IndexV2RecordKind::Operation: return "Operation";
    case IndexV2RecordKind::BuildDelta: return "BuildDelta";
    case IndexV2RecordKind::AppliedState: return "AppliedState";
    case IndexV2RecordKind::SecondaryEntry: return "SecondaryEntry";
    case IndexV2RecordKind::TextManifestRoot: return "TextManifestRoot";
    case IndexV2RecordKind::TextManifestPage: return "TextManifestPage";
    case IndexV2RecordKind::TextUploadIntent: return "TextUploadIntent";
    case IndexV2RecordKind::TextBuildArtifact: return "TextBuildArtifact";
    case IndexV2RecordKind::BlobGcCandidate: return "BlobGcCandidate";
    case IndexV2RecordKind::BlobGcState: return "BlobGcState";
    case IndexV2RecordKind::TextEntityState: return "TextEntityState";
    case IndexV2RecordKind::ActiveMutationCommitProof: return "ActiveMutationCommitProof";
    case IndexV2RecordKind::BlobReachabilityReference: return "BlobReachabilityReference";
    case IndexV2RecordKind::VectorPartitionMapping: return "VectorPartitionMapping";
  }
  return "";
}

// ---- Secondary lanes and values

std::optional<SecondaryLane> secondary_lane_from_u8(std::uint8_t byte) {
  if (byte < 1 || byte > 7) return std::nullopt;
  return static_cast<SecondaryLane>(byte);
}

SecondaryLane secondary_lane_of(const index_model::ValidatedSecondaryIndexDefinition& definition) {
  using Kind = index_model::ValidatedSecondaryIndexDefinition::Kind;
  const bool ascending = definition.direction() == ast::RangeIndexDirection::Asc;
  switch (definition.kind()) {
    case Kind::NodeEquality:
      return definition.unique() ? SecondaryLane::NodeUniqueEquality : SecondaryLane::NodeEquality;
    case Kind::NodeRange: return ascending ? SecondaryLane::NodeRangeAscending : SecondaryLane::NodeRangeDescending;
    case Kind::EdgeEquality: return SecondaryLane::EdgeEquality;
    case Kind::EdgeRange: return ascending ? SecondaryLane::EdgeRangeAscending : SecondaryLane::EdgeRangeDescending;
  }
  base::program_fault("unknown secondary index kind");
}

bool is_range_lane(SecondaryLane lane) {
  switch (lane) {
    case SecondaryLane::NodeRangeAscending:
    case SecondaryLane::NodeRangeDescending:
    case SecondaryLane::EdgeRangeAscending:
    case SecondaryLane::EdgeRangeDescending: return true;
    default: return false;
  }
}

RangeIndexDirection range_lane_direction(SecondaryLane lane) {
  return lane == SecondaryLane::NodeRangeDescending || lane == SecondaryLane::EdgeRangeDescending
             ? RangeIndexDirection::Desc
             : RangeIndexDirection::Asc;
}

CanonicalSecondaryValue CanonicalSecondaryValue::range(RangeIndexDirection direction, base::ByteView raw) {
  // The value part of a node range index key, written by the same encoder.
  const bool descending = direction == RangeIndexDirection::Desc;
  std::vector<std::uint8_t> out;
  out.reserve(ordered_value_length(descending, raw));
  put_ordered_value(out, descending, raw);
  return CanonicalSecondaryValue(false, std::move(out));
}

std::expected<std::string, EncodingError> CanonicalSecondaryValue::decode_range(RangeIndexDirection direction) const {
  if (equality_) return invalid("equality secondary value cannot decode as a range");
  const auto text = QUARN_TRY(decode_range_value(direction == RangeIndexDirection::Desc, bytes_));
  return std::string(text.view());
}

std::expected<SecondaryEntryKey, EncodingError> SecondaryEntryKey::try_new(IndexId index_id,
                                                                         IndexGenerationId generation,
                                                                         SecondaryLane lane,
                                                                         CanonicalSecondaryValue value,
                                                                         std::optional<std::uint64_t> entity_id) {
  if (value.is_equality() == is_range_lane(lane) || entity_id.has_value() != lane_has_entity(lane)) {
    return invalid("secondary lane/value/entity shape mismatch");
  }
  if (!value.is_equality()) {
    QUARN_TRY(decode_range_value(range_lane_direction(lane) == RangeIndexDirection::Desc, value.bytes()));
  }
  const std::size_t length = 19 + value.bytes().size() + (entity_id ? 8 : 0);
  if (length > kMaxLogicalLength) return invalid("secondary V2 key exceeds 1 MiB");
  return SecondaryEntryKey(index_id, generation, lane, std::move(value), entity_id);
}

// ---- KeyDecoder

std::expected<base::ByteView, EncodingError> KeyDecoder::take(std::size_t n) {
  if (n > rest_.size()) return std::unexpected(EncodingError::buffer_too_short(n, rest_.size()));
  const base::ByteView out = rest_.first(n);
  rest_ = rest_.subspan(n);
  return out;
}

std::expected<std::uint8_t, EncodingError> KeyDecoder::take_u8() {
  const base::ByteView bytes = QUARN_TRY(take(1));
  return bytes[0];
}

std::expected<std::uint32_t, EncodingError> KeyDecoder::take_u32() {
  const base::ByteView bytes = QUARN_TRY(take(4));
  return load_be<std::uint32_t>(bytes.data());
}

std::expected<std::uint64_t, EncodingError> KeyDecoder::take_u64() {
  const base::ByteView bytes = QUARN_TRY(take(8));
  return load_be<std::uint64_t>(bytes.data());
}

std::expected<std::uint64_t, EncodingError> KeyDecoder::take_non_zero_u64(std::string_view field) {
  const std::uint64_t value = QUARN_TRY(take_u64());
  if (value == 0) return std::unexpected(invalid_key_from(index_model::IndexV2ModelError::zero_value(field)));
  return value;
}

std::expected<base::Uuid, EncodingError> KeyDecoder::take_uuid(std::string_view field) {
  const auto bytes = QUARN_TRY(take_array<16>());
  const base::Uuid id(bytes);
  if (id.is_nil()) return std::unexpected(invalid_key_from(index_model::IndexV2ModelError::nil_uuid(field)));
  return id;
}

std::expected<index_model::IndexComponent, EncodingError> KeyDecoder::take_component(std::string_view name) {
  const std::uint32_t length = QUARN_TRY(take_u32());
  // Checked against the bytes left before anything is copied.
  const base::ByteView bytes = QUARN_TRY(take(length));
  if (auto error = utf8_error(bytes)) return std::unexpected(EncodingError::invalid_utf8(std::move(*error)));
  auto component = index_model::IndexComponent::try_new(name, base::as_string_view(bytes));
  if (!component) return std::unexpected(invalid_key_from(component.error()));
  return std::move(*component);
}

std::expected<void, EncodingError> KeyDecoder::finish() const {
  if (!rest_.empty()) return invalid(fmt::format("V2 key has {} trailing bytes", rest_.size()));
  return {};
}

EncodingError invalid_key_from(const index_model::IndexV2ModelError& error) {
  return EncodingError::invalid_key(error.to_string());
}

// ---- IndexV2Key

IndexV2RecordKind IndexV2Key::kind() const {
  static constexpr IndexV2RecordKind kKinds[] = {
      IndexV2RecordKind::IndexRecord,      IndexV2RecordKind::Operation,
      IndexV2RecordKind::BuildDelta,       IndexV2RecordKind::AppliedState,
      IndexV2RecordKind::SecondaryEntry,   IndexV2RecordKind::TextManifestRoot,
      IndexV2RecordKind::TextManifestPage, IndexV2RecordKind::TextUploadIntent,
      IndexV2RecordKind::TextBuildArtifact, IndexV2RecordKind::BlobGcCandidate,
      IndexV2RecordKind::TextEntityState,  IndexV2RecordKind::ActiveMutationCommitProof,
      IndexV2RecordKind::VectorPartitionMapping,
  };
  static_assert(std::size(kKinds) == std::variant_size_v<Variant>);
  return kKinds[key_.index()];
}

std::size_t IndexV2Key::encoded_len() const {
  const std::size_t payload = std::visit(
      Overloaded{
          [](const IndexRecord& k) -> std::size_t {
            return 2 + 4 + k.identity.label.view().size() + 4 + k.identity.property.view().size();
          },
          [](const Operation&) -> std::size_t { return 16; },
          [](const BuildDelta&) -> std::size_t { return kIdGen + IndexEntity::kLength; },
          [](const AppliedState&) -> std::size_t { return kIdGen + IndexEntity::kLength; },
          [](const SecondaryEntry& k) -> std::size_t { return k.key.encoded_len() - kHead; },
          [](const TextManifestRoot&) -> std::size_t { return kIdGen + 32; },
          [](const TextManifestPage&) -> std::size_t { return kIdGen + 32 + 4; },
          [](const TextUploadIntent&) -> std::size_t { return kIdGen + 16; },
          [](const TextBuildArtifact&) -> std::size_t { return kIdGen + 32 + 4; },
          [](const BlobGcCandidate& k) -> std::size_t {
            return kIdGen + 1 + 32 + (k.owner.upload_intent_id() ? 16 : 0);
          },
          [](const TextEntityState&) -> std::size_t { return kIdGen + 32 + IndexEntity::kLength; },
          [](const ActiveMutationCommitProof&) -> std::size_t { return kIdGen + 16; },
          [](const VectorPartitionMapping&) -> std::size_t { return kIdGen + 32; },
      },
      key_);
  return kHead + payload;
}

void IndexV2Key::encode_into(std::vector<std::uint8_t>& out) const {
  out.push_back(kFamily);
  out.push_back(static_cast<std::uint8_t>(kind()));
  std::visit(Overloaded{
                 [&](const IndexRecord& k) {
                   out.push_back(static_cast<std::uint8_t>(k.identity.family));
                   out.push_back(static_cast<std::uint8_t>(k.identity.element_kind));
                   put_component(out, k.identity.label);
                   put_component(out, k.identity.property);
                 },
                 [&](const Operation& k) { put_uuid(out, k.operation_id.value()); },
                 [&](const BuildDelta& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_entity(out, k.entity);
                 },
                 [&](const AppliedState& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_entity(out, k.entity);
                 },
                 [&](const SecondaryEntry& k) {
                   put_id_gen(out, k.key.index_id(), k.key.generation());
                   out.push_back(static_cast<std::uint8_t>(k.key.lane()));
                   put_bytes(out, k.key.value().bytes());
                   if (k.key.entity_id()) put_be(out, *k.key.entity_id());
                 },
                 [&](const TextManifestRoot& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_bytes(out, k.partition);
                 },
                 [&](const TextManifestPage& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_bytes(out, k.partition);
                   put_be(out, k.page);
                 },
                 [&](const TextUploadIntent& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_uuid(out, k.intent_id.value());
                 },
                 [&](const TextBuildArtifact& k) {
                   put_id_gen(out, k.key.index_id, k.key.generation);
                   put_bytes(out, k.key.partition);
                   put_be(out, k.key.artifact);
                 },
                 [&](const BlobGcCandidate& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   out.push_back(static_cast<std::uint8_t>(k.owner.kind()));
                   put_bytes(out, k.blob_hash);
                   if (k.owner.upload_intent_id()) put_uuid(out, k.owner.upload_intent_id()->value());
                 },
                 [&](const TextEntityState& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_bytes(out, k.partition);
                   put_entity(out, k.entity);
                 },
                 [&](const ActiveMutationCommitProof& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_uuid(out, k.intent_id.value());
                 },
                 [&](const VectorPartitionMapping& k) {
                   put_id_gen(out, k.index_id, k.generation);
                   put_bytes(out, k.partition);
                 },
             },
             key_);
}

base::Bytes IndexV2Key::to_bytes() const {
  std::vector<std::uint8_t> out;
  const std::size_t length = encoded_len();
  out.reserve(length);
  encode_into(out);
  base::check_invariant(out.size() == length, "V2 index key length differs from its computed length");
  return base::Bytes(std::move(out));
}

std::expected<IndexV2Key, EncodingError> IndexV2Key::parse_from_slice(base::ByteView bytes) {
  if (bytes.size() < kHead) return std::unexpected(EncodingError::buffer_too_short(kHead, bytes.size()));
  if (bytes[0] != kFamily) return std::unexpected(EncodingError::invalid_key_prefix(bytes[0]));
  const std::uint8_t kind = bytes[1];
  if (kind == 11 || kind == 14) return invalid(fmt::format("V2 value kind {:#04x} has no scoped key", kind));
  if (kind == 0 || kind > 15) return invalid(fmt::format("unknown V2 index record kind {:#04x}", kind));
  KeyDecoder in(bytes.subspan(kHead));
  auto key = QUARN_TRY(parse_payload(static_cast<IndexV2RecordKind>(kind), in));
  QUARN_TRY(in.finish());
  return key;
}

base::Bytes IndexV2Key::logical_prefix(IndexV2RecordKind kind) { return head_bytes(kind, kHead); }

base::Bytes IndexV2Key::generation_prefix(IndexV2RecordKind kind, IndexId index_id, IndexGenerationId generation) {
  return base::Bytes(generation_head(kind, index_id, generation, 0));
}

base::Bytes IndexV2Key::secondary_lane_prefix(IndexId index_id, IndexGenerationId generation, SecondaryLane lane) {
  auto out = generation_head(IndexV2RecordKind::SecondaryEntry, index_id, generation, 1);
  out.push_back(static_cast<std::uint8_t>(lane));
  return base::Bytes(std::move(out));
}

base::Bytes IndexV2Key::generation_cleanup_candidate_prefix(IndexId index_id, IndexGenerationId generation) {
  auto out = generation_head(IndexV2RecordKind::BlobGcCandidate, index_id, generation, 1);
  out.push_back(static_cast<std::uint8_t>(BlobGcCandidateOwner::Kind::Generation));
  return base::Bytes(std::move(out));
}

}  // namespace quarn::db::encoding::v1
