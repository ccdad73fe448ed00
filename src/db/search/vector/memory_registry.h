// The vector memory caches of one open database handle: one entry per
// physical vector index of an active generation, with its lifecycle, its
// resident store and its readers.
//
// Lifecycle of an entry:
//
//   (none) --prepare_hydration--> Hydrating --finish--> Ready
//   (none, generation fenced) ------------------------> Closed
//   Hydrating --cancel, or an eviction before finish--> Closed
//   Hydrating | Ready --retire--> Retiring --drained, close--> Closed
//   Closed --forget--> removed
//
// Leases are admitted only in `Ready`; a lease may outlive the move to
// `Retiring`, and retirement waits for it. A refresh of a `Ready` entry is
// reserved by `prepare_hydration` and published by its `finish`.
//
// Nothing here returns an error: an entry that cannot serve is reported as a
// lifecycle or as no entry, and callers read storage. Broken internal
// invariants are program faults.
//
// Locks, in order: an entry's publish lock (its pending rows'), then the
// entry mutex; the registry lock, then an entry mutex. The publish lock is
// never taken under the registry lock, and no lock is held across storage
// I/O. Leases, reservations and pending commits release on destruction.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/search/vector/memory_dirty_rows.h"
#include "db/search/vector/memory_store.h"
#include "runtime/sharded_map.h"

namespace quarn::db::search::vector {

class ValidatedVectorGenerationHandle;
class ValidatedVectorCleanupAuthority;

// One physical vector index of one generation.
struct VectorCacheIdentity {
  encoding::v1::DataScope scope = encoding::v1::DataScope::legacy_unscoped();
  std::uint64_t index_id = 0;
  std::uint64_t generation = 0;
  std::uint64_t physical_index_id = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const VectorCacheIdentity&, const VectorCacheIdentity&) = default;
};

// One index generation, whatever its physical index ids and revisions.
struct VectorCacheGenerationFence {
  encoding::v1::DataScope scope = encoding::v1::DataScope::legacy_unscoped();
  std::uint64_t index_id = 0;
  std::uint64_t generation = 0;

  static VectorCacheGenerationFence of(const VectorCacheIdentity& identity) {
    return {identity.scope, identity.index_id, identity.generation};
  }
  bool covers(const VectorCacheIdentity& identity) const {
    return identity.scope == scope && identity.index_id == index_id && identity.generation == generation;
  }
  friend bool operator==(const VectorCacheGenerationFence&, const VectorCacheGenerationFence&) = default;
};

void hash_feed(base::SipHash13& hash, const encoding::v1::DataScope& scope);
void hash_feed(base::SipHash13& hash, const VectorCacheIdentity& identity);
void hash_feed(base::SipHash13& hash, const VectorCacheGenerationFence& fence);

enum class VectorCacheLifecycle : std::uint8_t { Hydrating, Ready, Retiring, Closed };
// The variant's name.
std::string_view to_string(VectorCacheLifecycle lifecycle);

inline constexpr std::string_view kHydrationFinishesOnce = "vector cache hydration may finish exactly once";
inline constexpr std::string_view kRefreshNotToHydrating = "a refresh reservation cannot return to Hydrating";
inline constexpr std::string_view kRefreshOnlyFromReady = "a refresh reservation starts only from Ready";
inline constexpr std::string_view kRefreshInflightRequired = "a refresh reservation requires its in-flight mark";
inline constexpr std::string_view kStoreIdentityMismatch = "hydrated vector store identity does not match its cache entry";
inline constexpr std::string_view kReaderCountOverflow = "process-local vector cache reader count cannot overflow";
inline constexpr std::string_view kLeaseReleasesOneReader = "a vector cache lease releases one acquired reader";
inline constexpr std::string_view kLeaseNeedsResident = "a live vector cache lease must retain resident state";
inline constexpr std::string_view kReadyMatchedBeforeReplacement = "ready state was matched before replacement";
inline constexpr std::string_view kRetirementNoReturn = "retirement cannot return to a lease-admitting state";
inline constexpr std::string_view kDrainProofChanged = "retirement drain proof changed before close";
inline constexpr std::string_view kClosedWithReaders = "a retired vector cache closes without readers";

