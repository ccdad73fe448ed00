#include "db/encoding/v1/values/index_v2/codec.h"

#include <fmt/format.h>

#include <bit>
#include <limits>

#include "base/endian.h"
#include "base/overloaded.h"
#include "base/program_fault.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::encoding::v1::values::index_v2 {

namespace {

using index_model::IndexV2ModelError;

EncodingError custom(std::string message) { return EncodingError::custom(std::move(message)); }

// A stored id of type `Id`: a non-zero u64 or a non-nil UUID named `field`.
template <class Id>
Decoded<Id> take_numeric_id(ValueDecoder& decoder, std::string_view field) {
  const std::uint64_t value = QUARN_TRY(decoder.take_non_zero_u64(field));
  return Id(value);
}
template <class Id>
Decoded<Id> take_uuid_id(ValueDecoder& decoder, std::string_view field) {
  const base::Uuid value = QUARN_TRY(decoder.take_non_nil_uuid(field));
  return Id(value);
}

}  // namespace

EncodingError unknown_discriminant(std::string_view name, std::uint8_t byte) {
  return custom(fmt::format("unknown V2 {} discriminant {:#04x}", name, byte));
}

EncodingError model_error(const IndexV2ModelError& error) { return custom(error.to_string()); }

EncodingError noncanonical_option_tag(std::uint8_t tag) {
  return custom(fmt::format("noncanonical V2 option tag {:#04x}", tag));
}

// ---- ValueEncoder

ValueEncoder::ValueEncoder(std::uint8_t kind) {
  out_.reserve(64);
  out_.push_back(kValueVersion);
  out_.push_back(kind);
}

void ValueEncoder::put_u16(std::uint16_t value) {
  const std::size_t at = out_.size();
  out_.resize(at + 2);
  base::store_be(out_.data() + at, value);
}

void ValueEncoder::put_u32(std::uint32_t value) {
  const std::size_t at = out_.size();
  out_.resize(at + 4);
  base::store_be(out_.data() + at, value);
}

void ValueEncoder::put_u64(std::uint64_t value) {
  const std::size_t at = out_.size();
  out_.resize(at + 8);
  base::store_be(out_.data() + at, value);
}

void ValueEncoder::put_f32(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if ((bits & 0x7FFFFFFFu) >= 0x7F800000u) base::program_fault("validated V2 float must be finite");
  put_u32(bits);
}

void ValueEncoder::put_raw(base::ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

void ValueEncoder::put_bytes(base::ByteView bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    base::program_fault("bounded V2 field fits u32");
  }
  put_u32(static_cast<std::uint32_t>(bytes.size()));
  put_raw(bytes);
}

// ---- ValueDecoder

Decoded<std::uint8_t> ValueDecoder::take_header() {
  if (rest_.size() < 2) return std::unexpected(EncodingError::buffer_too_short(2, rest_.size()));
  if (rest_[0] != kValueVersion) {
    return std::unexpected(custom(fmt::format("unsupported V2 value version {:#04x}", rest_[0])));
  }
  const std::uint8_t kind = rest_[1];
  rest_ = rest_.subspan(2);
  return kind;
}

Decoded<base::ByteView> ValueDecoder::take_raw(std::size_t n) {
  if (n > rest_.size()) return std::unexpected(EncodingError::buffer_too_short(n, rest_.size()));
  const base::ByteView out = rest_.first(n);
  rest_ = rest_.subspan(n);
  return out;
}

Decoded<std::uint8_t> ValueDecoder::take_u8() {
  const base::ByteView bytes = QUARN_TRY(take_raw(1));
  return bytes[0];
}

Decoded<std::uint16_t> ValueDecoder::take_u16() {
  const base::ByteView bytes = QUARN_TRY(take_raw(2));
  return base::load_be<std::uint16_t>(bytes.data());
}

Decoded<std::uint32_t> ValueDecoder::take_u32() {
  const base::ByteView bytes = QUARN_TRY(take_raw(4));
  return base::load_be<std::uint32_t>(bytes.data());
}

