// Proofs that a vector generation may be read or written with one distance
// kernel.
//
// Before any code touches the rows of a physical vector index with a kernel,
// it proves three things against the generation's canonical index record:
// the record describes a vector generation in the right lifecycle state, the
// stored physical descriptor agrees with the validated definition, and the
// kernel has the same durable semantics (metric tag, score semantic, cosine
// norm policy) as the stored generation. Each type here is built only by a
// checking constructor; code that holds one does not check again.
//
//   ValidatedVectorGenerationHandle       one physical index, one kernel
//   ValidatedVectorBuildGenerationHandle  the same, owned by the running build
//   ValidatedVectorCleanupAuthority       the running cleanup's right to delete
//
// Handles are snapshots of one record revision and never follow the record.
//
// Thread-safety: plain, immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/error.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/search/vector/distance.h"
#include "db/search/vector/memory_registry.h"
#include "db/search/vector/simhash_registry.h"

namespace quarn::db::search::vector {

class [[nodiscard]] VectorGenerationValidationError {
 public:
  enum class Kind : std::uint8_t {
    NotVectorGeneration,
    NotBuildingGeneration,
    NotCleaningGeneration,
    BuildOwnerMismatch,
    CleanupOwnerMismatch,
    PhysicalIdMismatch,
    KernelMismatch,
    DescriptorMismatch,
    MemoryStoreMismatch,
    UnstableDistance,
    Model,
    Dimension,
  };

  // The payload-free kinds.
  VectorGenerationValidationError(Kind kind) : kind_(kind) {}  // NOLINT
  static VectorGenerationValidationError unstable_distance(std::string distance) {
    return VectorGenerationValidationError(Kind::UnstableDistance, std::move(distance));
  }
  VectorGenerationValidationError(index_v2::model::IndexV2ModelError error)  // NOLINT
      : kind_(Kind::Model), detail_(std::move(error)) {}
  VectorGenerationValidationError(VectorDimensionError error)  // NOLINT
      : kind_(Kind::Dimension), detail_(error) {}

  Kind kind() const { return kind_; }
  // The message alone, without a prefix; Model and Dimension show the
  // wrapped error's own text.
  std::string to_string() const;

  friend bool operator==(const VectorGenerationValidationError&, const VectorGenerationValidationError&) = default;

 private:
  using Detail = std::variant<std::monostate, std::string, index_v2::model::IndexV2ModelError, VectorDimensionError>;
  VectorGenerationValidationError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
};

// The four descriptor fields the checks compare, with the metric as its tag
// (0 cosine, 1 euclidean, 2 manhattan).
struct VectorDurableSemantics {
  std::uint8_t metric_tag = 0;
  std::uint8_t score_semantic = 0;
  bool cosine_norm_policy = false;

  template <Distance D>
  static constexpr VectorDurableSemantics of_kernel() {
    return {D::kTag, D::kScoreSemantic, D::kCosineNormPolicy != 0};
  }
  static VectorDurableSemantics of_descriptor(const index_v2::model::VectorPhysicalDescriptor& descriptor);
  friend bool operator==(const VectorDurableSemantics&, const VectorDurableSemantics&) = default;
};

// The tag a stored metric stands for.
std::uint8_t metric_tag_of(ast::VectorDistanceMetric metric);

class ValidatedVectorGenerationHandle {
 public:
  using Error = VectorGenerationValidationError;

  // The common constructor. Checks, in order: a recorded physical id equals
  // `requested` (PhysicalIdMismatch); the descriptor agrees with the
  // definition (DescriptorMismatch); the descriptor has `D`'s durable
  // semantics (KernelMismatch).
  template <Distance D>
  static std::expected<ValidatedVectorGenerationHandle, Error> try_from_parts(
      const encoding::v1::DataScope& scope, index_v2::model::IndexId index_id,
      index_v2::model::IndexGenerationId generation, std::uint64_t revision,
      const std::optional<index_v2::model::VectorPhysicalIndexId>& layout,
      const index_v2::model::VectorPhysicalDescriptor& descriptor,
      const index_v2::model::ValidatedVectorIndexDefinition& definition,
      index_v2::model::VectorPhysicalIndexId requested) {
    return try_from_parts_for(VectorDurableSemantics::of_kernel<D>(), scope, index_id, generation, revision, layout,
                              descriptor, definition, requested);
  }
  // A handle of an active vector generation; `requested` is the physical id
  // the caller resolved (a tenant partition's for a partitioned generation).
  template <Distance D>
  static std::expected<ValidatedVectorGenerationHandle, Error> try_from_active(
      const index_v2::catalog::ActiveIndexHandle& handle, index_v2::model::VectorPhysicalIndexId requested) {
    return try_from_active_for(VectorDurableSemantics::of_kernel<D>(), handle, requested);
  }
  // The same for the kernel the descriptor's tag names: 0 cosine, 1
  // euclidean, anything else manhattan.
  static std::expected<ValidatedVectorGenerationHandle, Error> try_from_active_current(
      const index_v2::catalog::ActiveIndexHandle& handle, index_v2::model::VectorPhysicalIndexId requested);

