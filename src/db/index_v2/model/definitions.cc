#include "db/index_v2/model/definitions.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/program_fault.h"
#include "base/try.h"

namespace quarn::db::index_v2::model {

namespace {

using Error = IndexV2ModelError;

// A runtime refusal on the way back: the fixed message the process stops
// with, and the runtime rule's own text.
struct Refusal {
  std::string_view stop_message;
  std::string message;
};

template <class T>
std::expected<T, Refusal> at_step(std::string_view stop_message,
                                  std::expected<T, std::string> result) {
  if (!result) return std::unexpected(Refusal{stop_message, std::move(result).error()});
  return std::move(*result);
}

template <class T>
T or_stop(std::expected<T, Refusal> result) {
  if (!result) base::program_fault(result.error().stop_message);
  return std::move(*result);
}

template <class T>
std::expected<T, std::string> or_message(std::expected<T, Refusal> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

// The model counts element kinds from 1, the runtime from 0.
config::VectorElementType to_runtime_type(IndexElementKind kind) {
  return kind == IndexElementKind::Node ? config::VectorElementType::Node
                                        : config::VectorElementType::Edge;
}
IndexElementKind to_element_kind(config::VectorElementType type) {
  return type == config::VectorElementType::Node ? IndexElementKind::Node : IndexElementKind::Edge;
}

std::optional<std::string_view> view_of(const std::optional<IndexComponent>& component) {
  if (!component) return std::nullopt;
  return component->view();
}

std::expected<std::optional<IndexComponent>, Error> optional_component(
    std::string_view field, std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return IndexComponent::try_new(field, std::move(*text));
}

std::expected<std::uint32_t, Error> to_u32(std::string_view setting, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::vector_setting_exceeds_u32(setting));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ValidatedSecondaryIndexDefinition ValidatedSecondaryIndexDefinition::node_equality(
    IndexComponent label, IndexComponent property, bool unique) {
  return {Kind::NodeEquality, std::move(label), std::move(property), unique,
          ast::RangeIndexDirection::Asc};
}

ValidatedSecondaryIndexDefinition ValidatedSecondaryIndexDefinition::node_range(
    IndexComponent label, IndexComponent property, ast::RangeIndexDirection direction) {
  return {Kind::NodeRange, std::move(label), std::move(property), false, direction};
}

ValidatedSecondaryIndexDefinition ValidatedSecondaryIndexDefinition::edge_equality(
    IndexComponent label, IndexComponent property) {
  return {Kind::EdgeEquality, std::move(label), std::move(property), false,
          ast::RangeIndexDirection::Asc};
}

ValidatedSecondaryIndexDefinition ValidatedSecondaryIndexDefinition::edge_range(
    IndexComponent label, IndexComponent property, ast::RangeIndexDirection direction) {
  return {Kind::EdgeRange, std::move(label), std::move(property), false, direction};
}

std::expected<ValidatedSecondaryIndexDefinition, Error> ValidatedSecondaryIndexDefinition::try_from(
    config::SecondaryIndexDefinition runtime) {
  auto label = QUARN_TRY(IndexComponent::try_new("label", runtime.label()));
  auto property = QUARN_TRY(IndexComponent::try_new("property", runtime.property()));
  return ValidatedSecondaryIndexDefinition(runtime.kind(), std::move(label), std::move(property),
                                           runtime.unique(), runtime.direction());
}

namespace {

std::expected<config::SecondaryIndexDefinition, Refusal> rebuild(
    const ValidatedSecondaryIndexDefinition& definition) {
  using Runtime = config::SecondaryIndexDefinition;
  constexpr std::string_view kStop = "V2 components satisfy runtime validation";
  const std::string_view label = definition.label().view();
  const std::string_view property = definition.property().view();
  switch (definition.kind()) {
    case config::SecondaryIndexKind::NodeEquality:
      return at_step(kStop, definition.unique() ? Runtime::node_unique_equality(label, property)
                                                : Runtime::node_equality(label, property));
    case config::SecondaryIndexKind::NodeRange:
      return at_step(kStop,
                     Runtime::node_range_with_direction(label, property, definition.direction()));
    case config::SecondaryIndexKind::EdgeEquality:
      return at_step(kStop, Runtime::edge_equality(label, property));
    case config::SecondaryIndexKind::EdgeRange:
      return at_step(kStop,
                     Runtime::edge_range_with_direction(label, property, definition.direction()));
  }
  base::program_fault("secondary index kind is one of four");
}

}  // namespace

config::SecondaryIndexDefinition ValidatedSecondaryIndexDefinition::to_runtime() const {
  return or_stop(rebuild(*this));
}

std::expected<config::SecondaryIndexDefinition, std::string>
ValidatedSecondaryIndexDefinition::try_to_runtime() const {
  return or_message(rebuild(*this));
}

IndexElementKind ValidatedSecondaryIndexDefinition::element_kind() const {
  return kind_ == Kind::NodeEquality || kind_ == Kind::NodeRange ? IndexElementKind::Node
                                                                 : IndexElementKind::Edge;
}

IndexIdentity ValidatedSecondaryIndexDefinition::identity() const {
  const IndexIdentityFamily family = kind_ == Kind::NodeEquality || kind_ == Kind::EdgeEquality
                                         ? IndexIdentityFamily::SecondaryEquality
                                         : IndexIdentityFamily::SecondaryRange;
  return {family, element_kind(), label_, property_};
}

std::expected<ValidatedVectorIndexDefinition, Error> ValidatedVectorIndexDefinition::try_new(
    IndexElementKind element_kind, std::string label, std::string property,
    std::optional<std::string> tenant_property, const VectorIndexSettings& settings) {
  constexpr std::string_view kNonZero = "must be non-zero";
  if (settings.dimension == 0)
    return std::unexpected(Error::invalid_vector_setting("dimension", kNonZero));
  if (settings.m == 0) return std::unexpected(Error::invalid_vector_setting("m", kNonZero));
  if (settings.m0 == 0) return std::unexpected(Error::invalid_vector_setting("m0", kNonZero));
  if (settings.ef_construction == 0) {
    return std::unexpected(Error::invalid_vector_setting("ef_construction", kNonZero));
  }
  return finish(element_kind, std::move(label), std::move(property), std::move(tenant_property),
                settings);
}

std::expected<ValidatedVectorIndexDefinition, Error>
ValidatedVectorIndexDefinition::try_from_runtime(config::VectorIndexDefinition runtime) {
  VectorIndexSettings settings;
  settings.dimension = QUARN_TRY(to_u32("dimension", runtime.dimension()));
  settings.m = QUARN_TRY(to_u32("m", runtime.m()));
  settings.m0 = QUARN_TRY(to_u32("m0", runtime.m0()));
  settings.ef_construction = QUARN_TRY(to_u32("ef_construction", runtime.ef_construction()));
  settings.simhash_threshold = QUARN_TRY(to_u32("simhash_threshold", runtime.simhash_threshold()));
  settings.metric = runtime.metric();
  settings.ml = runtime.ml();
  settings.sampling_ratio = runtime.sampling_ratio();
  settings.adaptive_enabled = runtime.adaptive_enabled();
  settings.adaptive_failure_probability = runtime.adaptive_failure_probability();
  return finish(to_element_kind(runtime.element_type()), runtime.label(), runtime.property(),
                runtime.tenant_property(), settings);
}

std::expected<ValidatedVectorIndexDefinition, Error> ValidatedVectorIndexDefinition::finish(
    IndexElementKind element_kind, std::string label, std::string property,
    std::optional<std::string> tenant_property, const VectorIndexSettings& settings) {
  if (!std::isfinite(settings.ml) || !(settings.ml > 0)) {
    return std::unexpected(Error::invalid_vector_setting("ml", "must be finite and positive"));
  }
  if (settings.simhash_threshold > 64) {
    return std::unexpected(
        Error::invalid_vector_setting("simhash_threshold", "exceeds SimHash bit width"));
  }
  if (!std::isfinite(settings.sampling_ratio) || settings.sampling_ratio < 0 ||
      settings.sampling_ratio > 1) {
    return std::unexpected(
        Error::invalid_vector_setting("sampling_ratio", "must be finite and within [0, 1]"));
  }
  const float failure = settings.adaptive_failure_probability;
  if (!std::isfinite(failure) || failure < kMinFailureProbability ||
      failure > kMaxFailureProbability) {
    return std::unexpected(Error::invalid_vector_setting(
        "adaptive_failure_probability", "must be finite and within [1e-6, 0.999999]"));
  }
  auto checked_label = QUARN_TRY(IndexComponent::try_new("label", std::move(label)));
  auto checked_property = QUARN_TRY(IndexComponent::try_new("property", std::move(property)));
  auto checked_tenant =
      QUARN_TRY(optional_component("tenant property", std::move(tenant_property)));
  return ValidatedVectorIndexDefinition(element_kind, std::move(checked_label),
                                        std::move(checked_property), std::move(checked_tenant),
                                        settings);
}

namespace {

std::expected<config::VectorIndexDefinition, Refusal> rebuild(
    const ValidatedVectorIndexDefinition& definition) {
  const VectorIndexSettings& s = definition.settings();
  auto runtime =
      QUARN_TRY(at_step("V2 vector components satisfy runtime validation",
                        config::VectorIndexDefinition::create(
                            to_runtime_type(definition.element_kind()), definition.label().view(),
                            definition.property().view(), s.dimension, s.metric)));
  // m0 and ef_construction are checked against the default m (16) before m
  // is applied, and with_m resets ml, so ml comes after m.
  runtime = QUARN_TRY(at_step("V2 layer-0 connections satisfy runtime validation",
                              std::move(runtime).with_m0(s.m0)));
  runtime = QUARN_TRY(at_step("V2 construction beam satisfies runtime validation",
                              std::move(runtime).with_ef_construction(s.ef_construction)));
  runtime = QUARN_TRY(
      at_step("V2 connections satisfy runtime validation", std::move(runtime).with_m(s.m)));
  runtime = QUARN_TRY(at_step("V2 layer multiplier satisfies runtime validation",
                              std::move(runtime).with_ml(s.ml)));
  runtime = QUARN_TRY(at_step("V2 SimHash threshold satisfies runtime validation",
                              std::move(runtime).with_simhash_threshold(s.simhash_threshold)));
  runtime = QUARN_TRY(at_step("V2 sampling ratio satisfies runtime validation",
                              std::move(runtime).with_sampling_ratio(s.sampling_ratio)));
  runtime.set_adaptive_enabled(s.adaptive_enabled);
  runtime = QUARN_TRY(
      at_step("V2 failure probability satisfies runtime validation",
              std::move(runtime).with_adaptive_failure_prob(s.adaptive_failure_probability)));
  runtime = QUARN_TRY(at_step(
      "V2 tenant property satisfies runtime validation",
      std::move(runtime).with_tenant_property_option(view_of(definition.tenant_property()))));
  return runtime;
}

}  // namespace

config::VectorIndexDefinition ValidatedVectorIndexDefinition::to_runtime() const {
  return or_stop(rebuild(*this));
}

std::expected<config::VectorIndexDefinition, std::string>
ValidatedVectorIndexDefinition::try_to_runtime() const {
  return or_message(rebuild(*this));
}

IndexIdentity ValidatedVectorIndexDefinition::identity() const {
  return {IndexIdentityFamily::Vector, element_kind_, label_, property_};
}

std::expected<ValidatedTextIndexDefinition, Error> ValidatedTextIndexDefinition::try_new(
    IndexElementKind element_kind, std::string label, std::string property,
    std::optional<std::string> tenant_property, config::TextAnalyzerKind analyzer,
    bool positions_enabled) {
  auto checked_label = QUARN_TRY(IndexComponent::try_new("label", std::move(label)));
  auto checked_property = QUARN_TRY(IndexComponent::try_new("property", std::move(property)));
  auto checked_tenant =
      QUARN_TRY(optional_component("tenant property", std::move(tenant_property)));
  return ValidatedTextIndexDefinition(element_kind, std::move(checked_label),
                                      std::move(checked_property), std::move(checked_tenant),
                                      analyzer, positions_enabled);
}

std::expected<ValidatedTextIndexDefinition, Error> ValidatedTextIndexDefinition::try_from_runtime(
    config::TextIndexDefinition runtime) {
  return try_new(to_element_kind(runtime.element_type()), runtime.label(), runtime.property(),
                 runtime.tenant_property(), runtime.analyzer(), runtime.positions_enabled());
}

namespace {

std::expected<config::TextIndexDefinition, Refusal> rebuild(
    const ValidatedTextIndexDefinition& definition) {
  auto runtime = QUARN_TRY(at_step(
      "V2 text components satisfy runtime validation",
      config::TextIndexDefinition::create(to_runtime_type(definition.element_kind()),
                                          definition.label().view(), definition.property().view(),
                                          definition.positions_enabled(), definition.analyzer())));
  return at_step(
      "V2 tenant property satisfies runtime validation",
      std::move(runtime).with_tenant_property_option(view_of(definition.tenant_property())));
}

}  // namespace

config::TextIndexDefinition ValidatedTextIndexDefinition::to_runtime() const {
  return or_stop(rebuild(*this));
}

std::expected<config::TextIndexDefinition, std::string>
ValidatedTextIndexDefinition::try_to_runtime() const {
  return or_message(rebuild(*this));
}

IndexIdentity ValidatedTextIndexDefinition::identity() const {
  return {IndexIdentityFamily::Text, element_kind_, label_, property_};
}

std::expected<ValidatedDynamicIndexDefinition, Error> ValidatedDynamicIndexDefinition::try_from(
    config::SecondaryIndexDefinition runtime) {
  return ValidatedSecondaryIndexDefinition::try_from(std::move(runtime));
}

std::expected<ValidatedDynamicIndexDefinition, Error> ValidatedDynamicIndexDefinition::try_from(
    config::VectorIndexDefinition runtime) {
  return ValidatedVectorIndexDefinition::try_from_runtime(std::move(runtime));
}

std::expected<ValidatedDynamicIndexDefinition, Error> ValidatedDynamicIndexDefinition::try_from(
    config::TextIndexDefinition runtime) {
  return ValidatedTextIndexDefinition::try_from_runtime(std::move(runtime));
}

IndexIdentity ValidatedDynamicIndexDefinition::identity() const {
  return std::visit([](const auto& definition) { return definition.identity(); }, definition_);
}

}  // namespace quarn::db::index_v2::model