Decoded<std::uint64_t> ValueDecoder::take_u64() {
  const base::ByteView bytes = QUARN_TRY(take_raw(8));
  return base::load_be<std::uint64_t>(bytes.data());
}

Decoded<float> ValueDecoder::take_f32() {
  const std::uint32_t bits = QUARN_TRY(take_u32());
  // By the bits, so that no float comparison lets a NaN through.
  if ((bits & 0x7FFFFFFFu) >= 0x7F800000u) return std::unexpected(custom("V2 float must be finite"));
  return std::bit_cast<float>(bits);
}

Decoded<bool> ValueDecoder::take_bool() {
  const std::uint8_t byte = QUARN_TRY(take_u8());
  if (byte > 1) return std::unexpected(custom(fmt::format("noncanonical V2 boolean {:#04x}", byte)));
  return byte == 1;
}

Decoded<std::array<std::uint8_t, 16>> ValueDecoder::take_16() {
  const base::ByteView bytes = QUARN_TRY(take_raw(16));
  std::array<std::uint8_t, 16> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Decoded<std::array<std::uint8_t, 32>> ValueDecoder::take_32() {
  const base::ByteView bytes = QUARN_TRY(take_raw(32));
  std::array<std::uint8_t, 32> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Decoded<base::ByteView> ValueDecoder::take_bytes(std::uint32_t maximum) {
  const std::uint32_t length = QUARN_TRY(take_u32());
  // The length is compared with the maximum before the bytes left, so an
  // oversized field reports its size even when the bytes are all there.
  if (length > maximum) {
    return std::unexpected(custom(fmt::format("V2 field length {} exceeds maximum {}", length, maximum)));
  }
  return take_raw(length);
}

Decoded<std::string> ValueDecoder::take_string() {
  const base::ByteView bytes = QUARN_TRY(take_bytes(kMaxStringLength));
  if (auto error = utf8_error(bytes)) return std::unexpected(EncodingError::invalid_utf8(std::move(*error)));
  return std::string(base::as_string_view(bytes));
}

std::expected<void, EncodingError> ValueDecoder::finish() const {
  if (!rest_.empty()) return std::unexpected(custom(fmt::format("V2 value has {} trailing bytes", rest_.size())));
  return {};
}

Decoded<std::uint64_t> ValueDecoder::take_non_zero_u64(std::string_view field) {
  const std::uint64_t value = QUARN_TRY(take_u64());
  if (value == 0) return std::unexpected(model_error(IndexV2ModelError::zero_value(field)));
  return value;
}

Decoded<base::Uuid> ValueDecoder::take_non_nil_uuid(std::string_view field) {
  const auto bytes = QUARN_TRY(take_16());
  const base::Uuid id(bytes);
  if (id.is_nil()) return std::unexpected(model_error(IndexV2ModelError::nil_uuid(field)));
  return id;
}

// ---- Shared fields

void put_scope(ValueEncoder& encoder, const DataScope& scope) {
  const auto& tenant = scope.tenant_id();
  if (!tenant) {
    encoder.put_u8(0);
    return;
  }
  encoder.put_u8(1);
  encoder.put_u64(tenant->high);
  encoder.put_u64(tenant->low);
}

Decoded<DataScope> take_scope(ValueDecoder& decoder) {
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  if (tag == 0) return DataScope::legacy_unscoped();
  if (tag != 1) return std::unexpected(unknown_discriminant("scope", tag));
  const base::ByteView bytes = QUARN_TRY(decoder.take_raw(TenantId::kPrefixLength));
  return DataScope::tenant(TenantId{base::load_be<std::uint64_t>(bytes.data()),
                                    base::load_be<std::uint64_t>(bytes.data() + 8)});
}

void put_identity(ValueEncoder& encoder, const index_model::IndexIdentity& identity) {
  encoder.put_u8(static_cast<std::uint8_t>(identity.family));
  put_element_kind(encoder, identity.element_kind);
  encoder.put_string(identity.label.view());
  encoder.put_string(identity.property.view());
}

Decoded<index_model::IndexIdentity> take_identity(ValueDecoder& decoder) {
  const std::uint8_t family = QUARN_TRY(decoder.take_u8());
  if (family < 1 || family > 4) return std::unexpected(unknown_discriminant("identity family", family));
  const index_model::IndexElementKind element_kind = QUARN_TRY(take_element_kind(decoder));
  auto label = QUARN_TRY(take_component(decoder, "label"));
  auto property = QUARN_TRY(take_component(decoder, "property"));
  return index_model::IndexIdentity{static_cast<index_model::IndexIdentityFamily>(family), element_kind,
                                    std::move(label), std::move(property)};
}

Decoded<index_model::IndexComponent> take_component(ValueDecoder& decoder, std::string_view name) {
  std::string text = QUARN_TRY(decoder.take_string());
  auto component = index_model::IndexComponent::try_new(name, std::move(text));
  if (!component) return std::unexpected(model_error(component.error()));
  return std::move(*component);
}

void put_element_kind(ValueEncoder& encoder, index_model::IndexElementKind kind) {
  encoder.put_u8(static_cast<std::uint8_t>(kind));
}

Decoded<index_model::IndexElementKind> take_element_kind(ValueDecoder& decoder) {
  const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
  if (byte < 1 || byte > 2) return std::unexpected(unknown_discriminant("element kind", byte));
  return static_cast<index_model::IndexElementKind>(byte);
}

Decoded<index_model::IndexId> take_index_id(ValueDecoder& decoder) {
  return take_numeric_id<index_model::IndexId>(decoder, "index ID");
}

Decoded<index_model::IndexGenerationId> take_generation(ValueDecoder& decoder) {
  return take_numeric_id<index_model::IndexGenerationId>(decoder, "index generation ID");
}

Decoded<index_model::VectorPhysicalIndexId> take_vector_physical_index_id(ValueDecoder& decoder) {
  return take_numeric_id<index_model::VectorPhysicalIndexId>(decoder, "vector physical index ID");
}

Decoded<std::uint64_t> take_revision(ValueDecoder& decoder) { return decoder.take_non_zero_u64("index revision"); }

Decoded<std::uint64_t> take_operation_revision(ValueDecoder& decoder) {
  return decoder.take_non_zero_u64("index operation revision");
}

void put_operation_id(ValueEncoder& encoder, const index_model::IndexOperationId& id) {
  encoder.put_raw(id.value().bytes());
}

Decoded<index_model::IndexOperationId> take_operation_id(ValueDecoder& decoder) {
  return take_uuid_id<index_model::IndexOperationId>(decoder, "index operation ID");
}

Decoded<index_model::TextUploadIntentId> take_intent_id(ValueDecoder& decoder) {
  return take_uuid_id<index_model::TextUploadIntentId>(decoder, "text upload intent ID");
}

void put_intent_revision(ValueEncoder& encoder, std::uint64_t revision) { encoder.put_u64(revision); }

Decoded<std::uint64_t> take_intent_revision(ValueDecoder& decoder) {
  return decoder.take_non_zero_u64("text intent revision");
}

Decoded<index_model::TextLogicalVersion> take_logical_version(ValueDecoder& decoder) {
  return take_numeric_id<index_model::TextLogicalVersion>(decoder, "text logical version");
}

Decoded<index_model::TextManifestRevision> take_manifest_revision(ValueDecoder& decoder) {
  return take_numeric_id<index_model::TextManifestRevision>(decoder, "text manifest revision");
}

Decoded<index_model::BlobGcRunId> take_run_id(ValueDecoder& decoder) {
  return take_uuid_id<index_model::BlobGcRunId>(decoder, "blob GC run ID");
}

Decoded<base::Uuid> take_mutation_id(ValueDecoder& decoder) { return decoder.take_non_nil_uuid("mutation ID"); }

Decoded<base::Uuid> take_writer_epoch(ValueDecoder& decoder) { return decoder.take_non_nil_uuid("writer epoch"); }

Decoded<index_model::BlobPublicationPermitId> take_publication_permit(ValueDecoder& decoder) {
  return take_uuid_id<index_model::BlobPublicationPermitId>(decoder, "blob publication permit ID");
}

void put_range_direction(ValueEncoder& encoder, ast::RangeIndexDirection direction) {
  encoder.put_u8(direction == ast::RangeIndexDirection::Asc ? 1 : 2);
}

Decoded<ast::RangeIndexDirection> take_range_direction(ValueDecoder& decoder) {
  const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
  if (byte == 1) return ast::RangeIndexDirection::Asc;
  if (byte == 2) return ast::RangeIndexDirection::Desc;
  return std::unexpected(unknown_discriminant("range direction", byte));
}

void put_secondary_lane(ValueEncoder& encoder, SecondaryLane lane) {
  encoder.put_u8(static_cast<std::uint8_t>(lane));
}

Decoded<SecondaryLane> take_secondary_lane(ValueDecoder& decoder) {
  const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
  const auto lane = secondary_lane_from_u8(byte);
  if (!lane) return std::unexpected(EncodingError::invalid_key(fmt::format("unknown V2 secondary lane {:#04x}", byte)));
  return *lane;
}

void put_metric(ValueEncoder& encoder, ast::VectorDistanceMetric metric) {
  encoder.put_u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(metric) + 1));
}

