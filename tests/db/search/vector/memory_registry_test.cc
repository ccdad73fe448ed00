#include "db/search/vector/memory_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "db/search/vector/memory_access.h"
#include "db/search/vector/write_cache.h"
#include "test_util.h"

namespace quarn::db::search::vector {
namespace {

using encoding::v1::DataScope;
using Lifecycle = VectorCacheLifecycle;

const VectorCacheIdentity kIdentity{DataScope::legacy_unscoped(), 4, 2, 40, 1};
const VectorCacheIdentity kOtherRevision{DataScope::legacy_unscoped(), 4, 2, 40, 2};
const VectorCacheGenerationFence kFence = VectorCacheGenerationFence::of(kIdentity);

std::shared_ptr<VectorMemoryStore> store_at(std::uint64_t sequence, const VectorCacheIdentity& identity = kIdentity) {
  auto store = std::make_shared<VectorMemoryStore>(identity.scope, identity.physical_index_id, sequence);
  store->insert_simhash(5, 55);
  store->insert_upper_vector(5, base::Bytes::from_string("v5"));
  store->insert_upper_neighbors_bytes(1, 5, base::Bytes::from_string("n15"));
  store->insert_upper_neighbors_bytes(2, 6, base::Bytes::from_string("n26"));
  return store;
}

template <class T>
T take(VectorCacheHydration hydration) {
  EXPECT_TRUE(std::holds_alternative<T>(hydration)) << "got variant " << hydration.index();
  return std::get<T>(std::move(hydration));
}
std::optional<Lifecycle> skipped(const VectorCacheHydration& hydration) {
  if (const auto* lifecycle = std::get_if<Lifecycle>(&hydration)) return *lifecycle;
  return std::nullopt;
}
VectorCacheLease lease(VectorCacheRegistry& registry, const VectorCacheIdentity& identity = kIdentity) {
  auto outcome = registry.lease_for(identity);
  EXPECT_TRUE(std::holds_alternative<VectorCacheLease>(outcome));
  return std::get<VectorCacheLease>(std::move(outcome));
}
std::string refused(VectorCacheRegistry& registry, const VectorCacheIdentity& identity = kIdentity) {
  auto outcome = registry.lease_for(identity);
  if (std::holds_alternative<NoVectorCacheEntry>(outcome)) return "no entry";
  if (const auto* lifecycle = std::get_if<Lifecycle>(&outcome)) return std::string(to_string(*lifecycle));
  return "lease";
}

// A registry with the identity's entry `Ready` over a store loaded at 10.
std::unique_ptr<VectorCacheRegistry> ready_registry() {
  auto registry = std::make_unique<VectorCacheRegistry>();
  take<VectorCacheInitialHydration>(registry->prepare_hydration(kIdentity)).finish(store_at(10));
  return registry;
}

std::shared_ptr<VectorMemoryDirtyRows> dirty_nodes(std::initializer_list<std::uint64_t> nodes) {
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  for (const auto node : nodes) dirty->mark_node(node);
  return dirty;
}

TEST(VectorCacheRegistry, LifecycleNames) {
  EXPECT_EQ(to_string(Lifecycle::Hydrating), "Hydrating");
  EXPECT_EQ(to_string(Lifecycle::Ready), "Ready");
  EXPECT_EQ(to_string(Lifecycle::Retiring), "Retiring");
  EXPECT_EQ(to_string(Lifecycle::Closed), "Closed");
  EXPECT_EQ(static_cast<int>(Lifecycle::Closed), 3);
}

TEST(VectorCacheRegistry, LeaseOutcomes) {
  VectorCacheRegistry registry;
  EXPECT_EQ(refused(registry), "no entry");
  auto initial = take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity));
  EXPECT_EQ(refused(registry), "Hydrating");
  EXPECT_EQ(refused(registry, kOtherRevision), "no entry");
  std::move(initial).finish(store_at(10));
  const auto entry = registry.entry(kIdentity);
  {
    const auto first = lease(registry);
    const auto second = lease(registry);
    EXPECT_EQ(entry->readers(), 2u);
    EXPECT_EQ(first.store()->loaded_sequence(), 10u);
    EXPECT_EQ(second.store(), first.store());
  }
  EXPECT_EQ(entry->readers(), 0u);
  std::stop_source stopped;
  stopped.request_stop();
  auto held = lease(registry);
  EXPECT_FALSE(registry.retire_cleanup_generation(kFence, stopped.get_token()));
  EXPECT_EQ(refused(registry), "Retiring");
  EXPECT_EQ(entry->readers(), 1u);  // refusals change nothing
  held.release();
  EXPECT_TRUE(registry.retire_cleanup_generation(kFence));
  EXPECT_EQ(refused(registry), "Closed");
}

