#include "db/search/vector/hydration.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/encoding/v1/values/vector_values.h"
#include "index_v2/record_fixtures.h"
#include "search/vector/fake_row_iterator.h"
#include "search/vector/hydration_fixture.h"
#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using quarn::testing_support::error_of;
namespace v1 = encoding::v1;

TEST(VectorMemoryBudget, SplitsTotalsOverParts) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint64_t parts;
    std::vector<std::optional<std::uint64_t>> shares;
  };
  const std::vector<Case> cases = {
      {10, 3, {4, 3, 3}},
      {2, 3, {1, 1, 0}},
      {9, 3, {3, 3, 3}},
      {std::numeric_limits<std::uint64_t>::max(), 2,
       {std::numeric_limits<std::uint64_t>::max() / 2 + 1, std::numeric_limits<std::uint64_t>::max() / 2}},
      {std::nullopt, 2, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    for (std::uint64_t i = 0; i < c.parts; ++i) EXPECT_EQ(split_vector_memory_budget(c.total, c.parts, i), c.shares[i]);
  }
  // The handle's total: 0 is unlimited.
  EXPECT_EQ(vector_memory_scope_budget(0, 2, 1), std::nullopt);
  EXPECT_EQ(vector_memory_scope_budget(7, 2, 0), 4u);
  EXPECT_EQ(vector_memory_scope_budget(7, 2, 1), 3u);
}

class HydrationTest : public ::testing::Test, public HydrationRig {};

TEST_F(HydrationTest, UnlimitedBudgetLoadsEveryGenerationAndPartition) {
  const auto [plain, split, sequence] = populate_two_indexes();
  const auto secondary =
      ActiveIndexHandle::try_from_record(v1::DataScope::legacy_unscoped(),
                                         model::testing::active_record(model::testing::secondary_definition(), 99));
  ASSERT_TRUE(secondary.has_value());

  ASSERT_TRUE(hydrate({*secondary, split, plain}, std::nullopt).has_value());

  const std::vector<std::pair<ValidatedVectorGenerationHandle, std::vector<std::uint64_t>>> expected = {
      {generation(plain, 5), {1, 2}}, {generation(split, 6), {3}}, {generation(split, 7), {4, 5}}};
  for (const auto& [g, nodes] : expected) {
    SCOPED_TRACE(g.index_name());
    EXPECT_EQ(registry.entry(g.cache_identity())->lifecycle(), VectorCacheLifecycle::Ready);
    const auto store = resident(g);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->loaded_sequence(), sequence);
    EXPECT_EQ(store->estimated_bytes(), nodes.size() * kNodeCharge);
    for (const auto node : nodes) {
      EXPECT_TRUE(store->get_simhash(node).has_value());
      EXPECT_EQ(store->get_upper_vector(node), item_of(node));
      EXPECT_TRUE(store->get_upper_neighbors_bytes(1, node).has_value());
    }
  }
}

TEST_F(HydrationTest, SharesFollowTheSortedOrderAndAdmitAnExactFit) {
  // One node each; handles given out of order.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> indexes = {{30, 5}, {10, 7}, {20, 6}};
  std::vector<ActiveIndexHandle> handles;
  for (const auto& [index, physical] : indexes) {
    handles.push_back(handle(index, physical));
    populate(generation(handles.back(), physical), {physical});
  }
  // Shares: first row pair exactly for index 10, one row less for the others.
  const std::uint64_t pair = kUpperRowCharge + kSimHashRowCharge;
  ASSERT_TRUE(hydrate(handles, 3 * (pair - 1) + 1).has_value());

  const auto first = resident(generation(handle(10, 7), 7));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->estimated_bytes(), pair);
  EXPECT_TRUE(first->get_simhash(7).has_value());
  EXPECT_FALSE(first->get_upper_vector(7).has_value());
  for (const auto& [index, physical] : {std::pair<std::uint64_t, std::uint64_t>{20, 6}, {30, 5}}) {
    const auto store = resident(generation(handle(index, physical), physical));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->estimated_bytes(), kUpperRowCharge);
    EXPECT_TRUE(store->get_upper_neighbors_bytes(1, physical).has_value());
    EXPECT_FALSE(store->get_simhash(physical).has_value());
  }
}

