// Index records of every family and state for the catalog, repository and
// lifecycle tests, and a storage engine on the in-memory object store with
// raw puts for planting rows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/model/record.h"
#include "index_v2/test_util.h"

namespace quarn::db::index_v2::model::testing {

inline IndexOperationId operation_id(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return IndexOperationId(base::Uuid(bytes));
}

inline ValidatedDynamicIndexDefinition secondary_definition(std::string_view label = "Person",
                                                            std::string_view property = "name") {
  return ValidatedSecondaryIndexDefinition::node_equality(component(label), component(property), false);
}

inline ValidatedDynamicIndexDefinition range_definition(std::string_view label = "Person",
                                                        std::string_view property = "age") {
  return ValidatedSecondaryIndexDefinition::node_range(component(label), component(property),
                                                       ast::RangeIndexDirection::Asc);
}

inline ValidatedDynamicIndexDefinition vector_definition(std::optional<std::string> tenant = std::nullopt,
                                                         std::string_view label = "Doc") {
  auto d = ValidatedVectorIndexDefinition::try_new(IndexElementKind::Node, std::string(label), "embedding",
                                                   std::move(tenant), default_vector_settings());
  if (!d) std::abort();
  return *d;
}

inline ValidatedDynamicIndexDefinition text_definition(std::string_view label = "Doc") {
  auto d = ValidatedTextIndexDefinition::try_new(IndexElementKind::Node, std::string(label), "body", std::nullopt,
                                                 config::TextAnalyzerKind::Standard, true);
  if (!d) std::abort();
  return *d;
}

// The physical generation `definition`'s family owns; vector indexes without
// a tenant property get physical index 9.
inline PhysicalGeneration generation_for(const ValidatedDynamicIndexDefinition& definition, std::uint64_t g) {
  const IndexGenerationId generation(g);
  if (const auto* vector = definition.vector()) {
    std::optional<VectorPhysicalIndexId> physical;
    if (!vector->tenant_property()) physical = VectorPhysicalIndexId(9);
    return PhysicalGeneration::Vector{generation, physical, VectorPhysicalDescriptor::for_definition(*vector)};
  }
  if (definition.text() != nullptr) return PhysicalGeneration::Text{generation};
  return PhysicalGeneration::Secondary{generation};
}

inline IndexRecordV2 make_record(const ValidatedDynamicIndexDefinition& definition, IndexState state,
                                 std::uint64_t index_id = 7, std::uint64_t revision = 2) {
  auto r = IndexRecordV2::try_new(IndexId(index_id), definition.identity(), definition, revision, std::move(state));
  if (!r) std::abort();
  return *r;
}

// An active record of generation 3 retaining operation 0x11.
inline IndexRecordV2 active_record(const ValidatedDynamicIndexDefinition& definition, std::uint64_t index_id = 7,
                                   std::uint64_t revision = 2) {
  return make_record(definition, IndexState::Active{operation_id(0x11), generation_for(definition, 3)}, index_id,
                     revision);
}

inline IndexRecordV2 building_record(const ValidatedDynamicIndexDefinition& definition, std::uint64_t index_id = 7,
                                     std::uint64_t revision = 1) {
  return make_record(definition, IndexState::Building{operation_id(0x11), generation_for(definition, 3)}, index_id,
                     revision);
}

inline IndexRecordV2 transitioned(const IndexRecordV2& record, const IndexStateEvent& event) {
  auto next = IndexRecordV2::transition(record, event);
  if (!next) std::abort();
  return *next;
}

// The handle of an active secondary index in the unscoped space.
inline catalog::ActiveIndexHandle active_secondary_handle(std::uint64_t index_id = 7) {
  auto handle = catalog::ActiveIndexHandle::try_from_record(encoding::v1::DataScope::legacy_unscoped(),
                                                            active_record(secondary_definition(), index_id));
  if (!handle) std::abort();
  return *handle;
}

}  // namespace quarn::db::index_v2::model::testing
