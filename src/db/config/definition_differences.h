// The fields in which two validated index definitions differ.
//
// An index statement on an index that already has a record compares the
// requested definition with the recorded one; the differences are reported
// as "Index definition conflicts in fields: {}".
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/index_v2/model/definitions.h"

namespace quarn::db::config {

// In the fixed order of the set and of its text.
enum class DefinitionDifference : std::uint8_t {
  IndexFamily,
  ElementType,
  Label,
  Property,
  SecondaryKind,
  Uniqueness,
  Direction,
  TenantProperty,
  VectorDimension,
  VectorMetric,
  VectorConnections,
  VectorLayer0Connections,
  VectorConstructionBeamWidth,
  VectorLayerMultiplier,
  VectorSimhashThreshold,
  VectorSamplingRatio,
  VectorAdaptiveEnabled,
  VectorAdaptiveFailureProbability,
  TextAnalyzer,
  TextPositionsEnabled,
};
inline constexpr int kDefinitionDifferenceCount = 20;

// "index_family", "element_type", ..., "text_positions_enabled".
std::string_view name(DefinitionDifference difference);

// An ordered set of differences holding at least one.
class NonEmptyDefinitionDifferences {
 public:
  // Nothing when every compared field is equal. Definitions of different
  // families differ only in index_family. Texts compare by bytes, the float
  // parameters by their bit patterns (so -0.0 differs from 0.0).
  static std::optional<NonEmptyDefinitionDifferences> between(
      const index_v2::model::ValidatedDynamicIndexDefinition& existing,
      const index_v2::model::ValidatedDynamicIndexDefinition& requested);

  bool contains(DefinitionDifference difference) const;
  // The differences in their fixed order.
  std::vector<DefinitionDifference> items() const;
  // The names in their fixed order, joined by ", ".
  std::string to_string() const;

  friend bool operator==(const NonEmptyDefinitionDifferences&,
                         const NonEmptyDefinitionDifferences&) = default;

 private:
  explicit NonEmptyDefinitionDifferences(std::uint32_t bits) : bits_(bits) {}

  std::uint32_t bits_;  // bit n holds the difference of value n
};

}  // namespace quarn::db::config