TEST_F(HydrationTest, FirstLoadSmallerThanItsFirstRowPublishesNothing) {
  const auto plain = handle(10, 5);
  populate(generation(plain, 5), {1});
  ASSERT_TRUE(hydrate({plain}, kUpperRowCharge - 1).has_value());
  EXPECT_EQ(registry.entry(generation(plain, 5).cache_identity()), nullptr);
  // Nothing stays reserved: the next pass loads it.
  ASSERT_TRUE(hydrate({plain}, std::nullopt).has_value());
  ASSERT_NE(resident(generation(plain, 5)), nullptr);
}

TEST_F(HydrationTest, RefreshSharesReplaceOrKeepTheResidentStore) {
  std::vector<ActiveIndexHandle> handles = {handle(10, 5), handle(20, 6), handle(30, 7)};
  for (std::uint64_t i = 0; i < 3; ++i) populate(generation(handles[i], 5 + i), {5 + i});
  ASSERT_TRUE(hydrate(handles, std::nullopt).has_value());
  std::vector<std::shared_ptr<VectorMemoryStore>> before;
  for (std::uint64_t i = 0; i < 3; ++i) before.push_back(resident(generation(handles[i], 5 + i)));

  // Shares 1, 1 and 0: the first two refresh to an empty store, the third
  // is reserved, given up, and keeps its store.
  ASSERT_TRUE(hydrate(handles, 2).has_value());
  for (std::uint64_t i = 0; i < 2; ++i) {
    const auto store = resident(generation(handles[i], 5 + i));
    ASSERT_NE(store, nullptr);
    EXPECT_NE(store, before[i]);
    EXPECT_EQ(store->estimated_bytes(), 0u);
    EXPECT_FALSE(store->get_simhash(5 + i).has_value());
  }
  EXPECT_EQ(resident(generation(handles[2], 7)), before[2]);
  EXPECT_FALSE(registry.entry(generation(handles[2], 7).cache_identity())->reservation_inflight());
}