struct VectorCacheResident {
  std::shared_ptr<VectorMemoryStore> store;
  std::uint64_t readers = 0;
  bool refresh_inflight = false;
};

struct VectorCacheEntryState {
  struct Hydrating {};
  struct Ready {
    VectorCacheResident resident;
  };
  struct Retiring {
    bool hydration_inflight = false;
    std::optional<VectorCacheResident> resident;
  };
  struct Closed {};
  std::variant<Hydrating, Ready, Retiring, Closed> value;

  VectorCacheLifecycle lifecycle() const { return static_cast<VectorCacheLifecycle>(value.index()); }
  // The resident store in `Ready`, or in `Retiring` while one is kept.
  VectorCacheResident* resident();
};

class VectorMemoryCacheEntry {
 public:
  explicit VectorMemoryCacheEntry(VectorCacheIdentity identity, VectorCacheLifecycle initial);
  VectorMemoryCacheEntry(const VectorMemoryCacheEntry&) = delete;
  VectorMemoryCacheEntry& operator=(const VectorMemoryCacheEntry&) = delete;

  const VectorCacheIdentity& identity() const { return identity_; }
  const std::shared_ptr<VectorMemoryPendingDirtyRows>& pending() const { return pending_; }

  VectorCacheLifecycle lifecycle() const;
  // The resident's reader count; none without a resident.
  std::optional<std::uint64_t> readers() const;
  // The resident store; none without a resident.
  std::shared_ptr<VectorMemoryStore> resident_store() const;
  // Whether a refresh is reserved (`Ready`) or a reservation is still in
  // flight (`Retiring`).
  bool reservation_inflight() const;

  // Makes `store` resident in `Hydrating`; true when it did.
  bool finish_hydration(std::shared_ptr<VectorMemoryStore> store);
  void cancel_initial_hydration();
  void cancel_refresh();
  // Stops new leases, waits for readers and reservations in flight, then
  // clears the store and closes the entry. True once `Closed`; false when
  // `stop` came first, leaving the entry `Retiring`.
  bool retire(std::stop_token stop = {});

  // Test hook: runs `f` with the entry mutex held each time a waiter finds
  // the entry not drained, right before it waits.
  void set_drain_wait_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    drain_wait_hook_ = std::move(hook);
  }

 private:
  friend class VectorCacheRegistry;
  friend class VectorCacheLease;
  friend class VectorCacheInitialHydration;
  friend class VectorCacheRefresh;
  friend class VectorCachePendingCommit;

  // REQUIRES: mutex_ held. Wakes the waiters after a change.
  void notify_locked() { changed_.notify_all(); }
  void check_store_identity(const VectorMemoryStore& store) const;

  const VectorCacheIdentity identity_;
  const std::shared_ptr<VectorMemoryPendingDirtyRows> pending_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // woken after every state change
  VectorCacheEntryState state_;          // guarded by mutex_
  std::function<void()> drain_wait_hook_;  // guarded by mutex_
};

// A reader's hold on a `Ready` entry's store; destruction releases it.
class [[nodiscard]] VectorCacheLease {
 public:
  VectorCacheLease(VectorCacheLease&& other) noexcept = default;
  VectorCacheLease& operator=(VectorCacheLease&& other) noexcept;
  ~VectorCacheLease() { release(); }

  const std::shared_ptr<VectorMemoryCacheEntry>& entry() const { return entry_; }
  const std::shared_ptr<VectorMemoryStore>& store() const { return store_; }
  void release();

 private:
  friend class VectorCacheRegistry;
  VectorCacheLease(std::shared_ptr<VectorMemoryCacheEntry> entry, std::shared_ptr<VectorMemoryStore> store)
      : entry_(std::move(entry)), store_(std::move(store)) {}

