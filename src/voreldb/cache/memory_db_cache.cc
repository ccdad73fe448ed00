#include "voreldb/cache/memory_db_cache.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace voreldb {

std::size_t MemoryDbCacheOptions::default_shards() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {

// One load of a key shared by every fetch that misses while it runs.
struct Flight {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;                 // guarded by mutex
  std::optional<CacheFetch> result;  // guarded by mutex
};

Error cache_error(SharedErrorSource cause) {
  return Error(VorelDBError(error_data::HybridCacheError{std::move(cause)}));
}

}  // namespace

// Aligned to a cache line so that shards locked by different threads never
// share one.
struct alignas(64) MemoryDbCache::Shard {
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  // The weight is not stored: entries are immutable, so `entry.size()` gives
  // it again on removal, and the node stays as small as a hit needs.
  struct Node {
    // The cache's tick at the last insert or hit. First, so that a hit
    // writes only the cache line it already writes to move the node.
    std::uint64_t tick;
    CachedKey key;
    CachedEntry entry;
  };
  std::mutex mutex;
  // Most recently used first, so ticks never grow towards the back.
  std::list<Node> lru;                                                            // guarded by mutex
  std::unordered_map<CachedKey, std::list<Node>::iterator, CachedKeyHash> index;  // guarded by mutex
  std::unordered_map<CachedKey, std::shared_ptr<Flight>, CachedKeyHash> flights;  // guarded by mutex
  // The tick of the back entry when it last changed by an insert or removal,
  // kEmpty when the shard is empty. A hit that moves the back entry to the
  // front leaves it low (the hit path touches no other entry); eviction
  // corrects it. Written under mutex; read without it to choose a shard.
  std::atomic<std::uint64_t> oldest{kEmpty};

  // REQUIRES: mutex held.
  void refresh_oldest() { oldest.store(lru.empty() ? kEmpty : lru.back().tick, std::memory_order_relaxed); }
  // REQUIRES: mutex held.
  std::optional<CachedEntry> lookup(const CachedKey& key, std::uint64_t now) {
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    it->second->tick = now;
    lru.splice(lru.begin(), lru, it->second);
    return it->second->entry;
  }
  // Removes the key's entry; answers its weight (0 when there was none).
  // REQUIRES: mutex held.
  std::uint64_t erase(const CachedKey& key) {
    auto it = index.find(key);
    if (it == index.end()) return 0;
    const std::uint64_t w = it->second->entry.size();
    const bool was_oldest = std::next(it->second) == lru.end();
    lru.erase(it->second);
    index.erase(it);
    if (was_oldest) refresh_oldest();
    return w;
  }
  // Removes the least recently used entry, moving it into `out` when given;
  // answers its weight. REQUIRES: mutex held.
  std::uint64_t pop_oldest(Evicted* out) {
    if (lru.empty()) return 0;
    const std::uint64_t w = lru.back().entry.size();
    index.erase(lru.back().key);
    if (out) out->emplace_back(std::move(lru.back().key), std::move(lru.back().entry));
    lru.pop_back();
    refresh_oldest();
    return w;
  }
};

std::shared_ptr<MemoryDbCache> MemoryDbCache::new_with_opts(const MemoryDbCacheOptions& options) {
  return std::make_shared<MemoryDbCache>(options);
}

MemoryDbCache::MemoryDbCache(const MemoryDbCacheOptions& options, EvictionListener on_evict)
    : capacity_(options.max_capacity), on_evict_(std::move(on_evict)) {
  const std::size_t n = std::max<std::size_t>(options.shards, 1);
  for (std::size_t i = 0; i < n; ++i) shards_.push_back(std::make_unique<Shard>());
}

MemoryDbCache::~MemoryDbCache() = default;

MemoryDbCache::Shard& MemoryDbCache::shard_of(const CachedKey& key) const {
  return *shards_[CachedKeyHash{}(key) % shards_.size()];
}

CacheLookup MemoryDbCache::get(const CachedKey& key) const {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  return shard.lookup(key, tick_.load(std::memory_order_relaxed));
}

