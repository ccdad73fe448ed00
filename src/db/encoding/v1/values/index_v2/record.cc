#include "db/encoding/v1/values/index_v2/record.h"

#include <optional>
#include <string>
#include <utility>

#include "base/overloaded.h"
#include "db/encoding/v1/keys/index_v2_key.h"

namespace quarn::db::encoding::v1::values::index_v2 {

namespace {

namespace m = index_model;
using config::SecondaryIndexKind;
using config::TextAnalyzerKind;

constexpr std::uint8_t kIndexRecordKind = static_cast<std::uint8_t>(IndexV2RecordKind::IndexRecord);

void put_optional_string(ValueEncoder& encoder, const std::optional<m::IndexComponent>& text) {
  put_option(encoder, text, [](ValueEncoder& e, const m::IndexComponent& c) { e.put_string(c.view()); });
}

Decoded<std::optional<std::string>> take_optional_string(ValueDecoder& decoder) {
  return decoder.take_option([](ValueDecoder& d) { return d.take_string(); });
}

// ---- Definition bodies

void put_secondary(ValueEncoder& encoder, const m::ValidatedSecondaryIndexDefinition& definition) {
  encoder.put_u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(definition.kind()) + 1));
  encoder.put_string(definition.label().view());
  encoder.put_string(definition.property().view());
  switch (definition.kind()) {
    case SecondaryIndexKind::NodeEquality: encoder.put_bool(definition.unique()); break;
    case SecondaryIndexKind::NodeRange:
    case SecondaryIndexKind::EdgeRange: put_range_direction(encoder, definition.direction()); break;
    case SecondaryIndexKind::EdgeEquality: break;
  }
}

void put_vector(ValueEncoder& encoder, const m::ValidatedVectorIndexDefinition& definition) {
  const m::VectorIndexSettings& s = definition.settings();
  put_element_kind(encoder, definition.element_kind());
  encoder.put_string(definition.label().view());
  encoder.put_string(definition.property().view());
  put_optional_string(encoder, definition.tenant_property());
  encoder.put_u32(s.dimension);
  put_metric(encoder, s.metric);
  encoder.put_u8(static_cast<std::uint8_t>(definition.codec()));
  encoder.put_u32(s.m);
  encoder.put_u32(s.m0);
  encoder.put_u32(s.ef_construction);
  encoder.put_f32(s.ml);
  encoder.put_u32(s.simhash_threshold);
  encoder.put_f32(s.sampling_ratio);
  encoder.put_bool(s.adaptive_enabled);
  encoder.put_f32(s.adaptive_failure_probability);
}

void put_text(ValueEncoder& encoder, const m::ValidatedTextIndexDefinition& definition) {
  put_element_kind(encoder, definition.element_kind());
  encoder.put_string(definition.label().view());
  encoder.put_string(definition.property().view());
  put_optional_string(encoder, definition.tenant_property());
  encoder.put_u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(definition.analyzer()) + 1));
  encoder.put_bool(definition.positions_enabled());
}

Decoded<m::ValidatedDynamicIndexDefinition> take_secondary(ValueDecoder& decoder) {
  using D = m::ValidatedSecondaryIndexDefinition;
  const std::uint8_t variant = QUARN_TRY(decoder.take_u8());
  if (variant < 1 || variant > 4) return std::unexpected(unknown_discriminant("secondary definition", variant));
  auto label = QUARN_TRY(take_component(decoder, "label"));
  auto property = QUARN_TRY(take_component(decoder, "property"));
  switch (static_cast<SecondaryIndexKind>(variant - 1)) {
    case SecondaryIndexKind::NodeEquality: {
      const bool unique = QUARN_TRY(decoder.take_bool());
      return D::node_equality(std::move(label), std::move(property), unique);
    }
    case SecondaryIndexKind::NodeRange: {
      const ast::RangeIndexDirection direction = QUARN_TRY(take_range_direction(decoder));
      return D::node_range(std::move(label), std::move(property), direction);
    }
    case SecondaryIndexKind::EdgeEquality: return D::edge_equality(std::move(label), std::move(property));
    case SecondaryIndexKind::EdgeRange: break;
  }
  const ast::RangeIndexDirection direction = QUARN_TRY(take_range_direction(decoder));
  return D::edge_range(std::move(label), std::move(property), direction);
}

