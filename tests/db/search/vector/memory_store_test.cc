#include "db/search/vector/memory_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/search/vector/memory_dirty_rows.h"
#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using encoding::v1::DataScope;
using encoding::v1::TenantId;

base::Bytes text(std::string_view value) { return base::Bytes::from_string(value); }
std::optional<std::string> text_of(const std::optional<base::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(base::as_string_view(bytes->view()));
}

TEST(VectorMemoryStore, NewStoreIsEmpty) {
  const VectorMemoryStore store(DataScope::tenant(TenantId{1, 2}), 9, 41);
  EXPECT_EQ(store.scope(), DataScope::tenant(TenantId{1, 2}));
  EXPECT_EQ(store.physical_index_id(), 9u);
  EXPECT_EQ(store.loaded_sequence(), 41u);
  EXPECT_EQ(store.estimated_bytes(), 0u);
  EXPECT_EQ(store.get_simhash(7), std::nullopt);
  EXPECT_EQ(store.get_upper_vector(7), std::nullopt);
  EXPECT_EQ(store.get_upper_neighbors_bytes(1, 7), std::nullopt);
}

// Each step acts on one store and then checks what every layer of node 7
// reads.
TEST(VectorMemoryStore, UpperLayersInsertReplaceAndRemove) {
  VectorMemoryStore store(DataScope::legacy_unscoped(), 9, 1);
  struct Step {
    const char* action;
    std::optional<std::string> layer1, layer2, layer3;
  };
  const Step steps[] = {
      {"insert 2 A", std::nullopt, "A", std::nullopt},
      {"insert 1 B", "B", "A", std::nullopt},
      {"insert 2 C", "B", "C", std::nullopt},
      {"remove 2", "B", std::nullopt, std::nullopt},
      {"remove 1", std::nullopt, std::nullopt, std::nullopt},
      {"remove 1", std::nullopt, std::nullopt, std::nullopt},  // nothing left: no-op
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    const std::string action = step.action;
    const auto layer = static_cast<std::uint16_t>(action[action.find(' ') + 1] - '0');
    if (action.starts_with("insert")) {
      store.insert_upper_neighbors_bytes(layer, 7, text(action.substr(action.size() - 1)));
    } else {
      store.remove_upper_neighbors(layer, 7);
    }
    EXPECT_EQ(text_of(store.get_upper_neighbors_bytes(1, 7)), step.layer1);
    EXPECT_EQ(text_of(store.get_upper_neighbors_bytes(2, 7)), step.layer2);
    EXPECT_EQ(text_of(store.get_upper_neighbors_bytes(3, 7)), step.layer3);
  }
}

TEST(VectorMemoryStore, GetsShareTheStoredBuffer) {
  VectorMemoryStore store(DataScope::legacy_unscoped(), 9, 1);
  const auto bytes = text("vector");
  store.insert_upper_vector(7, bytes);
  const auto got = store.get_upper_vector(7);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data(), bytes.data());
}

TEST(VectorMemoryStore, RemoveNodeAndClear) {
  VectorMemoryStore store(DataScope::legacy_unscoped(), 9, 12);
  for (const std::uint64_t node : {7u, 8u}) {
    VectorMemoryHydrationRow{VectorMemoryHydrationRow::NodeSimHash{node, 100 + node}}.insert_into(store);
    VectorMemoryHydrationRow{VectorMemoryHydrationRow::UpperVector{node, text("v")}}.insert_into(store);
    VectorMemoryHydrationRow{VectorMemoryHydrationRow::UpperNeighbors{1, node, text("n1")}}.insert_into(store);
    VectorMemoryHydrationRow{VectorMemoryHydrationRow::UpperNeighbors{2, node, text("n2")}}.insert_into(store);
  }
  VectorMemoryHydrationRow{VectorMemoryHydrationRow::NodeSimHash{8, 5}}.insert_into(store);
  EXPECT_EQ(store.get_simhash(8), 5u);  // replaced

  store.remove_node(7);
  EXPECT_EQ(store.get_simhash(7), std::nullopt);
  EXPECT_EQ(store.get_upper_vector(7), std::nullopt);
  EXPECT_EQ(store.get_upper_neighbors_bytes(1, 7), std::nullopt);
  EXPECT_EQ(store.get_upper_neighbors_bytes(2, 7), std::nullopt);
  EXPECT_EQ(text_of(store.get_upper_vector(8)), "v");
  EXPECT_EQ(text_of(store.get_upper_neighbors_bytes(2, 8)), "n2");
  store.remove_node(7);  // absent: nothing happens

  store.set_estimated_bytes(500);
  store.clear();
  EXPECT_EQ(store.get_simhash(8), std::nullopt);
  EXPECT_EQ(store.get_upper_vector(8), std::nullopt);
  EXPECT_EQ(store.get_upper_neighbors_bytes(1, 8), std::nullopt);
  EXPECT_EQ(store.estimated_bytes(), 0u);
  EXPECT_EQ(store.physical_index_id(), 9u);
  EXPECT_EQ(store.loaded_sequence(), 12u);
}

