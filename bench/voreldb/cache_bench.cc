// The memory block cache's hit path: lookups and fetches of cached blocks,
// from one thread and from several at once (the shards' locks contend).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

}  // namespace
