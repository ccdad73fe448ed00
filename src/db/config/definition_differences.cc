#include "db/config/definition_differences.h"

#include <array>
#include <bit>

namespace quarn::db::config {

namespace {

using D = DefinitionDifference;
using index_v2::model::ValidatedSecondaryIndexDefinition;
using index_v2::model::ValidatedTextIndexDefinition;
using index_v2::model::ValidatedVectorIndexDefinition;

constexpr std::array<std::string_view, kDefinitionDifferenceCount> kNames = {
    "index_family",
    "element_type",
    "label",
    "property",
    "secondary_kind",
    "uniqueness",
    "direction",
    "tenant_property",
    "vector_dimension",
    "vector_metric",
    "vector_connections",
    "vector_layer0_connections",
    "vector_construction_beam_width",
    "vector_layer_multiplier",
    "vector_simhash_threshold",
    "vector_sampling_ratio",
    "vector_adaptive_enabled",
    "vector_adaptive_failure_probability",
    "text_analyzer",
    "text_positions_enabled",
};

class Collector {
 public:
  void note(D difference, bool differs) {
    if (differs) bits_ |= std::uint32_t{1} << static_cast<int>(difference);
  }
  std::uint32_t bits() const { return bits_; }

 private:
  std::uint32_t bits_ = 0;
};

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool is_equality(SecondaryIndexKind kind) {
  return kind == SecondaryIndexKind::NodeEquality || kind == SecondaryIndexKind::EdgeEquality;
}

void compare(const ValidatedSecondaryIndexDefinition& a, const ValidatedSecondaryIndexDefinition& b,
             Collector& out) {
  out.note(D::ElementType, a.element_kind() != b.element_kind());
  out.note(D::Label, a.label() != b.label());
  out.note(D::Property, a.property() != b.property());
  out.note(D::SecondaryKind, is_equality(a.kind()) != is_equality(b.kind()));
  // unique() is false and direction() Asc for the kinds without them.
  out.note(D::Uniqueness, a.unique() != b.unique());
  out.note(D::Direction, a.direction() != b.direction());
}

void compare(const ValidatedVectorIndexDefinition& a, const ValidatedVectorIndexDefinition& b,
             Collector& out) {
  const auto& sa = a.settings();
  const auto& sb = b.settings();
  out.note(D::ElementType, a.element_kind() != b.element_kind());
  out.note(D::Label, a.label() != b.label());
  out.note(D::Property, a.property() != b.property());
  out.note(D::TenantProperty, a.tenant_property() != b.tenant_property());
  out.note(D::VectorDimension, sa.dimension != sb.dimension);
  out.note(D::VectorMetric, sa.metric != sb.metric);
  out.note(D::VectorConnections, sa.m != sb.m);
  out.note(D::VectorLayer0Connections, sa.m0 != sb.m0);
  out.note(D::VectorConstructionBeamWidth, sa.ef_construction != sb.ef_construction);
  out.note(D::VectorLayerMultiplier, !same_bits(sa.ml, sb.ml));
  out.note(D::VectorSimhashThreshold, sa.simhash_threshold != sb.simhash_threshold);
  out.note(D::VectorSamplingRatio, !same_bits(sa.sampling_ratio, sb.sampling_ratio));
  out.note(D::VectorAdaptiveEnabled, sa.adaptive_enabled != sb.adaptive_enabled);
  out.note(D::VectorAdaptiveFailureProbability,
           !same_bits(sa.adaptive_failure_probability, sb.adaptive_failure_probability));
}

void compare(const ValidatedTextIndexDefinition& a, const ValidatedTextIndexDefinition& b,
             Collector& out) {
  out.note(D::ElementType, a.element_kind() != b.element_kind());
  out.note(D::Label, a.label() != b.label());
  out.note(D::Property, a.property() != b.property());
  out.note(D::TenantProperty, a.tenant_property() != b.tenant_property());
  out.note(D::TextAnalyzer, a.analyzer() != b.analyzer());
  out.note(D::TextPositionsEnabled, a.positions_enabled() != b.positions_enabled());
}

}  // namespace

std::string_view name(DefinitionDifference difference) {
  return kNames[static_cast<std::size_t>(difference)];
}

std::optional<NonEmptyDefinitionDifferences> NonEmptyDefinitionDifferences::between(
    const index_v2::model::ValidatedDynamicIndexDefinition& existing,
    const index_v2::model::ValidatedDynamicIndexDefinition& requested) {
  Collector out;
  if (existing.variant().index() != requested.variant().index()) {
    out.note(D::IndexFamily, true);
  } else {
    std::visit(
        [&](const auto& a) {
          using T = std::decay_t<decltype(a)>;
          compare(a, std::get<T>(requested.variant()), out);
        },
        existing.variant());
  }
  if (out.bits() == 0) return std::nullopt;
  return NonEmptyDefinitionDifferences(out.bits());
}

bool NonEmptyDefinitionDifferences::contains(DefinitionDifference difference) const {
  return (bits_ >> static_cast<int>(difference)) & 1;
}

std::vector<DefinitionDifference> NonEmptyDefinitionDifferences::items() const {
  std::vector<DefinitionDifference> out;
  for (int i = 0; i < kDefinitionDifferenceCount; ++i) {
    if ((bits_ >> i) & 1) out.push_back(static_cast<DefinitionDifference>(i));
  }
  return out;
}

std::string NonEmptyDefinitionDifferences::to_string() const {
  std::string out;
  for (const DefinitionDifference difference : items()) {
    if (!out.empty()) out += ", ";
    out += name(difference);
  }
  return out;
}

}  // namespace quarn::db::config
