#include "db/config/indexes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/program_fault.h"
#include "base/try.h"
#include "db/encoding/v1/utf8.h"
#include "db/search/vector/parameters.h"

namespace quarn::db::config {

namespace {

using search::vector::VectorParameterError;

std::unexpected<std::string> refuse(const VectorParameterError& error) {
  return std::unexpected(error.to_string());
}

float layer_multiplier(std::uint64_t m) {
  const auto ln = static_cast<float>(std::log(static_cast<double>(std::max<std::uint64_t>(m, 2))));
  return 1.0f / ln;
}

std::expected<std::optional<std::string>, std::string> parse_tenant_property(
    std::optional<std::string_view> tenant_property) {
  if (!tenant_property) return std::nullopt;
  return parse_index_component("index tenant property", *tenant_property);
}

}  // namespace

std::expected<void, std::string> check_index_component(std::string_view name,
                                                       std::string_view text) {
  if (encoding::v1::is_blank(text)) return std::unexpected(fmt::format("{} is required", name));
  if (text.find(kScopeSeparator) != std::string_view::npos) {
    return std::unexpected(
        fmt::format("{} cannot contain the internal secondary-index scope separator", name));
  }
  return {};
}

std::expected<std::string, std::string> parse_index_component(std::string_view name,
                                                              std::string_view text) {
  QUARN_TRY(check_index_component(name, text));
  return std::string(text);
}

std::expected<planner::catalog::ScopedPropertyKey, std::string> scoped_property_key(
    std::string_view label, std::string_view property) {
  QUARN_TRY(check_index_component("secondary index label", label));
  QUARN_TRY(check_index_component("secondary index property", property));
  auto key = planner::catalog::ScopedPropertyKey::try_new(label, property);
  // A component is never empty, so the key always forms.
  base::check_invariant(key.has_value(), "checked secondary index components form a key");
  return std::move(*key);
}

std::expected<planner::catalog::ScopedPropertyDirectionKey, std::string>
scoped_property_direction_key(std::string_view label, std::string_view property,
                              ast::RangeIndexDirection direction) {
  auto key = QUARN_TRY(scoped_property_key(label, property));
  return planner::catalog::ScopedPropertyDirectionKey{std::move(key.label), std::move(key.property),
                                                      direction};
}

std::string scoped_secondary_index_property(std::string_view label, std::string_view property) {
  std::string scoped;
  scoped.reserve(label.size() + 1 + property.size());
  scoped.append(label);
  scoped.push_back(kScopeSeparator);
  scoped.append(property);
  return scoped;
}

std::optional<std::pair<std::string_view, std::string_view>> split_scoped_secondary_index_property(
    std::string_view scoped) {
  const std::size_t at = scoped.find(kScopeSeparator);
  if (at == std::string_view::npos || at == 0 || at + 1 == scoped.size()) return std::nullopt;
  return std::pair{scoped.substr(0, at), scoped.substr(at + 1)};
}

std::string_view debug_name(VectorElementType type) {
  return type == VectorElementType::Node ? "Node" : "Edge";
}

std::expected<SecondaryIndexDefinition, std::string> SecondaryIndexDefinition::make(
    Kind kind, std::string_view label, std::string_view property, bool unique,
    ast::RangeIndexDirection direction) {
  auto checked_label = QUARN_TRY(parse_index_component("secondary index label", label));
  auto checked_property = QUARN_TRY(parse_index_component("secondary index property", property));
  return SecondaryIndexDefinition(kind, std::move(checked_label), std::move(checked_property),
                                  unique, direction);
}

std::expected<SecondaryIndexDefinition, std::string> SecondaryIndexDefinition::node_equality(
    std::string_view label, std::string_view property) {
  return make(Kind::NodeEquality, label, property, false, ast::RangeIndexDirection::Asc);
}

std::expected<SecondaryIndexDefinition, std::string> SecondaryIndexDefinition::node_unique_equality(
    std::string_view label, std::string_view property) {
  return make(Kind::NodeEquality, label, property, true, ast::RangeIndexDirection::Asc);
}

std::expected<SecondaryIndexDefinition, std::string> SecondaryIndexDefinition::edge_equality(
    std::string_view label, std::string_view property) {
  return make(Kind::EdgeEquality, label, property, false, ast::RangeIndexDirection::Asc);
}

std::expected<SecondaryIndexDefinition, std::string>
SecondaryIndexDefinition::node_range_with_direction(std::string_view label,
                                                    std::string_view property,
                                                    ast::RangeIndexDirection direction) {
  return make(Kind::NodeRange, label, property, false, direction);
}

std::expected<SecondaryIndexDefinition, std::string>
SecondaryIndexDefinition::edge_range_with_direction(std::string_view label,
                                                    std::string_view property,
                                                    ast::RangeIndexDirection direction) {
  return make(Kind::EdgeRange, label, property, false, direction);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::create(
    VectorElementType element_type, std::string_view label, std::string_view property,
    std::uint64_t dimension, ast::VectorDistanceMetric metric) {
  auto checked_label = QUARN_TRY(parse_index_component("vector index label", label));
  auto checked_property = QUARN_TRY(parse_index_component("vector index property", property));
  if (dimension == 0)
    return std::unexpected(std::string("vector index dimension must be positive"));
  VectorIndexDefinition definition;
  definition.element_type_ = element_type;
  definition.label_ = std::move(checked_label);
  definition.property_ = std::move(checked_property);
  definition.dimension_ = dimension;
  definition.metric_ = metric;
  definition.m_ = kDefaultM;
  definition.m0_ = kDefaultM0;
  definition.ef_construction_ = kDefaultEfConstruction;
  definition.ml_ = layer_multiplier(kDefaultM);
  definition.simhash_threshold_ = kDefaultSimhashThreshold;
  definition.sampling_ratio_ = kDefaultSamplingRatio;
  definition.adaptive_enabled_ = true;
  definition.adaptive_failure_probability_ = kDefaultAdaptiveFailureProbability;
  return definition;
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_m(
    std::uint64_t m) && {
  if (m == 0) return refuse(VectorParameterError::zero("connections"));
  if (m > m0_) return refuse(VectorParameterError::below_minimum("layer-0 connections", m, m0_));
  if (m > ef_construction_) {
    return refuse(
        VectorParameterError::below_minimum("construction beam width", m, ef_construction_));
  }
  m_ = m;
  ml_ = layer_multiplier(m);
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_m0(
    std::uint64_t m0) && {
  if (m0 == 0) return refuse(VectorParameterError::zero("layer-0 connections"));
  if (m0 < m_) return refuse(VectorParameterError::below_minimum("layer-0 connections", m_, m0));
  m0_ = m0;
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_ef_construction(
    std::uint64_t value) && {
  if (value == 0) return refuse(VectorParameterError::zero("construction beam width"));
  if (value < m_) {
    return refuse(VectorParameterError::below_minimum("construction beam width", m_, value));
  }
  ef_construction_ = value;
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_ml(float ml) && {
  if (!std::isfinite(ml)) return refuse(VectorParameterError::non_finite("layer multiplier"));
  if (ml <= 0) return refuse(VectorParameterError::not_positive("layer multiplier"));
  ml_ = ml;
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_simhash_threshold(
    std::uint64_t value) && {
  if (value > 64) {
    return refuse(VectorParameterError::above_maximum("collision threshold", 64, value));
  }
  simhash_threshold_ = value;
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_sampling_ratio(
    float value) && {
  const auto ratio = search::vector::UnitInterval::try_new(value);
  if (!ratio) return refuse(ratio.error());
  sampling_ratio_ = ratio->value();
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string> VectorIndexDefinition::with_adaptive_failure_prob(
    float value) && {
  if (!std::isfinite(value)) return refuse(VectorParameterError::non_finite("failure probability"));
  if (value <= 0 || value >= 1) {
    return refuse(VectorParameterError::outside_open_unit_interval("failure probability"));
  }
  adaptive_failure_probability_ = value;
  return std::move(*this);
}

std::expected<VectorIndexDefinition, std::string>
VectorIndexDefinition::with_tenant_property_option(
    std::optional<std::string_view> tenant_property) && {
  tenant_property_ = QUARN_TRY(parse_tenant_property(tenant_property));
  return std::move(*this);
}

std::expected<TextIndexDefinition, std::string> TextIndexDefinition::create(
    VectorElementType element_type, std::string_view label, std::string_view property,
    bool positions_enabled, TextAnalyzerKind analyzer) {
  auto checked_label = QUARN_TRY(parse_index_component("text index label", label));
  auto checked_property = QUARN_TRY(parse_index_component("text index property", property));
  TextIndexDefinition definition;
  definition.element_type_ = element_type;
  definition.label_ = std::move(checked_label);
  definition.property_ = std::move(checked_property);
  definition.positions_enabled_ = positions_enabled;
  definition.analyzer_ = analyzer;
  return definition;
}

std::expected<TextIndexDefinition, std::string> TextIndexDefinition::with_tenant_property_option(
    std::optional<std::string_view> tenant_property) && {
  tenant_property_ = QUARN_TRY(parse_tenant_property(tenant_property));
  return std::move(*this);
}

}  // namespace quarn::db::config
