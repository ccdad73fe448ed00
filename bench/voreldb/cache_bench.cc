// The block caches side by side: the memory cache's hit path from one thread
// and from several at once (the shards' locks contend), and the hybrid cache
// beside it: hits from its memory tier and from disk, fetches of missing
// keys, inserts that evict to disk, and a close that flushes 100 MB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "voreldb/cache/hybrid_db_cache.h"
#include "voreldb/cache/memory_db_cache.h"

namespace {

using quarn::base::Bytes;
using namespace voreldb;

constexpr std::uint64_t kKeys = 4096;

CachedKey key_of(std::uint64_t i) { return CachedKey{0, SsTableId::wal(1 + i / 64), (i % 64) * 4096}; }

// One cache shared by every benchmark thread: 4,096 blocks of about 4 KiB,
// far below its capacity, so every access hits.
std::shared_ptr<MemoryDbCache> filled_cache() {
  static const std::shared_ptr<MemoryDbCache> cache = [] {
    MemoryDbCacheOptions options;
    options.max_capacity = 64ull << 20;
    options.shards = 16;
    auto c = MemoryDbCache::new_with_opts(options);
    const Bytes data(std::vector<std::uint8_t>(4000, 7));
    for (std::uint64_t i = 0; i < kKeys; ++i) {
      c->insert(key_of(i),
                CachedEntry::block(std::make_shared<const Block>(data, std::vector<std::uint16_t>{0})));
    }
    return c;
  }();
  return cache;
}

void BM_MemoryCacheGetHit(benchmark::State& state) {
  const auto cache = filled_cache();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    auto hit = cache->get_block(key_of(i++ % kKeys));
    if (!hit || !*hit) state.SkipWithError("miss");
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryCacheGetHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_MemoryCacheFetchHit(benchmark::State& state) {
  const auto cache = filled_cache();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    auto hit = cache->fetch_block(
        key_of(i++ % kKeys), [] { return CacheFetch(std::unexpected(Error("miss", ErrorKind::internal()))); },
        std::stop_token{});
    if (!hit) state.SkipWithError("miss");
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryCacheFetchHit)->Threads(1)->Threads(8)->UseRealTime();

// ---- Hybrid cache beside the memory cache -----------------------------------------

namespace fs = std::filesystem;

const Bytes& block_data() {
  static const Bytes data(std::vector<std::uint8_t>(4000, 7));
  return data;
}
CachedEntry block() { return CachedEntry::block(std::make_shared<const Block>(block_data(), std::vector<std::uint16_t>{0})); }
CachedKey compacted_key(std::uint64_t i) {
  static const quarn::base::Ulid ulid = quarn::base::Ulid::from_parts(1700000000000, 1, 2);
  return CachedKey{0, SsTableId::compacted(ulid), i * 4096};
}

// A fresh directory per cache, removed with it.
struct BenchDir {
  fs::path path;
  BenchDir() {
    static int n = 0;
    path = fs::temp_directory_path() / fmt::format("quarn_hybrid_bench_{}_{}", ::getpid(), n++);
    fs::remove_all(path);
  }
  ~BenchDir() { fs::remove_all(path); }
};

std::shared_ptr<HybridDbCache> open_hybrid(const BenchDir& dir, std::uint64_t memory, std::uint64_t disk) {
  auto cache = HybridDbCache::open(dir.path, disk, memory);
  return cache ? *cache : nullptr;
}

std::shared_ptr<MemoryDbCache> memory_cache(std::uint64_t capacity) {
  MemoryDbCacheOptions options;
  options.max_capacity = capacity;
  options.shards = HybridDbCache::kMemoryShards;
  return MemoryDbCache::new_with_opts(options);
}

enum class Tier { Memory, Hybrid };

// Runs `body` on a memory cache, or on a hybrid cache whose memory tier has
// the same capacity, over 256 MiB of disk.
template <class Body>
void side_by_side(benchmark::State& state, Tier tier, std::uint64_t memory, Body body) {
  if (tier == Tier::Memory) return body(*memory_cache(memory));
  BenchDir dir;
  auto cache = open_hybrid(dir, memory, 256ull << 20);
  if (!cache) return state.SkipWithError("open failed");
  body(*cache);
  // Leaves no disk writes running into the next benchmark.
  cache->wait_for_disk_writes();
}

// Hits from memory: the memory cache, and the hybrid cache's memory tier.
void BM_GetFromMemory(benchmark::State& state, Tier tier) {
  side_by_side(state, tier, 64ull << 20, [&](const DbCache& cache) {
    for (std::uint64_t i = 0; i < kKeys; ++i) cache.insert(compacted_key(i), block());
    std::uint64_t i = 0;
    for (auto _ : state) {
      auto hit = cache.get_block(compacted_key(i++ % kKeys));
      if (!hit || !*hit) state.SkipWithError("miss");
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK_CAPTURE(BM_GetFromMemory, memory, Tier::Memory);
BENCHMARK_CAPTURE(BM_GetFromMemory, hybrid, Tier::Hybrid);

// Hits from disk: a memory tier of a few blocks over 4,096 blocks on disk, so
// nearly every get reads and decodes a disk entry (and promotes it). The
// memory cache's peer is its hit above.
void BM_GetFromDisk_Hybrid(benchmark::State& state) {
  BenchDir dir;
  auto cache = open_hybrid(dir, 5 * 4004, 64ull << 20);
  if (!cache) return state.SkipWithError("open failed");
  for (std::uint64_t i = 0; i < kKeys; ++i) cache->insert(compacted_key(i), block());
  cache->wait_for_disk_writes();
  std::uint64_t i = 0;
  for (auto _ : state) {
    auto hit = cache->get_block(compacted_key((i++ * 977) % kKeys));
    if (!hit || !*hit) state.SkipWithError("miss");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFromDisk_Hybrid);

// A fetch of a key in neither tier: the loader runs and its block is kept.
void BM_MissWithFetch(benchmark::State& state, Tier tier) {
  side_by_side(state, tier, 16ull << 20, [&](const DbCache& cache) {
    std::uint64_t i = 0;
    for (auto _ : state) {
      auto fetched = cache.fetch_block(compacted_key(i++), [] { return CacheFetch(block()); }, std::stop_token{});
      if (!fetched) state.SkipWithError("fetch failed");
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK_CAPTURE(BM_MissWithFetch, memory, Tier::Memory);
BENCHMARK_CAPTURE(BM_MissWithFetch, hybrid, Tier::Hybrid);

// Inserts into a full memory tier: each evicts one block, which the memory
// cache drops and the hybrid cache hands to its disk writer.
void BM_InsertEvicting(benchmark::State& state, Tier tier) {
  side_by_side(state, tier, 1024 * 4004, [&](const DbCache& cache) {
    std::uint64_t i = 0;
    for (; i < 1024; ++i) cache.insert(compacted_key(i), block());
    for (auto _ : state) cache.insert(compacted_key(i++), block());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4004);
  });
}
BENCHMARK_CAPTURE(BM_InsertEvicting, memory, Tier::Memory);
BENCHMARK_CAPTURE(BM_InsertEvicting, hybrid, Tier::Hybrid);

// Close with 100 MB of blocks in memory: the hybrid cache writes them all to
// disk and waits; the memory cache has nothing to do.
constexpr std::uint64_t kFlushBytes = 100'000'000;
void BM_Close100MB(benchmark::State& state, Tier tier) {
  BenchDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir.path);
    std::shared_ptr<const DbCache> cache;
    if (tier == Tier::Memory) {
      cache = memory_cache(2 * kFlushBytes);
    } else {
      cache = open_hybrid(dir, 2 * kFlushBytes, 512ull << 20);
    }
    if (!cache) return state.SkipWithError("open failed");
    for (std::uint64_t i = 0; i < kFlushBytes / 4004; ++i) cache->insert(compacted_key(i), block());
    state.ResumeTiming();
    if (!cache->close()) state.SkipWithError("close failed");
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFlushBytes);
}
BENCHMARK_CAPTURE(BM_Close100MB, memory, Tier::Memory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Close100MB, hybrid, Tier::Hybrid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
