// Readers, writers and a refresher on one vector memory cache over a real
// storage engine: every answer a reader gets, from memory or storage, must
// equal the row at the reader's snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db/encoding/v1/values/vector_values.h"
#include "db/search/vector/memory_access.h"
#include "db/search/vector/memory_registry.h"
#include "db/search/vector/write_cache.h"
#include "row_fixture.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::search::vector::testing {
namespace {

constexpr std::uint64_t kNodes = 12;
constexpr int kWriters = 2;
constexpr int kReaders = 3;
constexpr int kTransactionsPerWriter = 30;
constexpr int kReadsPerReader = 150;

const VectorCacheIdentity kIdentity{v1::DataScope::legacy_unscoped(), 1, 1, 7, 1};

base::Bytes simhash_value(std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return base::Bytes(std::move(bytes));
}

class VectorCacheRaceTest : public VectorRowsTest {
 protected:
  // The rows of `node` at `version`: its SimHash, its upper vector and its
  // neighbour lists on layers 1 and 2.
  std::vector<std::pair<base::Bytes, base::Bytes>> rows_of(std::uint64_t node, std::uint64_t version) const {
    return {
        {key(v1::VectorSimHashKey{7, node}), simhash_value(node * 1'000'000 + version)},
        {key(v1::VectorUpperVectorKey{7, node}), base::Bytes::from_string("node " + std::to_string(node) + " v" + std::to_string(version))},
        {key(v1::VectorUpperNeighborsKey{7, 1, node}), *v1::encode_upper_neighbors({node, version})},
        {key(v1::VectorUpperNeighborsKey{7, 2, node}), *v1::encode_upper_neighbors({version, node, version})},
    };
  }

  // Loads every row of the generation from a fresh snapshot and publishes
  // it, if the registry grants a reservation.
  void hydrate() {
    auto hydration = registry.prepare_hydration(kIdentity);
    if (std::holds_alternative<VectorCacheLifecycle>(hydration)) return;
    auto snapshot = host().db().snapshot();
    ASSERT_TRUE(snapshot.has_value());
    auto store = std::make_shared<VectorMemoryStore>(kIdentity.scope, kIdentity.physical_index_id, (*snapshot)->seq());
    for (std::uint64_t node = 0; node < kNodes; ++node) {
      const auto get = [&](const v1::VectorKey& form) {
        auto value = (*snapshot)->get(key(form).view());
        EXPECT_TRUE(value.has_value());
        return value.has_value() ? *value : std::nullopt;
      };
      if (auto value = get(v1::VectorSimHashKey{7, node})) store->insert_simhash(node, *v1::decode_simhash(value->view()));
      if (auto value = get(v1::VectorUpperVectorKey{7, node})) store->insert_upper_vector(node, *value);
      for (const std::uint16_t layer : {1, 2}) {
        if (auto value = get(v1::VectorUpperNeighborsKey{7, layer, node})) {
          store->insert_upper_neighbors_bytes(layer, node, *value);
        }
      }
    }
    if (auto* initial = std::get_if<VectorCacheInitialHydration>(&hydration)) {
      std::move(*initial).finish(std::move(store));
    } else {
      std::move(std::get<VectorCacheRefresh>(hydration)).finish(std::move(store));
    }
  }

  // One transaction that rewrites a few rows of random nodes; about one in
  // four is abandoned after its pending commit was prepared.
  void write_once(std::mt19937_64& random, std::uint64_t version) {
    auto tx = begin();
    VectorCacheWriteSet write_set(nullptr);
    const auto access = VectorMemoryAccess::write(write_set.dirty_rows_for(kIdentity));
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      const std::uint64_t node = random() % kNodes;
      const auto rows = rows_of(node, version);
      if (random() % 2 == 0) {
        // Whole node: SimHash and upper vector.
        ASSERT_TRUE(tx->put_bytes(rows[0].first, rows[0].second).has_value());
        ASSERT_TRUE(tx->put_bytes(rows[1].first, rows[1].second).has_value());
        access.mark_node_dirty(node);
      } else {
        const std::uint16_t layer = random() % 2 == 0 ? 1 : 2;
        ASSERT_TRUE(tx->put_bytes(rows[1 + layer].first, rows[1 + layer].second).has_value());
        access.mark_upper_neighbors_dirty(layer, node);
      }
    }
    std::vector<VectorCachePendingCommit> pending;
    for (const auto& entry : write_set.entries()) {
      if (auto commit = registry.prepare_commit(entry)) pending.push_back(std::move(*commit));
    }
    if (random() % 4 == 0) {
      voreldb::DbTransaction::rollback(std::move(tx));
      return;  // the failed commit drops its pending commits
    }
    auto committed = voreldb::DbTransaction::commit(std::move(tx));
    if (!committed) return;  // a conflict: nothing took effect
    std::optional<std::uint64_t> sequence;
    if (*committed) sequence = (*committed)->seq;
    evict_after_successful_commit(std::move(pending), sequence);
  }