// Each row drives one entry from a start state to the state it checks.
TEST(VectorCacheRegistry, Transitions) {
  // What a row keeps alive until its state is checked.
  using Keep = std::vector<std::shared_ptr<void>>;
  struct Row {
    const char* name;
    std::function<void(VectorCacheRegistry&, Keep&)> run;
    Lifecycle lifecycle;
    bool inflight;                          // refresh reserved / reservation in flight
    std::optional<std::uint64_t> resident;  // the resident store's load sequence
  };
  std::stop_source stopped;
  stopped.request_stop();
  const auto stop = stopped.get_token();
  const std::vector<Row> rows = {
      {"first load dropped unfinished", [](auto& r, auto&) { (void)take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).entry(); },
       Lifecycle::Closed, false, std::nullopt},  // dropped unfinished: closed
      {"first load finishes", [](auto& r, auto&) { take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).finish(store_at(10)); },
       Lifecycle::Ready, false, 10},
      {"fenced generation starts closed",
       [](auto& r, auto&) {
         EXPECT_TRUE(r.retire_cleanup_generation(kFence));
         EXPECT_EQ(skipped(r.prepare_hydration(kIdentity)), Lifecycle::Closed);
       },
       Lifecycle::Closed, false, std::nullopt},
      {"hydrating retires with the load in flight",
       [&](auto& r, auto&) {
         auto initial = take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity));
         EXPECT_FALSE(r.retire_cleanup_generation(kFence, stop));
         EXPECT_EQ(r.entry(kIdentity)->lifecycle(), Lifecycle::Retiring);
         EXPECT_TRUE(r.entry(kIdentity)->reservation_inflight());
         auto store = store_at(10);
         std::move(initial).finish(store);  // not published: cleared
         EXPECT_EQ(store->get_simhash(5), std::nullopt);
       },
       Lifecycle::Retiring, false, std::nullopt},
      {"hydrating retires, the load is cancelled",
       [&](auto& r, auto&) {
         { auto initial = take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)); EXPECT_FALSE(r.retire_cleanup_generation(kFence, stop)); }
       },
       Lifecycle::Retiring, false, std::nullopt},
      {"ready reserves a refresh once",
       [](auto& r, auto& keep) {
         take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).finish(store_at(10));
         auto refresh = take<VectorCacheRefresh>(r.prepare_hydration(kIdentity));
         EXPECT_EQ(skipped(r.prepare_hydration(kIdentity)), Lifecycle::Ready);
         EXPECT_TRUE(r.entry(kIdentity)->reservation_inflight());
         keep.push_back(std::make_shared<VectorCacheRefresh>(std::move(refresh)));
       },
       Lifecycle::Ready, true, 10},
      {"refresh finishes, then reserves again",
       [](auto& r, auto&) {
         take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).finish(store_at(10));
         take<VectorCacheRefresh>(r.prepare_hydration(kIdentity)).finish(store_at(11));
         (void)take<VectorCacheRefresh>(r.prepare_hydration(kIdentity)).entry();  // dropped: cancelled
         EXPECT_FALSE(r.entry(kIdentity)->reservation_inflight());
         (void)take<VectorCacheRefresh>(r.prepare_hydration(kIdentity)).entry();
       },
       Lifecycle::Ready, false, 11},
      {"ready retires with a lease and a refresh",
       [&](auto& r, auto&) {
         take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).finish(store_at(10));
         auto held = lease(r);
         auto refresh = take<VectorCacheRefresh>(r.prepare_hydration(kIdentity));
         EXPECT_FALSE(r.retire_cleanup_generation(kFence, stop));
         EXPECT_EQ(r.entry(kIdentity)->lifecycle(), Lifecycle::Retiring);
         EXPECT_TRUE(r.entry(kIdentity)->reservation_inflight());
         EXPECT_EQ(r.entry(kIdentity)->readers(), 1u);
         auto fresh = store_at(12);
         std::move(refresh).finish(fresh);  // discarded in Retiring
         EXPECT_EQ(fresh->get_simhash(5), std::nullopt);
         EXPECT_EQ(held.store()->get_simhash(5), 55u);  // the resident is kept until the close
       },
       Lifecycle::Retiring, false, 10},
      {"drained retirement closes and clears",
       [](auto& r, auto&) {
         take<VectorCacheInitialHydration>(r.prepare_hydration(kIdentity)).finish(store_at(10));
         const auto store = r.entry(kIdentity)->resident_store();
         EXPECT_TRUE(r.retire_cleanup_generation(kFence));
         EXPECT_EQ(store->get_simhash(5), std::nullopt);
         EXPECT_EQ(r.entry(kIdentity)->pending()->all_dirty(), 0u);
         EXPECT_TRUE(r.retire_cleanup_generation(kFence));  // twice is harmless
       },
       Lifecycle::Closed, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Keep keep;
    VectorCacheRegistry registry;
    row.run(registry, keep);
    const auto entry = registry.entry(kIdentity);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->lifecycle(), row.lifecycle);
    EXPECT_EQ(entry->reservation_inflight(), row.inflight);
    const auto store = entry->resident_store();
    EXPECT_EQ(store ? std::optional(store->loaded_sequence()) : std::nullopt, row.resident);
  }
}

