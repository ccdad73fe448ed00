#include "db/search/vector/index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/search/vector/metadata.h"
#include "search/vector/generation_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using quarn::testing_support::error_of;

// A generation of dimension 8, index 12, generation 3, physical id 5.
ValidatedVectorGenerationHandle generation8(const encoding::v1::DataScope& scope = encoding::v1::DataScope::legacy_unscoped(),
                                            std::uint64_t physical = 5) {
  return generation_of(vector_definition_of(Metric::Cosine, 8), parts().with_scope(scope), physical);
}

// A registry counting the hashers it draws.
std::shared_ptr<SimHasherRegistry> counting_registry(std::shared_ptr<std::atomic<int>> builds,
                                                     std::uint64_t max_bytes = SimHasherRegistry::kDefaultMaxBytes) {
  auto registry = SimHasherRegistry::try_new(
      64, max_bytes, [builds](std::uint64_t dimension, std::uint64_t seed) {
        ++*builds;
        return SimHasher::try_new_with_seed(dimension, seed);
      });
  if (!registry) std::abort();
  return *registry;
}

TEST(VectorIndex, FromGenerationReadsStorageThroughARegistryOfItsOwn) {
  const auto generation = generation8(tenant_scope(4));
  const auto index = VectorIndex<Cosine>::from_generation(generation);
  EXPECT_EQ(index.row_keyspace(), VectorRowKeyspace(tenant_scope(4), "v2-vector-12-3-5", 5));
  EXPECT_EQ(index.memory_access().mode(), VectorMemoryAccess::Mode::Disabled);
  EXPECT_EQ(index.simhash_identity(), (SimHashIdentity{8, 42, 1}));
  EXPECT_EQ(index.simhasher_registry()->max_entries(), 64u);
  EXPECT_EQ(index.simhasher_registry()->max_bytes(), 33'554'432u);
  EXPECT_EQ(index.dimension(), std::nullopt);
  const auto cache = index.simhash_cache(8);
  ASSERT_TRUE(cache.has_value()) << cache.error().to_string();
  EXPECT_TRUE(index.simhasher_registry()->holds(SimHashIdentity{8, 42, 1}));
  EXPECT_EQ(cache->get().index_id(), 5u);
  EXPECT_EQ(cache->get().scope(), tenant_scope(4));
}

TEST(VectorIndex, RemembersOneDimension) {
  const auto index = VectorIndex<Cosine>::from_generation(generation8());
  EXPECT_EQ(error_of(index.remember_dimension(0)).to_string(),
            "Invalid vector configuration: vector dimension must be non-zero");
  EXPECT_EQ(index.dimension(), std::nullopt);
  EXPECT_EQ(index.remember_dimension(8), 8u);
  EXPECT_EQ(index.remember_dimension(8), 8u);
  EXPECT_EQ(error_of(index.remember_dimension(9)).to_string(),
            "Storage invariant violated: vector index 'v2-vector-12-3-5' dimension changed within one handle: 8 -> 9");
  EXPECT_EQ(index.dimension(), 8u);
}

TEST(VectorIndex, ConcurrentFirstDimensionsAgreeOnOneWinner) {
  for (int round = 0; round < 20; ++round) {
    const auto index = VectorIndex<Cosine>::from_generation(generation8());
    std::vector<std::expected<std::uint64_t, QuarnDbError>> results(2, 0);
    std::jthread a([&] { results[0] = index.remember_dimension(8); });
    std::jthread b([&] { results[1] = index.remember_dimension(16); });
    a.join();
    b.join();
    const auto winner = index.dimension();
    ASSERT_TRUE(winner.has_value());
    // A caller that found the cell set by the other reports the change.
    for (const auto& result : results) {
      if (result.has_value()) {
        EXPECT_EQ(*result, *winner);
      }
    }
  }
}

TEST(VectorIndex, SimHashCacheChecksTheDimensionOnEveryCall) {
  auto builds = std::make_shared<std::atomic<int>>(0);
  const auto index = VectorIndex<Cosine>::from_generation(generation8()).with_simhasher_registry(counting_registry(builds));
  EXPECT_EQ(error_of(index.simhash_cache(4)).to_string(),
            "Storage invariant violated: descriptor SimHash dimension 8 disagrees with metadata dimension 4");
  EXPECT_EQ(index.dimension(), std::nullopt);
  EXPECT_FALSE(index.has_simhash_cache());

  const auto first = index.simhash_cache(8);
  const auto second = index.simhash_cache(8);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(&first->get(), &second->get());
  EXPECT_EQ(builds->load(), 1);
  EXPECT_EQ(error_of(index.simhash_cache(4)).to_string(),
            "Storage invariant violated: descriptor SimHash dimension 8 disagrees with metadata dimension 4");
}