Decoded<ast::VectorDistanceMetric> take_metric(ValueDecoder& decoder) {
  const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
  if (byte < 1 || byte > 3) return std::unexpected(unknown_discriminant("vector metric", byte));
  return static_cast<ast::VectorDistanceMetric>(byte - 1);
}

void put_vector_descriptor(ValueEncoder& encoder, const index_model::VectorPhysicalDescriptor& descriptor) {
  encoder.put_u32(descriptor.dimension);
  put_metric(encoder, descriptor.metric);
  encoder.put_u8(static_cast<std::uint8_t>(descriptor.codec));
  encoder.put_u8(descriptor.score_semantic);
  encoder.put_u8(descriptor.cosine_norm_policy ? 1 : 0);
}

Decoded<index_model::VectorPhysicalDescriptor> take_vector_descriptor(ValueDecoder& decoder) {
  const std::uint32_t dimension = QUARN_TRY(decoder.take_u32());
  const ast::VectorDistanceMetric metric = QUARN_TRY(take_metric(decoder));
  const std::uint8_t codec = QUARN_TRY(decoder.take_u8());
  if (codec != static_cast<std::uint8_t>(index_model::VectorCodec::Production)) {
    return std::unexpected(unknown_discriminant("active vector codec", codec));
  }
  const std::uint8_t score_semantic = QUARN_TRY(decoder.take_u8());
  if (score_semantic < 1 || score_semantic > 3) {
    return std::unexpected(unknown_discriminant("vector score semantic", score_semantic));
  }
  const std::uint8_t policy = QUARN_TRY(decoder.take_u8());
  if (policy > 1) return std::unexpected(unknown_discriminant("cosine norm policy", policy));
  if (dimension == 0) {
    return std::unexpected(
        model_error(IndexV2ModelError::invalid_vector_setting("descriptor dimension", "must be non-zero")));
  }
  // Score semantic and policy follow the metric: 1 with policy for cosine,
  // 2 and 3 without for euclidean and manhattan.
  const std::uint8_t metric_byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(metric) + 1);
  const bool cosine = metric == ast::VectorDistanceMetric::Cosine;
  if (score_semantic != metric_byte || (policy == 1) != cosine) {
    return std::unexpected(model_error(IndexV2ModelError::vector_descriptor_mismatch()));
  }
  return index_model::VectorPhysicalDescriptor{.dimension = dimension,
                                               .metric = metric,
                                               .codec = index_model::VectorCodec::Production,
                                               .score_semantic = score_semantic,
                                               .cosine_norm_policy = policy == 1};
}