// A refresh replaces the resident store unless it was loaded at an older
// sequence; a store not published is cleared.
TEST(VectorCacheRegistry, RefreshKeepsTheNewerLoad) {
  struct Case {
    std::uint64_t loaded;
    bool replaces;
  };
  for (const auto& c : {Case{9, false}, Case{10, true}, Case{11, true}}) {
    SCOPED_TRACE(c.loaded);
    auto registry = ready_registry();
    const auto entry = registry->entry(kIdentity);
    const auto resident = entry->resident_store();
    auto fresh = store_at(c.loaded);
    {
      const auto held = lease(*registry);
      take<VectorCacheRefresh>(registry->prepare_hydration(kIdentity)).finish(fresh);
      EXPECT_EQ(held.store(), resident);  // a lease keeps the store it took
    }
    EXPECT_EQ(entry->lifecycle(), Lifecycle::Ready);
    EXPECT_EQ(entry->resident_store(), c.replaces ? fresh : resident);
    EXPECT_EQ(fresh->get_simhash(5), c.replaces ? std::optional<std::uint64_t>(55) : std::nullopt);
    EXPECT_EQ(entry->readers(), 0u);
  }
}

TEST(VectorCacheRegistry, ForgettingClosedEntries) {
  VectorCacheRegistry registry;
  (void)take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity)).entry();  // cancelled: Closed
  EXPECT_EQ(skipped(registry.prepare_hydration(kIdentity)), Lifecycle::Closed);
  EXPECT_FALSE(registry.forget_validated_closed(kOtherRevision));
  EXPECT_TRUE(registry.forget_validated_closed(kIdentity));
  EXPECT_FALSE(registry.forget_validated_closed(kIdentity));
  auto again = take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity));
  EXPECT_FALSE(registry.forget_validated_closed(kIdentity));  // Hydrating stays
  std::move(again).finish(store_at(3));
  EXPECT_FALSE(registry.forget_validated_closed(kIdentity));  // Ready stays
}

TEST(VectorCacheRegistry, ForgettingACleanedGeneration) {
  const VectorCacheIdentity other_generation{DataScope::legacy_unscoped(), 4, 3, 40, 1};
  struct Case {
    const char* name;
    bool retire;
    bool expected;
    bool entries_removed;
  };
  const Case cases[] = {
      {"before retirement", false, false, false},
      {"after retirement", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = ready_registry();
    take<VectorCacheInitialHydration>(registry->prepare_hydration(kOtherRevision)).finish(store_at(10, kOtherRevision));
    take<VectorCacheInitialHydration>(registry->prepare_hydration(other_generation)).finish(store_at(10, other_generation));
    if (c.retire) {
      EXPECT_TRUE(registry->retire_cleanup_generation(kFence));
    }
    EXPECT_EQ(registry->forget_cleanup_generation(kFence), c.expected);
    EXPECT_EQ(registry->entry(kIdentity) == nullptr, c.entries_removed);
    EXPECT_EQ(registry->entry(kOtherRevision) == nullptr, c.entries_removed);
    EXPECT_EQ(registry->has_fence(kFence), c.retire && !c.entries_removed);
    EXPECT_NE(registry->entry(other_generation), nullptr);
  }
  // Without a fence: closed entries go, the answer is false.
  VectorCacheRegistry registry;
  (void)take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity)).entry();
  EXPECT_FALSE(registry.forget_cleanup_generation(kFence));
  EXPECT_EQ(registry.entry(kIdentity), nullptr);
}