  std::shared_ptr<VectorMemoryCacheEntry> entry_;
  std::shared_ptr<VectorMemoryStore> store_;
};

// The answer of `lease_for` when the registry has no entry.
struct NoVectorCacheEntry {
  friend bool operator==(const NoVectorCacheEntry&, const NoVectorCacheEntry&) = default;
};
using VectorCacheLeaseOutcome = std::variant<VectorCacheLease, VectorCacheLifecycle, NoVectorCacheEntry>;

// The reservation of a first load; destruction before `finish` cancels it.
class [[nodiscard]] VectorCacheInitialHydration {
 public:
  VectorCacheInitialHydration(VectorCacheInitialHydration&& other) noexcept = default;
  VectorCacheInitialHydration& operator=(VectorCacheInitialHydration&&) = delete;
  ~VectorCacheInitialHydration();

  const std::shared_ptr<VectorMemoryCacheEntry>& entry() const { return entry_; }
  std::uint64_t generation() const { return generation_; }
  // Publishes `store` unless an eviction completed since the reservation;
  // then the store is cleared and the entry closed.
  void finish(std::shared_ptr<VectorMemoryStore> store) &&;

 private:
  friend class VectorCacheRegistry;
  VectorCacheInitialHydration(std::shared_ptr<VectorMemoryCacheEntry> entry, std::uint64_t generation)
      : entry_(std::move(entry)), generation_(generation) {}

  std::shared_ptr<VectorMemoryCacheEntry> entry_;
  std::uint64_t generation_;
  bool finished_ = false;
};

// The reservation of a refresh of a `Ready` entry; destruction before
// `finish` cancels it.
class [[nodiscard]] VectorCacheRefresh {
 public:
  VectorCacheRefresh(VectorCacheRefresh&& other) noexcept = default;
  VectorCacheRefresh& operator=(VectorCacheRefresh&&) = delete;
  ~VectorCacheRefresh();

  const std::shared_ptr<VectorMemoryCacheEntry>& entry() const { return entry_; }
  std::uint64_t generation() const { return generation_; }
  // Replaces the resident store unless an eviction completed since the
  // reservation or `store` was loaded at an older sequence; a store not
  // published is cleared.
  void finish(std::shared_ptr<VectorMemoryStore> store) &&;

 private:
  friend class VectorCacheRegistry;
  VectorCacheRefresh(std::shared_ptr<VectorMemoryCacheEntry> entry, std::uint64_t generation)
      : entry_(std::move(entry)), generation_(generation) {}

  std::shared_ptr<VectorMemoryCacheEntry> entry_;
  std::uint64_t generation_;
  bool finished_ = false;
};

using VectorCacheHydration = std::variant<VectorCacheInitialHydration, VectorCacheRefresh, VectorCacheLifecycle>;

// The rows one write transaction dirtied for one cache identity.
struct VectorCacheWriteEntry {
  VectorCacheIdentity identity;
  std::shared_ptr<VectorMemoryDirtyRows> dirty;
};

// A commit's raise of one entry's pending counts, from before the storage
// commit until its rows are evicted; destruction drops the raise.
class [[nodiscard]] VectorCachePendingCommit {
 public:
  VectorCachePendingCommit(VectorCachePendingCommit&&) noexcept = default;
  VectorCachePendingCommit& operator=(VectorCachePendingCommit&&) noexcept = default;

  const std::shared_ptr<VectorMemoryCacheEntry>& entry() const { return entry_; }
  const VectorMemoryPendingDirtyGuard& guard() const { return guard_; }

  // Under the publish lock: removes the dirtied rows from a resident store
  // and advances the entry's generation; then drops the raise. A stop that
  // comes before the publish lock is held drops the raise and nothing else.
  // `sequence` is the commit's sequence number, or none for a commit proven
  // without one; the eviction does not depend on it.
  static void evict(VectorCachePendingCommit pending, std::optional<std::uint64_t> sequence,
                    std::stop_token stop = {});

