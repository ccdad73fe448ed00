// The road of the vector memory cache through one open database: warm-up,
// a query that leases the loaded snapshot, a write that dirties rows, the
// commit that evicts them, the refresh that loads them again, and the
// retirement of a generation for its cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "db/search/vector/hydration.h"
#include "db/search/vector/read_index.h"
#include "db/search/vector/row_writer.h"
#include "db/search/vector/write_cache.h"
#include "index_v2/record_fixtures.h"
#include "search/vector/hydration_fixture.h"
#include "search/vector/recording_view.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace v1 = encoding::v1;

class VectorCacheEndToEnd : public ::testing::Test, public HydrationRig {
 protected:
  std::shared_ptr<SimHasherRegistry> simhashers = SimHasherRegistry::make_default();

  std::shared_ptr<const voreldb::DbSnapshot> snapshot() {
    auto taken = db().snapshot();
    if (!taken) std::abort();
    return *taken;
  }
  ValidatedVectorReadIndex<Euclidean> read_index(const ValidatedVectorGenerationHandle& generation,
                                                 std::uint64_t sequence) {
    auto read = ValidatedVectorReadIndex<Euclidean>::managed(generation, registry, simhashers, sequence);
    if (!read) std::abort();
    return std::move(*read);
  }
};

TEST_F(VectorCacheEndToEnd, WarmUpLeaseWriteCommitRefreshAndRetire) {
  const auto [plain, split, loaded] = populate_two_indexes();

  // Warm-up of the only loaded scope, unlimited.
  ASSERT_TRUE(hydrate({plain, split}, vector_memory_scope_budget(0, 1, 0)).has_value());

  // A query at the loaded snapshot leases the partition's entry and reads its
  // upper rows from memory.
  auto acme = ValidatedVectorGenerationHandle::try_from_active<Euclidean>(split, model::VectorPhysicalIndexId(6));
  ASSERT_TRUE(acme.has_value());
  const auto entry = registry.entry(acme->cache_identity());
  EXPECT_EQ(entry->resident_store()->loaded_sequence(), loaded);
  {
    const auto pinned = snapshot();
    auto read = read_index(*acme, pinned->seq());
    ASSERT_TRUE(read.lease().has_value());
    EXPECT_EQ(entry->readers(), 1u);
    const RecordingView view(*pinned);
    const VectorRows rows(view, read.index().row_keyspace());
    EXPECT_EQ(read.index().memory_access().read_upper_vector_row(rows, 3), item_of(3));
    const auto neighbors = read.index().memory_access().read_upper_neighbors(rows, 1, 3);
    ASSERT_TRUE(neighbors.has_value());
    EXPECT_EQ(*neighbors, std::optional(std::vector<std::uint64_t>{4}));
    EXPECT_TRUE(view.calls.empty());
  }
  EXPECT_EQ(entry->readers(), 0u);

  // A write index changes node 3; the commit evicts it from the store.
  VectorCacheWriteSet writes(simhashers);
  auto tx = begin();
  {
    const MeasuredVectorTransaction measured(*tx);
    auto write = managed_vector_write_index<Euclidean>(*acme, writes.dirty_rows_for(*acme), simhashers);
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(VectorWriteRows(measured, write->row_keyspace()).put_upper_vector(3, item_of(33)).has_value());
    write->memory_access().mark_node_dirty(3);
  }
  std::vector<VectorCachePendingCommit> pending;
  for (const auto& written : writes.entries()) {
    if (auto commit = registry.prepare_commit(written)) pending.push_back(std::move(*commit));
  }
  ASSERT_EQ(pending.size(), 1u);
  const auto sequence = commit(std::move(tx));
  evict_after_commit(std::move(pending), sequence);
  EXPECT_FALSE(entry->resident_store()->get_upper_vector(3).has_value());
  EXPECT_FALSE(entry->resident_store()->get_simhash(3).has_value());

  // The store is older than the new snapshot: no lease, storage answers.
  {
    const auto pinned = snapshot();
    auto read = read_index(*acme, pinned->seq());
    EXPECT_FALSE(read.lease().has_value());
    const VectorRows rows(*pinned, read.index().row_keyspace());
    EXPECT_EQ(read.index().memory_access().read_upper_vector_row(rows, 3), item_of(33));
  }

  // A refresh publishes the committed rows.
  ASSERT_TRUE(hydrate({split, plain}, std::nullopt).has_value());
  EXPECT_EQ(entry->resident_store()->loaded_sequence(), sequence);
  {
    const auto pinned = snapshot();
    auto read = read_index(*acme, pinned->seq());
    ASSERT_TRUE(read.lease().has_value());
    const RecordingView view(*pinned);
    const VectorRows rows(view, read.index().row_keyspace());
    EXPECT_EQ(read.index().memory_access().read_upper_vector_row(rows, 3), item_of(33));
    EXPECT_TRUE(view.calls.empty());
  }

  // The cleanup of index 20 retires both partitions; retirement waits for a
  // reader still holding a lease.
  const auto operation = model::testing::operation_id(0x44);
  const auto record = model::testing::make_record(
      partitioned,
      model::IndexState::Dropping{operation, model::PhysicalGeneration::Vector{model::IndexGenerationId(3), std::nullopt,
                                                                               descriptor_for(partitioned)}},
      20, 6);
  const auto authority =
      ValidatedVectorCleanupAuthority::try_from_cleaning<Euclidean>(v1::DataScope::legacy_unscoped(), record, operation);
  ASSERT_TRUE(authority.has_value());

  auto held = std::make_unique<ValidatedVectorReadIndex<Euclidean>>(read_index(*acme, snapshot()->seq()));
  ASSERT_TRUE(held->lease().has_value());
  std::latch waiting(1);
  std::atomic<bool> first_wait{true};
  entry->set_drain_wait_hook([&] {
    if (first_wait.exchange(false)) waiting.count_down();
  });
  std::jthread retirement([&] { EXPECT_TRUE(registry.retire_cleanup_generation(*authority)); });
  waiting.wait();
  EXPECT_EQ(entry->lifecycle(), VectorCacheLifecycle::Retiring);
  held.reset();
  retirement.join();

  const auto globex = generation(split, 7);
  EXPECT_EQ(entry->lifecycle(), VectorCacheLifecycle::Closed);
  EXPECT_EQ(registry.entry(globex.cache_identity())->lifecycle(), VectorCacheLifecycle::Closed);
  EXPECT_EQ(registry.entry(generation(plain, 5).cache_identity())->lifecycle(), VectorCacheLifecycle::Ready);
  EXPECT_TRUE(registry.forget_cleanup_generation(*authority));
  EXPECT_EQ(registry.entry(acme->cache_identity()), nullptr);
  EXPECT_EQ(registry.entry(globex.cache_identity()), nullptr);
}

}  // namespace
}  // namespace quarn::db::search::vector
