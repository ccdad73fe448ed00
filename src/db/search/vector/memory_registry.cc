#include "db/search/vector/memory_registry.h"

#include <limits>
#include <utility>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "db/search/vector/generation_handle.h"

namespace quarn::db::search::vector {

void hash_feed(base::SipHash13& hash, const encoding::v1::DataScope& scope) {
  const auto& tenant = scope.tenant_id();
  runtime::hash_feed(hash, static_cast<std::uint8_t>(tenant ? 1 : 0));
  if (tenant) {
    runtime::hash_feed(hash, tenant->high);
    runtime::hash_feed(hash, tenant->low);
  }
}

void hash_feed(base::SipHash13& hash, const VectorCacheIdentity& identity) {
  hash_feed(hash, identity.scope);
  runtime::hash_feed(hash, identity.index_id);
  runtime::hash_feed(hash, identity.generation);
  runtime::hash_feed(hash, identity.physical_index_id);
  runtime::hash_feed(hash, identity.revision);
}

void hash_feed(base::SipHash13& hash, const VectorCacheGenerationFence& fence) {
  hash_feed(hash, fence.scope);
  runtime::hash_feed(hash, fence.index_id);
  runtime::hash_feed(hash, fence.generation);
}

std::string_view to_string(VectorCacheLifecycle lifecycle) {
  switch (lifecycle) {
    case VectorCacheLifecycle::Hydrating:
      return "Hydrating";
    case VectorCacheLifecycle::Ready:
      return "Ready";
    case VectorCacheLifecycle::Retiring:
      return "Retiring";
    case VectorCacheLifecycle::Closed:
      return "Closed";
  }
  return "Closed";
}

VectorCacheResident* VectorCacheEntryState::resident() {
  if (auto* ready = std::get_if<Ready>(&value)) return &ready->resident;
  if (auto* retiring = std::get_if<Retiring>(&value); retiring != nullptr && retiring->resident) {
    return &*retiring->resident;
  }
  return nullptr;
}

// ---- Entry ----

namespace {

VectorCacheEntryState initial_state(VectorCacheLifecycle initial) {
  base::check_invariant(initial == VectorCacheLifecycle::Hydrating || initial == VectorCacheLifecycle::Closed,
                        "a vector cache entry starts Hydrating or Closed");
  if (initial == VectorCacheLifecycle::Hydrating) return {VectorCacheEntryState::Hydrating{}};
  return {VectorCacheEntryState::Closed{}};
}

// Clears a store that is given up; others may still hold it.
void discard(const std::shared_ptr<VectorMemoryStore>& store) {
  if (store != nullptr) store->clear();
}

}  // namespace

VectorMemoryCacheEntry::VectorMemoryCacheEntry(VectorCacheIdentity identity, VectorCacheLifecycle initial)
    : identity_(std::move(identity)),
      pending_(std::make_shared<VectorMemoryPendingDirtyRows>()),
      state_(initial_state(initial)) {}

VectorCacheLifecycle VectorMemoryCacheEntry::lifecycle() const {
  std::lock_guard lock(mutex_);
  return state_.lifecycle();
}

std::optional<std::uint64_t> VectorMemoryCacheEntry::readers() const {
  std::lock_guard lock(mutex_);
  auto* resident = const_cast<VectorCacheEntryState&>(state_).resident();
  if (resident == nullptr) return std::nullopt;
  return resident->readers;
}

std::shared_ptr<VectorMemoryStore> VectorMemoryCacheEntry::resident_store() const {
  std::lock_guard lock(mutex_);
  auto* resident = const_cast<VectorCacheEntryState&>(state_).resident();
  return resident == nullptr ? nullptr : resident->store;
}

bool VectorMemoryCacheEntry::reservation_inflight() const {
  std::lock_guard lock(mutex_);
  if (const auto* ready = std::get_if<VectorCacheEntryState::Ready>(&state_.value)) {
    return ready->resident.refresh_inflight;
  }
  if (const auto* retiring = std::get_if<VectorCacheEntryState::Retiring>(&state_.value)) {
    return retiring->hydration_inflight;
  }
  return false;
}

void VectorMemoryCacheEntry::check_store_identity(const VectorMemoryStore& store) const {
  base::check_invariant(store.scope() == identity_.scope && store.physical_index_id() == identity_.physical_index_id,
                        kStoreIdentityMismatch);
}

bool VectorMemoryCacheEntry::finish_hydration(std::shared_ptr<VectorMemoryStore> store) {
  check_store_identity(*store);
  bool published = false;
  {
    std::lock_guard lock(mutex_);
    std::visit(base::Overloaded{
                   [&](VectorCacheEntryState::Hydrating&) {
                     state_.value = VectorCacheEntryState::Ready{VectorCacheResident{std::move(store), 0, false}};
                     published = true;
                   },
                   [&](VectorCacheEntryState::Retiring& retiring) {
                     discard(store);
                     retiring.hydration_inflight = false;
                   },
                   [&](auto&) { base::program_fault(kHydrationFinishesOnce); },
               },
               state_.value);
    notify_locked();
  }
  return published;
}

void VectorMemoryCacheEntry::cancel_initial_hydration() {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<VectorCacheEntryState::Hydrating>(state_.value)) {
    state_.value = VectorCacheEntryState::Closed{};
  } else if (auto* retiring = std::get_if<VectorCacheEntryState::Retiring>(&state_.value)) {
    retiring->hydration_inflight = false;
  }
  notify_locked();
}

