#include "db/search/vector/metadata.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <string_view>

#include "base/try.h"
#include "db/encoding/v1/utf8.h"

namespace quarn::db::search::vector {

namespace {

using encoding::v1::is_blank;

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

std::string VectorConfigError::to_string() const {
  switch (kind_) {
    case Kind::EmptyIndexName:
      return "vector index name must not be empty";
    case Kind::EmptyPropertyName:
      return "vector property name must not be empty";
    case Kind::Dimension:
      return std::get<VectorDimensionError>(detail_).to_string();
    case Kind::Parameter:
      return std::get<VectorParameterError>(detail_).to_string();
    case Kind::MaxLayerWithoutEntryPoint:
      return fmt::format("vector metadata has max layer {} but no entry point",
                         std::get<std::uint16_t>(detail_));
  }
  return {};
}

std::expected<void, VectorConfigError> VectorIndexConfig::validate() const {
  using E = VectorParameterError;
  if (is_blank(name)) return std::unexpected(VectorConfigError::empty_index_name());
  if (is_blank(property)) return std::unexpected(VectorConfigError::empty_property_name());
  if (dimension == 0) return std::unexpected(VectorDimensionError::zero());
  const Connections connections = QUARN_TRY(Connections::try_new(m, "connections"));
  QUARN_TRY(connections.checked_double());
  if (m0 == 0) return std::unexpected(E::zero("layer-0 connections"));
  if (m0 < m) return std::unexpected(E::below_minimum("layer-0 connections", m, m0));
  if (ef_construction == 0) return std::unexpected(E::zero("construction beam width"));
  if (ef_construction < m)
    return std::unexpected(E::below_minimum("construction beam width", m, ef_construction));
  if (!std::isfinite(ml)) return std::unexpected(E::non_finite("layer multiplier"));
  if (ml <= 0) return std::unexpected(E::not_positive("layer multiplier"));
  if (simhash_threshold > 64)
    return std::unexpected(E::above_maximum("collision threshold", 64, simhash_threshold));
  QUARN_TRY(UnitInterval::try_new(sampling_ratio));
  if (!std::isfinite(adaptive_failure_probability))
    return std::unexpected(E::non_finite("failure probability"));
  if (adaptive_failure_probability <= 0 || adaptive_failure_probability >= 1) {
    return std::unexpected(E::outside_open_unit_interval("failure probability"));
  }
  return {};
}

VectorIndexConfig VectorIndexConfig::from_v2_definition(
    const index_v2::model::ValidatedVectorIndexDefinition& definition, std::string name) {
  const auto& settings = definition.settings();
  return VectorIndexConfig{
      .name = std::move(name),
      .property = definition.property().value(),
      .dimension = settings.dimension,
      .m = settings.m,
      .m0 = settings.m0,
      .ef_construction = settings.ef_construction,
      .ml = settings.ml,
      .simhash_threshold = settings.simhash_threshold,
      .sampling_ratio = settings.sampling_ratio,
      .adaptive_enabled = settings.adaptive_enabled,
      .adaptive_failure_probability = settings.adaptive_failure_probability,
  };
}

bool VectorIndexConfig::has_same_physical_contract(const VectorIndexConfig& a,
                                                   const VectorIndexConfig& b) {
  return a.name == b.name && a.property == b.property && a.dimension == b.dimension && a.m == b.m &&
         a.m0 == b.m0 && a.ef_construction == b.ef_construction && same_bits(a.ml, b.ml) &&
         a.simhash_threshold == b.simhash_threshold &&
         same_bits(a.sampling_ratio, b.sampling_ratio) &&
         a.adaptive_enabled == b.adaptive_enabled &&
         same_bits(a.adaptive_failure_probability, b.adaptive_failure_probability);
}

std::expected<VectorIndexState, VectorConfigError> VectorIndexMetadata::validated_state() const {
  QUARN_TRY(config.validate());
  if (entry_point) return VectorIndexState::populated(*entry_point, max_layer);
  if (max_layer != 0)
    return std::unexpected(VectorConfigError::max_layer_without_entry_point(max_layer));
  return VectorIndexState::empty();
}

VectorIndexMetadata VectorIndexMetadata::from_record(
    const encoding::v1::VectorIndexMetadata& record) {
  return VectorIndexMetadata{
      .config =
          VectorIndexConfig{
              .name = record.label,
              .property = record.property,
              .dimension = record.dimension,
              .m = record.m,
              .m0 = record.m0,
              .ef_construction = record.ef_construction,
              .ml = record.ml,
              .simhash_threshold = record.simhash_threshold,
              .sampling_ratio = record.sampling_ratio,
              .adaptive_enabled = record.adaptive,
              .adaptive_failure_probability = record.adaptive_failure_probability,
          },
      .entry_point = record.entry_point,
      .max_layer = record.max_layer,
      .populated_marker = record.reserved,
  };
}

encoding::v1::VectorIndexMetadata VectorIndexMetadata::to_record() const {
  return encoding::v1::VectorIndexMetadata{
      .label = config.name,
      .property = config.property,
      .dimension = config.dimension,
      .m = config.m,
      .m0 = config.m0,
      .ef_construction = config.ef_construction,
      .ml = config.ml,
      .simhash_threshold = config.simhash_threshold,
      .sampling_ratio = config.sampling_ratio,
      .adaptive = config.adaptive_enabled,
      .adaptive_failure_probability = config.adaptive_failure_probability,
      .entry_point = entry_point,
      .max_layer = max_layer,
      .reserved = populated_marker,
  };
}

std::expected<VectorIndexMetadata, std::string> decode_metadata(base::ByteView value) {
  auto record = encoding::v1::decode_metadata(value);
  if (!record) return std::unexpected(record.error().to_string());
  return VectorIndexMetadata::from_record(*record);
}

}  // namespace quarn::db::search::vector
