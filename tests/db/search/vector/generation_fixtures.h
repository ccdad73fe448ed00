// Vector definitions, descriptors and active handles for the tests of the
// generation handles, the vector index handle and the managed indexes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "ast/enums.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/record.h"
#include "db/search/vector/generation_handle.h"
#include "index_v2/test_util.h"

namespace quarn::db::search::vector::testing {

namespace model = index_v2::model;
using index_v2::catalog::ActiveIndexHandle;
using Metric = ast::VectorDistanceMetric;

inline model::ValidatedVectorIndexDefinition vector_definition_of(
    Metric metric, std::uint32_t dimension, std::optional<std::string> tenant = std::nullopt,
    model::IndexElementKind kind = model::IndexElementKind::Node) {
  auto settings = model::testing::default_vector_settings();
  settings.metric = metric;
  settings.dimension = dimension;
  auto definition = model::ValidatedVectorIndexDefinition::try_new(kind, "Doc", "embedding", std::move(tenant), settings);
  if (!definition) std::abort();
  return *definition;
}

// The descriptor the definition calls for.
inline model::VectorPhysicalDescriptor descriptor_for(const model::ValidatedVectorIndexDefinition& definition) {
  return model::VectorPhysicalDescriptor::for_definition(definition);
}

// Index 12, generation 3, revision 5, unscoped and partitioned unless set.
struct ActiveVectorParts {
  encoding::v1::DataScope scope = encoding::v1::DataScope::legacy_unscoped();
  std::uint64_t index_id = 12;
  std::uint64_t generation = 3;
  std::uint64_t revision = 5;
  std::optional<std::uint64_t> physical_index_id;

  ActiveVectorParts with_scope(encoding::v1::DataScope value) const { return with([&](auto& p) { p.scope = value; }); }
  ActiveVectorParts with_index(std::uint64_t value) const { return with([&](auto& p) { p.index_id = value; }); }
  ActiveVectorParts with_revision(std::uint64_t value) const { return with([&](auto& p) { p.revision = value; }); }
  ActiveVectorParts with_physical(std::uint64_t value) const {
    return with([&](auto& p) { p.physical_index_id = value; });
  }

 private:
  template <class F>
  ActiveVectorParts with(F set) const {
    ActiveVectorParts copy = *this;
    set(copy);
    return copy;
  }
};
inline ActiveVectorParts parts() { return {}; }

// An active vector handle over `definition` with `descriptor` as stored.
inline ActiveIndexHandle active_vector(const model::ValidatedVectorIndexDefinition& definition,
                                       const model::VectorPhysicalDescriptor& descriptor,
                                       const ActiveVectorParts& parts) {
  std::optional<model::VectorPhysicalIndexId> physical;
  if (parts.physical_index_id) physical = model::VectorPhysicalIndexId(*parts.physical_index_id);
  return ActiveIndexHandle::Vector{
      ActiveIndexHandle::Common{parts.scope, definition.identity(), model::IndexId(parts.index_id),
                                model::IndexGenerationId(parts.generation), parts.revision},
      definition, physical, descriptor};
}

inline ActiveIndexHandle active_vector(const model::ValidatedVectorIndexDefinition& definition,
                                       const ActiveVectorParts& parts) {
  return active_vector(definition, descriptor_for(definition), parts);
}

// A proven generation of a fresh active handle; aborts on refusal.
inline ValidatedVectorGenerationHandle generation_of(const model::ValidatedVectorIndexDefinition& definition,
                                                     const ActiveVectorParts& parts, std::uint64_t physical) {
  auto generation = ValidatedVectorGenerationHandle::try_from_active_current(active_vector(definition, parts),
                                                                            model::VectorPhysicalIndexId(physical));
  if (!generation) std::abort();
  return *generation;
}

inline encoding::v1::DataScope tenant_scope(std::uint64_t low) {
  return encoding::v1::DataScope::tenant(encoding::v1::TenantId{0, low});
}

}  // namespace quarn::db::search::vector::testing