// Calls no correct use makes: each stops as a program fault with its text.
TEST(VectorCacheRegistry, BrokenContractsAreProgramFaults) {
  struct Case {
    const char* name;
    std::function<void(VectorCacheRegistry&)> run;
    std::string_view fault;
  };
  const VectorCacheIdentity other_physical{DataScope::legacy_unscoped(), 4, 2, 41, 1};
  const std::vector<Case> cases = {
      {"finishing a ready entry", [](auto& r) { (void)r.entry(kIdentity)->finish_hydration(store_at(11)); },
       kHydrationFinishesOnce},
      {"finishing with another physical index's store",
       [&](auto& r) { (void)r.entry(kIdentity)->finish_hydration(store_at(11, other_physical)); },
       kStoreIdentityMismatch},
      {"refreshing with another physical index's store",
       [&](auto& r) { take<VectorCacheRefresh>(r.prepare_hydration(kIdentity)).finish(store_at(11, other_physical)); },
       kStoreIdentityMismatch},
      {"cancelling a refresh of a hydrating entry",
       [](auto& r) {
         const VectorCacheIdentity fresh{DataScope::legacy_unscoped(), 9, 9, 9, 9};
         auto initial = take<VectorCacheInitialHydration>(r.prepare_hydration(fresh));
         initial.entry()->cancel_refresh();
       },
       kRefreshOnlyFromReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = ready_registry();
    EXPECT_EQ(testing::fault_text([&] { c.run(*registry); }), c.fault);
    // The entry neither lost its store nor kept a reservation.
    EXPECT_EQ(registry->entry(kIdentity)->lifecycle(), Lifecycle::Ready);
    EXPECT_FALSE(registry->entry(kIdentity)->reservation_inflight());
  }
}

// ---- Commit invalidation ----

TEST(VectorCacheWriteSet, DirtyRowsPerIdentity) {
  VectorCacheWriteSet set(nullptr);
  EXPECT_TRUE(set.entries().empty());
  const auto first = set.dirty_rows_for(kIdentity);
  EXPECT_EQ(set.dirty_rows_for(kIdentity), first);
  const auto other = set.dirty_rows_for(kOtherRevision);
  EXPECT_NE(other, first);
  first->mark_node(3);
  const auto entries = set.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.dirty, entry.identity == kIdentity ? first : other);
  }
}

TEST(VectorCacheRegistry, PrepareCommitNeedsDirtyRowsAndAnEntry) {
  auto registry = ready_registry();
  VectorCacheWriteSet set(nullptr);
  (void)set.dirty_rows_for(kIdentity);
  EXPECT_EQ(registry->prepare_commit(set.entries().front()), std::nullopt);  // nothing marked
  EXPECT_EQ(registry->prepare_commit({kOtherRevision, dirty_nodes({5})}), std::nullopt);  // no entry
  const auto pending = registry->prepare_commit({kIdentity, dirty_nodes({5})});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(registry->entry(kIdentity)->pending()->pending_node_count(5), 1u);
}

TEST(VectorCacheRegistry, FailedCommitLeavesTheStoreAndGeneration) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  auto dirty = dirty_nodes({5});
  dirty->mark_upper_neighbors(2, 6);
  std::vector<VectorCachePendingCommit> pending;
  pending.push_back(*registry->prepare_commit({kIdentity, dirty}));
  EXPECT_TRUE(entry->pending()->has_pending_upper_neighbors(2, 6));
  pending.clear();  // the storage commit failed
  EXPECT_FALSE(entry->pending()->has_pending_node(5));
  EXPECT_FALSE(entry->pending()->has_pending_upper_neighbors(2, 6));
  EXPECT_EQ(entry->pending()->generation(), 0u);
  EXPECT_EQ(entry->resident_store()->get_simhash(5), 55u);
}

TEST(VectorCacheRegistry, EvictionRemovesNodesThenLayers) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  const auto store = entry->resident_store();
  store->insert_upper_neighbors_bytes(1, 6, base::Bytes::from_string("n16"));
  auto dirty = dirty_nodes({5});
  dirty->mark_upper_neighbors(1, 5);  // already gone with its node
  dirty->mark_upper_neighbors(2, 6);
  std::vector<VectorCachePendingCommit> pending;
  pending.push_back(*registry->prepare_commit({kIdentity, dirty}));
  evict_after_commit(std::move(pending), 77);
  EXPECT_EQ(store->get_simhash(5), std::nullopt);
  EXPECT_EQ(store->get_upper_vector(5), std::nullopt);
  EXPECT_EQ(store->get_upper_neighbors_bytes(1, 5), std::nullopt);
  EXPECT_EQ(store->get_upper_neighbors_bytes(2, 6), std::nullopt);
  EXPECT_EQ(store->get_upper_neighbors_bytes(1, 6)->as_string_view(), "n16");
  EXPECT_EQ(entry->pending()->generation(), 1u);
  EXPECT_FALSE(entry->pending()->has_pending_node(5));
}

