// Active index handles and the scope catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/catalog/scope_catalog.h"
#include "index_v2/record_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::catalog {
namespace {

using encoding::v1::DataScope;
using encoding::v1::TenantId;
using model::IndexState;
using model::IndexStateEvent;
using quarn::testing_support::error_of;
using namespace model::testing;

const DataScope kUnscoped = DataScope::legacy_unscoped();
const DataScope kTenant = DataScope::tenant(TenantId{1, 2});

TEST(ActiveIndexHandle, NonActiveStatesYieldNoHandleAndNeverMatch) {
  const auto definition = secondary_definition();
  const auto building = building_record(definition);
  const auto aborting = transitioned(building, IndexStateEvent::BeginAbort{});
  const auto active = transitioned(building, IndexStateEvent::Activate{});
  const auto dropping = transitioned(active, IndexStateEvent::BeginDrop{operation_id(0x22)});
  const auto dropped = transitioned(dropping, IndexStateEvent::CompleteDrop{});
  const auto handle = ActiveIndexHandle::try_from_record(kUnscoped, active);
  ASSERT_TRUE(handle.has_value());
  for (const auto* record : {&building, &aborting, &dropping, &dropped}) {
    SCOPED_TRACE(std::string(record->state().display_name()));
    EXPECT_FALSE(ActiveIndexHandle::try_from_record(kUnscoped, *record).has_value());
    EXPECT_FALSE(handle->matches_record(kUnscoped, *record));
    LoadedV2ScopeCatalog catalog(kUnscoped, {});
    ASSERT_TRUE(catalog.insert_active(*record).has_value());
    EXPECT_EQ(catalog.handle_count(), 0u);
    EXPECT_EQ(catalog.runtime_catalog().planner_snapshot(), config::RuntimeIndexCatalog().planner_snapshot());
  }
}

TEST(ActiveIndexHandle, ActiveRecordOfEachFamilyYieldsItsVariant) {
  struct Case {
    model::ValidatedDynamicIndexDefinition definition;
    std::size_t variant;
    std::optional<std::uint64_t> physical;
  };
  const std::vector<Case> cases = {
      {secondary_definition(), 0, std::nullopt},
      {range_definition(), 0, std::nullopt},
      {vector_definition(), 1, 9},
      {vector_definition("tenant"), 1, std::nullopt},
      {text_definition(), 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition.identity().debug());
    const auto record = active_record(c.definition, 41, 5);
    const auto handle = ActiveIndexHandle::try_from_record(kTenant, record);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->variant().index(), c.variant);
    EXPECT_EQ(handle->scope(), kTenant);
    EXPECT_EQ(handle->identity(), record.identity());
    EXPECT_EQ(handle->index_id(), model::IndexId(41));
    EXPECT_EQ(handle->generation(), model::IndexGenerationId(3));
    EXPECT_EQ(handle->revision(), 5u);
    EXPECT_EQ(handle->definition(), c.definition);
    if (const auto* vector = std::get_if<ActiveIndexHandle::Vector>(&handle->variant())) {
      EXPECT_EQ(vector->physical_index_id.transform([](auto id) { return id.value(); }), c.physical);
      EXPECT_EQ(vector->descriptor, model::VectorPhysicalDescriptor::for_definition(*c.definition.vector()));
    }
  }
}

TEST(ActiveIndexHandle, MatchesOnlyItsOwnScopeAndRevision) {
  const auto record = active_record(vector_definition());
  const auto handle = ActiveIndexHandle::try_from_record(kTenant, record);
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(handle->matches_record(kTenant, record));
  EXPECT_FALSE(handle->matches_record(kUnscoped, record));
  EXPECT_FALSE(handle->matches_record(DataScope::tenant(TenantId{1, 3}), record));
  // A drop begun and the same state written at the next revision both
  // leave the handle behind.
  EXPECT_FALSE(handle->matches_record(kTenant, transitioned(record, IndexStateEvent::BeginDrop{operation_id(2)})));
  EXPECT_FALSE(handle->matches_record(kTenant, make_record(vector_definition(), record.state(), 7, 3)));
  // Another physical index of the same generation is another handle.
  const auto moved = make_record(
      vector_definition(),
      IndexState::Active{operation_id(0x11),
                         model::PhysicalGeneration::Vector{model::IndexGenerationId(3), model::VectorPhysicalIndexId(10),
                                                           model::VectorPhysicalDescriptor::for_definition(
                                                               *vector_definition().vector())}});
  EXPECT_FALSE(handle->matches_record(kTenant, moved));
}

