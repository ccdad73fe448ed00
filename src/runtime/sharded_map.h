// Concurrent hash maps and sets split into shards, each shard behind its own
// read-write lock, so threads touching different keys rarely contend.
//
//   ShardedMap<std::uint64_t, std::uint64_t> counts;
//   counts.insert(7, 1);
//   counts.alter(7, [](std::optional<std::uint64_t>& slot) { slot = slot.value_or(0) + 1; });
//   std::optional<std::uint64_t> seen = counts.get(7);  // 2
//
// The shard count is a power of two; by default four times the processors
// this process may run on (1 when that cannot be told), rounded up. Each
// map or set hashes its keys with SipHash-1-3 under a key drawn from the
// kernel's random source when it is built, so peers cannot aim keys at one
// shard.
//
// Every operation locks one shard at a time, shared for reads and exclusive
// for changes, and never calls out while holding it except into the callback
// of `read`, `alter` and `for_each`, which must not touch the same map.
// Operations over the whole map (`size`, `for_each`, `clear`) go shard by
// shard and are not atomic snapshots.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/program_fault.h"
#include "base/siphash.h"

namespace quarn::runtime {

// Four times the processors available to the process (1 when unknown),
// rounded up to the next power of two.
std::size_t default_shard_count();
// The smallest power of two not below `n` (1 for 0).
std::size_t next_power_of_two(std::size_t n);

// Feeds a key's bytes into a hash. Integers go in little-endian; pairs one
// part after the other. Other key types provide `hash_feed` beside them.
template <std::integral T>
void hash_feed(base::SipHash13& hash, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  hash.update({bytes, sizeof(T)});
}
template <class A, class B>
void hash_feed(base::SipHash13& hash, const std::pair<A, B>& value) {
  hash_feed(hash, value.first);
  hash_feed(hash, value.second);
}

// A SipHash-1-3 hasher under a random key drawn at construction; copies
// share the key.
class RandomKeyedHasher {
 public:
  RandomKeyedHasher();

  template <class K>
  std::size_t operator()(const K& key) const {
    base::SipHash13 hash(key_);
    hash_feed(hash, key);
    return static_cast<std::size_t>(hash.finish());
  }

 private:
  base::SipKey key_;
};

namespace detail {

// The shards of a map or set and the hasher that spreads keys over them.
template <class Table>
class Shards {
 public:
  struct Shard {
    mutable std::shared_mutex mutex;
    Table table;  // guarded by mutex
  };

  explicit Shards(std::size_t count, RandomKeyedHasher hasher) : hasher_(std::move(hasher)) {
    base::check_invariant(count != 0 && std::has_single_bit(count), "shard count must be a power of two");
    shards_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto shard = std::make_unique<Shard>();
      shard->table = Table(0, hasher_);
      shards_.push_back(std::move(shard));
    }
  }

  std::size_t count() const { return shards_.size(); }
  const RandomKeyedHasher& hasher() const { return hasher_; }

  template <class K>
  Shard& shard_of(const K& key) const {
    // The tables use the low bits of the same hash for their buckets; the
    // shard takes the high ones.
    const auto hash = static_cast<std::uint64_t>(hasher_(key));
    const int bits = std::countr_zero(shards_.size());
    const std::size_t index = bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits));
    return *shards_[index];
  }
  const std::vector<std::unique_ptr<Shard>>& all() const { return shards_; }

  // The sum of the shard sizes, each read under its shard's read lock.
  std::size_t size() const {
    std::size_t total = 0;
    for (const auto& shard : shards_) {
      std::shared_lock lock(shard->mutex);
      total += shard->table.size();
    }
    return total;
  }

 private:
  RandomKeyedHasher hasher_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace detail

template <class K, class V>
class ShardedMap {
 public:
  ShardedMap() : ShardedMap(default_shard_count()) {}
  explicit ShardedMap(std::size_t shard_count) : shards_(shard_count, RandomKeyedHasher()) {}
  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  std::size_t shard_count() const { return shards_.count(); }