void put_physical_generation(ValueEncoder& encoder, const index_model::PhysicalGeneration& physical) {
  using P = index_model::PhysicalGeneration;
  const auto& variant = physical.variant();
  encoder.put_u8(static_cast<std::uint8_t>(variant.index() + 1));
  encoder.put_u64(physical.generation().value());
  if (const auto* vector = std::get_if<P::Vector>(&variant)) {
    if (vector->physical_index_id) {
      encoder.put_u8(1);
      encoder.put_u64(vector->physical_index_id->value());
    } else {
      encoder.put_u8(2);
    }
    put_vector_descriptor(encoder, vector->descriptor);
  }
}

Decoded<index_model::PhysicalGeneration> take_physical_generation(ValueDecoder& decoder) {
  using P = index_model::PhysicalGeneration;
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  if (tag < 1 || tag > 3) return std::unexpected(unknown_discriminant("physical generation", tag));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(decoder));
  if (tag == 1) return P(P::Secondary{generation});
  if (tag == 3) return P(P::Text{generation});
  const std::uint8_t layout = QUARN_TRY(decoder.take_u8());
  std::optional<index_model::VectorPhysicalIndexId> physical_index_id;
  if (layout == 1) {
    physical_index_id = QUARN_TRY(take_vector_physical_index_id(decoder));
  } else if (layout != 2) {
    return std::unexpected(unknown_discriminant("vector physical layout", layout));
  }
  const index_model::VectorPhysicalDescriptor descriptor = QUARN_TRY(take_vector_descriptor(decoder));
  return P(P::Vector{generation, physical_index_id, descriptor});
}

