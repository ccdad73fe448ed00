// The settings of a physical vector index and the graph state of its
// metadata row, with their validation.
//
// The row's bytes are the metadata archive of db/encoding (values/
// vector_values.h); `to_record` and `from_record` convert exactly between it
// and the types here. The metric is not a setting: it is part of the
// generation's layout and of the index handle's type.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "db/encoding/v1/values/vector_values.h"
#include "db/error.h"
#include "db/index_v2/model/definitions.h"
#include "db/search/vector/distance.h"
#include "db/search/vector/parameters.h"

namespace quarn::db::search::vector {

class [[nodiscard]] VectorConfigError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    EmptyIndexName,
    EmptyPropertyName,
    Dimension,
    Parameter,
    MaxLayerWithoutEntryPoint,
  };

  static VectorConfigError empty_index_name() {
    return VectorConfigError(Kind::EmptyIndexName, std::monostate{});
  }
  static VectorConfigError empty_property_name() {
    return VectorConfigError(Kind::EmptyPropertyName, std::monostate{});
  }
  VectorConfigError(VectorDimensionError error) : VectorConfigError(Kind::Dimension, error) {}
  VectorConfigError(VectorParameterError error) : VectorConfigError(Kind::Parameter, error) {}
  static VectorConfigError max_layer_without_entry_point(std::uint16_t max_layer) {
    return VectorConfigError(Kind::MaxLayerWithoutEntryPoint, max_layer);
  }

  Kind kind() const { return kind_; }
  // The inner error of Dimension and Parameter.
  const VectorDimensionError* dimension_error() const {
    return std::get_if<VectorDimensionError>(&detail_);
  }
  const VectorParameterError* parameter_error() const {
    return std::get_if<VectorParameterError>(&detail_);
  }
  // E.g. "vector metadata has max layer 3 but no entry point"; Dimension and
  // Parameter show the inner error's text.
  std::string to_string() const;
  // The database error readers and writers report it as: "Invalid vector
  // configuration: {}".
  QuarnDbError to_db_error() const {
    return QuarnDbError::invalid_vector_configuration(to_string());
  }

  friend bool operator==(const VectorConfigError&, const VectorConfigError&) = default;

 private:
  using Detail =
      std::variant<std::monostate, VectorDimensionError, VectorParameterError, std::uint16_t>;
  VectorConfigError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
};

// The settings of one physical vector index, fields in their stored order.
struct VectorIndexConfig {
  // The physical index name (a managed generation's physical name).
  std::string name;
  std::string property;
  std::uint64_t dimension = 0;
  // Neighbours per node on the upper layers and on layer 0.
  std::uint64_t m = 0;
  std::uint64_t m0 = 0;
  // Beam width of the construction search.
  std::uint64_t ef_construction = 0;
  // Layer multiplier of the level draw.
  float ml = 0;
  // SimHash collision threshold in bits, at most 64.
  std::uint64_t simhash_threshold = 0;
  // Layer-0 sampling ratio in [0, 1].
  float sampling_ratio = 0;
  // Allows the adaptive threshold and adaptive sampling of layer 0.
  bool adaptive_enabled = false;
  // Failure probability of the adaptive threshold, in (0, 1).
  float adaptive_failure_probability = 0;

  // The first broken rule, checked in field order (names trimmed of Unicode
  // White_Space); `adaptive_enabled` has no rule.
  std::expected<void, VectorConfigError> validate() const;

  // Whether two configs describe the same physical index: every field equal,
  // texts byte for byte and floats by bit pattern (+0.0 differs from -0.0).
  static bool has_same_physical_contract(const VectorIndexConfig& a, const VectorIndexConfig& b);
  // The settings a managed generation's definition calls for, under the
  // generation's physical `name`; integers widened, floats bit for bit. The
  // label, tenant property, element kind and metric are not settings. Not
  // validated here.
  static VectorIndexConfig from_v2_definition(const index_v2::model::ValidatedVectorIndexDefinition& definition,
                                              std::string name);
};

// The validated graph state: empty, or an entry point and the highest layer.
struct VectorIndexState {
  enum class Kind : std::uint8_t { Empty, Populated };

  Kind kind = Kind::Empty;
  std::uint64_t entry_point = 0;  // Populated only
  std::uint16_t max_layer = 0;    // Populated only

  static VectorIndexState empty() { return {}; }
  static VectorIndexState populated(std::uint64_t entry_point, std::uint16_t max_layer) {
    return {Kind::Populated, entry_point, max_layer};
  }
  friend bool operator==(const VectorIndexState&, const VectorIndexState&) = default;
};

// The metadata row of a physical vector index.
struct VectorIndexMetadata {
  VectorIndexConfig config;
  // Where every search starts; absent while the graph is empty.
  std::optional<std::uint64_t> entry_point;
  // The highest layer of the graph (the entry point's layer).
  std::uint16_t max_layer = 0;
  // 0 when the row is created, 1 once the first node became the entry point;
  // carried unchanged by every update that does not set it.
  std::uint64_t populated_marker = 0;

  // Validates the settings, then the graph state: a layer above 0 without an
  // entry point is refused.
  std::expected<VectorIndexState, VectorConfigError> validated_state() const;

  // Exact conversions to and from the stored archive record.
  static VectorIndexMetadata from_record(const encoding::v1::VectorIndexMetadata& record);
  encoding::v1::VectorIndexMetadata to_record() const;
};

// Decodes the metadata row; the error is the archive decoder's text ("Empty
// metadata data", "Failed to access archived metadata: {}", ...).
std::expected<VectorIndexMetadata, std::string> decode_metadata(base::ByteView value);

}  // namespace quarn::db::search::vector