TEST(VectorCacheRegistry, EvictionDuringAFirstLoadClosesTheEntry) {
  VectorCacheRegistry registry;
  auto initial = take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity));
  std::vector<VectorCachePendingCommit> pending;
  pending.push_back(*registry.prepare_commit({kIdentity, dirty_nodes({5})}));  // made in any state
  evict_after_proven_commit_without_sequence(std::move(pending));
  EXPECT_EQ(registry.entry(kIdentity)->pending()->generation(), 1u);
  auto store = store_at(10);
  std::move(initial).finish(store);
  EXPECT_EQ(store->get_simhash(5), std::nullopt);
  EXPECT_EQ(registry.entry(kIdentity)->lifecycle(), Lifecycle::Closed);
  EXPECT_EQ(skipped(registry.prepare_hydration(kIdentity)), Lifecycle::Closed);
  EXPECT_TRUE(registry.forget_validated_closed(kIdentity));
  (void)take<VectorCacheInitialHydration>(registry.prepare_hydration(kIdentity));
}

TEST(VectorCacheRegistry, EvictionDuringARefreshDiscardsIt) {
  auto registry = ready_registry();
  auto refresh = take<VectorCacheRefresh>(registry->prepare_hydration(kIdentity));
  std::vector<VectorCachePendingCommit> pending;
  pending.push_back(*registry->prepare_commit({kIdentity, dirty_nodes({9})}));
  evict_after_commit(std::move(pending), 11);
  auto fresh = store_at(11);
  std::move(refresh).finish(fresh);
  EXPECT_EQ(registry->entry(kIdentity)->resident_store()->loaded_sequence(), 10u);
  EXPECT_FALSE(registry->entry(kIdentity)->reservation_inflight());
  EXPECT_EQ(fresh->get_simhash(5), std::nullopt);
}

TEST(VectorCacheRegistry, SuccessfulCommitWithDirtyRowsNeedsASequence) {
  auto registry = ready_registry();
  evict_after_successful_commit({}, std::nullopt);  // nothing pending: fine
  EXPECT_EQ(testing::fault_text([&] {
              std::vector<VectorCachePendingCommit> pending;
              pending.push_back(*registry->prepare_commit({kIdentity, dirty_nodes({5})}));
              evict_after_successful_commit(std::move(pending), std::nullopt);
            }),
            "dirty vector cache rows imply a non-empty committed storage batch");
  EXPECT_FALSE(registry->entry(kIdentity)->pending()->has_pending_node(5));  // released by the unwind
}

TEST(VectorCacheRegistry, StoppedEvictionDropsItsRaiseOnly) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  auto publish = entry->pending()->lock_publish();
  std::stop_source stopped;
  stopped.request_stop();
  VectorCachePendingCommit::evict(*registry->prepare_commit({kIdentity, dirty_nodes({5})}), 3, stopped.get_token());
  EXPECT_FALSE(entry->pending()->has_pending_node(5));
  EXPECT_EQ(entry->pending()->generation(), 0u);
  EXPECT_EQ(entry->resident_store()->get_simhash(5), 55u);
}

// ---- Interleavings on threads ----

// A retirement of the generation on its own thread; construction returns
// once it waits for the identity's entry to drain.
class WaitingRetirement {
 public:
  explicit WaitingRetirement(VectorCacheRegistry& registry, std::stop_token stop = {})
      : entry_(registry.entry(kIdentity)) {
    entry_->set_drain_wait_hook([this] {
      if (!signalled_.exchange(true)) waiting_.count_down();
    });
    thread_ = std::jthread([this, &registry, stop] { result_ = registry.retire_cleanup_generation(kFence, stop) ? 1 : 0; });
    waiting_.wait();
  }
  ~WaitingRetirement() { (void)join(); }

  bool returned() const { return result_.load() != -1; }
  // Waits for the retirement; true when it closed the entries.
  bool join() {
    if (thread_.joinable()) thread_.join();
    entry_->set_drain_wait_hook({});
    return result_.load() == 1;
  }

