// Runtime index definitions: how the database handle describes secondary,
// vector and text indexes to the planner, the write path and the access
// paths, with the checks every name passes, the builder steps of the vector
// parameters and the keys of secondary index lookups.
//
// Index components (labels, property names, tenant property names) are not
// blank after trimming Unicode White_Space, are kept exactly as written, and
// never contain U+001F, the separator of the scoped secondary-index property
// (label, U+001F, property).
//
// Every constructor and builder step returns the finished definition or a
// message naming the refused component or parameter. Callers that handle
// user input wrap the message in ConfigError; a refusal of a definition that
// was validated before is a broken invariant.
//
// Thread-safety: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ast/enums.h"
#include "db/config/text_analyzer_kind.h"
#include "planner/catalog/catalog.h"

namespace quarn::db::config {

// The separator of the scoped secondary-index property.
inline constexpr char kScopeSeparator = '\x1f';

// Nothing when `text` is an index component, else the refusal below.
std::expected<void, std::string> check_index_component(std::string_view name,
                                                       std::string_view text);
// The text unchanged (not trimmed), or "{name} is required" when it is blank,
// or "{name} cannot contain the internal secondary-index scope separator".
std::expected<std::string, std::string> parse_index_component(std::string_view name,
                                                              std::string_view text);

// The planner keys of equality and range indexes; the label and property are
// checked as "secondary index label" and "secondary index property".
std::expected<planner::catalog::ScopedPropertyKey, std::string> scoped_property_key(
    std::string_view label, std::string_view property);
std::expected<planner::catalog::ScopedPropertyDirectionKey, std::string>
scoped_property_direction_key(std::string_view label, std::string_view property,
                              ast::RangeIndexDirection direction);

// label, U+001F, property; nothing is checked.
std::string scoped_secondary_index_property(std::string_view label, std::string_view property);
// The texts before and after the first U+001F, or nothing when there is no
// separator or either part is empty. Later separators belong to the
// property. The views point into `scoped`.
std::optional<std::pair<std::string_view, std::string_view>> split_scoped_secondary_index_property(
    std::string_view scoped);

// The elements a vector or text index covers; counted from 0 (the stored
// model counts from 1).
enum class VectorElementType : std::uint8_t { Node = 0, Edge = 1 };
std::string_view debug_name(VectorElementType type);  // "Node", "Edge"

// Element type and secondary kind in one.
enum class SecondaryIndexKind : std::uint8_t { NodeEquality, NodeRange, EdgeEquality, EdgeRange };

class SecondaryIndexDefinition {
 public:
  using Kind = SecondaryIndexKind;

  static std::expected<SecondaryIndexDefinition, std::string> node_equality(
      std::string_view label, std::string_view property);
  static std::expected<SecondaryIndexDefinition, std::string> node_unique_equality(
      std::string_view label, std::string_view property);
  static std::expected<SecondaryIndexDefinition, std::string> edge_equality(
      std::string_view label, std::string_view property);
  static std::expected<SecondaryIndexDefinition, std::string> node_range_with_direction(
      std::string_view label, std::string_view property, ast::RangeIndexDirection direction);
  static std::expected<SecondaryIndexDefinition, std::string> edge_range_with_direction(
      std::string_view label, std::string_view property, ast::RangeIndexDirection direction);

  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  const std::string& property() const { return property_; }
  // Node equality only; false for every other kind.
  bool unique() const { return unique_; }
  // Range kinds only; Asc for the equality kinds.
  ast::RangeIndexDirection direction() const { return direction_; }

  friend bool operator==(const SecondaryIndexDefinition&,
                         const SecondaryIndexDefinition&) = default;

 private:
  SecondaryIndexDefinition(Kind kind, std::string label, std::string property, bool unique,
                           ast::RangeIndexDirection direction)
      : kind_(kind),
        label_(std::move(label)),
        property_(std::move(property)),
        unique_(unique),
        direction_(direction) {}
  static std::expected<SecondaryIndexDefinition, std::string> make(
      Kind kind, std::string_view label, std::string_view property, bool unique,
      ast::RangeIndexDirection direction);

  Kind kind_;
  std::string label_;
  std::string property_;
  bool unique_;
  ast::RangeIndexDirection direction_;
};

class VectorIndexDefinition {
 public:
  static constexpr std::uint64_t kDefaultM = 16;
  static constexpr std::uint64_t kDefaultM0 = 32;
  static constexpr std::uint64_t kDefaultEfConstruction = 200;
  static constexpr std::uint64_t kDefaultSimhashThreshold = 43;
  static constexpr float kDefaultSamplingRatio = 0.8f;
  static constexpr float kDefaultAdaptiveFailureProbability = 0.1f;