 private:
  friend class VectorCacheRegistry;
  VectorCachePendingCommit(VectorMemoryPendingDirtyGuard guard, std::shared_ptr<VectorMemoryCacheEntry> entry,
                           std::shared_ptr<VectorMemoryDirtyRows> dirty)
      : entry_(std::move(entry)), dirty_(std::move(dirty)), guard_(std::move(guard)) {}

  // Destroyed first: the raise goes before the references.
  std::shared_ptr<VectorMemoryCacheEntry> entry_;
  std::shared_ptr<VectorMemoryDirtyRows> dirty_;
  VectorMemoryPendingDirtyGuard guard_;
};

inline constexpr std::string_view kDirtyRowsNeedCommittedBatch =
    "dirty vector cache rows imply a non-empty committed storage batch";

// Evicts each pending commit in turn, in list order.
void evict_after_commit(std::vector<VectorCachePendingCommit> pending, std::uint64_t sequence);
void evict_after_proven_commit_without_sequence(std::vector<VectorCachePendingCommit> pending);
// After a storage commit that succeeded: a commit that leaves pending
// commits must have written a batch with a sequence number.
void evict_after_successful_commit(std::vector<VectorCachePendingCommit> pending,
                                   std::optional<std::uint64_t> sequence);

class VectorCacheRegistry {
 public:
  VectorCacheRegistry() = default;
  VectorCacheRegistry(const VectorCacheRegistry&) = delete;
  VectorCacheRegistry& operator=(const VectorCacheRegistry&) = delete;

  // Reserves the first load of a new entry or a refresh of a `Ready` one;
  // otherwise the lifecycle that keeps it from loading.
  VectorCacheHydration prepare_hydration(const VectorCacheIdentity& identity);
  // Removes the identity's entry if it is `Closed`.
  bool forget_validated_closed(const VectorCacheIdentity& identity);
  // A lease on a `Ready` entry, else its lifecycle, else no entry.
  VectorCacheLeaseOutcome lease_for(const VectorCacheIdentity& identity);

  // Fences the generation and retires each of its entries. True once every
  // entry is `Closed`; false when `stop` came first (the fence stays, and
  // calling again continues).
  bool retire_cleanup_generation(const VectorCacheGenerationFence& fence, std::stop_token stop = {});
  // Removes the generation's entries and fence once all entries are
  // `Closed`; true when the fence was there. False, removing nothing, while
  // an entry is not `Closed`.
  bool forget_cleanup_generation(const VectorCacheGenerationFence& fence);

  // Raises the entry's pending counts for a commit's dirty rows; none when
  // nothing is dirty or the identity has no entry.
  std::optional<VectorCachePendingCommit> prepare_commit(const VectorCacheWriteEntry& write);

  // The same, keyed by a proven generation or cleanup authority.
  VectorCacheHydration prepare_hydration(const ValidatedVectorGenerationHandle& generation);
  bool forget_validated_closed(const ValidatedVectorGenerationHandle& generation);
  VectorCacheLeaseOutcome lease_for(const ValidatedVectorGenerationHandle& generation);
  bool retire_cleanup_generation(const ValidatedVectorCleanupAuthority& authority, std::stop_token stop = {});
  bool forget_cleanup_generation(const ValidatedVectorCleanupAuthority& authority);

  // The identity's entry, if any.
  std::shared_ptr<VectorMemoryCacheEntry> entry(const VectorCacheIdentity& identity) const;
  bool has_fence(const VectorCacheGenerationFence& fence) const;

 private:
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<VectorCacheIdentity, std::shared_ptr<VectorMemoryCacheEntry>, runtime::RandomKeyedHasher> entries_;
  std::unordered_set<VectorCacheGenerationFence, runtime::RandomKeyedHasher> fences_;
};

}  // namespace quarn::db::search::vector