void put_canonical_secondary_value(ValueEncoder& encoder, const CanonicalSecondaryValue& value) {
  if (value.is_equality()) {
    encoder.put_u8(1);
    encoder.put_raw(value.bytes());
  } else {
    encoder.put_u8(2);
    encoder.put_bytes(value.bytes());
  }
}

Decoded<CanonicalSecondaryValue> take_canonical_secondary_value(ValueDecoder& decoder) {
  const std::uint8_t form = QUARN_TRY(decoder.take_u8());
  if (form == 1) {
    const base::ByteView bytes = QUARN_TRY(decoder.take_raw(8));
    CanonicalSecondaryValue::EqualityBytes equality;
    std::copy(bytes.begin(), bytes.end(), equality.begin());
    return CanonicalSecondaryValue::equality(equality);
  }
  if (form != 2) return std::unexpected(unknown_discriminant("canonical secondary value", form));
  const base::ByteView bytes = QUARN_TRY(decoder.take_bytes(kMaxRangeValueLength));
  return CanonicalSecondaryValue::range_from_stored(bytes);
}

}  // namespace quarn::db::encoding::v1::values::index_v2

// ---- Composite fields of operation and work values

namespace quarn::db::encoding::v1::values::index_v2 {

namespace {
using Blocker = index_op::IndexOperationBlocker;
}  // namespace

EncodingError operation_model_error(const index_op::IndexOperationModelError& error) {
  return EncodingError::custom(error.to_string());
}

EncodingError work_model_error(const index_work::IndexWorkModelError& error) {
  return EncodingError::custom(error.to_string());
}

void put_optional_u64(ValueEncoder& encoder, const std::optional<std::uint64_t>& value) {
  put_option(encoder, value, [](ValueEncoder& e, std::uint64_t v) { e.put_u64(v); });
}

Decoded<std::optional<std::uint64_t>> take_optional_u64(ValueDecoder& decoder) {
  return decoder.take_option([](ValueDecoder& d) { return d.take_u64(); });
}

void put_claim(ValueEncoder& encoder, const index_op::IndexOperationExecutionState::Claimed& claim) {
  encoder.put_raw(claim.writer_epoch.bytes());
  encoder.put_u64(claim.claim_sequence);
}

Decoded<index_op::IndexOperationExecutionState::Claimed> take_claim(ValueDecoder& decoder) {
  const base::Uuid writer_epoch = QUARN_TRY(take_writer_epoch(decoder));
  const std::uint64_t sequence = QUARN_TRY(decoder.take_u64());
  if (sequence == 0) {
    return std::unexpected(operation_model_error(index_op::IndexOperationModelError::zero_claim_sequence()));
  }
  return index_op::IndexOperationExecutionState::Claimed{writer_epoch, sequence};
}

void put_counters(ValueEncoder& encoder, const index_op::ProgressCounters& counters) {
  encoder.put_u64(counters.entities);
  encoder.put_u64(counters.input_bytes);
  encoder.put_u64(counters.output_operations);
  encoder.put_u64(counters.output_bytes);
}

Decoded<index_op::ProgressCounters> take_counters(ValueDecoder& decoder) {
  // One 32-byte field, so a cut anywhere reports the whole width.
  const base::ByteView bytes = QUARN_TRY(decoder.take_raw(32));
  return index_op::ProgressCounters{base::load_be<std::uint64_t>(bytes.data()),
                                    base::load_be<std::uint64_t>(bytes.data() + 8),
                                    base::load_be<std::uint64_t>(bytes.data() + 16),
                                    base::load_be<std::uint64_t>(bytes.data() + 24)};
}

void put_key(ValueEncoder& encoder, const index_op::IndexCursor& key) { encoder.put_bytes(key.bytes()); }

Decoded<index_op::IndexCursor> take_key(ValueDecoder& decoder) {
  const base::ByteView bytes = QUARN_TRY(decoder.take_bytes(kMaxCursorLength));
  auto key = index_op::IndexCursor::try_new(bytes);
  if (!key) return std::unexpected(operation_model_error(key.error()));
  return std::move(*key);
}

void put_cursor(ValueEncoder& encoder, const std::optional<index_op::IndexCursor>& cursor) {
  put_option(encoder, cursor, put_key);
}

Decoded<std::optional<index_op::IndexCursor>> take_cursor(ValueDecoder& decoder) {
  return decoder.take_option(take_key);
}

void put_blob_reference_owner(ValueEncoder& encoder, BlobReferenceOwnerKind kind) {
  encoder.put_u8(static_cast<std::uint8_t>(kind));
}

Decoded<BlobReferenceOwnerKind> take_blob_reference_owner(ValueDecoder& decoder) {
  const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
  if (byte < 1 || byte > 3) return std::unexpected(unknown_discriminant("blob reference owner", byte));
  return static_cast<BlobReferenceOwnerKind>(byte);
}

void put_partition(ValueEncoder& encoder, const index_work::TextPartition& partition) {
  if (partition.is_unpartitioned()) {
    encoder.put_u8(1);
    return;
  }
  encoder.put_u8(2);
  encoder.put_bytes(partition.tenant_value());
}

Decoded<index_work::TextPartition> take_partition(ValueDecoder& decoder) {
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  if (tag == 1) return index_work::TextPartition::unpartitioned();
  if (tag != 2) return std::unexpected(unknown_discriminant("partition", tag));
  const base::ByteView value = QUARN_TRY(decoder.take_bytes(kMaxTenantValueLength));
  return from_work_model(index_work::TextPartition::try_tenant_value(base::Bytes(std::vector<std::uint8_t>(value.begin(), value.end()))));
}

void put_split_ref(ValueEncoder& encoder, const index_work::SplitRef& split) {
  encoder.put_raw(split.blob().sha256);
  encoder.put_u64(split.blob().size_bytes);
  encoder.put_u64(split.footer_offset());
  encoder.put_u32(split.footer_len());
  encoder.put_u32(split.hotcache_len());
  encoder.put_u64(split.total_size_bytes());
}

Decoded<index_work::SplitRef> take_split_ref(ValueDecoder& decoder) {
  index_work::BlobRef blob;
  blob.sha256 = QUARN_TRY(decoder.take_32());
  blob.size_bytes = QUARN_TRY(decoder.take_u64());
  const std::uint64_t footer_offset = QUARN_TRY(decoder.take_u64());
  const std::uint32_t footer_len = QUARN_TRY(decoder.take_u32());
  const std::uint32_t hotcache_len = QUARN_TRY(decoder.take_u32());
  const std::uint64_t total = QUARN_TRY(decoder.take_u64());
  return from_work_model(index_work::SplitRef::try_new(blob, footer_offset, footer_len, hotcache_len, total));
}

void put_blocker(ValueEncoder& encoder, const Blocker& blocker) {
  encoder.put_u8(static_cast<std::uint8_t>(blocker.kind.index() + 1));
  std::visit(base::Overloaded{
                 [&](const Blocker::InvalidSourceData& b) {
                   put_element_kind(encoder, b.element_kind);
                   encoder.put_u64(b.element_id);
                 },
                 [&](const Blocker::UniquenessViolation& b) {
                   encoder.put_u64(b.first);
                   encoder.put_u64(b.second);
                 },
                 [&](const Blocker::OversizedEntity& b) {
                   put_element_kind(encoder, b.element_kind);
                   encoder.put_u64(b.element_id);
                   encoder.put_u64(b.observed);
                   encoder.put_u64(b.limit);
                 },
                 [&](const Blocker::ManifestLimit& b) {
                   put_partition(encoder, b.partition);
                   encoder.put_u64(b.observed);
                   encoder.put_u64(b.limit);
                 },
                 [&](const Blocker::BlobMismatch& b) { encoder.put_raw(b.intent_id.value().bytes()); },
                 [](const auto&) {},
             },
             blocker.kind);
}

namespace {
Decoded<void> check_sizes(std::uint64_t observed, std::uint64_t limit) {
  if (observed > limit) return {};
  return std::unexpected(
      operation_model_error(index_op::IndexOperationModelError::invalid_blocker("observed size must exceed limit")));
}
}  // namespace

Decoded<Blocker> take_blocker(ValueDecoder& decoder) {
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  switch (tag) {
    case 1: {
      const index_model::IndexElementKind kind = QUARN_TRY(take_element_kind(decoder));
      const std::uint64_t id = QUARN_TRY(decoder.take_u64());
      return Blocker{Blocker::InvalidSourceData{kind, id}};
    }
    case 2: {
      const std::uint64_t first = QUARN_TRY(decoder.take_u64());
      const std::uint64_t second = QUARN_TRY(decoder.take_u64());
      return Blocker{Blocker::UniquenessViolation{first, second}};
    }
    case 3: {
      const index_model::IndexElementKind kind = QUARN_TRY(take_element_kind(decoder));
      const std::uint64_t id = QUARN_TRY(decoder.take_u64());
      const std::uint64_t observed = QUARN_TRY(decoder.take_u64());
      const std::uint64_t limit = QUARN_TRY(decoder.take_u64());
      QUARN_TRY(check_sizes(observed, limit));
      return Blocker{Blocker::OversizedEntity{kind, id, observed, limit}};
    }
    case 4: {
      index_work::TextPartition partition = QUARN_TRY(take_partition(decoder));
      const std::uint64_t observed = QUARN_TRY(decoder.take_u64());
      const std::uint64_t limit = QUARN_TRY(decoder.take_u64());
      QUARN_TRY(check_sizes(observed, limit));
      return Blocker{Blocker::ManifestLimit{std::move(partition), observed, limit}};
    }
    case 5:
      return Blocker{Blocker::ReaderCoordinationUnavailable{}};
    case 6:
      return Blocker{Blocker::ObjectStoreConfigurationUnavailable{}};
    case 7:
      return Blocker{Blocker::ReaderCoordinationFailure{}};
    case 8:
      return Blocker{Blocker::BlobPublicationCoordinationUnavailable{}};
    case 9: {
      const index_model::TextUploadIntentId intent = QUARN_TRY(take_intent_id(decoder));
      return Blocker{Blocker::BlobMismatch{intent}};
    }
    default:
      return std::unexpected(unknown_discriminant("operation blocker", tag));
  }
}

}  // namespace quarn::db::encoding::v1::values::index_v2
