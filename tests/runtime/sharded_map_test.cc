#include "runtime/sharded_map.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::runtime {
namespace {

TEST(ShardedMap, NextPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {64, 64}, {65, 128}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(next_power_of_two(n), expected) << n;
}

TEST(ShardedMap, DefaultShardCountIsFourTimesTheProcessorsRoundedUp) {
  // Oracle: the affinity mask as the kernel reports it.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::size_t expected = 1;
  while (expected < 4 * static_cast<std::size_t>(CPU_COUNT(&set))) expected *= 2;
  EXPECT_EQ(default_shard_count(), expected);
  EXPECT_GE(default_shard_count(), 4u);
  EXPECT_EQ((ShardedMap<std::uint64_t, int>().shard_count()), expected);
  EXPECT_EQ(ShardedSet<std::uint64_t>().shard_count(), expected);
}

TEST(ShardedMap, HashersOfTwoMapsAreKeyedApart) {
  const RandomKeyedHasher a;
  const RandomKeyedHasher b;
  int same = 0;
  for (std::uint64_t key = 0; key < 64; ++key) same += a(key) == b(key) ? 1 : 0;
  EXPECT_LT(same, 2);
}

TEST(ShardedMap, InsertGetAlterEraseAndClear) {
  for (const std::size_t shards : {1u, 4u, 64u}) {
    SCOPED_TRACE(shards);
    ShardedMap<std::uint64_t, int> map(shards);
    EXPECT_EQ(map.get(1), std::nullopt);
    for (std::uint64_t key = 0; key < 200; ++key) map.insert(key, static_cast<int>(key));
    map.insert(5, 50);
    EXPECT_EQ(map.get(5), 50);
    EXPECT_EQ(map.size(), 200u);
    map.alter(5, [](std::optional<int>& slot) { *slot += 1; });
    map.alter(500, [](std::optional<int>& slot) { slot = slot.value_or(0) + 1; });
    map.alter(6, [](std::optional<int>& slot) { slot.reset(); });
    map.alter(700, [](std::optional<int>&) {});  // absent and left absent
    EXPECT_EQ(map.get(5), 51);
    EXPECT_EQ(map.get(500), 1);
    EXPECT_FALSE(map.contains(6));
    EXPECT_FALSE(map.contains(700));
    EXPECT_TRUE(map.erase(7));
    EXPECT_FALSE(map.erase(7));
    std::size_t seen = 0;
    map.for_each([&](std::uint64_t, int) { ++seen; });
    EXPECT_EQ(seen, map.size());
    map.clear();
    EXPECT_TRUE(map.empty());
  }
}

TEST(ShardedSet, InsertContainsEraseAndList) {
  ShardedSet<std::pair<std::uint16_t, std::uint64_t>> set(8);
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.insert({1, 7}));
  EXPECT_FALSE(set.insert({1, 7}));
  EXPECT_TRUE(set.insert({2, 7}));
  EXPECT_TRUE(set.contains({2, 7}));
  EXPECT_FALSE(set.contains({3, 7}));
  auto keys = set.to_vector();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{1, 7}, {2, 7}}));
  EXPECT_TRUE(set.erase({1, 7}));
  EXPECT_EQ(set.size(), 1u);
  set.clear();
  EXPECT_TRUE(set.empty());
}

TEST(ShardedMap, ConcurrentCountersAddUp) {
  ShardedMap<std::uint64_t, std::uint64_t> counts(4);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&counts] {
        for (int i = 0; i < kRounds; ++i) {
          counts.alter(static_cast<std::uint64_t>(i % 16), [](std::optional<std::uint64_t>& slot) { slot = slot.value_or(0) + 1; });
        }
      });
    }
  }
  std::uint64_t total = 0;
  counts.for_each([&](std::uint64_t, std::uint64_t count) { total += count; });
  EXPECT_EQ(total, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(counts.get(3), static_cast<std::uint64_t>(kThreads * kRounds / 16));
}

}  // namespace
}  // namespace quarn::runtime
