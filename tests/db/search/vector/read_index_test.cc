#include "db/search/vector/read_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/search/vector/write_cache.h"
#include "search/vector/generation_fixtures.h"
#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using quarn::testing_support::error_of;
using Kind = VectorGenerationValidationError::Kind;

class ManagedVectorIndexTest : public ::testing::Test {
 protected:
  ValidatedVectorGenerationHandle generation = generation_of(vector_definition_of(Metric::Cosine, 8), {}, 5);
  VectorCacheRegistry cache;
  std::shared_ptr<SimHasherRegistry> simhashers = SimHasherRegistry::make_default();

  // Publishes a store loaded at `sequence` for the generation's entry.
  void make_ready(std::uint64_t sequence) {
    auto reservation = cache.prepare_hydration(generation);
    auto* initial = std::get_if<VectorCacheInitialHydration>(&reservation);
    ASSERT_NE(initial, nullptr);
    std::move(*initial).finish(std::make_shared<VectorMemoryStore>(generation.scope(), 5, sequence));
    ASSERT_EQ(entry()->lifecycle(), VectorCacheLifecycle::Ready);
  }
  std::shared_ptr<VectorMemoryCacheEntry> entry() const { return cache.entry(generation.cache_identity()); }
  std::optional<std::uint64_t> readers() const { return entry()->readers(); }
};

TEST_F(ManagedVectorIndexTest, OtherKernelIsRefusedAndReleasesWhatItTook) {
  make_ready(100);
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  EXPECT_EQ(error_of(managed_vector_write_index<Euclidean>(generation, dirty, simhashers)).kind(),
            Kind::KernelMismatch);
  EXPECT_EQ(error_of(ValidatedVectorReadIndex<Euclidean>::managed(generation, cache, simhashers, 100)).kind(),
            Kind::KernelMismatch);
  EXPECT_EQ(dirty.use_count(), 1);
  EXPECT_EQ(simhashers.use_count(), 1);
  EXPECT_EQ(readers(), 0u);
}

TEST_F(ManagedVectorIndexTest, WriteIndexTracksTheGivenDirtyRows) {
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  auto index = managed_vector_write_index<Cosine>(generation, dirty, simhashers);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->memory_access().mode(), VectorMemoryAccess::Mode::Write);
  EXPECT_EQ(index->simhasher_registry(), simhashers);
  EXPECT_EQ(index->simhash_identity(), (SimHashIdentity{8, 42, 1}));
  EXPECT_FALSE(index->has_simhash_cache());
  EXPECT_EQ(index->row_keyspace().index_name(), "v2-vector-12-3-5");
  index->memory_access().mark_node_dirty(11);
  EXPECT_TRUE(dirty->has_node(11));
  // The transaction's write set hands out the same rows by handle and by
  // identity.
  VectorCacheWriteSet writes(simhashers);
  EXPECT_EQ(writes.dirty_rows_for(generation), writes.dirty_rows_for(generation.cache_identity()));
}

TEST_F(ManagedVectorIndexTest, ReadIndexLeasesOnlyAtTheLoadedSequence) {
  make_ready(100);
  struct Case {
    std::string name;
    std::optional<std::uint64_t> expected_sequence;
    bool leased;
  };
  const std::vector<Case> cases = {
      {"no sequence", std::nullopt, false},
      {"loaded sequence", 100, true},
      {"newer sequence", 101, false},
      {"older sequence", 99, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto read = ValidatedVectorReadIndex<Cosine>::managed(generation, cache, simhashers, c.expected_sequence);
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(read->lease().has_value(), c.leased);
      EXPECT_EQ(read->index().memory_access().mode(),
                c.leased ? VectorMemoryAccess::Mode::Read : VectorMemoryAccess::Mode::Disabled);
      EXPECT_EQ(readers(), c.leased ? 1u : 0u);
      EXPECT_EQ(read->index().simhasher_registry(), simhashers);
      if (c.leased) {
        EXPECT_EQ(read->lease()->store()->loaded_sequence(), 100u);
      }
    }
    EXPECT_EQ(readers(), 0u);
  }
}

TEST_F(ManagedVectorIndexTest, ReadIndexWithoutAReadyEntryReadsStorage) {
  // No entry at all.
  auto read = ValidatedVectorReadIndex<Cosine>::managed(generation, cache, simhashers, 100);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->lease().has_value());

  // An entry still hydrating.
  auto reservation = cache.prepare_hydration(generation);
  ASSERT_TRUE(std::holds_alternative<VectorCacheInitialHydration>(reservation));
  auto hydrating = ValidatedVectorReadIndex<Cosine>::managed(generation, cache, simhashers, 100);
  ASSERT_TRUE(hydrating.has_value());
  EXPECT_FALSE(hydrating->lease().has_value());
  EXPECT_EQ(hydrating->index().memory_access().mode(), VectorMemoryAccess::Mode::Disabled);
}

TEST_F(ManagedVectorIndexTest, DroppingTheReadIndexReleasesItsShares) {
  make_ready(100);
  std::shared_ptr<VectorMemoryStore> store;
  {
    auto read = ValidatedVectorReadIndex<Cosine>::managed(generation, cache, simhashers, 100);
    ASSERT_TRUE(read.has_value());
    store = read->lease()->store();
    EXPECT_EQ(store.use_count(), 4);  // the test, the entry, the lease and the index's access
  }
  EXPECT_EQ(store.use_count(), 2);
  EXPECT_EQ(readers(), 0u);
}

}  // namespace
}  // namespace quarn::db::search::vector