  // A copy of the key's value.
  std::optional<V> get(const K& key) const {
    return read(key, [](const V* value) { return value == nullptr ? std::optional<V>() : std::optional<V>(*value); });
  }
  bool contains(const K& key) const {
    return read(key, [](const V* value) { return value != nullptr; });
  }
  // Calls `f` with the key's value (null when absent) under the shard's
  // read lock and returns what it returns.
  template <class F>
  auto read(const K& key, F&& f) const {
    auto& shard = shards_.shard_of(key);
    std::shared_lock lock(shard.mutex);
    const auto found = shard.table.find(key);
    return f(found == shard.table.end() ? static_cast<const V*>(nullptr) : &found->second);
  }

  // Inserts or replaces; the replaced value is released after the lock.
  void insert(K key, V value) {
    std::optional<V> replaced;
    {
      auto& shard = shards_.shard_of(key);
      std::unique_lock lock(shard.mutex);
      auto [it, inserted] = shard.table.try_emplace(std::move(key), std::move(value));
      if (!inserted) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(value);
      }
    }
  }
  // Removes the key; true when it was there. The value is released after
  // the lock.
  bool erase(const K& key) {
    std::optional<V> removed;
    {
      auto& shard = shards_.shard_of(key);
      std::unique_lock lock(shard.mutex);
      const auto found = shard.table.find(key);
      if (found == shard.table.end()) return false;
      removed.emplace(std::move(found->second));
      shard.table.erase(found);
    }
    return true;
  }
  // Changes one key under its shard's write lock: `f` gets the value (none
  // when absent) and leaves it set to keep or store it, or empty to remove
  // the key.
  template <class F>
  void alter(const K& key, F&& f) {
    auto& shard = shards_.shard_of(key);
    std::unique_lock lock(shard.mutex);
    const auto found = shard.table.find(key);
    std::optional<V> slot;
    if (found != shard.table.end()) slot.emplace(std::move(found->second));
    f(slot);
    if (found != shard.table.end()) {
      if (slot) {
        found->second = std::move(*slot);
      } else {
        shard.table.erase(found);
      }
    } else if (slot) {
      shard.table.emplace(key, std::move(*slot));
    }
  }

  std::size_t size() const { return shards_.size(); }
  bool empty() const { return size() == 0; }
  // Calls `f(key, value)` for every entry, shard by shard under read locks.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& shard : shards_.all()) {
      std::shared_lock lock(shard->mutex);
      for (const auto& [key, value] : shard->table) f(key, value);
    }
  }
  // Empties shard by shard; values are released outside the locks.
  void clear() {
    for (const auto& shard : shards_.all()) {
      Table released(0, shards_.hasher());
      {
        std::unique_lock lock(shard->mutex);
        released.swap(shard->table);
      }
    }
  }

 private:
  using Table = std::unordered_map<K, V, RandomKeyedHasher>;
  detail::Shards<Table> shards_;
};

template <class K>
class ShardedSet {
 public:
  ShardedSet() : ShardedSet(default_shard_count()) {}
  explicit ShardedSet(std::size_t shard_count) : shards_(shard_count, RandomKeyedHasher()) {}
  ShardedSet(const ShardedSet&) = delete;
  ShardedSet& operator=(const ShardedSet&) = delete;

  std::size_t shard_count() const { return shards_.count(); }

  // True when the key was not there yet.
  bool insert(K key) {
    auto& shard = shards_.shard_of(key);
    std::unique_lock lock(shard.mutex);
    return shard.table.insert(std::move(key)).second;
  }
  bool contains(const K& key) const {
    auto& shard = shards_.shard_of(key);
    std::shared_lock lock(shard.mutex);
    return shard.table.contains(key);
  }
  bool erase(const K& key) {
    auto& shard = shards_.shard_of(key);
    std::unique_lock lock(shard.mutex);
    return shard.table.erase(key) != 0;
  }
  std::size_t size() const { return shards_.size(); }
  bool empty() const { return size() == 0; }
  // Every key, shard by shard.
  std::vector<K> to_vector() const {
    std::vector<K> keys;
    for (const auto& shard : shards_.all()) {
      std::shared_lock lock(shard->mutex);
      keys.insert(keys.end(), shard->table.begin(), shard->table.end());
    }
    return keys;
  }
  void clear() {
    for (const auto& shard : shards_.all()) {
      std::unique_lock lock(shard->mutex);
      shard->table.clear();
    }
  }

 private:
  using Table = std::unordered_set<K, RandomKeyedHasher>;
  detail::Shards<Table> shards_;
};

}  // namespace quarn::runtime