TEST(HydrationListing, CatalogCorruptionEndsTheCallBeforeAnyReservation) {
  using Setup = std::function<std::vector<ActiveIndexHandle>(HydrationRig&)>;
  struct Case {
    std::string name;
    Setup setup;
    std::string error;
  };
  const std::string corruption = "V2 index catalog corruption: ";
  const std::vector<Case> cases = {
      {"two generations own one id",
       [](HydrationRig& rig) { return std::vector{rig.handle(10, 5), rig.handle(20, 5)}; },
       corruption + "two Active vector generations in one scope own the same physical index ID"},
      {"a partition owns a generation's id",
       [](HydrationRig& rig) {
         rig.map_partition(20, "acme", 5);
         return std::vector{rig.handle(10, 5), rig.partitioned_handle(20)};
       },
       corruption + "two Active vector partitions in one scope own the same physical index ID"},
      {"value of another generation",
       [](HydrationRig& rig) {
         rig.map_partition(20, 3, "acme", HydrationRig::mapping_value(20, 4, "acme", 6));
         return std::vector{rig.handle(10, 5), rig.partitioned_handle(20)};
       },
       corruption + "vector partition mapping key and value disagree"},
      {"value of another partition",
       [](HydrationRig& rig) {
         rig.map_partition(20, 3, "acme", HydrationRig::mapping_value(20, 3, "globex", 6));
         return std::vector{rig.handle(10, 5), rig.partitioned_handle(20)};
       },
       corruption + "vector partition mapping key and value disagree"},
      {"value of another index",
       [](HydrationRig& rig) {
         rig.map_partition(20, 3, "acme", HydrationRig::mapping_value(21, 3, "acme", 6));
         return std::vector{rig.handle(10, 5), rig.partitioned_handle(20)};
       },
       corruption + "vector partition mapping key and value disagree"},
      {"descriptor against definition",
       [](HydrationRig& rig) {
         auto descriptor = descriptor_for(rig.unpartitioned);
         descriptor.dimension = 5;
         return std::vector{rig.handle(10, 5),
                            active_vector(rig.unpartitioned, descriptor, parts().with_index(20).with_physical(6))};
       },
       corruption + "vector generation descriptor does not match its canonical definition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HydrationRig rig;
    const auto handles = c.setup(rig);
    EXPECT_EQ(error_of(rig.hydrate(handles, std::nullopt)).to_string(), c.error);
    EXPECT_EQ(rig.registry.entry(HydrationRig::generation(rig.handle(10, 5), 5).cache_identity()), nullptr);
  }
}

TEST_F(HydrationTest, MalformedSimHashFailsTheCallAndOtherRowsStayUndecoded) {
  const auto odd = handle(10, 5);
  const auto bad = handle(20, 6);
  const auto odd_keyspace = VectorIndex<Euclidean>::from_generation(generation(odd, 5)).row_keyspace();
  const auto bad_keyspace = VectorIndex<Euclidean>::from_generation(generation(bad, 6)).row_keyspace();
  const auto short_value = base::Bytes::from_string("1234567");
  host().write({{odd_keyspace.key(v1::VectorUpperNeighborsKey{5, 1, 1}), base::Bytes::from_string("abc")},
                {odd_keyspace.key(v1::VectorUpperVectorKey{5, 1}), base::Bytes::from_string("xy")},
                {bad_keyspace.key(v1::VectorSimHashKey{6, 9}), short_value}});

  const auto failed = hydrate({bad, odd}, std::nullopt);
  EXPECT_EQ(error_of(failed).to_string(),
            "Storage invariant violated: descriptor-bound vector cache hydration found malformed SimHash: " +
                error_of(v1::decode_simhash(short_value.view())).to_string());
  const auto stored = resident(generation(odd, 5));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->get_upper_neighbors_bytes(1, 1), base::Bytes::from_string("abc"));
  EXPECT_EQ(stored->get_upper_vector(1), base::Bytes::from_string("xy"));
  EXPECT_EQ(registry.entry(generation(bad, 6).cache_identity()), nullptr);
}

TEST_F(HydrationTest, StopSignalEndsThePassWithNothingLeftReserved) {
  const std::vector<ActiveIndexHandle> handles = {handle(10, 5), handle(20, 6)};
  populate(generation(handles[0], 5), {1});
  populate(generation(handles[1], 6), {2});

  auto [stop_true, stopped] = runtime::watch_channel<bool>(true);
  ASSERT_TRUE(hydrate(handles, std::nullopt, &stopped).has_value());
  EXPECT_EQ(registry.entry(generation(handles[0], 5).cache_identity()), nullptr);

  auto dropped = runtime::watch_channel<bool>(false).second;  // its sender is gone
  ASSERT_TRUE(hydrate(handles, std::nullopt, &dropped).has_value());
  EXPECT_EQ(registry.entry(generation(handles[0], 5).cache_identity()), nullptr);
  EXPECT_EQ(registry.entry(generation(handles[1], 6).cache_identity()), nullptr);

  auto [running, keep_going] = runtime::watch_channel<bool>(false);
  ASSERT_TRUE(hydrate(handles, std::nullopt, &keep_going).has_value());
  EXPECT_NE(resident(generation(handles[0], 5)), nullptr);
  EXPECT_NE(resident(generation(handles[1], 6)), nullptr);
}

TEST_F(HydrationTest, UnavailableEntryIsSkippedWithADebugEvent) {
  const auto plain = handle(10, 5);
  populate(generation(plain, 5), {1});
  auto held = registry.prepare_hydration(generation(plain, 5));
  ASSERT_TRUE(std::holds_alternative<VectorCacheInitialHydration>(held));

  base::set_log_level(kHydrationLogTarget, base::LogLevel::debug);
  base::LogCapture logs;
  ASSERT_TRUE(hydrate({plain}, std::nullopt).has_value());
  base::clear_log_level(kHydrationLogTarget);
  EXPECT_TRUE(logs.contains(base::LogLevel::debug, kHydrationLogTarget,
                            "skipping unavailable vector cache hydration [lifecycle=Hydrating physical_index_id=5]"));
  EXPECT_EQ(registry.entry(generation(plain, 5).cache_identity())->lifecycle(), VectorCacheLifecycle::Hydrating);
}