  // Reads random rows through the cache and checks them against the
  // snapshot; counts the reads served under a `Read` access.
  void read_once(std::mt19937_64& random, std::atomic<int>& memory_reads) {
    auto snapshot_result = host().db().snapshot();
    ASSERT_TRUE(snapshot_result.has_value());
    const voreldb::DbSnapshot& snapshot = **snapshot_result;
    auto outcome = registry.lease_for(kIdentity);
    std::optional<VectorCacheLease> lease;
    auto access = VectorMemoryAccess::disabled();
    if (auto* granted = std::get_if<VectorCacheLease>(&outcome);
        granted != nullptr && granted->store()->loaded_sequence() == snapshot.seq()) {
      lease.emplace(std::move(*granted));
      access = *VectorMemoryAccess::read(lease->store(), lease->entry()->pending(), keyspace);
      ++memory_reads;
    }
    const VectorRows rows(snapshot, keyspace);
    const std::uint64_t node = random() % kNodes;
    const auto stored = [&](const v1::VectorKey& form) { return *snapshot.get(key(form).view()); };

    for (const std::uint16_t layer : {1, 2}) {
      const auto ids = access.read_upper_neighbors(rows, layer, node);
      ASSERT_TRUE(ids.has_value());
      const auto expected = stored(v1::VectorUpperNeighborsKey{7, layer, node});
      ASSERT_TRUE(expected.has_value() && ids->has_value());
      EXPECT_EQ(**ids, *v1::decode_upper_neighbors(expected->view())) << "layer " << layer << " node " << node;
    }
    const std::vector<std::uint64_t> nodes = {node, (node + 1) % kNodes, node};
    const auto vectors = access.read_upper_vector_rows(rows, nodes);
    ASSERT_TRUE(vectors.has_value());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto expected = stored(v1::VectorUpperVectorKey{7, nodes[i]});
      ASSERT_TRUE(expected.has_value() && (*vectors)[i].has_value());
      EXPECT_EQ((*vectors)[i]->as_string_view(), expected->as_string_view()) << "node " << nodes[i];
    }
    SimHashMap simhashes;
    ASSERT_TRUE(access.fill_simhash_cache(keyspace, snapshot, nodes, simhashes, "racing").has_value());
    for (const auto n : nodes) {
      const auto expected = stored(v1::VectorSimHashKey{7, n});
      EXPECT_EQ(simhashes.at(n), *v1::decode_simhash(expected->view())) << "node " << n;
    }
  }

  VectorCacheRegistry registry;
};

TEST_F(VectorCacheRaceTest, ReadersSeeTheRowsOfTheirSnapshot) {
  for (std::uint64_t node = 0; node < kNodes; ++node) {
    for (const auto& [k, v] : rows_of(node, 0)) host().write({{k, v}});
  }
  hydrate();
  ASSERT_EQ(registry.entry(kIdentity)->lifecycle(), VectorCacheLifecycle::Ready);

  std::atomic<int> writers_left = kWriters;
  std::atomic<int> memory_reads = 0;
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        std::mt19937_64 random(100 + w);
        for (int t = 0; t < kTransactionsPerWriter; ++t) write_once(random, 1 + w * 1000 + t);
        --writers_left;
      });
    }
    threads.emplace_back([&] {
      while (writers_left.load() > 0) hydrate();
    });
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&, r] {
        std::mt19937_64 random(200 + r);
        for (int i = 0; i < kReadsPerReader; ++i) read_once(random, memory_reads);
      });
    }
  }

  RecordProperty("memory_reads_during_race", memory_reads.load());

  // Settled: a last refresh, then a reader at its sequence reads memory.
  hydrate();
  std::mt19937_64 random(7);
  const int before = memory_reads.load();
  read_once(random, memory_reads);
  EXPECT_EQ(memory_reads.load(), before + 1);
  const auto entry = registry.entry(kIdentity);
  EXPECT_EQ(entry->readers(), 0u);
  EXPECT_EQ(entry->pending()->all_dirty(), 0u);
  for (std::uint64_t node = 0; node < kNodes; ++node) EXPECT_FALSE(entry->pending()->has_pending_node(node));
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