TEST(VectorIndex, FailedRegistryLookupKeepsTheDimension) {
  auto builds = std::make_shared<std::atomic<int>>(0);
  // 8 bytes cannot hold the 64 directions of any dimension.
  const auto index = VectorIndex<Cosine>::from_generation(generation8()).with_simhasher_registry(counting_registry(builds, 8));
  const auto failed = index.simhash_cache(8);
  EXPECT_EQ(error_of(failed).to_string(),
            "Configuration error: SimHasher candidate requires 2048 bytes, exceeding registry limit 8");
  EXPECT_FALSE(index.has_simhash_cache());
  EXPECT_EQ(index.dimension(), 8u);
  EXPECT_EQ(builds->load(), 0);
}

TEST(VectorIndex, NewRegistryEmptiesTheSimHashCache) {
  auto first_registry = SimHasherRegistry::make_default();
  auto second_registry = SimHasherRegistry::make_default();
  auto index = VectorIndex<Cosine>::from_generation(generation8()).with_simhasher_registry(first_registry);
  const auto* first = &index.simhash_cache(8)->get();
  const auto* first_hasher = &first->hasher();
  index = std::move(index).with_simhasher_registry(second_registry);
  EXPECT_FALSE(index.has_simhash_cache());
  EXPECT_EQ(index.dimension(), 8u);
  const auto second = index.simhash_cache(8);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second_registry->holds(SimHashIdentity{8, 42, 1}));
  EXPECT_NE(&second->get().hasher(), first_hasher);

  index = std::move(index).with_simhash_identity(SimHashIdentity{8, 42, 1});
  EXPECT_FALSE(index.has_simhash_cache());
}

TEST(VectorIndex, ManagedReadCacheBindsOnlyTheSameScopeAndPhysicalIndex) {
  struct Case {
    std::string name;
    encoding::v1::DataScope store_scope;
    std::uint64_t store_physical;
    encoding::v1::DataScope handle_scope;
    bool binds;
  };
  const auto unscoped = encoding::v1::DataScope::legacy_unscoped();
  const std::vector<Case> cases = {
      {"unscoped, same id", unscoped, 5, unscoped, true},
      {"same tenant, same id", tenant_scope(1), 5, tenant_scope(1), true},
      {"other tenant, same id", tenant_scope(2), 5, tenant_scope(1), false},
      {"same tenant, other id", tenant_scope(1), 6, tenant_scope(1), false},
      {"tenant store, unscoped handle", tenant_scope(1), 5, unscoped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<VectorMemoryStore>(c.store_scope, c.store_physical, 100);
    auto pending = std::make_shared<VectorMemoryPendingDirtyRows>();
    auto bound = VectorIndex<Cosine>::from_generation(generation8(c.handle_scope))
                     .with_managed_read_cache(store, pending);
    if (c.binds) {
      ASSERT_TRUE(bound.has_value());
      EXPECT_EQ(bound->memory_access().mode(), VectorMemoryAccess::Mode::Read);
    } else {
      EXPECT_EQ(error_of(bound).kind(), VectorGenerationValidationError::Kind::MemoryStoreMismatch);
      EXPECT_EQ(store.use_count(), 1);
      EXPECT_EQ(pending.use_count(), 1);
    }
  }
}

TEST(VectorIndex, DirtyRowTrackingWritesIntoTheGivenRows) {
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  const auto index = VectorIndex<Euclidean>::from_generation(
                         generation_of(vector_definition_of(Metric::Euclidean, 4), {}, 5))
                         .with_dirty_row_tracking(dirty);
  EXPECT_EQ(index.memory_access().mode(), VectorMemoryAccess::Mode::Write);
  index.memory_access().mark_node_dirty(42);
  index.memory_access().mark_upper_neighbors_dirty(2, 43);
  EXPECT_TRUE(dirty->has_node(42));
  EXPECT_TRUE(dirty->has_upper_neighbors(2, 43));
}

TEST(VectorIndexConfig, FromV2DefinitionCopiesTheSettings) {
  auto settings = model::testing::default_vector_settings();
  settings.metric = Metric::Manhattan;
  settings.dimension = 96;
  settings.ml = 0.25f;
  settings.sampling_ratio = -0.0f;
  settings.adaptive_enabled = false;
  auto definition = model::ValidatedVectorIndexDefinition::try_new(model::IndexElementKind::Edge, "Doc", "vec",
                                                                   "tenant", settings);
  ASSERT_TRUE(definition.has_value());
  const auto config = VectorIndexConfig::from_v2_definition(*definition, "v2-vector-1-2-3");
  const VectorIndexConfig expected{
      .name = "v2-vector-1-2-3",
      .property = "vec",
      .dimension = 96,
      .m = 16,
      .m0 = 32,
      .ef_construction = 200,
      .ml = 0.25f,
      .simhash_threshold = 43,
      .sampling_ratio = -0.0f,
      .adaptive_enabled = false,
      .adaptive_failure_probability = 0.1f,
  };
  EXPECT_TRUE(VectorIndexConfig::has_same_physical_contract(config, expected));
  EXPECT_TRUE(config.validate().has_value());
}

}  // namespace
}  // namespace quarn::db::search::vector