 private:
  std::shared_ptr<VectorMemoryCacheEntry> entry_;
  std::latch waiting_{1};
  std::atomic<bool> signalled_{false};
  std::atomic<int> result_{-1};
  std::jthread thread_;
};

TEST(VectorCacheInterleaving, RetirementWaitsForAnOutstandingLease) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  auto held = lease(*registry);
  WaitingRetirement retirement(*registry);
  EXPECT_FALSE(retirement.returned());
  EXPECT_EQ(entry->lifecycle(), Lifecycle::Retiring);
  EXPECT_EQ(refused(*registry), "Retiring");
  EXPECT_EQ(held.store()->get_simhash(5), 55u);
  held.release();
  EXPECT_TRUE(retirement.join());
  EXPECT_EQ(entry->lifecycle(), Lifecycle::Closed);
  EXPECT_EQ(entry->resident_store(), nullptr);
}

TEST(VectorCacheInterleaving, RetirementWaitsForAnInFlightRefresh) {
  for (const bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "refresh finishes" : "refresh is cancelled");
    auto registry = ready_registry();
    const auto entry = registry->entry(kIdentity);
    std::optional<VectorCacheRefresh> refresh = take<VectorCacheRefresh>(registry->prepare_hydration(kIdentity));
    WaitingRetirement retirement(*registry);
    EXPECT_FALSE(retirement.returned());
    EXPECT_TRUE(entry->reservation_inflight());
    auto fresh = store_at(12);
    if (finish) {
      std::move(*refresh).finish(fresh);
    }
    refresh.reset();
    EXPECT_TRUE(retirement.join());
    EXPECT_EQ(entry->lifecycle(), Lifecycle::Closed);
    EXPECT_EQ(fresh->get_simhash(5), finish ? std::nullopt : std::optional<std::uint64_t>(55));
  }
}

TEST(VectorCacheInterleaving, StoppedRetirementResumes) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  auto held = lease(*registry);
  std::stop_source stop;
  WaitingRetirement retirement(*registry, stop.get_token());
  stop.request_stop();
  EXPECT_FALSE(retirement.join());
  EXPECT_EQ(entry->lifecycle(), Lifecycle::Retiring);
  EXPECT_TRUE(registry->has_fence(kFence));
  EXPECT_EQ(entry->pending()->all_dirty(), 0u);
  EXPECT_FALSE(registry->forget_cleanup_generation(kFence));
  held.release();
  EXPECT_TRUE(registry->retire_cleanup_generation(kFence));
  EXPECT_EQ(entry->lifecycle(), Lifecycle::Closed);
  EXPECT_TRUE(registry->forget_cleanup_generation(kFence));
}

TEST(VectorCacheInterleaving, TwoCommitsOnOneNode) {
  auto registry = ready_registry();
  const auto entry = registry->entry(kIdentity);
  auto reader = *VectorMemoryAccess::read(
      entry->resident_store(), entry->pending(),
      VectorRowKeyspace(kIdentity.scope, "vidx", kIdentity.physical_index_id));
  auto first = *registry->prepare_commit({kIdentity, dirty_nodes({5})});
  auto second = *registry->prepare_commit({kIdentity, dirty_nodes({5, 6})});
  EXPECT_EQ(entry->pending()->pending_node_count(5), 2u);
  {
    auto publish = entry->pending()->lock_publish();
    std::jthread eviction([&] { VectorCachePendingCommit::evict(std::move(first), 20); });
    // Behind the publish lock the eviction cannot have run.
    EXPECT_EQ(entry->resident_store()->get_simhash(5), 55u);
    EXPECT_EQ(entry->pending()->generation(), 0u);
    publish->release();
  }
  EXPECT_EQ(entry->pending()->pending_node_count(5), 1u);
  EXPECT_TRUE(reader.is_node_dirty(5));
  EXPECT_EQ(entry->resident_store()->get_simhash(5), std::nullopt);
  EXPECT_EQ(entry->pending()->generation(), 1u);
  std::jthread([&] { VectorCachePendingCommit::evict(std::move(second), 21); }).join();
  EXPECT_EQ(entry->pending()->pending_node_count(5), std::nullopt);
  EXPECT_FALSE(reader.is_node_dirty(5));
  EXPECT_EQ(entry->pending()->generation(), 2u);
}

}  // namespace
}  // namespace quarn::db::search::vector