TEST(VectorMemoryStore, EntryEstimates) {
  const std::vector<std::uint8_t> key(20, 0xF0);
  const std::vector<std::uint8_t> payload(100, 1);
  struct Case {
    const char* name;
    VectorMemoryHydrationRow row;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"upper vector of 100 bytes", {VectorMemoryHydrationRow::UpperVector{3, base::Bytes(payload)}}, 184},
      {"upper neighbours of 100 bytes", {VectorMemoryHydrationRow::UpperNeighbors{1, 3, base::Bytes(payload)}}, 184},
      {"simhash", {VectorMemoryHydrationRow::NodeSimHash{3, 9}}, 92},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto estimate = estimated_entry_bytes(base::ByteView(key.data(), key.size()), c.row);
    ASSERT_TRUE(estimate.has_value());
    EXPECT_EQ(*estimate, c.expected);
  }
}

TEST(VectorMemoryStore, EntryEstimateOverflowIsAnInvariantError) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> overflowing[] = {{20, kMax}, {20, kMax - 83}, {kMax, 1}};
  for (const auto& [key, payload] : overflowing) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(testing_support::error_of(estimated_entry_bytes_of(key, payload)).to_string(),
              "Storage invariant violated: vector memory entry byte estimate overflowed");
  }
  EXPECT_EQ(estimated_entry_bytes_of(20, kMax - 84), kMax);
}

// ---- Dirty and pending rows ----

TEST(VectorMemoryDirtyRows, EmptyUntilANodeOrAPairIsMarked) {
  VectorMemoryDirtyRows fresh;
  EXPECT_TRUE(fresh.is_empty());
  VectorMemoryDirtyRows with_node;
  with_node.mark_node(3);
  with_node.mark_node(3);
  EXPECT_FALSE(with_node.is_empty());
  EXPECT_EQ(with_node.dirty_nodes(), std::vector<std::uint64_t>{3});
  VectorMemoryDirtyRows with_pair;
  with_pair.mark_upper_neighbors(2, 3);
  EXPECT_FALSE(with_pair.is_empty());
  EXPECT_EQ(with_pair.dirty_upper_neighbors(), (std::vector<LayerNode>{{2, 3}}));
  EXPECT_TRUE(with_pair.dirty_nodes().empty());
}

TEST(VectorMemoryPendingDirtyRows, CountsAddUpPerKeyAndDropWithTheirGuards) {
  auto pending = std::make_shared<VectorMemoryPendingDirtyRows>();
  VectorMemoryDirtyRows first;
  first.mark_node(5);
  first.mark_upper_neighbors(2, 6);
  VectorMemoryDirtyRows second;
  second.mark_node(5);

  using Counts = std::pair<std::optional<std::size_t>, std::optional<std::size_t>>;
  const auto counts = [&] { return Counts{pending->pending_node_count(5), pending->pending_upper_neighbors_count(2, 6)}; };
  std::optional<VectorMemoryPendingDirtyGuard> a = VectorMemoryPendingDirtyRows::acquire(pending, first);
  std::optional<VectorMemoryPendingDirtyGuard> b = VectorMemoryPendingDirtyRows::acquire(pending, second);
  EXPECT_EQ(counts(), (Counts{2, 1}));
  a.reset();
  EXPECT_EQ(counts(), (Counts{1, std::nullopt}));
  EXPECT_TRUE(pending->has_pending_node(5));
  b.reset();
  EXPECT_EQ(counts(), (Counts{std::nullopt, std::nullopt}));
  EXPECT_EQ(pending->all_dirty(), 0u);
  EXPECT_EQ(pending->generation(), 0u);
}

TEST(VectorMemoryPendingDirtyRows, AllDirtyGuardAndMovedGuards) {
  auto pending = std::make_shared<VectorMemoryPendingDirtyRows>();
  {
    auto all = VectorMemoryPendingDirtyRows::acquire_all(pending);
    EXPECT_TRUE(all.counts_all());
    EXPECT_EQ(pending->all_dirty(), 1u);
    auto moved = std::move(all);  // the raise moves, it is not doubled
    EXPECT_EQ(pending->all_dirty(), 1u);
  }
  EXPECT_EQ(pending->all_dirty(), 0u);

  VectorMemoryDirtyRows dirty;
  dirty.mark_node(1);
  auto first = VectorMemoryPendingDirtyRows::acquire(pending, dirty);
  auto second = VectorMemoryPendingDirtyRows::acquire(pending, dirty);
  first = std::move(second);  // releases first's raise
  EXPECT_EQ(pending->pending_node_count(1), 1u);
}

TEST(VectorMemoryPendingDirtyRows, PublishLockServesInArrivalOrder) {
  auto pending = std::make_shared<VectorMemoryPendingDirtyRows>();
  auto held = pending->lock_publish();
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(pending->publish_busy());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(pending->lock_publish(stop.get_token()).error(), runtime::WaitError::Stopped);
  held->release();
  EXPECT_FALSE(pending->publish_busy());
}

}  // namespace
}  // namespace quarn::db::search::vector
