#include "db/search/vector/generation_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index_v2/record_fixtures.h"
#include "support/error_of.h"
#include "search/vector/generation_fixtures.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using quarn::testing_support::error_of;
using Kind = VectorGenerationValidationError::Kind;
using model::IndexOperationId;
using model::VectorPhysicalIndexId;
namespace record = model::testing;

using Result = std::expected<ValidatedVectorGenerationHandle, VectorGenerationValidationError>;

TEST(VectorGenerationValidationError, ShowsItsMessageWithoutPrefix) {
  const std::vector<std::pair<VectorGenerationValidationError, std::string>> cases = {
      {Kind::NotVectorGeneration, "active index handle does not describe a vector generation"},
      {Kind::NotBuildingGeneration, "canonical index record is not a building vector generation"},
      {Kind::NotCleaningGeneration, "canonical index record is not cleaning a vector generation"},
      {Kind::BuildOwnerMismatch, "vector build operation does not own the canonical generation"},
      {Kind::CleanupOwnerMismatch, "vector cleanup operation does not own the canonical generation"},
      {Kind::PhysicalIdMismatch, "physical vector ID does not match the active generation"},
      {Kind::KernelMismatch, "vector generation semantics do not match the runtime distance kernel"},
      {Kind::DescriptorMismatch, "vector generation descriptor does not match its canonical definition"},
      {Kind::MemoryStoreMismatch, "vector memory store identity does not match the bound row keyspace"},
      {VectorGenerationValidationError::unstable_distance("Hamming"),
       "vector distance 'Hamming' has no stable durable semantic identity"},
      {model::IndexV2ModelError::empty_component("label"), "index label must not be empty"},
      {VectorDimensionError::zero(), "vector dimension must be non-zero"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

// One descriptor field changed from what the definition calls for.
model::VectorPhysicalDescriptor with(model::VectorPhysicalDescriptor d,
                                     const std::function<void(model::VectorPhysicalDescriptor&)>& change) {
  change(d);
  return d;
}

TEST(ValidatedVectorGenerationHandle, CommonConstructorChecksInOrder) {
  const auto cosine768 = vector_definition_of(Metric::Cosine, 768);
  const auto euclidean4 = vector_definition_of(Metric::Euclidean, 4);
  const auto manhattan4 = vector_definition_of(Metric::Manhattan, 4);
  const auto dim384 = [](auto& d) { d.dimension = 384; };
  const auto norm_set = [](auto& d) { d.cosine_norm_policy = true; };
  using Ctor = std::function<Result(const model::ValidatedVectorIndexDefinition&, const model::VectorPhysicalDescriptor&,
                                    std::optional<std::uint64_t>, std::uint64_t)>;
  const auto ctor = [](auto kernel) -> Ctor {
    using D = decltype(kernel);
    return [](const auto& definition, const auto& descriptor, std::optional<std::uint64_t> layout,
              std::uint64_t requested) {
      std::optional<VectorPhysicalIndexId> recorded;
      if (layout) recorded = VectorPhysicalIndexId(*layout);
      return ValidatedVectorGenerationHandle::try_from_parts<D>(
          encoding::v1::DataScope::legacy_unscoped(), model::IndexId(12), model::IndexGenerationId(3), 5, recorded,
          descriptor, definition, VectorPhysicalIndexId(requested));
    };
  };
  struct Case {
    std::string name;
    Ctor make;
    model::ValidatedVectorIndexDefinition definition;
    model::VectorPhysicalDescriptor descriptor;
    std::optional<std::uint64_t> layout;
    std::uint64_t requested;
    std::optional<Kind> error;  // none: a handle of physical id `requested`
  };
  const std::vector<Case> cases = {
      {"recorded id requested", ctor(Cosine{}), cosine768, descriptor_for(cosine768), 7, 7, std::nullopt},
      {"recorded 7, requested 8", ctor(Cosine{}), cosine768, descriptor_for(cosine768), 7, 8, Kind::PhysicalIdMismatch},
      {"partitioned accepts 8", ctor(Cosine{}), cosine768, descriptor_for(cosine768), std::nullopt, 8, std::nullopt},
      {"id before descriptor", ctor(Cosine{}), cosine768, with(descriptor_for(cosine768), dim384), 7, 8,
       Kind::PhysicalIdMismatch},
      {"384 under 768", ctor(Cosine{}), cosine768, with(descriptor_for(cosine768), dim384), 7, 7,
       Kind::DescriptorMismatch},
      {"euclidean with the norm flag", ctor(Euclidean{}), euclidean4, with(descriptor_for(euclidean4), norm_set), 7, 7,
       Kind::DescriptorMismatch},
      {"descriptor before kernel", ctor(Cosine{}), euclidean4, with(descriptor_for(euclidean4), norm_set), 7, 7,
       Kind::DescriptorMismatch},
      {"score semantic off by one", ctor(Manhattan{}), manhattan4,
       with(descriptor_for(manhattan4), [](auto& d) { d.score_semantic = 2; }), 7, 7, Kind::DescriptorMismatch},
      {"cosine without norm flag", ctor(Cosine{}), cosine768,
       with(descriptor_for(cosine768), [](auto& d) { d.cosine_norm_policy = false; }), 7, 7, Kind::DescriptorMismatch},
      {"stored metric not the definition's", ctor(Euclidean{}), cosine768, descriptor_for(euclidean4), 7, 7,
       Kind::DescriptorMismatch},
      {"cosine opened with Euclidean", ctor(Euclidean{}), cosine768, descriptor_for(cosine768), 7, 7,
       Kind::KernelMismatch},
      {"euclidean opened with Manhattan", ctor(Manhattan{}), euclidean4, descriptor_for(euclidean4), 7, 7,
       Kind::KernelMismatch},
      {"manhattan opened with Manhattan", ctor(Manhattan{}), manhattan4, descriptor_for(manhattan4), std::nullopt, 40,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = c.make(c.definition, c.descriptor, c.layout, c.requested);
    if (c.error) {
      EXPECT_EQ(error_of(made).kind(), *c.error);
    } else {
      ASSERT_TRUE(made.has_value()) << made.error().to_string();
      EXPECT_EQ(made->physical_index_id(), VectorPhysicalIndexId(c.requested));
    }
  }
}

TEST(ValidatedVectorGenerationHandle, HoldsTheProvenGenerationAndItsName) {
  const auto definition = vector_definition_of(Metric::Euclidean, 768, std::nullopt, model::IndexElementKind::Edge);
  const auto scope = tenant_scope(9);
  const auto handle = ValidatedVectorGenerationHandle::try_from_active<Euclidean>(
      active_vector(definition, parts().with_scope(scope).with_revision(77)),
      VectorPhysicalIndexId(40));
  ASSERT_TRUE(handle.has_value()) << handle.error().to_string();
  EXPECT_EQ(handle->index_name(), "v2-vector-12-3-40");
  EXPECT_EQ(handle->scope(), scope);
  EXPECT_EQ(handle->index_id(), model::IndexId(12));
  EXPECT_EQ(handle->generation(), model::IndexGenerationId(3));
  EXPECT_EQ(handle->revision(), 77u);
  EXPECT_EQ(handle->dimension(), 768u);
  EXPECT_EQ(handle->element_kind(), model::IndexElementKind::Edge);
  EXPECT_EQ(handle->definition(), definition);
  EXPECT_EQ(handle->metric_tag(), Euclidean::kTag);
  EXPECT_EQ(handle->simhash_identity(), (SimHashIdentity{768, 42, 1}));
  EXPECT_EQ(handle->cache_identity(), (VectorCacheIdentity{scope, 12, 3, 40, 77}));
}

TEST(ValidatedVectorGenerationHandle, RefusesHandlesOfOtherFamilies) {
  const auto scope = encoding::v1::DataScope::legacy_unscoped();
  for (const auto& definition : {record::secondary_definition(), record::range_definition(),
                                 record::text_definition()}) {
    const auto handle = ActiveIndexHandle::try_from_record(scope, record::active_record(definition));
    ASSERT_TRUE(handle.has_value());
    const auto current = ValidatedVectorGenerationHandle::try_from_active_current(*handle, VectorPhysicalIndexId(9));
    const auto cosine = ValidatedVectorGenerationHandle::try_from_active<Cosine>(*handle, VectorPhysicalIndexId(9));
    EXPECT_EQ(error_of(current).kind(), Kind::NotVectorGeneration);
    EXPECT_EQ(error_of(cosine).kind(), Kind::NotVectorGeneration);
  }
}

TEST(ValidatedVectorGenerationHandle, CurrentKernelComesFromTheDescriptor) {
  const std::vector<std::pair<Metric, std::uint8_t>> cases = {
      {Metric::Cosine, 0}, {Metric::Euclidean, 1}, {Metric::Manhattan, 2}};
  for (const auto& [metric, tag] : cases) {
    const auto definition = vector_definition_of(metric, 8);
    const auto handle = ValidatedVectorGenerationHandle::try_from_active_current(
        active_vector(definition, parts().with_physical(5)), VectorPhysicalIndexId(5));
    ASSERT_TRUE(handle.has_value()) << handle.error().to_string();
    EXPECT_EQ(handle->metric_tag(), tag);
  }
  // A tag outside 0..2 never yields a handle.
  const auto definition = vector_definition_of(Metric::Manhattan, 8);
  auto descriptor = descriptor_for(definition);
  descriptor.metric = static_cast<Metric>(7);
  const auto handle = ValidatedVectorGenerationHandle::try_from_active_current(
      active_vector(definition, descriptor, parts().with_physical(5)), VectorPhysicalIndexId(5));
  EXPECT_EQ(error_of(handle).kind(), Kind::DescriptorMismatch);
}

const auto kScope = encoding::v1::DataScope::legacy_unscoped();

TEST(ValidatedVectorBuildGenerationHandle, ProvesStateOwnerAndKernel) {
  const auto building = record::building_record(record::vector_definition());  // cosine, physical 9, owner 0x11
  const auto active = record::active_record(record::vector_definition());
  const auto secondary = record::building_record(record::secondary_definition());
  struct Case {
    std::string name;
    const model::IndexRecordV2* record;
    IndexOperationId operation;
    std::uint64_t requested;
    bool euclidean;
    std::optional<Kind> error;
  };
  const std::vector<Case> cases = {
      {"owned building record", &building, record::operation_id(0x11), 9, false, std::nullopt},
      {"another operation", &building, record::operation_id(0x22), 9, false, Kind::BuildOwnerMismatch},
      {"active record", &active, record::operation_id(0x11), 9, false, Kind::NotBuildingGeneration},
      {"secondary record", &secondary, record::operation_id(0x11), 9, false, Kind::NotBuildingGeneration},
      {"other physical id", &building, record::operation_id(0x11), 10, false, Kind::PhysicalIdMismatch},
      {"other kernel", &building, record::operation_id(0x11), 9, true, Kind::KernelMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made =
        c.euclidean ? ValidatedVectorBuildGenerationHandle::try_from_building<Euclidean>(
                          kScope, *c.record, c.operation, VectorPhysicalIndexId(c.requested))
                    : ValidatedVectorBuildGenerationHandle::try_from_building<Cosine>(
                          kScope, *c.record, c.operation, VectorPhysicalIndexId(c.requested));
    if (c.error) {
      EXPECT_EQ(error_of(made).kind(), *c.error);
    } else {
      ASSERT_TRUE(made.has_value()) << made.error().to_string();
      EXPECT_EQ(made->generation().index_name(), "v2-vector-7-3-9");
      EXPECT_EQ(made->generation().revision(), 1u);
    }
  }
}

TEST(ValidatedVectorCleanupAuthority, AcceptsOnlyTheOwnedCleaningStates) {
  const auto definition = record::vector_definition();
  const auto building = record::building_record(definition);
  const auto aborting = record::transitioned(building, model::IndexStateEvent::BeginAbort{});  // owner 0x11
  const auto active = record::active_record(definition);
  const auto dropping =
      record::transitioned(active, model::IndexStateEvent::BeginDrop{record::operation_id(0x22)});
  const auto dropped = record::transitioned(dropping, model::IndexStateEvent::CompleteDrop{});
  struct Case {
    std::string name;
    const model::IndexRecordV2* record;
    IndexOperationId operation;
    bool euclidean;
    std::optional<Kind> error;
  };
  const std::vector<Case> cases = {
      {"aborting", &aborting, record::operation_id(0x11), false, std::nullopt},
      {"dropping", &dropping, record::operation_id(0x22), false, std::nullopt},
      {"aborting, another operation", &aborting, record::operation_id(0x33), false, Kind::CleanupOwnerMismatch},
      {"dropped", &dropped, record::operation_id(0x22), false, Kind::NotCleaningGeneration},
      {"building", &building, record::operation_id(0x11), false, Kind::NotCleaningGeneration},
      {"active", &active, record::operation_id(0x11), false, Kind::NotCleaningGeneration},
      {"other kernel", &dropping, record::operation_id(0x22), true, Kind::KernelMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = c.euclidean
                          ? ValidatedVectorCleanupAuthority::try_from_cleaning<Euclidean>(kScope, *c.record, c.operation)
                          : ValidatedVectorCleanupAuthority::try_from_cleaning<Cosine>(kScope, *c.record, c.operation);
    if (c.error) {
      EXPECT_EQ(error_of(made).kind(), *c.error);
    } else {
      ASSERT_TRUE(made.has_value()) << made.error().to_string();
      EXPECT_EQ(made->revision(), c.record->revision());
      EXPECT_EQ(made->cache_fence(), (VectorCacheGenerationFence{kScope, 7, 3}));
    }
  }
}

TEST(ValidatedVectorCleanupAuthority, GivesHandlesPerPhysicalIndex) {
  const auto unpartitioned = record::transitioned(record::building_record(record::vector_definition()),
                                                  model::IndexStateEvent::BeginAbort{});
  const auto partitioned = record::transitioned(record::building_record(record::vector_definition("tenant")),
                                                model::IndexStateEvent::BeginAbort{});
  const auto one = ValidatedVectorCleanupAuthority::try_from_cleaning<Cosine>(kScope, unpartitioned,
                                                                             record::operation_id(0x11));
  const auto many = ValidatedVectorCleanupAuthority::try_from_cleaning<Cosine>(kScope, partitioned,
                                                                              record::operation_id(0x11));
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(one->layout(), VectorPhysicalIndexId(9));
  EXPECT_EQ(many->layout(), std::nullopt);

  const auto recorded = one->physical_generation<Cosine>(VectorPhysicalIndexId(9));
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->index_name(), "v2-vector-7-3-9");
  EXPECT_EQ(error_of(one->physical_generation<Cosine>(VectorPhysicalIndexId(10))).kind(), Kind::PhysicalIdMismatch);
  EXPECT_EQ(error_of(one->physical_generation<Manhattan>(VectorPhysicalIndexId(9))).kind(), Kind::KernelMismatch);
  for (const std::uint64_t id : {1u, 5u, 6u}) {
    const auto partition = many->physical_generation<Cosine>(VectorPhysicalIndexId(id));
    ASSERT_TRUE(partition.has_value());
    EXPECT_EQ(partition->physical_index_id(), VectorPhysicalIndexId(id));
  }
}

}  // namespace
}  // namespace quarn::db::search::vector