  const encoding::v1::DataScope& scope() const { return scope_; }
  // "v2-vector-{index}-{generation}-{physical}".
  const std::string& index_name() const { return index_name_; }
  index_v2::model::IndexId index_id() const { return index_id_; }
  index_v2::model::IndexGenerationId generation() const { return generation_; }
  index_v2::model::VectorPhysicalIndexId physical_index_id() const { return physical_index_id_; }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t dimension() const { return dimension_; }
  index_v2::model::IndexElementKind element_kind() const { return element_kind_; }
  const index_v2::model::ValidatedVectorIndexDefinition& definition() const { return definition_; }
  // The tag of the kernel the handle was proven for.
  std::uint8_t metric_tag() const { return metric_tag_; }

  // (dimension, 42, 1).
  SimHashIdentity simhash_identity() const { return SimHashIdentity::for_dimension(dimension_); }
  // The generation's entry in the vector memory cache.
  VectorCacheIdentity cache_identity() const {
    return {scope_, index_id_.value(), generation_.value(), physical_index_id_.value(), revision_};
  }

  friend bool operator==(const ValidatedVectorGenerationHandle&, const ValidatedVectorGenerationHandle&) = default;

 private:
  friend class ValidatedVectorBuildGenerationHandle;
  friend class ValidatedVectorCleanupAuthority;

  ValidatedVectorGenerationHandle(encoding::v1::DataScope scope, std::string index_name,
                                  index_v2::model::IndexId index_id, index_v2::model::IndexGenerationId generation,
                                  index_v2::model::VectorPhysicalIndexId physical_index_id, std::uint64_t revision,
                                  std::uint64_t dimension, index_v2::model::ValidatedVectorIndexDefinition definition,
                                  std::uint8_t metric_tag)
      : scope_(scope),
        index_name_(std::move(index_name)),
        index_id_(index_id),
        generation_(generation),
        physical_index_id_(physical_index_id),
        revision_(revision),
        dimension_(dimension),
        element_kind_(definition.element_kind()),
        definition_(std::move(definition)),
        metric_tag_(metric_tag) {}

  static std::expected<ValidatedVectorGenerationHandle, Error> try_from_parts_for(
      const VectorDurableSemantics& kernel, const encoding::v1::DataScope& scope, index_v2::model::IndexId index_id,
      index_v2::model::IndexGenerationId generation, std::uint64_t revision,
      const std::optional<index_v2::model::VectorPhysicalIndexId>& layout,
      const index_v2::model::VectorPhysicalDescriptor& descriptor,
      const index_v2::model::ValidatedVectorIndexDefinition& definition,
      index_v2::model::VectorPhysicalIndexId requested);
  static std::expected<ValidatedVectorGenerationHandle, Error> try_from_active_for(
      const VectorDurableSemantics& kernel, const index_v2::catalog::ActiveIndexHandle& handle,
      index_v2::model::VectorPhysicalIndexId requested);

  encoding::v1::DataScope scope_;
  std::string index_name_;
  index_v2::model::IndexId index_id_;
  index_v2::model::IndexGenerationId generation_;
  index_v2::model::VectorPhysicalIndexId physical_index_id_;
  std::uint64_t revision_;
  std::uint64_t dimension_;
  index_v2::model::IndexElementKind element_kind_;
  index_v2::model::ValidatedVectorIndexDefinition definition_;
  std::uint8_t metric_tag_;
};

// A generation handle of a building generation owned by the running build.
class ValidatedVectorBuildGenerationHandle {
 public:
  using Error = VectorGenerationValidationError;

  // Checks, in order: the record is building (NotBuildingGeneration); its
  // physical generation is a vector one (NotBuildingGeneration); the build
  // state's operation is `operation` (BuildOwnerMismatch); the definition is
  // a vector one (NotBuildingGeneration); then the common constructor.
  template <Distance D>
  static std::expected<ValidatedVectorBuildGenerationHandle, Error> try_from_building(
      const encoding::v1::DataScope& scope, const index_v2::model::IndexRecordV2& record,
      const index_v2::model::IndexOperationId& operation, index_v2::model::VectorPhysicalIndexId requested) {
    return try_from_building_for(VectorDurableSemantics::of_kernel<D>(), scope, record, operation, requested);
  }