Decoded<m::ValidatedDynamicIndexDefinition> take_vector(ValueDecoder& decoder) {
  const m::IndexElementKind element_kind = QUARN_TRY(take_element_kind(decoder));
  std::string label = QUARN_TRY(decoder.take_string());
  std::string property = QUARN_TRY(decoder.take_string());
  std::optional<std::string> tenant_property = QUARN_TRY(take_optional_string(decoder));
  m::VectorIndexSettings s;
  s.dimension = QUARN_TRY(decoder.take_u32());
  s.metric = QUARN_TRY(take_metric(decoder));
  const std::uint8_t codec = QUARN_TRY(decoder.take_u8());
  if (codec != static_cast<std::uint8_t>(m::VectorCodec::Production)) {
    return std::unexpected(EncodingError::custom("unsupported V2 production vector codec"));
  }
  s.m = QUARN_TRY(decoder.take_u32());
  s.m0 = QUARN_TRY(decoder.take_u32());
  s.ef_construction = QUARN_TRY(decoder.take_u32());
  s.ml = QUARN_TRY(decoder.take_f32());
  s.simhash_threshold = QUARN_TRY(decoder.take_u32());
  s.sampling_ratio = QUARN_TRY(decoder.take_f32());
  s.adaptive_enabled = QUARN_TRY(decoder.take_bool());
  s.adaptive_failure_probability = QUARN_TRY(decoder.take_f32());
  auto definition = m::ValidatedVectorIndexDefinition::try_new(element_kind, std::move(label), std::move(property),
                                                                std::move(tenant_property), s);
  if (!definition) return std::unexpected(model_error(definition.error()));
  return m::ValidatedDynamicIndexDefinition(std::move(*definition));
}

Decoded<m::ValidatedDynamicIndexDefinition> take_text(ValueDecoder& decoder) {
  const m::IndexElementKind element_kind = QUARN_TRY(take_element_kind(decoder));
  std::string label = QUARN_TRY(decoder.take_string());
  std::string property = QUARN_TRY(decoder.take_string());
  std::optional<std::string> tenant_property = QUARN_TRY(take_optional_string(decoder));
  const std::uint8_t analyzer = QUARN_TRY(decoder.take_u8());
  if (analyzer < 1 || analyzer > 3) return std::unexpected(unknown_discriminant("text analyzer", analyzer));
  const bool positions_enabled = QUARN_TRY(decoder.take_bool());
  auto definition = m::ValidatedTextIndexDefinition::try_new(element_kind, std::move(label), std::move(property),
                                                              std::move(tenant_property),
                                                              static_cast<TextAnalyzerKind>(analyzer - 1),
                                                              positions_enabled);
  if (!definition) return std::unexpected(model_error(definition.error()));
  return m::ValidatedDynamicIndexDefinition(std::move(*definition));
}

Decoded<m::ValidatedDynamicIndexDefinition> take_definition(ValueDecoder& decoder) {
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  switch (tag) {
    case 1: return take_secondary(decoder);
    case 2: return take_vector(decoder);
    case 3: return take_text(decoder);
    default: return std::unexpected(unknown_discriminant("definition", tag));
  }
}

void put_index_state(ValueEncoder& encoder, const m::IndexState& state) {
  const auto& variant = state.variant();
  encoder.put_u8(static_cast<std::uint8_t>(variant.index() + 1));
  if (const auto* dropped = std::get_if<m::IndexState::Dropped>(&variant)) {
    encoder.put_u64(dropped->generation.value());
  } else {
    put_physical_generation(encoder, *state.physical());
  }
  put_operation_id(encoder, state.operation_id());
}

}  // namespace

Decoded<m::IndexState> take_index_state(ValueDecoder& decoder) {
  using S = m::IndexState;
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  if (tag < 1 || tag > 5) return std::unexpected(unknown_discriminant("index state", tag));
  if (tag == 5) {
    const m::IndexGenerationId generation = QUARN_TRY(take_generation(decoder));
    const m::IndexOperationId operation_id = QUARN_TRY(take_operation_id(decoder));
    return S(S::Dropped{operation_id, generation});
  }
  m::PhysicalGeneration physical = QUARN_TRY(take_physical_generation(decoder));
  const m::IndexOperationId operation_id = QUARN_TRY(take_operation_id(decoder));
  switch (tag) {
    case 1: return S(S::Building{operation_id, std::move(physical)});
    case 2: return S(S::Active{operation_id, std::move(physical)});
    case 3: return S(S::Aborting{operation_id, std::move(physical)});
    default: return S(S::Dropping{operation_id, std::move(physical)});
  }
}