TEST(LoadedV2ScopeCatalog, RegistersActiveDefinitionsAndKeepsTheConfiguredCatalog) {
  config::RuntimeIndexCatalog configured;
  configured.insert_dynamic_index(secondary_definition("Configured", "key"));
  const auto configured_snapshot = configured.planner_snapshot();

  LoadedV2ScopeCatalog catalog(kTenant, configured);
  ASSERT_TRUE(catalog.insert_active(active_record(secondary_definition())).has_value());
  ASSERT_TRUE(catalog.insert_active(active_record(vector_definition(), 8)).has_value());
  ASSERT_TRUE(catalog.insert_active(active_record(text_definition(), 9)).has_value());

  EXPECT_EQ(catalog.scope(), kTenant);
  EXPECT_EQ(catalog.configured_catalog().planner_snapshot(), configured_snapshot);
  EXPECT_TRUE(catalog.runtime_catalog().contains_node_equality_scoped("Configured\x1fkey"));
  EXPECT_TRUE(catalog.runtime_catalog().contains_node_equality_scoped("Person\x1fname"));
  EXPECT_EQ(catalog.runtime_catalog().vector_definitions().size(), 1u);
  EXPECT_EQ(catalog.runtime_catalog().text_definitions().size(), 1u);
  std::vector<std::uint64_t> ids;
  for (const auto& handle : catalog.active_handles()) {
    EXPECT_EQ(handle.scope(), kTenant);
    ids.push_back(handle.index_id().value());
  }
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 8, 9}));
}

TEST(LoadedV2ScopeCatalog, DuplicateIdentityIsRefusedBeforeRegistration) {
  LoadedV2ScopeCatalog catalog(kUnscoped, {});
  ASSERT_TRUE(catalog.insert_active(active_record(vector_definition(), 7)).has_value());
  const auto before = catalog.runtime_catalog().planner_snapshot();
  const auto second = catalog.insert_active(active_record(vector_definition(), 8));
  EXPECT_EQ(error_of(second).to_string(),
            "V2 index catalog corruption: duplicate canonical V2 index identity in one scope");
  EXPECT_EQ(catalog.handle_count(), 1u);
  EXPECT_EQ(catalog.runtime_catalog().planner_snapshot(), before);
  EXPECT_EQ(catalog.runtime_catalog().vector_definitions().size(), 1u);
  EXPECT_EQ((*catalog.active_handles().begin()).index_id(), model::IndexId(7));
}

// Stored settings the model accepts but the runtime rules refuse (more
// connections than layer-0 connections) reach storage only through a damaged
// row: the insert reports corruption and registers nothing.
TEST(LoadedV2ScopeCatalog, DefinitionRefusedByTheRuntimeRulesIsCorruption) {
  auto settings = model::testing::default_vector_settings();
  settings.m = 64;
  settings.ef_construction = 400;
  const auto refused = model::ValidatedVectorIndexDefinition::try_new(model::IndexElementKind::Node, "Doc",
                                                                      "embedding", std::nullopt, settings);
  ASSERT_TRUE(refused.has_value());
  LoadedV2ScopeCatalog catalog(kUnscoped, {});
  const auto result = catalog.insert_active(active_record(*refused));
  EXPECT_TRUE(error_of(result).to_string().starts_with(
      "V2 index catalog corruption: stored index definition fails runtime validation: "))
      << result.error().to_string();
  EXPECT_EQ(catalog.handle_count(), 0u);
  EXPECT_TRUE(catalog.runtime_catalog().vector_definitions().empty());
}

}  // namespace
}  // namespace quarn::db::index_v2::catalog