  // Checks the label ("vector index label"), the property ("vector index
  // property") and the dimension ("vector index dimension must be positive"),
  // in this order, then fills the defaults: m 16, m0 32, ef_construction 200,
  // ml 1/ln 16, simhash_threshold 43, sampling_ratio 0.8, adaptive on with
  // failure probability 0.1, no tenant property.
  static std::expected<VectorIndexDefinition, std::string> create(VectorElementType element_type,
                                                                  std::string_view label,
                                                                  std::string_view property,
                                                                  std::uint64_t dimension,
                                                                  ast::VectorDistanceMetric metric);

  // Builder steps: each returns the changed definition or the refusal text
  // of a vector parameter error; on a refusal the definition is gone.
  //
  // 1 <= m <= m0 and m <= ef_construction; also resets ml to
  // 1/ln(max(m, 2)): the logarithm as a double, rounded to float, then its
  // float reciprocal (bits 0x3EB8AA3B for 16). So ml is set after m.
  std::expected<VectorIndexDefinition, std::string> with_m(std::uint64_t m) &&;
  // m0 >= 1 and m0 >= m.
  std::expected<VectorIndexDefinition, std::string> with_m0(std::uint64_t m0) &&;
  // ef_construction >= 1 and ef_construction >= m.
  std::expected<VectorIndexDefinition, std::string> with_ef_construction(std::uint64_t value) &&;
  // Finite and positive.
  std::expected<VectorIndexDefinition, std::string> with_ml(float ml) &&;
  // At most 64.
  std::expected<VectorIndexDefinition, std::string> with_simhash_threshold(std::uint64_t value) &&;
  // Finite, within [0, 1]; negative zero is stored as zero.
  std::expected<VectorIndexDefinition, std::string> with_sampling_ratio(float value) &&;
  // Finite, strictly between 0 and 1.
  std::expected<VectorIndexDefinition, std::string> with_adaptive_failure_prob(float value) &&;
  // None clears the tenant property; a text is checked as "index tenant
  // property".
  std::expected<VectorIndexDefinition, std::string> with_tenant_property_option(
      std::optional<std::string_view> tenant_property) &&;
  void set_adaptive_enabled(bool enabled) { adaptive_enabled_ = enabled; }

  VectorElementType element_type() const { return element_type_; }
  const std::string& label() const { return label_; }
  const std::string& property() const { return property_; }
  const std::optional<std::string>& tenant_property() const { return tenant_property_; }
  std::uint64_t dimension() const { return dimension_; }
  ast::VectorDistanceMetric metric() const { return metric_; }
  std::uint64_t m() const { return m_; }
  std::uint64_t m0() const { return m0_; }
  std::uint64_t ef_construction() const { return ef_construction_; }
  float ml() const { return ml_; }
  std::uint64_t simhash_threshold() const { return simhash_threshold_; }
  float sampling_ratio() const { return sampling_ratio_; }
  bool adaptive_enabled() const { return adaptive_enabled_; }
  float adaptive_failure_probability() const { return adaptive_failure_probability_; }

  // Field by field; floats by value.
  friend bool operator==(const VectorIndexDefinition&, const VectorIndexDefinition&) = default;

 private:
  VectorIndexDefinition() = default;

  VectorElementType element_type_ = VectorElementType::Node;
  std::string label_;
  std::string property_;
  std::optional<std::string> tenant_property_;
  std::uint64_t dimension_ = 0;
  ast::VectorDistanceMetric metric_ = ast::VectorDistanceMetric::Cosine;
  std::uint64_t m_ = 0;
  std::uint64_t m0_ = 0;
  std::uint64_t ef_construction_ = 0;
  float ml_ = 0;
  std::uint64_t simhash_threshold_ = 0;
  float sampling_ratio_ = 0;
  bool adaptive_enabled_ = true;
  float adaptive_failure_probability_ = 0;
};

class TextIndexDefinition {
 public:
  // Checks the label ("text index label") and the property ("text index
  // property"); no tenant property.
  static std::expected<TextIndexDefinition, std::string> create(VectorElementType element_type,
                                                                std::string_view label,
                                                                std::string_view property,
                                                                bool positions_enabled,
                                                                TextAnalyzerKind analyzer);

  // As the vector step of that name.
  std::expected<TextIndexDefinition, std::string> with_tenant_property_option(
      std::optional<std::string_view> tenant_property) &&;

  VectorElementType element_type() const { return element_type_; }
  const std::string& label() const { return label_; }
  const std::string& property() const { return property_; }
  const std::optional<std::string>& tenant_property() const { return tenant_property_; }
  bool positions_enabled() const { return positions_enabled_; }
  TextAnalyzerKind analyzer() const { return analyzer_; }

  friend bool operator==(const TextIndexDefinition&, const TextIndexDefinition&) = default;

 private:
  TextIndexDefinition() = default;

  VectorElementType element_type_ = VectorElementType::Node;
  std::string label_;
  std::string property_;
  std::optional<std::string> tenant_property_;
  bool positions_enabled_ = false;
  TextAnalyzerKind analyzer_ = TextAnalyzerKind::Standard;
};

}  // namespace quarn::db::config
