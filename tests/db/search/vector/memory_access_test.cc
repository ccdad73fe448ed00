#include "db/search/vector/memory_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/encoding/v1/values/vector_values.h"
#include "recording_view.h"
#include "row_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector::testing {
namespace {

using testing_support::error_of;
using Ids = std::vector<std::uint64_t>;

base::Bytes ids_row(const Ids& ids) { return *v1::encode_upper_neighbors(ids); }
base::Bytes simhash_row(std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return base::Bytes(std::move(bytes));
}
std::string text(const std::optional<base::Bytes>& bytes) {
  return bytes ? std::string(bytes->as_string_view()) : std::string("none");
}

// Node 3 has rows in storage and, with other values, in the memory store:
// layer 1, layer 2 and its upper vector. Node 4 is in storage only.
class VectorMemoryAccessTest : public VectorRowsTest {
 protected:
  void SetUp() override {
    write({{v1::VectorUpperNeighborsKey{7, 1, 3}, ids_row({10})},
           {v1::VectorUpperNeighborsKey{7, 2, 3}, ids_row({20})},
           {v1::VectorUpperVectorKey{7, 3}, base::Bytes::from_string("storage 3")},
           {v1::VectorUpperNeighborsKey{7, 1, 4}, ids_row({40})},
           {v1::VectorUpperVectorKey{7, 4}, base::Bytes::from_string("storage 4")},
           {v1::VectorUpperVectorKey{7, 5}, base::Bytes::from_string("storage 5")},
           {v1::VectorUpperVectorKey{7, 7}, base::Bytes::from_string("storage 7")},
           {v1::VectorSimHashKey{7, 3}, simhash_row(0x33)},
           {v1::VectorSimHashKey{7, 4}, simhash_row(0x44)}});
    store->insert_upper_neighbors_bytes(1, 3, ids_row({11}));
    store->insert_upper_neighbors_bytes(2, 3, ids_row({21}));
    store->insert_upper_vector(3, base::Bytes::from_string("memory 3"));
    store->insert_upper_vector(7, base::Bytes::from_string("memory 7"));
    store->insert_simhash(3, 0x3333);
    store->insert_simhash(7, 0x7777);
  }

  VectorMemoryAccess read_access() { return *VectorMemoryAccess::read(store, pending, keyspace); }
  // Raises the pending counts of `dirty` for the rest of the test.
  void pend(const std::function<void(VectorMemoryDirtyRows&)>& mark) {
    VectorMemoryDirtyRows dirty;
    mark(dirty);
    guards.push_back(VectorMemoryPendingDirtyRows::acquire(pending, dirty));
  }