void VectorMemoryCacheEntry::cancel_refresh() {
  std::lock_guard lock(mutex_);
  std::visit(base::Overloaded{
                 [](VectorCacheEntryState::Ready& ready) { ready.resident.refresh_inflight = false; },
                 [](VectorCacheEntryState::Retiring& retiring) { retiring.hydration_inflight = false; },
                 [](VectorCacheEntryState::Closed&) {},
                 [](VectorCacheEntryState::Hydrating&) { base::program_fault(kRefreshOnlyFromReady); },
             },
             state_.value);
  notify_locked();
}

bool VectorMemoryCacheEntry::retire(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    switch (state_.lifecycle()) {
      case VectorCacheLifecycle::Closed:
        return true;
      case VectorCacheLifecycle::Hydrating:
        state_.value = VectorCacheEntryState::Retiring{true, std::nullopt};
        break;
      case VectorCacheLifecycle::Ready: {
        auto ready = std::get_if<VectorCacheEntryState::Ready>(&state_.value);
        if (ready == nullptr) base::program_fault(kReadyMatchedBeforeReplacement);
        VectorCacheResident resident = std::move(ready->resident);
        const bool inflight = std::exchange(resident.refresh_inflight, false);
        state_.value = VectorCacheEntryState::Retiring{inflight, std::move(resident)};
        break;
      }
      case VectorCacheLifecycle::Retiring:
        break;
    }
    notify_locked();
  }

  // Drain: the condition is checked under the mutex the changes are made
  // under, so no wake-up is lost.
  {
    std::unique_lock lock(mutex_);
    const auto drained = [this] {
      if (std::holds_alternative<VectorCacheEntryState::Closed>(state_.value)) return true;
      const auto* retiring = std::get_if<VectorCacheEntryState::Retiring>(&state_.value);
      if (retiring == nullptr) base::program_fault(kRetirementNoReturn);
      return !retiring->hydration_inflight && (!retiring->resident || retiring->resident->readers == 0);
    };
    const auto drained_or_waiting = [&] {
      if (drained()) return true;
      if (drain_wait_hook_) drain_wait_hook_();
      return false;
    };
    if (!changed_.wait(lock, stop, drained_or_waiting)) return false;
  }

  // Close: every row reads storage while the store is cleared.
  const auto all_dirty = VectorMemoryPendingDirtyRows::acquire_all(pending_);
  auto publish = pending_->lock_publish(stop);
  if (!publish) return false;
  std::shared_ptr<VectorMemoryStore> cleared;
  {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<VectorCacheEntryState::Closed>(state_.value)) return true;
    auto* retiring = std::get_if<VectorCacheEntryState::Retiring>(&state_.value);
    if (retiring == nullptr || retiring->hydration_inflight) base::program_fault(kDrainProofChanged);
    if (retiring->resident) {
      base::check_invariant(retiring->resident->readers == 0, kClosedWithReaders);
      cleared = std::move(retiring->resident->store);
    }
    state_.value = VectorCacheEntryState::Closed{};
    discard(cleared);
    notify_locked();
  }
  return true;
}

// ---- Lease ----

VectorCacheLease& VectorCacheLease::operator=(VectorCacheLease&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::move(other.entry_);
    store_ = std::move(other.store_);
  }
  return *this;
}

void VectorCacheLease::release() {
  const auto entry = std::move(entry_);
  if (entry == nullptr) return;
  {
    std::lock_guard lock(entry->mutex_);
    auto* resident = entry->state_.resident();
    if (resident == nullptr) base::program_fault(kLeaseNeedsResident);
    if (resident->readers == 0) base::program_fault(kLeaseReleasesOneReader);
    --resident->readers;
    entry->notify_locked();
  }
  store_.reset();
}

// ---- Reservations ----

