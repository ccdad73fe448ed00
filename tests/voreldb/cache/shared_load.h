// A check every deduplicating block cache must pass: two concurrent fetches
// of one missing key call one loader, and both get the same entry.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "voreldb/cache/db_cache.h"

namespace voreldb {

inline void expect_concurrent_fetches_share_one_load(const DbCache& cache, const CachedKey& key, CachedEntry entry) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  auto loader = [&] {
    return CacheLoader([&]() -> CacheFetch {
      ++calls;
      while (!release.load()) std::this_thread::yield();
      return entry;
    });
  };
  std::optional<CacheFetch> a, b;
  std::thread first([&] { a = cache.fetch_block(key, loader(), {}); });
  while (calls.load() == 0) std::this_thread::yield();
  // The second fetch either waits for the running load or finds its result:
  // in both cases its own loader is never called.
  std::thread second([&] { b = cache.fetch_block(key, loader(), {}); });
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(a->has_value());
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ((*a)->block(), (*b)->block());
}

}  // namespace voreldb