  std::shared_ptr<VectorMemoryStore> store = std::make_shared<VectorMemoryStore>(v1::DataScope::legacy_unscoped(), 7, 1);
  std::shared_ptr<VectorMemoryPendingDirtyRows> pending = std::make_shared<VectorMemoryPendingDirtyRows>();
  std::vector<VectorMemoryPendingDirtyGuard> guards;
};

TEST_F(VectorMemoryAccessTest, MemoryRuleByModeAndDirtiness) {
  struct Case {
    const char* name;
    std::function<VectorMemoryAccess()> access;
    std::uint64_t node;
    std::string layer1, layer2, vector;
    std::size_t storage_calls;
  };
  const auto read = [this] { return read_access(); };
  const std::vector<Case> cases = {
      {"disabled", [] { return VectorMemoryAccess::disabled(); }, 3, "10", "20", "storage 3", 3},
      {"write", [] { return VectorMemoryAccess::write(std::make_shared<VectorMemoryDirtyRows>()); }, 3, "10", "20",
       "storage 3", 3},
      {"read, clean", read, 3, "11", "21", "memory 3", 0},
      {"read, not in the store", read, 4, "40", "none", "storage 4", 3},
      {"read, node pending",
       [&] {
         pend([](VectorMemoryDirtyRows& d) { d.mark_node(3); });
         return read_access();
       },
       3, "10", "20", "storage 3", 3},
      {"read, layer 2 pending",
       [&] {
         pend([](VectorMemoryDirtyRows& d) { d.mark_upper_neighbors(2, 3); });
         return read_access();
       },
       3, "11", "20", "memory 3", 1},
      {"read, all dirty",
       [&] {
         guards.push_back(VectorMemoryPendingDirtyRows::acquire_all(pending));
         return read_access();
       },
       3, "10", "20", "storage 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guards.clear();
    const auto access = c.access();
    auto tx = begin();
    const RecordingView view(*tx);
    const VectorRows rows(view, keyspace);
    const auto ids_text = [&](std::uint16_t layer) {
      auto ids = access.read_upper_neighbors(rows, layer, c.node);
      EXPECT_TRUE(ids.has_value());
      if (!ids || !*ids) return std::string("none");
      return std::to_string((*ids)->at(0));
    };
    EXPECT_EQ(ids_text(1), c.layer1);
    EXPECT_EQ(ids_text(2), c.layer2);
    EXPECT_EQ(text(*access.read_upper_vector_row(rows, c.node)), c.vector);
    EXPECT_EQ(view.calls.size(), c.storage_calls);
  }
  // Storage answers never enter the store.
  EXPECT_EQ(store->get_upper_vector(4), std::nullopt);
  EXPECT_EQ(store->get_upper_neighbors_bytes(1, 4), std::nullopt);
}

TEST_F(VectorMemoryAccessTest, WriteAccessReadsItsTransactionsOwnWrites) {
  const auto access = VectorMemoryAccess::write(std::make_shared<VectorMemoryDirtyRows>());
  auto tx = begin();
  ASSERT_TRUE(tx->put_bytes(key(v1::VectorUpperNeighborsKey{7, 1, 3}), ids_row({99})).has_value());
  const VectorRows rows(*tx, keyspace);
  EXPECT_EQ(**access.read_upper_neighbors(rows, 1, 3), Ids{99});
}

TEST_F(VectorMemoryAccessTest, NeighbourRowDecoding) {
  auto count_one_in_11 = std::vector<std::uint8_t>(11, 0);
  count_one_in_11[3] = 1;
  write({{v1::VectorUpperNeighborsKey{7, 1, 8}, ids_row({})},
         {v1::VectorUpperNeighborsKey{7, 1, 9}, base::Bytes(count_one_in_11)}});
  // A memory copy with a bad length fails even though storage is sound.
  store->insert_upper_neighbors_bytes(1, 4, base::Bytes::from_string("bad"));
  const auto access = read_access();
  auto tx = begin();
  const VectorRows rows(*tx, keyspace);
  EXPECT_EQ(**access.read_upper_neighbors(rows, 1, 8), Ids{});
  EXPECT_EQ(*access.read_upper_neighbors(rows, 1, 10), std::nullopt);
  EXPECT_EQ(error_of(access.read_upper_neighbors(rows, 1, 9)).to_string(),
            "Encoding error: Buffer too short: expected at least 12 bytes, got 11");
  EXPECT_EQ(error_of(access.read_upper_neighbors(rows, 1, 4)).to_string(),
            "Encoding error: Buffer too short: expected at least 4 bytes, got 3");
}

TEST_F(VectorMemoryAccessTest, UpperVectorBatches) {
  const auto access = read_access();
  auto tx = begin();
  const RecordingView view(*tx);
  const VectorRows rows(view, keyspace);

  const Ids nodes = {5, 7, 5};
  const auto batch = access.read_upper_vector_rows(rows, nodes);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ(text((*batch)[0]), "storage 5");
  EXPECT_EQ(text((*batch)[1]), "memory 7");
  EXPECT_EQ(text((*batch)[2]), "storage 5");
  ASSERT_EQ(view.calls.size(), 1u);
  const auto key5 = key(v1::VectorUpperVectorKey{7, 5});
  EXPECT_EQ(view.calls[0], (std::vector<base::Bytes>{key5, key5}));

  view.calls.clear();
  EXPECT_TRUE(access.read_upper_vector_rows(rows, Ids{})->empty());
  EXPECT_EQ(*access.read_upper_vector_row(rows, 12), std::nullopt);
  EXPECT_EQ(view.calls.size(), 1u);  // the empty batch made no call

  view.fail_next = voreldb::Error("disk gone", voreldb::ErrorKind::unavailable());
  EXPECT_EQ(error_of(access.read_upper_vector_rows(rows, nodes)).to_string(),
            "Storage error: Unavailable error: disk gone");
}

TEST_F(VectorMemoryAccessTest, MarksAndDirtyChecksByMode) {
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  const auto write = VectorMemoryAccess::write(dirty);
  write.mark_node_dirty(5);
  write.mark_upper_neighbors_dirty(3, 6);
  EXPECT_TRUE(write.is_node_dirty(5));
  EXPECT_TRUE(write.is_upper_neighbors_dirty(1, 5));  // a dirty node hides every layer
  EXPECT_TRUE(write.is_upper_neighbors_dirty(3, 6));
  EXPECT_FALSE(write.is_upper_neighbors_dirty(2, 6));
  EXPECT_FALSE(write.is_node_dirty(6));
  EXPECT_EQ(dirty->dirty_nodes(), Ids{5});

  for (const auto& access : {VectorMemoryAccess::disabled(), read_access()}) {
    access.mark_node_dirty(5);
    access.mark_upper_neighbors_dirty(3, 6);
    EXPECT_FALSE(access.is_node_dirty(5));
    EXPECT_FALSE(access.is_upper_neighbors_dirty(3, 6));
  }
  EXPECT_TRUE(pending->pending_node_count(5) == std::nullopt);
}

TEST_F(VectorMemoryAccessTest, ReadRefusesAStoreOfAnotherKeyspace) {
  const auto other_index = std::make_shared<VectorMemoryStore>(v1::DataScope::legacy_unscoped(), 8, 1);
  const auto other_scope = std::make_shared<VectorMemoryStore>(v1::DataScope::tenant({0, 1}), 7, 1);
  for (const auto& foreign : {other_index, other_scope}) {
    EXPECT_EQ(error_of(VectorMemoryAccess::read(foreign, pending, keyspace)),
              "vector memory store identity does not match the bound row keyspace");
  }
}

// ---- SimHash fill ----

struct FillCase {
  const char* name;
  std::function<VectorMemoryAccess()> access;
  Ids nodes;
  SimHashMap before;
  SimHashMap after;
  SimHashFillCounts untimed;
  std::vector<Ids> storage_nodes;  // the nodes of each storage call
};

TEST_F(VectorMemoryAccessTest, SimHashFill) {
  const auto read = [this] { return read_access(); };
  const auto disabled = [] { return VectorMemoryAccess::disabled(); };
  const auto write = [] { return VectorMemoryAccess::write(std::make_shared<VectorMemoryDirtyRows>()); };
  const std::vector<FillCase> cases = {
      {"empty list", read, {}, {{9, 1}}, {{9, 1}}, {0, 0, 0}, {}},
      {"all in the map", disabled, {3, 9}, {{3, 5}, {9, std::nullopt}}, {{3, 5}, {9, std::nullopt}}, {0, 0, 0}, {}},
      {"read, clean and in memory", read, {3, 7}, {}, {{3, 0x3333}, {7, 0x7777}}, {0, 0, 0}, {}},
      {"read, node 3 pending",
       [&] {
         pend([](VectorMemoryDirtyRows& d) { d.mark_node(3); });
         return read_access();
       },
       {3, 7}, {}, {{3, 0x33}, {7, 0x7777}}, {1, 1, 0}, {{3}}},
      {"disabled, three nodes", disabled, {3, 4, 8}, {}, {{3, 0x33}, {4, 0x44}, {8, std::nullopt}}, {3, 1, 0},
       {{3, 4, 8}}},
      {"write, three nodes", write, {3, 4, 8}, {}, {{3, 0x33}, {4, 0x44}, {8, std::nullopt}}, {3, 1, 0}, {{3, 4, 8}}},
      {"read, repeat not in memory", read, {4, 4}, {}, {{4, 0x44}}, {2, 1, 0}, {{4, 4}}},
      {"read, repeat in memory", read, {7, 7}, {}, {{7, 0x7777}}, {0, 0, 0}, {}},
  };
  for (const bool timed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (timed ? ", timed" : ", untimed"));
      guards.clear();
      const auto access = c.access();
      auto tx = begin();
      base::ManualClock clock;
      RecordingView view(*tx);
      view.on_call = [&clock] { clock.advance(std::chrono::nanoseconds(1500)); };
      SimHashMap map = c.before;
      const auto counts = timed ? access.fill_simhash_cache_timed(clock, keyspace, view, c.nodes, map, "testing")
                                : access.fill_simhash_cache(keyspace, view, c.nodes, map, "testing");
      ASSERT_TRUE(counts.has_value()) << counts.error().to_string();
      auto expected = c.untimed;
      if (timed && expected.storage_batches == 1) expected.storage_nanos = 1500;
      EXPECT_EQ(*counts, expected);
      EXPECT_EQ(map, c.after);
      std::vector<std::vector<base::Bytes>> keys;
      for (const auto& call : c.storage_nodes) {
        keys.emplace_back();
        for (const auto node : call) keys.back().push_back(key(v1::VectorSimHashKey{7, node}));
      }
      EXPECT_EQ(view.calls, keys);
    }
  }
  // The store holds what it held before.
  EXPECT_EQ(store->get_simhash(4), std::nullopt);
  EXPECT_EQ(store->get_simhash(3), 0x3333u);
}