VectorCacheInitialHydration::~VectorCacheInitialHydration() {
  if (entry_ != nullptr && !finished_) entry_->cancel_initial_hydration();
}

void VectorCacheInitialHydration::finish(std::shared_ptr<VectorMemoryStore> store) && {
  entry_->check_store_identity(*store);  // a fault here still cancels the reservation
  const auto entry = std::move(entry_);
  finished_ = true;
  auto publish = entry->pending()->lock_publish();
  if (entry->pending()->generation() == generation_) {
    entry->finish_hydration(std::move(store));
  } else {
    // An eviction completed while the store loaded: its rows may be stale.
    discard(store);
    entry->cancel_initial_hydration();
  }
}

VectorCacheRefresh::~VectorCacheRefresh() {
  if (entry_ != nullptr && !finished_) entry_->cancel_refresh();
}

void VectorCacheRefresh::finish(std::shared_ptr<VectorMemoryStore> store) && {
  entry_->check_store_identity(*store);  // a fault here still cancels the reservation
  const auto entry = std::move(entry_);
  finished_ = true;
  auto publish = entry->pending()->lock_publish();
  if (entry->pending()->generation() != generation_) {
    discard(store);
    entry->cancel_refresh();
    return;
  }
  std::shared_ptr<VectorMemoryStore> released;
  {
    std::lock_guard lock(entry->mutex_);
    std::visit(base::Overloaded{
                   [&](VectorCacheEntryState::Ready& ready) {
                     auto& resident = ready.resident;
                     if (!resident.refresh_inflight) base::program_fault(kRefreshInflightRequired);
                     resident.refresh_inflight = false;
                     if (store->loaded_sequence() < resident.store->loaded_sequence()) {
                       discard(store);
                     } else {
                       // Earlier leases keep the old store alive themselves.
                       released = std::exchange(resident.store, std::move(store));
                     }
                   },
                   [&](VectorCacheEntryState::Retiring& retiring) {
                     discard(store);
                     retiring.hydration_inflight = false;
                   },
                   [&](VectorCacheEntryState::Closed&) { discard(store); },
                   [&](VectorCacheEntryState::Hydrating&) { base::program_fault(kRefreshNotToHydrating); },
               },
               entry->state_.value);
    entry->notify_locked();
  }
}

// ---- Pending commits ----

void VectorCachePendingCommit::evict(VectorCachePendingCommit pending, std::optional<std::uint64_t> /*sequence*/,
                                     std::stop_token stop) {
  auto publish = pending.entry_->pending()->lock_publish(std::move(stop));
  if (!publish) return;  // the raise is dropped with `pending`
  auto& entry = *pending.entry_;
  {
    std::lock_guard lock(entry.mutex_);
    if (auto* resident = entry.state_.resident()) {
      for (const auto node : pending.dirty_->dirty_nodes()) resident->store->remove_node(node);
      for (const auto& [layer, node] : pending.dirty_->dirty_upper_neighbors()) {
        resident->store->remove_upper_neighbors(layer, node);
      }
    }
  }
  entry.pending()->advance_generation();
}

void evict_after_commit(std::vector<VectorCachePendingCommit> pending, std::uint64_t sequence) {
  for (auto& commit : pending) VectorCachePendingCommit::evict(std::move(commit), sequence);
}

void evict_after_proven_commit_without_sequence(std::vector<VectorCachePendingCommit> pending) {
  for (auto& commit : pending) VectorCachePendingCommit::evict(std::move(commit), std::nullopt);
}

void evict_after_successful_commit(std::vector<VectorCachePendingCommit> pending,
                                   std::optional<std::uint64_t> sequence) {
  if (pending.empty()) return;
  if (!sequence) base::program_fault(kDirtyRowsNeedCommittedBatch);
  evict_after_commit(std::move(pending), *sequence);
}

// ---- Registry ----

VectorCacheHydration VectorCacheRegistry::prepare_hydration(const VectorCacheIdentity& identity) {
  std::shared_ptr<VectorMemoryCacheEntry> entry;
  bool created = false;
  {
    std::unique_lock lock(mutex_);
    const bool fenced = fences_.contains(VectorCacheGenerationFence::of(identity));
    if (const auto found = entries_.find(identity); found != entries_.end()) {
      entry = found->second;
    } else {
      entry = std::make_shared<VectorMemoryCacheEntry>(
          identity, fenced ? VectorCacheLifecycle::Closed : VectorCacheLifecycle::Hydrating);
      entries_.emplace(identity, entry);
      created = !fenced;
    }
  }
  if (created) {
    const auto generation = entry->pending()->generation();
    return VectorCacheInitialHydration(std::move(entry), generation);
  }
  std::unique_lock lock(entry->mutex_);
  if (auto* ready = std::get_if<VectorCacheEntryState::Ready>(&entry->state_.value);
      ready != nullptr && !ready->resident.refresh_inflight) {
    ready->resident.refresh_inflight = true;
    lock.unlock();
    const auto generation = entry->pending()->generation();
    return VectorCacheRefresh(std::move(entry), generation);
  }
  return entry->state_.lifecycle();
}

