#include "voreldb/cache/memory_db_cache.h"

#include <thread>

namespace voreldb {

std::size_t MemoryDbCacheOptions::default_shards() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {

// One load of a key shared by every fetch that misses while it runs.
struct Flight {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;                // guarded by mutex
  std::optional<CacheFetch> result;  // guarded by mutex
};

}  // namespace

struct MemoryDbCache::Shard {
  struct Node {
    CachedKey key;
    CachedEntry entry;
    std::uint64_t weight;
  };
  std::mutex mutex;
  std::list<Node> lru;  // most recently used first; guarded by mutex
  std::unordered_map<CachedKey, std::list<Node>::iterator, CachedKeyHash> index;  // guarded by mutex
  std::unordered_map<CachedKey, std::shared_ptr<Flight>, CachedKeyHash> flights;  // guarded by mutex
  std::uint64_t weight = 0;  // guarded by mutex

  // REQUIRES: mutex held.
  std::optional<CachedEntry> lookup(const CachedKey& key) {
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    lru.splice(lru.begin(), lru, it->second);
    return it->second->entry;
  }
  // REQUIRES: mutex held.
  void erase(const CachedKey& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    weight -= it->second->weight;
    lru.erase(it->second);
    index.erase(it);
  }
  // REQUIRES: mutex held.
  void put(const CachedKey& key, const CachedEntry& entry, std::uint64_t capacity) {
    erase(key);
    const std::uint64_t w = entry.size();
    if (w > capacity) return;
    while (weight + w > capacity && !lru.empty()) erase(lru.back().key);
    lru.push_front(Node{key, entry, w});
    index.emplace(key, lru.begin());
    weight += w;
  }
};

std::shared_ptr<MemoryDbCache> MemoryDbCache::new_with_opts(const MemoryDbCacheOptions& options) {
  return std::make_shared<MemoryDbCache>(options);
}

MemoryDbCache::MemoryDbCache(const MemoryDbCacheOptions& options) {
  const std::size_t n = std::max<std::size_t>(options.shards, 1);
  for (std::size_t i = 0; i < n; ++i) shards_.push_back(std::make_unique<Shard>());
  shard_capacity_ = (options.max_capacity + n - 1) / n;
}

MemoryDbCache::~MemoryDbCache() = default;

MemoryDbCache::Shard& MemoryDbCache::shard_of(const CachedKey& key) const {
  return *shards_[CachedKeyHash{}(key) % shards_.size()];
}

CacheLookup MemoryDbCache::get(const CachedKey& key) const {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  return shard.lookup(key);
}

void MemoryDbCache::insert(CachedKey key, CachedEntry entry) const {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  shard.put(key, entry, shard_capacity_);
}

void MemoryDbCache::remove(const CachedKey& key) const {
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  shard.erase(key);
}

std::uint64_t MemoryDbCache::weighted_size() const {
  std::uint64_t total = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    total += shard->weight;
  }
  return total;
}

CacheFetch MemoryDbCache::fetch(const CachedKey& key, CacheLoader loader) const {
  Shard& shard = shard_of(key);
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(shard.mutex);
    if (auto hit = shard.lookup(key)) return std::move(*hit);
    auto [it, inserted] = shard.flights.try_emplace(key, nullptr);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = inserted;
  }
  if (!leader) {
    std::unique_lock lock(flight->mutex);
    flight->done_cv.wait(lock, [&] { return flight->done; });
    return *flight->result;
  }

  // Completes the flight however the loader ends, so that waiters never hang
  // on a loader that stopped with a program fault.
  struct Completion {
    Shard& shard;
    const CachedKey& key;
    Flight& flight;
    std::uint64_t capacity;
    std::optional<CacheFetch> result;
    ~Completion() {
      if (!result) result = std::unexpected(Error("cache loader did not complete", ErrorKind::internal()));
      {
        std::lock_guard lock(shard.mutex);
        if (*result) shard.put(key, **result, capacity);
        shard.flights.erase(key);
      }
      {
        std::lock_guard lock(flight.mutex);
        flight.result = *result;
        flight.done = true;
      }
      flight.done_cv.notify_all();
    }
  } completion{shard, key, *flight, shard_capacity_, std::nullopt};

  CacheFetch result = loader();
  if (!result) {
    // The loader's failure travels as the cause of the cache's own error.
    Error cause = std::move(result).error();
    result = std::unexpected(Error(VorelDBError(
        error_data::HybridCacheError{std::make_shared<PublicErrorSource>(std::move(cause))})));
  }
  completion.result = result;
  return result;
}

}  // namespace voreldb