base::Bytes encode_index_record(const m::IndexRecordV2& record) {
  ValueEncoder encoder(kIndexRecordKind);
  encoder.put_u64(record.index_id().value());
  put_identity(encoder, record.identity());
  const auto& definition = record.definition().variant();
  encoder.put_u8(static_cast<std::uint8_t>(definition.index() + 1));
  std::visit(base::Overloaded{
                 [&](const m::ValidatedSecondaryIndexDefinition& d) { put_secondary(encoder, d); },
                 [&](const m::ValidatedVectorIndexDefinition& d) { put_vector(encoder, d); },
                 [&](const m::ValidatedTextIndexDefinition& d) { put_text(encoder, d); },
             },
             definition);
  encoder.put_u64(record.revision());
  put_index_state(encoder, record.state());
  return std::move(encoder).finish();
}

Decoded<m::IndexRecordV2> decode_index_record(base::ByteView bytes) {
  ValueDecoder decoder(bytes);
  const std::uint8_t kind = QUARN_TRY(decoder.take_header());
  if (kind != kIndexRecordKind) return std::unexpected(unknown_discriminant("index record kind", kind));
  const m::IndexId index_id = QUARN_TRY(take_index_id(decoder));
  m::IndexIdentity identity = QUARN_TRY(take_identity(decoder));
  m::ValidatedDynamicIndexDefinition definition = QUARN_TRY(take_definition(decoder));
  const std::uint64_t revision = QUARN_TRY(take_revision(decoder));
  m::IndexState state = QUARN_TRY(take_index_state(decoder));
  QUARN_TRY(decoder.finish());
  auto record =
      m::IndexRecordV2::try_new(index_id, std::move(identity), std::move(definition), revision, std::move(state));
  if (!record) return std::unexpected(model_error(record.error()));
  return std::move(*record);
}

// ---- Global metadata values

base::Bytes encode_metadata_value(const IndexV2MetadataValue& value) {
  using V = IndexV2MetadataValue;
  ValueEncoder encoder(value.kind());
  std::visit(base::Overloaded{
                 [&](const V::StorageMarker& v) { encoder.put_u16(v.version); },
                 [&](const V::LogicalIndexWatermark& v) { encoder.put_u64(v.index_id.value()); },
                 [&](const V::VectorPhysicalWatermark& v) { encoder.put_u64(v.physical_index_id.value()); },
                 [&](const V::OperationPointer& v) {
                   put_scope(encoder, v.scope);
                   encoder.put_u64(v.index_id.value());
                   encoder.put_u64(v.generation.value());
                   encoder.put_u64(v.operation_revision);
                 },
                 [&](const V::UploadPointer& v) {
                   put_scope(encoder, v.scope);
                   encoder.put_u64(v.index_id.value());
                   encoder.put_u64(v.generation.value());
                   put_intent_revision(encoder, v.intent_revision);
                 },
             },
             value.variant());
  return std::move(encoder).finish();
}

namespace {

Decoded<IndexV2MetadataValue> take_metadata_fields(ValueDecoder& decoder, std::uint8_t kind) {
  using V = IndexV2MetadataValue;
  switch (kind) {
    case 1: {
      const std::uint16_t version = QUARN_TRY(decoder.take_u16());
      if (version == 0) return std::unexpected(EncodingError::custom("index storage version must be non-zero"));
      return V(V::StorageMarker{version});
    }
    case 2: {
      const m::IndexId index_id = QUARN_TRY(take_index_id(decoder));
      return V(V::LogicalIndexWatermark{index_id});
    }
    case 3: {
      const m::VectorPhysicalIndexId id = QUARN_TRY(take_vector_physical_index_id(decoder));
      return V(V::VectorPhysicalWatermark{id});
    }
    case 4:
    case 5: {
      DataScope scope = QUARN_TRY(take_scope(decoder));
      const m::IndexId index_id = QUARN_TRY(take_index_id(decoder));
      const m::IndexGenerationId generation = QUARN_TRY(take_generation(decoder));
      if (kind == 4) {
        const std::uint64_t revision = QUARN_TRY(take_operation_revision(decoder));
        return V(V::OperationPointer{std::move(scope), index_id, generation, revision});
      }
      const std::uint64_t revision = QUARN_TRY(take_intent_revision(decoder));
      return V(V::UploadPointer{std::move(scope), index_id, generation, revision});
    }
    default: return std::unexpected(unknown_discriminant("metadata value", kind));
  }
}

}  // namespace

Decoded<IndexV2MetadataValue> decode_metadata_value(base::ByteView bytes) {
  ValueDecoder decoder(bytes);
  const std::uint8_t kind = QUARN_TRY(decoder.take_header());
  IndexV2MetadataValue value = QUARN_TRY(take_metadata_fields(decoder, kind));
  QUARN_TRY(decoder.finish());
  return value;
}

}  // namespace quarn::db::encoding::v1::values::index_v2
