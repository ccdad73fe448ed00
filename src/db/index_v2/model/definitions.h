// Validated index definitions: the stored form of a dynamic index's
// settings, one type per family, and their conversions to and from the
// runtime definitions of the database handle (db/config/indexes.h).
//
// A value of these types passed its checks when it was built; code that
// holds one does not check it again. The model is looser than the runtime
// rules: components may be blank or hold U+001F, and the vector parameters
// need not satisfy m <= m0 or m <= ef_construction. A definition built from
// a statement always satisfies the runtime rules; one decoded from a damaged
// record may not, so the way back has two forms: `to_runtime`, which stops
// the process on a refusal (a broken invariant for statement-built
// definitions), and `try_to_runtime`, which returns the refusal's message
// for callers that load stored records.
//
// Equality compares every field, floats by value.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "ast/enums.h"
#include "db/config/indexes.h"
#include "db/index_v2/model/component.h"
#include "db/index_v2/model/error.h"
#include "db/index_v2/model/identity.h"

namespace quarn::db::index_v2::model {

// The stored form of vector items; one value only (stored as 1).
enum class VectorCodec : std::uint8_t { Production = 1 };

class ValidatedSecondaryIndexDefinition {
 public:
  using Kind = config::SecondaryIndexKind;

  static ValidatedSecondaryIndexDefinition node_equality(IndexComponent label,
                                                         IndexComponent property, bool unique);
  static ValidatedSecondaryIndexDefinition node_range(IndexComponent label, IndexComponent property,
                                                      ast::RangeIndexDirection direction);
  static ValidatedSecondaryIndexDefinition edge_equality(IndexComponent label,
                                                         IndexComponent property);
  static ValidatedSecondaryIndexDefinition edge_range(IndexComponent label, IndexComponent property,
                                                      ast::RangeIndexDirection direction);

  // The same kind and flag; the label is checked as "label", then the
  // property as "property".
  static std::expected<ValidatedSecondaryIndexDefinition, IndexV2ModelError> try_from(
      config::SecondaryIndexDefinition runtime);

  // Through the runtime constructor of the kind. A refusal stops the process
  // with "V2 components satisfy runtime validation".
  config::SecondaryIndexDefinition to_runtime() const;
  std::expected<config::SecondaryIndexDefinition, std::string> try_to_runtime() const;
  IndexIdentity identity() const;

  Kind kind() const { return kind_; }
  const IndexComponent& label() const { return label_; }
  const IndexComponent& property() const { return property_; }
  // Node equality only; false for the other kinds.
  bool unique() const { return unique_; }
  // Range kinds only; Asc for the equality kinds.
  ast::RangeIndexDirection direction() const { return direction_; }
  IndexElementKind element_kind() const;

  friend bool operator==(const ValidatedSecondaryIndexDefinition&,
                         const ValidatedSecondaryIndexDefinition&) = default;

 private:
  ValidatedSecondaryIndexDefinition(Kind kind, IndexComponent label, IndexComponent property,
                                    bool unique, ast::RangeIndexDirection direction)
      : kind_(kind),
        label_(std::move(label)),
        property_(std::move(property)),
        unique_(unique),
        direction_(direction) {}

  Kind kind_;
  IndexComponent label_;
  IndexComponent property_;
  bool unique_;
  ast::RangeIndexDirection direction_;
};

// The settings of one vector index as a record stores them.
struct VectorIndexSettings {
  std::uint32_t dimension = 0;
  ast::VectorDistanceMetric metric = ast::VectorDistanceMetric::Cosine;
  std::uint32_t m = 0;
  std::uint32_t m0 = 0;
  std::uint32_t ef_construction = 0;
  float ml = 0;
  std::uint32_t simhash_threshold = 0;
  float sampling_ratio = 0;
  bool adaptive_enabled = true;
  float adaptive_failure_probability = 0;

  friend bool operator==(const VectorIndexSettings&, const VectorIndexSettings&) = default;
};

class ValidatedVectorIndexDefinition {
 public:
  // The bounds of adaptive_failure_probability, as single-precision values.
  static constexpr float kMinFailureProbability = 1e-6f;
  static constexpr float kMaxFailureProbability = 0.999999f;

  // Checks, in order, returning the first failure as InvalidVectorSetting:
  // dimension, m, m0 and ef_construction not zero; ml finite and positive;
  // simhash_threshold at most 64; sampling_ratio finite within [0, 1];
  // adaptive_failure_probability finite within [1e-6, 0.999999]; then the
  // label, property and tenant property as components.
  static std::expected<ValidatedVectorIndexDefinition, IndexV2ModelError> try_new(
      IndexElementKind element_kind, std::string label, std::string property,
      std::optional<std::string> tenant_property, const VectorIndexSettings& settings);

  // The integer settings must fit 32 bits (dimension, m, m0, ef_construction,
  // simhash_threshold, in this order, VectorSettingExceedsU32); then the
  // checks of try_new from ml on. The element kind is the runtime type plus one.
  static std::expected<ValidatedVectorIndexDefinition, IndexV2ModelError> try_from_runtime(
      config::VectorIndexDefinition runtime);

  // Rebuilds the runtime definition: create, then with_m0,
  // with_ef_construction, with_m, with_ml, with_simhash_threshold,
  // with_sampling_ratio, the adaptive flag, with_adaptive_failure_prob and
  // with_tenant_property_option. A refusal stops the process with the
  // step's fixed message ("V2 connections satisfy runtime validation", ...).
  config::VectorIndexDefinition to_runtime() const;
  std::expected<config::VectorIndexDefinition, std::string> try_to_runtime() const;
  IndexIdentity identity() const;

