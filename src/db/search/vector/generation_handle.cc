#include "db/search/vector/generation_handle.h"

#include <fmt/format.h>

namespace quarn::db::search::vector {

namespace model = index_v2::model;

std::string VectorGenerationValidationError::to_string() const {
  switch (kind_) {
    case Kind::NotVectorGeneration:
      return "active index handle does not describe a vector generation";
    case Kind::NotBuildingGeneration:
      return "canonical index record is not a building vector generation";
    case Kind::NotCleaningGeneration:
      return "canonical index record is not cleaning a vector generation";
    case Kind::BuildOwnerMismatch:
      return "vector build operation does not own the canonical generation";
    case Kind::CleanupOwnerMismatch:
      return "vector cleanup operation does not own the canonical generation";
    case Kind::PhysicalIdMismatch:
      return "physical vector ID does not match the active generation";
    case Kind::KernelMismatch:
      return "vector generation semantics do not match the runtime distance kernel";
    case Kind::DescriptorMismatch:
      return "vector generation descriptor does not match its canonical definition";
    case Kind::MemoryStoreMismatch:
      return "vector memory store identity does not match the bound row keyspace";
    case Kind::UnstableDistance:
      return fmt::format("vector distance '{}' has no stable durable semantic identity",
                         std::get<std::string>(detail_));
    case Kind::Model:
      return std::get<model::IndexV2ModelError>(detail_).to_string();
    case Kind::Dimension:
      return std::get<VectorDimensionError>(detail_).to_string();
  }
  return {};
}

std::uint8_t metric_tag_of(ast::VectorDistanceMetric metric) { return static_cast<std::uint8_t>(metric); }

VectorDurableSemantics VectorDurableSemantics::of_descriptor(const model::VectorPhysicalDescriptor& descriptor) {
  return {metric_tag_of(descriptor.metric), descriptor.score_semantic, descriptor.cosine_norm_policy};
}

namespace {

// Whether the stored descriptor says what the definition's settings do.
bool descriptor_agrees(const model::VectorPhysicalDescriptor& descriptor,
                       const model::ValidatedVectorIndexDefinition& definition) {
  const auto stored = VectorDurableSemantics::of_descriptor(descriptor);
  const std::uint8_t defined = metric_tag_of(definition.settings().metric);
  return descriptor.dimension == definition.settings().dimension && stored.metric_tag == defined &&
         static_cast<unsigned>(stored.score_semantic) == static_cast<unsigned>(defined) + 1 &&
         stored.cosine_norm_policy == (defined == 0);
}

}  // namespace

std::expected<ValidatedVectorGenerationHandle, VectorGenerationValidationError>
ValidatedVectorGenerationHandle::try_from_parts_for(const VectorDurableSemantics& kernel,
                                                    const encoding::v1::DataScope& scope, model::IndexId index_id,
                                                    model::IndexGenerationId generation, std::uint64_t revision,
                                                    const std::optional<model::VectorPhysicalIndexId>& layout,
                                                    const model::VectorPhysicalDescriptor& descriptor,
                                                    const model::ValidatedVectorIndexDefinition& definition,
                                                    model::VectorPhysicalIndexId requested) {
  if (layout && *layout != requested) return std::unexpected(Error::Kind::PhysicalIdMismatch);
  if (!descriptor_agrees(descriptor, definition)) return std::unexpected(Error::Kind::DescriptorMismatch);
  if (VectorDurableSemantics::of_descriptor(descriptor) != kernel) return std::unexpected(Error::Kind::KernelMismatch);
  auto name = fmt::format("v2-vector-{}-{}-{}", index_id.value(), generation.value(), requested.value());
  return ValidatedVectorGenerationHandle(scope, std::move(name), index_id, generation, requested, revision,
                                         descriptor.dimension, definition, kernel.metric_tag);
}

std::expected<ValidatedVectorGenerationHandle, VectorGenerationValidationError>
ValidatedVectorGenerationHandle::try_from_active_for(const VectorDurableSemantics& kernel,
                                                     const index_v2::catalog::ActiveIndexHandle& handle,
                                                     model::VectorPhysicalIndexId requested) {
  const auto* vector = std::get_if<index_v2::catalog::ActiveIndexHandle::Vector>(&handle.variant());
  if (vector == nullptr) return std::unexpected(Error::Kind::NotVectorGeneration);
  return try_from_parts_for(kernel, vector->common.scope, vector->common.index_id, vector->common.generation,
                            vector->common.revision, vector->physical_index_id, vector->descriptor,
                            vector->definition, requested);
}

std::expected<ValidatedVectorGenerationHandle, VectorGenerationValidationError>
ValidatedVectorGenerationHandle::try_from_active_current(const index_v2::catalog::ActiveIndexHandle& handle,
                                                         model::VectorPhysicalIndexId requested) {
  const auto* vector = std::get_if<index_v2::catalog::ActiveIndexHandle::Vector>(&handle.variant());
  if (vector == nullptr) return std::unexpected(Error::Kind::NotVectorGeneration);
  switch (metric_tag_of(vector->descriptor.metric)) {
    case Cosine::kTag:
      return try_from_active<Cosine>(handle, requested);
    case Euclidean::kTag:
      return try_from_active<Euclidean>(handle, requested);
    default:
      return try_from_active<Manhattan>(handle, requested);
  }
}

namespace {

// The vector physical generation a state holds, or null.
const model::PhysicalGeneration::Vector* vector_physical(const model::IndexState& state) {
  const auto* physical = state.physical();
  if (physical == nullptr) return nullptr;
  return std::get_if<model::PhysicalGeneration::Vector>(&physical->variant());
}

}  // namespace

std::expected<ValidatedVectorBuildGenerationHandle, VectorGenerationValidationError>
ValidatedVectorBuildGenerationHandle::try_from_building_for(const VectorDurableSemantics& kernel,
                                                            const encoding::v1::DataScope& scope,
                                                            const model::IndexRecordV2& record,
                                                            const model::IndexOperationId& operation,
                                                            model::VectorPhysicalIndexId requested) {
  const auto* building = std::get_if<model::IndexState::Building>(&record.state().variant());
  if (building == nullptr) return std::unexpected(Error::Kind::NotBuildingGeneration);
  const auto* physical = vector_physical(record.state());
  if (physical == nullptr) return std::unexpected(Error::Kind::NotBuildingGeneration);
  if (building->operation_id != operation) return std::unexpected(Error::Kind::BuildOwnerMismatch);
  const auto* definition = record.definition().vector();
  if (definition == nullptr) return std::unexpected(Error::Kind::NotBuildingGeneration);
  auto handle = ValidatedVectorGenerationHandle::try_from_parts_for(
      kernel, scope, record.index_id(), physical->generation, record.revision(), physical->physical_index_id,
      physical->descriptor, *definition, requested);
  if (!handle) return std::unexpected(std::move(handle).error());
  return ValidatedVectorBuildGenerationHandle(std::move(*handle));
}

std::expected<ValidatedVectorCleanupAuthority, VectorGenerationValidationError>
ValidatedVectorCleanupAuthority::try_from_cleaning_for(const VectorDurableSemantics& kernel,
                                                       const encoding::v1::DataScope& scope,
                                                       const model::IndexRecordV2& record,
                                                       const model::IndexOperationId& operation) {
  const auto& state = record.state().variant();
  if (!std::holds_alternative<model::IndexState::Aborting>(state) &&
      !std::holds_alternative<model::IndexState::Dropping>(state)) {
    return std::unexpected(Error::Kind::NotCleaningGeneration);
  }
  if (record.state().operation_id() != operation) return std::unexpected(Error::Kind::CleanupOwnerMismatch);
  const auto* physical = vector_physical(record.state());
  const auto* definition = record.definition().vector();
  if (physical == nullptr || definition == nullptr) return std::unexpected(Error::Kind::NotCleaningGeneration);
  // Any id passes the physical-id check of a partitioned generation.
  const auto trial_id = physical->physical_index_id.value_or(model::VectorPhysicalIndexId(1));
  auto trial = ValidatedVectorGenerationHandle::try_from_parts_for(
      kernel, scope, record.index_id(), physical->generation, record.revision(), physical->physical_index_id,
      physical->descriptor, *definition, trial_id);
  if (!trial) return std::unexpected(std::move(trial).error());
  return ValidatedVectorCleanupAuthority(scope, *definition, physical->descriptor, record.index_id(),
                                         physical->generation, record.revision(), physical->physical_index_id);
}

}  // namespace quarn::db::search::vector
