#include "orvane/stacker/arena_hashmap.h"

#include <algorithm>
#include <bit>

#include "base/program_fault.h"

namespace orvane {

namespace {

constexpr std::uint32_t kMurmurSeed = 0xC13F64AFu;
constexpr std::uint32_t kMurmurM = 0x5BD1E995u;
constexpr unsigned kMurmurR = 24;

template <typename T>
T load(const std::uint8_t* p) {
  return quarn::base::load_le<T>(p);
}

}  // namespace

std::uint32_t murmurhash2(std::span<const std::uint8_t> key) {
  const std::size_t len = std::min(key.size(), kMaxArenaKeyLen);
  const std::uint8_t* p = key.data();
  std::uint32_t h = kMurmurSeed ^ static_cast<std::uint32_t>(len);
  std::size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    std::uint32_t k = load<std::uint32_t>(p + i);
    k *= kMurmurM;
    k ^= k >> kMurmurR;
    k *= kMurmurM;
    h = (h * kMurmurM) ^ k;
  }
  switch (len - i) {
    case 3:
      h ^= std::uint32_t{p[i + 2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= std::uint32_t{p[i + 1]} << 8;
      [[fallthrough]];
    case 1:
      h ^= std::uint32_t{p[i]};
      h *= kMurmurM;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= kMurmurM;
  h ^= h >> 15;
  return h;
}

bool fast_short_slice_compare(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
  const std::size_t n = left.size();
  if (n != right.size()) return false;
  const std::uint8_t* a = left.data();
  const std::uint8_t* b = right.data();
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  if (n < 8) {
    return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
           load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
  }
  if (n <= 16) {
    return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
           load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
  }
  const std::size_t whole = n / 16 * 16;
  for (std::size_t i = 0; i < whole; i += 16) {
    if (std::memcmp(a + i, b + i, 16) != 0) return false;
  }
  return std::memcmp(a + n - 16, b + n - 16, 16) == 0;
}

SharedArenaHashMap::SharedArenaHashMap(std::size_t table_size) {
  quarn::base::check_invariant(table_size > 0, "assertion failed: n > 0");
  const std::size_t capacity = std::bit_floor(table_size);
  table_.assign(capacity, KeyValue{});
  mask_ = capacity - 1;
}

Addr SharedArenaHashMap::value_addr(const MemoryArena& arena, Addr entry) {
  const std::uint16_t key_len = load<std::uint16_t>(arena.slice(entry, 2));
  return entry.offset(2u + key_len);
}

std::span<const std::uint8_t> SharedArenaHashMap::key_at(const MemoryArena& arena, Addr entry) {
  const std::uint16_t key_len = load<std::uint16_t>(arena.slice(entry, 2));
  return {arena.slice(entry.offset(2), key_len), key_len};
}

std::pair<std::size_t, bool> SharedArenaHashMap::find_or_reserve_slot(std::span<const std::uint8_t> key,
                                                                       const MemoryArena& arena) {
  if (len_ * 2 >= table_.size()) resize();
  const std::span<const std::uint8_t> stored_key = key.first(std::min(key.size(), kMaxArenaKeyLen));
  const std::uint32_t hash = murmurhash2(stored_key);
  for (std::size_t probe = hash;;) {
    probe = (probe + 1) & mask_;
    const KeyValue& kv = table_[probe];
    if (!kv.is_not_empty_ref()) {
      pending_hash_ = hash;
      return {probe, false};
    }
    if (kv.hash == hash && fast_short_slice_compare(key_at(arena, Addr::from_raw(kv.key_value_addr)), stored_key)) {
      return {probe, true};
    }
  }
}

std::optional<Addr> SharedArenaHashMap::find(std::span<const std::uint8_t> key, const MemoryArena& arena) const {
  const std::span<const std::uint8_t> stored_key = key.first(std::min(key.size(), kMaxArenaKeyLen));
  const std::uint32_t hash = murmurhash2(stored_key);
  // The table is never more than half full, so an empty slot ends the probe.
  for (std::size_t probe = hash;;) {
    probe = (probe + 1) & mask_;
    const KeyValue& kv = table_[probe];
    if (!kv.is_not_empty_ref()) return std::nullopt;
    const Addr entry = Addr::from_raw(kv.key_value_addr);
    if (kv.hash == hash && fast_short_slice_compare(key_at(arena, entry), stored_key)) {
      return value_addr(arena, entry);
    }
  }
}

std::vector<std::pair<std::span<const std::uint8_t>, Addr>> SharedArenaHashMap::iter(const MemoryArena& arena) const {
  std::vector<std::pair<std::span<const std::uint8_t>, Addr>> out;
  out.reserve(len_);
  for (const KeyValue& kv : table_) {
    if (!kv.is_not_empty_ref()) continue;
    const Addr entry = Addr::from_raw(kv.key_value_addr);
    out.emplace_back(key_at(arena, entry), value_addr(arena, entry));
  }
  return out;
}

void SharedArenaHashMap::resize() {
  const std::size_t new_capacity = std::max<std::size_t>(table_.size() * 2, 8);
  std::vector<KeyValue> old = std::exchange(table_, std::vector<KeyValue>(new_capacity));
  mask_ = new_capacity - 1;
  for (const KeyValue& kv : old) {
    if (!kv.is_not_empty_ref()) continue;
    for (std::size_t probe = kv.hash;;) {
      probe = (probe + 1) & mask_;
      if (!table_[probe].is_not_empty_ref()) {
        table_[probe] = kv;
        break;
      }
    }
  }
}

}  // namespace orvane