  IndexElementKind element_kind() const { return element_kind_; }
  const IndexComponent& label() const { return label_; }
  const IndexComponent& property() const { return property_; }
  const std::optional<IndexComponent>& tenant_property() const { return tenant_property_; }
  const VectorIndexSettings& settings() const { return settings_; }
  VectorCodec codec() const { return VectorCodec::Production; }

  friend bool operator==(const ValidatedVectorIndexDefinition&,
                         const ValidatedVectorIndexDefinition&) = default;

 private:
  ValidatedVectorIndexDefinition(IndexElementKind element_kind, IndexComponent label,
                                 IndexComponent property,
                                 std::optional<IndexComponent> tenant_property,
                                 const VectorIndexSettings& settings)
      : element_kind_(element_kind),
        label_(std::move(label)),
        property_(std::move(property)),
        tenant_property_(std::move(tenant_property)),
        settings_(settings) {}
  static std::expected<ValidatedVectorIndexDefinition, IndexV2ModelError> finish(
      IndexElementKind element_kind, std::string label, std::string property,
      std::optional<std::string> tenant_property, const VectorIndexSettings& settings);

  IndexElementKind element_kind_;
  IndexComponent label_;
  IndexComponent property_;
  std::optional<IndexComponent> tenant_property_;
  VectorIndexSettings settings_;
};

class ValidatedTextIndexDefinition {
 public:
  // The label ("label"), property ("property") and tenant property ("tenant
  // property") as components; the first failure is returned.
  static std::expected<ValidatedTextIndexDefinition, IndexV2ModelError> try_new(
      IndexElementKind element_kind, std::string label, std::string property,
      std::optional<std::string> tenant_property, config::TextAnalyzerKind analyzer,
      bool positions_enabled);
  static std::expected<ValidatedTextIndexDefinition, IndexV2ModelError> try_from_runtime(
      config::TextIndexDefinition runtime);

  // Through TextIndexDefinition::create and with_tenant_property_option; a
  // refusal stops the process.
  config::TextIndexDefinition to_runtime() const;
  std::expected<config::TextIndexDefinition, std::string> try_to_runtime() const;
  IndexIdentity identity() const;

  IndexElementKind element_kind() const { return element_kind_; }
  const IndexComponent& label() const { return label_; }
  const IndexComponent& property() const { return property_; }
  const std::optional<IndexComponent>& tenant_property() const { return tenant_property_; }
  config::TextAnalyzerKind analyzer() const { return analyzer_; }
  bool positions_enabled() const { return positions_enabled_; }

  friend bool operator==(const ValidatedTextIndexDefinition&,
                         const ValidatedTextIndexDefinition&) = default;

 private:
  ValidatedTextIndexDefinition(IndexElementKind element_kind, IndexComponent label,
                               IndexComponent property,
                               std::optional<IndexComponent> tenant_property,
                               config::TextAnalyzerKind analyzer, bool positions_enabled)
      : element_kind_(element_kind),
        label_(std::move(label)),
        property_(std::move(property)),
        tenant_property_(std::move(tenant_property)),
        analyzer_(analyzer),
        positions_enabled_(positions_enabled) {}

  IndexElementKind element_kind_;
  IndexComponent label_;
  IndexComponent property_;
  std::optional<IndexComponent> tenant_property_;
  config::TextAnalyzerKind analyzer_;
  bool positions_enabled_;
};

// One validated definition of any family.
class ValidatedDynamicIndexDefinition {
 public:
  using Variant = std::variant<ValidatedSecondaryIndexDefinition, ValidatedVectorIndexDefinition,
                               ValidatedTextIndexDefinition>;

  ValidatedDynamicIndexDefinition(ValidatedSecondaryIndexDefinition definition)  // NOLINT
      : definition_(std::move(definition)) {}
  ValidatedDynamicIndexDefinition(ValidatedVectorIndexDefinition definition)  // NOLINT
      : definition_(std::move(definition)) {}
  ValidatedDynamicIndexDefinition(ValidatedTextIndexDefinition definition)  // NOLINT
      : definition_(std::move(definition)) {}

  // The family's conversion, its errors unchanged.
  static std::expected<ValidatedDynamicIndexDefinition, IndexV2ModelError> try_from(
      config::SecondaryIndexDefinition runtime);
  static std::expected<ValidatedDynamicIndexDefinition, IndexV2ModelError> try_from(
      config::VectorIndexDefinition runtime);
  static std::expected<ValidatedDynamicIndexDefinition, IndexV2ModelError> try_from(
      config::TextIndexDefinition runtime);

  IndexIdentity identity() const;
  const Variant& variant() const { return definition_; }
  // The definition of one family, or null.
  const ValidatedSecondaryIndexDefinition* secondary() const {
    return std::get_if<ValidatedSecondaryIndexDefinition>(&definition_);
  }
  const ValidatedVectorIndexDefinition* vector() const {
    return std::get_if<ValidatedVectorIndexDefinition>(&definition_);
  }
  const ValidatedTextIndexDefinition* text() const {
    return std::get_if<ValidatedTextIndexDefinition>(&definition_);
  }

  friend bool operator==(const ValidatedDynamicIndexDefinition&,
                         const ValidatedDynamicIndexDefinition&) = default;

 private:
  Variant definition_;
};

}  // namespace quarn::db::index_v2::model