bool MemoryDbCache::put_locked(Shard& shard, const CachedKey& key, const CachedEntry& entry) const {
  weight_.fetch_sub(shard.erase(key), std::memory_order_relaxed);
  const std::uint64_t w = entry.size();
  if (w > capacity_) return false;
  const std::uint64_t tick = tick_.fetch_add(1, std::memory_order_relaxed) + 1;
  shard.lru.push_front(Shard::Node{tick, key, entry});
  shard.index.emplace(key, shard.lru.begin());
  if (shard.lru.size() == 1) shard.refresh_oldest();
  weight_.fetch_add(w, std::memory_order_relaxed);
  return true;
}

void MemoryDbCache::evict_to_budget(Evicted rejected) const {
  // Entries are collected for the listener only when there is one.
  Evicted* out = on_evict_ ? &rejected : nullptr;
  std::size_t corrections = 0;
  while (weight_.load(std::memory_order_relaxed) > capacity_) {
    Shard* victim = nullptr;
    std::uint64_t oldest = Shard::kEmpty;
    for (const auto& shard : shards_) {
      const std::uint64_t t = shard->oldest.load(std::memory_order_relaxed);
      if (t < oldest) {
        oldest = t;
        victim = shard.get();
      }
    }
    if (victim == nullptr) break;
    std::lock_guard lock(victim->mutex);
    // A hit made this shard's tick stale: correct it and choose again. The
    // number of corrections is bounded so that steady hits cannot keep an
    // insert here; past it the shard's back entry goes as it is.
    if (!victim->lru.empty() && victim->lru.back().tick != oldest && corrections < shards_.size()) {
      ++corrections;
      victim->refresh_oldest();
      continue;
    }
    weight_.fetch_sub(victim->pop_oldest(out), std::memory_order_relaxed);
  }
  if (out && !out->empty()) on_evict_(std::move(*out));
}

void MemoryDbCache::insert(CachedKey key, CachedEntry entry) const {
  Shard& shard = shard_of(key);
  bool kept;
  {
    std::lock_guard lock(shard.mutex);
    kept = put_locked(shard, key, entry);
  }
  Evicted rejected;
  if (!kept && on_evict_) rejected.emplace_back(std::move(key), std::move(entry));
  evict_to_budget(std::move(rejected));
}

MemoryDbCache::Evicted MemoryDbCache::drain() const {
  Evicted out;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    while (!shard->lru.empty()) weight_.fetch_sub(shard->pop_oldest(&out), std::memory_order_relaxed);
  }
  return out;
}

void MemoryDbCache::remove(const CachedKey& key) const {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  weight_.fetch_sub(shard.erase(key), std::memory_order_relaxed);
}

CacheFetch MemoryDbCache::fetch(const CachedKey& key, CacheLoader loader, const std::stop_token& stop) const {
  Shard& shard = shard_of(key);
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(shard.mutex);
    if (auto hit = shard.lookup(key, tick_.load(std::memory_order_relaxed))) return std::move(*hit);
    auto [it, inserted] = shard.flights.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = inserted;
  }
  if (!leader) {
    std::unique_lock lock(flight->mutex);
    if (!flight->done_cv.wait(lock, stop, [&] { return flight->done; })) {
      // The load goes on for the others; this caller stops waiting for it.
      return std::unexpected(cache_error(
          make_message_error("memory block cache", "stopped while waiting for a shared load of the same key")));
    }
    return *flight->result;
  }

  // Completes the flight however the loader ends, so that waiters never hang
  // on a loader that stopped with a program fault.
  struct Completion {
    const MemoryDbCache& cache;
    Shard& shard;
    const CachedKey& key;
    Flight& flight;
    std::optional<CacheFetch> result;
    ~Completion() {
      if (!result) result = std::unexpected(Error("cache loader did not complete", ErrorKind::internal()));
      bool kept = true;
      {
        std::lock_guard lock(shard.mutex);
        if (*result) kept = cache.put_locked(shard, key, **result);
        shard.flights.erase(key);
      }
      {
        std::lock_guard lock(flight.mutex);
        flight.result = *result;
        flight.done = true;
      }
      flight.done_cv.notify_all();
      Evicted rejected;
      if (!kept && cache.on_evict_) rejected.emplace_back(key, **result);
      cache.evict_to_budget(std::move(rejected));
    }
  } completion{*this, shard, key, *flight, std::nullopt};

  CacheFetch result = loader();
  if (!result) {
    // The loader's failure travels as the cause of the cache's own error.
    result = std::unexpected(cache_error(std::make_shared<PublicErrorSource>(std::move(result).error())));
  }
  completion.result = result;
  return result;
}

}  // namespace voreldb