TEST_F(VectorMemoryAccessTest, SimHashFillOfANodeWithoutRowIsNotReadAgain) {
  const auto access = VectorMemoryAccess::disabled();
  auto tx = begin();
  const RecordingView view(*tx);
  SimHashMap map;
  EXPECT_EQ(*access.fill_simhash_cache(keyspace, view, Ids{8}, map, "testing"), (SimHashFillCounts{1, 1, 0}));
  EXPECT_EQ(*access.fill_simhash_cache(keyspace, view, Ids{8}, map, "testing"), (SimHashFillCounts{0, 0, 0}));
  EXPECT_EQ(map, (SimHashMap{{8, std::nullopt}}));
  EXPECT_EQ(view.calls.size(), 1u);
}

TEST_F(VectorMemoryAccessTest, SimHashFillFailures) {
  const VectorRowKeyspace index5(v1::DataScope::legacy_unscoped(), "five", 5);
  for (const std::size_t length : {7u, 9u}) {
    SCOPED_TRACE(length);
    host().write({{index5.key(v1::VectorSimHashKey{5, 11}), simhash_row(0x11)},
                  {index5.key(v1::VectorSimHashKey{5, 12}), base::Bytes(std::vector<std::uint8_t>(length, 1))},
                  {index5.key(v1::VectorSimHashKey{5, 13}), simhash_row(0x13)}});
    auto tx = begin();
    SimHashMap map;
    const auto filled =
        VectorMemoryAccess::disabled().fill_simhash_cache(index5, *tx, Ids{11, 12, 13}, map, "fetching simhash for filtering");
    EXPECT_EQ(error_of(filled).to_string(),
              "Storage invariant violated: invalid simhash row for node 12 in index 5 while fetching simhash for "
              "filtering");
    EXPECT_EQ(map, (SimHashMap{{11, 0x11}}));
  }

  // A failed read keeps the memory answers made before it.
  const auto access = read_access();
  auto tx = begin();
  const RecordingView view(*tx);
  view.fail_next = voreldb::Error("disk gone", voreldb::ErrorKind::unavailable());
  SimHashMap map;
  EXPECT_EQ(error_of(access.fill_simhash_cache(keyspace, view, Ids{7, 4}, map, "testing")).to_string(),
            "Storage error: Unavailable error: disk gone");
  EXPECT_EQ(map, (SimHashMap{{7, 0x7777}}));
}

}  // namespace
}  // namespace quarn::db::search::vector::testing