  const ValidatedVectorGenerationHandle& generation() const { return generation_; }

 private:
  explicit ValidatedVectorBuildGenerationHandle(ValidatedVectorGenerationHandle generation)
      : generation_(std::move(generation)) {}
  static std::expected<ValidatedVectorBuildGenerationHandle, Error> try_from_building_for(
      const VectorDurableSemantics& kernel, const encoding::v1::DataScope& scope,
      const index_v2::model::IndexRecordV2& record, const index_v2::model::IndexOperationId& operation,
      index_v2::model::VectorPhysicalIndexId requested);

  ValidatedVectorGenerationHandle generation_;
};

// The running cleanup's right to delete the rows of an aborting or dropping
// vector generation. It names no physical id of its own: the cleanup asks
// for a generation handle per physical id it visits.
class ValidatedVectorCleanupAuthority {
 public:
  using Error = VectorGenerationValidationError;

  // Checks, in order: the record is aborting or dropping
  // (NotCleaningGeneration); that state's operation is `operation`
  // (CleanupOwnerMismatch); the physical generation and the definition are
  // vector ones (NotCleaningGeneration); a trial handle of the recorded
  // physical id (1 for a partitioned generation) passes the common
  // constructor.
  template <Distance D>
  static std::expected<ValidatedVectorCleanupAuthority, Error> try_from_cleaning(
      const encoding::v1::DataScope& scope, const index_v2::model::IndexRecordV2& record,
      const index_v2::model::IndexOperationId& operation) {
    return try_from_cleaning_for(VectorDurableSemantics::of_kernel<D>(), scope, record, operation);
  }
  // The generation handle of one physical index of the generation: only the
  // recorded id for an unpartitioned generation, any id for a partitioned one.
  template <Distance D>
  std::expected<ValidatedVectorGenerationHandle, Error> physical_generation(
      index_v2::model::VectorPhysicalIndexId requested) const {
    return ValidatedVectorGenerationHandle::try_from_parts_for(VectorDurableSemantics::of_kernel<D>(), scope_,
                                                               index_id_, generation_, revision_, layout_, descriptor_,
                                                               definition_, requested);
  }

  const encoding::v1::DataScope& scope() const { return scope_; }
  const index_v2::model::ValidatedVectorIndexDefinition& definition() const { return definition_; }
  const index_v2::model::VectorPhysicalDescriptor& descriptor() const { return descriptor_; }
  index_v2::model::IndexId index_id() const { return index_id_; }
  index_v2::model::IndexGenerationId generation() const { return generation_; }
  std::uint64_t revision() const { return revision_; }
  const std::optional<index_v2::model::VectorPhysicalIndexId>& layout() const { return layout_; }

  // The generation the cleanup retires in the vector memory cache.
  VectorCacheGenerationFence cache_fence() const { return {scope_, index_id_.value(), generation_.value()}; }

 private:
  ValidatedVectorCleanupAuthority(encoding::v1::DataScope scope,
                                  index_v2::model::ValidatedVectorIndexDefinition definition,
                                  index_v2::model::VectorPhysicalDescriptor descriptor,
                                  index_v2::model::IndexId index_id, index_v2::model::IndexGenerationId generation,
                                  std::uint64_t revision, std::optional<index_v2::model::VectorPhysicalIndexId> layout)
      : scope_(scope),
        definition_(std::move(definition)),
        descriptor_(descriptor),
        index_id_(index_id),
        generation_(generation),
        revision_(revision),
        layout_(layout) {}
  static std::expected<ValidatedVectorCleanupAuthority, Error> try_from_cleaning_for(
      const VectorDurableSemantics& kernel, const encoding::v1::DataScope& scope,
      const index_v2::model::IndexRecordV2& record, const index_v2::model::IndexOperationId& operation);

  encoding::v1::DataScope scope_;
  index_v2::model::ValidatedVectorIndexDefinition definition_;
  index_v2::model::VectorPhysicalDescriptor descriptor_;
  index_v2::model::IndexId index_id_;
  index_v2::model::IndexGenerationId generation_;
  std::uint64_t revision_;
  std::optional<index_v2::model::VectorPhysicalIndexId> layout_;
};

}  // namespace quarn::db::search::vector