TEST_F(HydrationTest, ClosedStoreFailsEvenWithoutVectorHandles) {
  ASSERT_TRUE(db().close().has_value());
  EXPECT_EQ(error_of(hydrate({}, std::nullopt)).kind(), QuarnDbError::Kind::Storage);
}

// Rows of physical index 5 in the unscoped space.
base::Bytes hot_key(const v1::VectorKey& form) { return v1::Key::data(v1::DataScope::legacy_unscoped(), form).to_bytes(); }

TEST(VectorMemoryLoad, RowsOutsideTheLaneFormsFail) {
  struct Case {
    std::string name;
    v1::DataScope store_scope;
    base::Bytes key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"key outside the tenant", tenant_scope(1), hot_key(v1::VectorSimHashKey{5, 1}),
       "Storage invariant violated: vector memory scan returned key outside data scope"},
      {"unparsable key", v1::DataScope::legacy_unscoped(), base::Bytes::from_string("\xF0zz"),
       "Storage invariant violated: descriptor-bound vector cache hydration found malformed key: " +
           error_of(v1::VectorKey::parse_from_slice(base::as_bytes("\xF0zz"))).to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VectorMemoryStore store(c.store_scope, 5, 1);
    FakeRowIterator rows({key_value(c.key, base::Bytes::from_string("12345678"))});
    EXPECT_EQ(error_of(load_hot_lane_rows(store, rows, std::nullopt, nullptr)).to_string(), c.error);
  }
}

TEST(VectorMemoryLoad, CountsAreCheckedAgainstOverflow) {
  VectorMemoryStore store(v1::DataScope::legacy_unscoped(), 5, 1);
  const auto key = hot_key(v1::VectorSimHashKey{5, 1});
  const auto value = base::Bytes::from_string("12345678");
  std::uint64_t entries = 0;
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max() - 10;
  EXPECT_EQ(error_of(admit_hot_lane_row(store, key, value, std::nullopt, entries, bytes)).to_string(),
            "Storage invariant violated: vector memory admission byte count overflowed");
  entries = std::numeric_limits<std::uint64_t>::max();
  bytes = 0;
  EXPECT_EQ(error_of(admit_hot_lane_row(store, key, value, std::nullopt, entries, bytes)).to_string(),
            "Storage invariant violated: vector memory admitted entry count overflowed");
}

// Sets the stop value when the scan hands out its `at`-th row.
class StoppingIterator {
 public:
  StoppingIterator(std::vector<voreldb::KeyValue> rows, runtime::WatchSender<bool>& stop, std::size_t at)
      : rows_(std::move(rows)), stop_(&stop), at_(at) {}
  std::expected<std::optional<voreldb::KeyValue>, voreldb::Error> next() {
    if (++calls_ == at_) stop_->send(true);
    return rows_.next();
  }

 private:
  FakeRowIterator rows_;
  runtime::WatchSender<bool>* stop_;
  std::size_t at_;
  std::size_t calls_ = 0;
};

TEST(VectorMemoryLoad, StopDuringTheScanEndsBeforeTheNextRow) {
  VectorMemoryStore store(v1::DataScope::legacy_unscoped(), 5, 1);
  std::vector<voreldb::KeyValue> rows;
  for (std::uint64_t node = 1; node <= 4; ++node) {
    rows.push_back(key_value(hot_key(v1::VectorSimHashKey{5, node}), base::Bytes::from_string("12345678")));
  }
  auto [sender, receiver] = runtime::watch_channel<bool>(false);
  StoppingIterator iterator(rows, sender, 2);
  const auto outcome = load_hot_lane_rows(store, iterator, std::nullopt, &receiver);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->end, VectorMemoryLoadEnd::Stopped);
  EXPECT_EQ(outcome->entries, 2u);
  EXPECT_EQ(store.estimated_bytes(), 2 * kSimHashRowCharge);
}

}  // namespace
}  // namespace quarn::db::search::vector