bool VectorCacheRegistry::forget_validated_closed(const VectorCacheIdentity& identity) {
  std::shared_ptr<VectorMemoryCacheEntry> removed;  // released after the lock
  std::unique_lock lock(mutex_);
  const auto found = entries_.find(identity);
  if (found == entries_.end() || found->second->lifecycle() != VectorCacheLifecycle::Closed) return false;
  removed = std::move(found->second);
  entries_.erase(found);
  return true;
}

VectorCacheLeaseOutcome VectorCacheRegistry::lease_for(const VectorCacheIdentity& identity) {
  std::shared_ptr<VectorMemoryCacheEntry> entry;
  {
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(identity);
    if (found == entries_.end()) return NoVectorCacheEntry{};
    entry = found->second;
  }
  std::shared_ptr<VectorMemoryStore> store;
  {
    std::lock_guard lock(entry->mutex_);
    auto* ready = std::get_if<VectorCacheEntryState::Ready>(&entry->state_.value);
    if (ready == nullptr) return entry->state_.lifecycle();
    if (ready->resident.readers == std::numeric_limits<std::uint64_t>::max()) base::program_fault(kReaderCountOverflow);
    ++ready->resident.readers;
    store = ready->resident.store;
  }
  return VectorCacheLease(std::move(entry), std::move(store));
}

bool VectorCacheRegistry::retire_cleanup_generation(const VectorCacheGenerationFence& fence, std::stop_token stop) {
  std::vector<std::shared_ptr<VectorMemoryCacheEntry>> retiring;
  {
    std::unique_lock lock(mutex_);
    fences_.insert(fence);
    for (const auto& [identity, entry] : entries_) {
      if (fence.covers(identity)) retiring.push_back(entry);
    }
  }
  for (auto& entry : retiring) {
    if (!entry->retire(stop)) return false;
    entry.reset();
  }
  return true;
}

bool VectorCacheRegistry::forget_cleanup_generation(const VectorCacheGenerationFence& fence) {
  std::vector<std::shared_ptr<VectorMemoryCacheEntry>> removed;  // released after the lock
  std::unique_lock lock(mutex_);
  for (const auto& [identity, entry] : entries_) {
    if (!fence.covers(identity)) continue;
    if (entry->lifecycle() != VectorCacheLifecycle::Closed) return false;
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (fence.covers(it->first)) {
      removed.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return fences_.erase(fence) != 0;
}

std::optional<VectorCachePendingCommit> VectorCacheRegistry::prepare_commit(const VectorCacheWriteEntry& write) {
  if (write.dirty->is_empty()) return std::nullopt;
  std::shared_ptr<VectorMemoryCacheEntry> entry;
  {
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(write.identity);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
  }
  auto guard = VectorMemoryPendingDirtyRows::acquire(entry->pending(), *write.dirty);
  return VectorCachePendingCommit(std::move(guard), std::move(entry), write.dirty);
}

std::shared_ptr<VectorMemoryCacheEntry> VectorCacheRegistry::entry(const VectorCacheIdentity& identity) const {
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(identity);
  return found == entries_.end() ? nullptr : found->second;
}

bool VectorCacheRegistry::has_fence(const VectorCacheGenerationFence& fence) const {
  std::shared_lock lock(mutex_);
  return fences_.contains(fence);
}

VectorCacheHydration VectorCacheRegistry::prepare_hydration(const ValidatedVectorGenerationHandle& generation) {
  return prepare_hydration(generation.cache_identity());
}

bool VectorCacheRegistry::forget_validated_closed(const ValidatedVectorGenerationHandle& generation) {
  return forget_validated_closed(generation.cache_identity());
}

VectorCacheLeaseOutcome VectorCacheRegistry::lease_for(const ValidatedVectorGenerationHandle& generation) {
  return lease_for(generation.cache_identity());
}

bool VectorCacheRegistry::retire_cleanup_generation(const ValidatedVectorCleanupAuthority& authority,
                                                    std::stop_token stop) {
  return retire_cleanup_generation(authority.cache_fence(), std::move(stop));
}

bool VectorCacheRegistry::forget_cleanup_generation(const ValidatedVectorCleanupAuthority& authority) {
  return forget_cleanup_generation(authority.cache_fence());
}

}  // namespace quarn::db::search::vector
