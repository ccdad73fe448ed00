// Open-addressing hash maps from byte keys to small fixed-size values,
// whose keys and values live in a `MemoryArena`. The table holds only
// (entry address, hash) pairs, so growth copies 8 bytes per entry and never
// touches keys. An entry is: key length (u16 LE), the key, the value
// (stored unaligned). Keys are cut to their first 65,535 bytes.
//
// `SharedArenaHashMap` allocates in an arena passed to each call (several
// maps share one); `ArenaHashMap` owns its arena.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/endian.h"
#include "orvane/stacker/memory_arena.h"

namespace orvane {

inline constexpr std::size_t kMaxArenaKeyLen = 65535;

// 32-bit MurmurHash2 with the map's fixed seed.
std::uint32_t murmurhash2(std::span<const std::uint8_t> key);

// Byte-string equality tuned for short keys (overlapping word compares).
bool fast_short_slice_compare(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right);

struct KeyValue {
  std::uint32_t key_value_addr = Addr::kNullValue;
  std::uint32_t hash = 0;
  bool is_not_empty_ref() const { return key_value_addr != Addr::kNullValue; }
};

class SharedArenaHashMap {
 public:
  static constexpr std::size_t kDefaultCapacity = 4;

  SharedArenaHashMap() : SharedArenaHashMap(kDefaultCapacity) {}
  // The capacity is the largest power of two not above `table_size`;
  // 0 is a program fault ("assertion failed: n > 0").
  explicit SharedArenaHashMap(std::size_t table_size);

  std::size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  std::size_t capacity() const { return table_.size(); }
  // The table only; the arena counts its own pages.
  std::size_t mem_usage() const { return table_.size() * sizeof(KeyValue); }

  // Finds the key's entry and stores `updater(current value or none)`.
  // `V` is a trivially copyable record of fixed size.
  template <typename V, typename F>
  void mutate_or_create(std::span<const std::uint8_t> key, MemoryArena& arena, F&& updater) {
    static_assert(std::is_trivially_copyable_v<V>);
    const auto [slot, found] = find_or_reserve_slot(key, arena);
    if (found) {
      std::uint8_t* value = arena.slice_mut(value_addr(arena, Addr::from_raw(table_[slot].key_value_addr)), sizeof(V));
      V current;
      std::memcpy(&current, value, sizeof(V));
      const V updated = updater(std::optional<V>(current));
      std::memcpy(value, &updated, sizeof(V));
      return;
    }
    const V created = updater(std::optional<V>());
    const std::span<const std::uint8_t> stored_key = key.first(std::min(key.size(), kMaxArenaKeyLen));
    const Addr entry = arena.allocate_space(2 + stored_key.size() + sizeof(V));
    std::uint8_t* p = arena.slice_mut(entry, 2 + stored_key.size() + sizeof(V));
    quarn::base::store_le<std::uint16_t>(p, static_cast<std::uint16_t>(stored_key.size()));
    if (!stored_key.empty()) std::memcpy(p + 2, stored_key.data(), stored_key.size());
    std::memcpy(p + 2 + stored_key.size(), &created, sizeof(V));
    table_[slot] = KeyValue{entry.raw(), pending_hash_};
    ++len_;
  }

  // The value stored for `key`, if any.
  template <typename V>
  std::optional<V> get(std::span<const std::uint8_t> key, const MemoryArena& arena) const {
    const std::optional<Addr> addr = find(key, arena);
    if (!addr) return std::nullopt;
    return read_value<V>(arena, *addr);
  }

  template <typename V>
  static V read_value(const MemoryArena& arena, Addr value) {
    V out;
    std::memcpy(&out, arena.slice(value, sizeof(V)), sizeof(V));
    return out;
  }

  // (key bytes, value address) of every entry, in table (hash) order.
  std::vector<std::pair<std::span<const std::uint8_t>, Addr>> iter(const MemoryArena& arena) const;

  void resize();

 private:
  static Addr value_addr(const MemoryArena& arena, Addr entry);
  static std::span<const std::uint8_t> key_at(const MemoryArena& arena, Addr entry);
  // Resizes when half full, then probes from hash + 1. Returns the slot and
  // whether it holds the key; for a new key the hash is left in
  // pending_hash_.
  std::pair<std::size_t, bool> find_or_reserve_slot(std::span<const std::uint8_t> key, const MemoryArena& arena);
  std::optional<Addr> find(std::span<const std::uint8_t> key, const MemoryArena& arena) const;

  std::vector<KeyValue> table_;
  std::size_t mask_ = 0;
  std::size_t len_ = 0;
  std::uint32_t pending_hash_ = 0;
};

class ArenaHashMap {
 public:
  ArenaHashMap() = default;
  static ArenaHashMap with_capacity(std::size_t table_size) { return ArenaHashMap(table_size); }

  template <typename V, typename F>
  void mutate_or_create(std::span<const std::uint8_t> key, F&& updater) {
    map_.mutate_or_create<V>(key, arena_, std::forward<F>(updater));
  }
  template <typename V>
  std::optional<V> get(std::span<const std::uint8_t> key) const {
    return map_.get<V>(key, arena_);
  }
  template <typename V>
  V read_value(Addr value) const {
    return SharedArenaHashMap::read_value<V>(arena_, value);
  }
  std::vector<std::pair<std::span<const std::uint8_t>, Addr>> iter() const { return map_.iter(arena_); }

  std::size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  std::size_t capacity() const { return map_.capacity(); }
  std::size_t mem_usage() const { return map_.mem_usage() + arena_.mem_usage(); }
  MemoryArena& arena() { return arena_; }
  const MemoryArena& arena() const { return arena_; }

 private:
  explicit ArenaHashMap(std::size_t table_size) : map_(table_size) {}

  SharedArenaHashMap map_;
  MemoryArena arena_;
};

}  // namespace orvane
