#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/logging.h"
#include "voreldb/cache/db_cache.h"
#include "voreldb/cache/db_cache_wrapper.h"
#include "voreldb/cache/memory_db_cache.h"
#include "shared_load.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;

CachedKey key(std::uint64_t block, std::uint64_t wal = 1) { return CachedKey{0, SsTableId::wal(wal), block}; }

CachedEntry block_entry(std::size_t data_len, std::size_t offsets) {
  return CachedEntry::block(std::make_shared<const Block>(Bytes(std::vector<std::uint8_t>(data_len, 7)),
                                                         std::vector<std::uint16_t>(offsets, 0)));
}

SharedSsTableIndex small_index() {
  flatbuffers::FlatBufferBuilder builder;
  auto k = builder.CreateVector(std::vector<std::uint8_t>{'a'});
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> metas{create_block_meta(builder, 0, k)};
  auto vec = builder.CreateVector(metas);
  fbs::SsTableIndexBuilder root(builder);
  root.add_block_meta(vec);
  builder.Finish(root.Finish());
  return std::make_shared<const SsTableIndexOwned>(
      *SsTableIndexOwned::create(Bytes::copy_from({builder.GetBufferPointer(), builder.GetSize()})));
}

SharedNamedFilters one_filter() {
  auto builder = BloomFilterPolicy::default_policy()->builder();
  builder->add_entry(RowEntry{Bytes::from_string("k"), ValueDeletable::tombstone(), 1, {}, {}});
  return std::make_shared<const NamedFilters>(NamedFilters{{"_bf", std::move(*builder).build()}});
}

// ---- Entries ------------------------------------------------------------------

TEST(CachedEntry, Sizes) {
  EXPECT_EQ(block_entry(100, 3).size(), 108u);
  EXPECT_EQ(CachedEntry::filters(std::make_shared<const NamedFilters>()).size(), 0u);
  EXPECT_EQ(CachedEntry::encoded_filters(std::make_shared<const std::vector<EncodedCachedFilter>>()).size(), 0u);
  EXPECT_EQ(CachedEntry::stats(std::make_shared<const SstStats>()).size(), 64u);
  SstStats two;
  two.block_stats = {{}, {}};
  EXPECT_EQ(CachedEntry::stats(std::make_shared<const SstStats>(two)).size(), 76u);
  auto index = small_index();
  EXPECT_EQ(CachedEntry::index(index).size(), index->bytes().size());
  EXPECT_EQ(CachedEntry::filters(one_filter()).size(), 2u);  // 10 bits -> 2 bytes
}

TEST(CachedEntry, ClampCopiesIntoOwnMemory) {
  const Bytes big(std::vector<std::uint8_t>(1000, 1));
  CachedEntry entry = CachedEntry::block(std::make_shared<const Block>(big.slice(10, 20), std::vector<std::uint16_t>{0}));
  CachedEntry clamped = entry.clamp_allocated_size();
  EXPECT_EQ(*clamped.block(), *entry.block());
  EXPECT_NE(clamped.block()->data().data(), entry.block()->data().data());

  CachedEntry index = CachedEntry::index(small_index());
  EXPECT_NE(index.clamp_allocated_size().index()->bytes().data(), index.index()->bytes().data());

  auto encoded = std::make_shared<const std::vector<EncodedCachedFilter>>(
      std::vector<EncodedCachedFilter>{{"_bf", Bytes::from_string("xx")}});
  EXPECT_EQ(CachedEntry::encoded_filters(encoded).clamp_allocated_size().encoded_filters(), encoded);
  CachedEntry filters = CachedEntry::filters(one_filter());
  EXPECT_NE(filters.clamp_allocated_size().filters()->front().filter, filters.filters()->front().filter);
}

TEST(CachedEntry, DiskFormConversions) {
  // Block, index and stats come back as themselves.
  CachedEntry block = block_entry(5, 1);
  EXPECT_EQ(*SerializedCachedEntry::from(block).into_cached_entry()->block(), *block.block());
  CachedEntry index = CachedEntry::index(small_index());
  EXPECT_EQ(SerializedCachedEntry::from(index).into_cached_entry()->index()->bytes(), index.index()->bytes());
  SstStats stats{1, 2, 3, 4, 5, {{1, 1, 1}}};
  CachedEntry stats_entry = CachedEntry::stats(std::make_shared<const SstStats>(stats));
  EXPECT_EQ(*SerializedCachedEntry::from(stats_entry).into_cached_entry()->stats(), stats);

  // Filters come back encoded, with their names and encodings in order.
  CachedEntry filters = CachedEntry::filters(one_filter());
  CachedEntry back = *SerializedCachedEntry::from(filters).into_cached_entry();
  ASSERT_EQ(back.kind(), CachedEntry::Kind::EncodedFilters);
  ASSERT_EQ(back.encoded_filters()->size(), 1u);
  std::vector<std::uint8_t> expected;
  filters.filters()->front().filter->encode(expected);
  EXPECT_EQ(back.encoded_filters()->front().name, "_bf");
  EXPECT_EQ(back.encoded_filters()->front().data.to_vector(), expected);

  // An old single bloom filter becomes one encoded filter named "_bf".
  SerializedCachedEntry bloom{SerializedCachedEntry::V1{SerializedCachedEntry::V1Kind::BloomFilter, Bytes::from_string("ab")}};
  EXPECT_EQ(bloom.into_cached_entry()->encoded_filters()->front().name, "_bf");

  // Bytes that do not decode fail instead of stopping.
  for (auto kind : {SerializedCachedEntry::V1Kind::Block, SerializedCachedEntry::V1Kind::SsTableIndex,
                    SerializedCachedEntry::V1Kind::SstStats}) {
    SerializedCachedEntry bad{SerializedCachedEntry::V1{kind, Bytes::from_string("\x01")}};
    EXPECT_FALSE(bad.into_cached_entry().has_value()) << static_cast<int>(kind);
  }
}

// ---- Memory cache ---------------------------------------------------------------

MemoryDbCacheOptions sharded(std::uint64_t capacity, std::size_t shards) {
  MemoryDbCacheOptions options;
  options.max_capacity = capacity;
  options.shards = shards;
  return options;
}

MemoryDbCacheOptions one_shard(std::uint64_t capacity) { return sharded(capacity, 1); }

TEST(MemoryDbCache, Defaults) {
  MemoryDbCacheOptions options;
  EXPECT_EQ(options.max_capacity, 67'108'864u);
  EXPECT_EQ(options.shards, std::max(1u, std::thread::hardware_concurrency()));
}

TEST(MemoryDbCache, GetsIgnoreKindAndCountIsZero) {
  auto cache = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  cache->insert(key(1), block_entry(10, 1));
  EXPECT_EQ((*cache->get_filter(key(1)))->kind(), CachedEntry::Kind::Block);
  EXPECT_FALSE(cache->get_block(key(2))->has_value());
  EXPECT_EQ(cache->entry_count(), 0u);
  cache->remove(key(1));
  EXPECT_FALSE(cache->get_block(key(1))->has_value());
  EXPECT_TRUE(cache->close().has_value());
}

// One shard, or sixteen where block 16 shares block 0's shard while block 1,
// in its own shard, is the least recently used entry of the whole cache.
TEST(MemoryDbCache, EvictsLeastRecentlyUsedByWeight) {
  for (const std::size_t shards : {1, 16}) {
    SCOPED_TRACE(shards);
    auto cache = MemoryDbCache::new_with_opts(sharded(300, shards));
    for (std::uint64_t i = 0; i < 3; ++i) cache->insert(key(i), block_entry(96, 1));  // 100 bytes each
    EXPECT_EQ(cache->weighted_size(), 300u);
    ASSERT_TRUE(cache->get_block(key(0))->has_value());  // 0 is now the most recent
    cache->insert(key(16), block_entry(96, 1));
    EXPECT_TRUE(cache->get_block(key(0))->has_value());
    EXPECT_FALSE(cache->get_block(key(1))->has_value());
    EXPECT_TRUE(cache->get_block(key(2))->has_value());
    EXPECT_TRUE(cache->get_block(key(16))->has_value());
    // Replacing and removing keep the total exact.
    cache->insert(key(2), block_entry(46, 1));
    EXPECT_EQ(cache->weighted_size(), 250u);
    cache->remove(key(16));
    EXPECT_EQ(cache->weighted_size(), 150u);
    // A heavier entry evicts as many as it needs; one above capacity is not kept.
    cache->insert(key(4), block_entry(246, 1));
    EXPECT_EQ(cache->weighted_size(), 300u);
    EXPECT_FALSE(cache->get_block(key(0))->has_value());
    EXPECT_TRUE(cache->get_block(key(2))->has_value());
    cache->insert(key(5), block_entry(400, 1));
    EXPECT_FALSE(cache->get_block(key(5))->has_value());
    EXPECT_LE(cache->weighted_size(), 300u);
  }
}

// The listener gets what eviction let go of and what was too heavy to keep;
// draining empties the cache without calling it.
TEST(MemoryDbCache, HandsEvictedEntriesToItsListener) {
  std::vector<std::uint64_t> evicted;
  MemoryDbCache cache(sharded(300, 4), [&](MemoryDbCache::Evicted entries) {
    for (const auto& [k, e] : entries) evicted.push_back(k.block_id);
  });
  for (std::uint64_t i = 0; i < 4; ++i) cache.insert(key(i), block_entry(96, 1));  // 100 bytes each
  EXPECT_EQ(evicted, std::vector<std::uint64_t>{0});
  cache.insert(key(9), block_entry(400, 1));
  EXPECT_EQ(evicted, (std::vector<std::uint64_t>{0, 9}));
  EXPECT_TRUE(cache.fetch_block(key(10), [] { return CacheFetch(block_entry(96, 1)); }, {}).has_value());
  EXPECT_EQ(evicted, (std::vector<std::uint64_t>{0, 9, 1}));
  const auto drained = cache.drain();
  EXPECT_EQ(drained.size(), 3u);
  EXPECT_EQ(cache.weighted_size(), 0u);
  EXPECT_EQ(evicted.size(), 3u);
  EXPECT_FALSE(cache.get_block(key(2))->has_value());
}

// Keys of consecutive blocks land in consecutive shards; blocks 16 apart in
// the same shard of a 16-shard cache.
MemoryDbCacheOptions sixteen_shards(std::uint64_t capacity) { return sharded(capacity, 16); }

TEST(MemoryDbCache, AdmitsEntriesUpToTheWholeBudgetWhateverTheShardCount) {
  auto cache = MemoryDbCache::new_with_opts(sixteen_shards(1000));
  cache->insert(key(1), block_entry(896, 1));  // 900 bytes, far above 1000 / 16
  EXPECT_TRUE(cache->get_block(key(1))->has_value());
  EXPECT_EQ(cache->weighted_size(), 900u);
  // An entry of exactly the budget is kept and pushes out everything else.
  cache->insert(key(2), block_entry(996, 1));
  EXPECT_TRUE(cache->get_block(key(2))->has_value());
  EXPECT_FALSE(cache->get_block(key(1))->has_value());
  EXPECT_EQ(cache->weighted_size(), 1000u);
  // One byte more is not kept.
  cache->insert(key(3), block_entry(997, 1));
  EXPECT_FALSE(cache->get_block(key(3))->has_value());
  EXPECT_TRUE(cache->get_block(key(2))->has_value());
}

TEST(MemoryDbCache, FillsTheWholeBudgetBeforeEvicting) {
  auto cache = MemoryDbCache::new_with_opts(sixteen_shards(1600));
  // Sixteen entries of 100 bytes, all in one shard.
  for (std::uint64_t i = 0; i < 16; ++i) cache->insert(key(16 * i), block_entry(96, 1));
  EXPECT_EQ(cache->weighted_size(), 1600u);
  for (std::uint64_t i = 0; i < 16; ++i) EXPECT_TRUE(cache->get_block(key(16 * i))->has_value()) << i;
  // The next entry, in another shard, evicts exactly one: the least recent.
  cache->insert(key(1), block_entry(96, 1));
  EXPECT_EQ(cache->weighted_size(), 1600u);
  EXPECT_FALSE(cache->get_block(key(0))->has_value());
  for (std::uint64_t i = 1; i < 16; ++i) EXPECT_TRUE(cache->get_block(key(16 * i))->has_value()) << i;
}

// Many threads inserting into one small cache never leave it above budget
// once they are done, and its total matches what it holds.
TEST(MemoryDbCache, ConcurrentInsertsStayWithinTheBudget) {
  auto cache = MemoryDbCache::new_with_opts(sixteen_shards(5000));
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 2000; ++i) {
        cache->insert(key(i % 300, t + 1), block_entry(16 + (i * 7 + t) % 200, 1));
        (void)cache->get_block(key((i * 13) % 300, (t + 1) % 8 + 1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache->weighted_size(), 5000u);
  std::uint64_t held = 0;
  for (std::uint64_t t = 1; t <= 8; ++t) {
    for (std::uint64_t i = 0; i < 300; ++i) {
      if (auto hit = *cache->get_block(key(i, t))) held += hit->size();
    }
  }
  EXPECT_EQ(held, cache->weighted_size());
}

// A caller waiting for another caller's load of the same key gives up when
// its own stop token is requested; the load itself completes for the others.
TEST(MemoryDbCache, WaitersForASharedLoadEndOnTheirStopToken) {
  auto cache = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  std::atomic<bool> loading{false};
  std::atomic<bool> release{false};
  std::optional<CacheFetch> leader;
  std::thread first([&] {
    leader = cache->fetch_block(key(9), [&]() -> CacheFetch {
      loading = true;
      while (!release.load()) std::this_thread::yield();
      return block_entry(10, 1);
    }, {});
  });
  while (!loading.load()) std::this_thread::yield();
  int calls = 0;
  auto never = [&] { return CacheLoader([&] { ++calls; return CacheFetch(block_entry(1, 1)); }); };
  auto expect_stopped = [](const CacheFetch& fetched) {
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().kind(), ErrorKind::unavailable());
    EXPECT_EQ(fetched.error().to_string(),
              "Unavailable error: hybrid cache error (stopped while waiting for a shared load of the same key)");
  };
  // Stopped before it waits.
  std::stop_source stopped;
  stopped.request_stop();
  expect_stopped(cache->fetch_block(key(9), never(), stopped.get_token()));
  // Stopped from another thread, before or while it waits.
  std::stop_source later;
  std::optional<CacheFetch> waiter;
  std::thread second([&] { waiter = cache->fetch_block(key(9), never(), later.get_token()); });
  later.request_stop();
  second.join();
  expect_stopped(*waiter);
  EXPECT_EQ(calls, 0);

  release = true;
  first.join();
  ASSERT_TRUE(leader->has_value());
  EXPECT_TRUE(cache->get_block(key(9))->has_value());
}

TEST(MemoryDbCache, ConcurrentFetchesShareOneLoad) {
  auto cache = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  expect_concurrent_fetches_share_one_load(*cache, key(9), block_entry(10, 1));
}

TEST(MemoryDbCache, FailingLoaderStoresNothing) {
  auto cache = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  CacheFetch failed = cache->fetch_index(key(1), [] { return CacheFetch(std::unexpected(Error("boom", ErrorKind::data()))); }, {});
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_NE(failed.error().to_string().find("boom"), std::string::npos);
  EXPECT_FALSE(cache->get_index(key(1))->has_value());
  int calls = 0;
  EXPECT_TRUE(cache->fetch_index(key(1), [&] { ++calls; return CacheFetch(block_entry(1, 1)); }, {}).has_value());
  EXPECT_TRUE(cache->fetch_index(key(1), [&] { ++calls; return CacheFetch(block_entry(1, 1)); }, {}).has_value());
  EXPECT_EQ(calls, 1);
}

// ---- Wrapper --------------------------------------------------------------------

// A cache whose every lookup and fetch fails.
class FailingCache final : public DbCache {
 public:
  CacheLookup get_block(const CachedKey&) const override { return fail(); }
  CacheLookup get_index(const CachedKey&) const override { return fail(); }
  CacheLookup get_filter(const CachedKey&) const override { return fail(); }
  CacheLookup get_stats(const CachedKey&) const override { return fail(); }
  void insert(CachedKey, CachedEntry) const override {}
  void remove(const CachedKey&) const override {}
  std::uint64_t entry_count() const override { return count; }
  std::expected<void, VorelDBError> close() const override {
    ++closes;
    if (close_fails) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
    return {};
  }
  CacheFetch fetch_block(CachedKey, CacheLoader, std::stop_token) const override { return std::unexpected(error()); }
  CacheFetch fetch_index(CachedKey, CacheLoader, std::stop_token) const override { return std::unexpected(error()); }
  CacheFetch fetch_filter(CachedKey, CacheLoader, std::stop_token) const override { return std::unexpected(error()); }
  CacheFetch fetch_stats(CachedKey, CacheLoader, std::stop_token) const override { return std::unexpected(error()); }

  std::uint64_t count = 0;
  bool close_fails = false;
  mutable int closes = 0;

 private:
  static Error error() { return Error("disk read failed", ErrorKind::unavailable()); }
  static CacheLookup fail() { return std::unexpected(error()); }
};

const MetricLabels kIndexHit{{"entry_kind", "index"}, {"result", "hit"}};
const MetricLabels kIndexMiss{{"entry_kind", "index"}, {"result", "miss"}};
const MetricLabels kBlockHit{{"entry_kind", "data_block"}, {"result", "hit"}};
const MetricLabels kBlockMiss{{"entry_kind", "data_block"}, {"result", "miss"}};

struct WrapperFixture : ::testing::Test {
  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  MetricsRecorderHelper helper{recorder, MetricLevel::Info};
  std::shared_ptr<quarn::base::ManualClock> clock = std::make_shared<quarn::base::ManualClock>();
  std::int64_t count(const MetricLabels& labels) const { return recorder->value("voreldb.db_cache.access_count", labels); }
  std::int64_t errors() const { return recorder->value("voreldb.db_cache.error_count", {}); }
};

TEST_F(WrapperFixture, ScopesSeparateInstances) {
  auto shared = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  DbCacheWrapper first(shared, helper, clock);
  DbCacheWrapper second(shared, helper, clock);
  EXPECT_EQ(second.scope_id(), first.scope_id() + 1);
  first.insert(key(1), block_entry(4, 1));
  EXPECT_TRUE(first.get_block(key(1))->has_value());
  EXPECT_FALSE(second.get_block(key(1))->has_value());
  second.remove(key(1));
  EXPECT_TRUE(first.get_block(key(1))->has_value());
  // The caller's scope is ignored.
  CachedKey other_scope = key(1);
  other_scope.scope_id = 12345;
  EXPECT_TRUE(first.get_block(other_scope)->has_value());
}

TEST_F(WrapperFixture, CountsLookupsAndFetches) {
  DbCacheWrapper wrapper(MemoryDbCache::new_with_opts(one_shard(1 << 20)), helper, clock);
  EXPECT_FALSE(wrapper.get_index(key(1))->has_value());
  EXPECT_EQ(count(kIndexMiss), 1);
  EXPECT_EQ(count(kIndexHit), 0);

  int calls = 0;
  auto loader = [&] { return CacheLoader([&] { ++calls; return CacheFetch(CachedEntry::index(small_index())); }); };
  ASSERT_TRUE(wrapper.fetch_index(key(1), loader(), {}).has_value());
  EXPECT_EQ(count(kIndexMiss), 2);
  ASSERT_TRUE(wrapper.fetch_index(key(1), loader(), {}).has_value());
  EXPECT_EQ(count(kIndexHit), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(wrapper.get_index(key(1))->has_value());
  EXPECT_EQ(count(kIndexHit), 2);

  // A failing loader counts only an error.
  EXPECT_FALSE(wrapper.fetch_block(key(2), [] { return CacheFetch(std::unexpected(Error("x", ErrorKind::data()))); }, {}));
  EXPECT_EQ(count(kBlockHit) + count(kBlockMiss), 0);
  EXPECT_EQ(errors(), 1);
}

TEST_F(WrapperFixture, ErrorsAreCountedAndLoggedAtMostOncePerSecond) {
  auto failing = std::make_shared<FailingCache>();
  DbCacheWrapper wrapper(failing, helper, clock);
  quarn::base::LogCapture logs;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(wrapper.get_block(key(1)).has_value());
  EXPECT_EQ(errors(), 3);
  EXPECT_EQ(count(kBlockHit) + count(kBlockMiss), 0);
  auto levels = [&] {
    std::vector<spdlog::level::level_enum> out;
    for (const auto& e : logs.entries()) {
      if (e.target == "voreldb::db_cache") out.push_back(e.level);
    }
    return out;
  };
  // Debug lines are only captured when the target logs at debug.
  quarn::base::set_log_level("voreldb::db_cache", spdlog::level::debug);
  clock->advance(std::chrono::milliseconds(1500));
  EXPECT_FALSE(wrapper.get_index(key(1)).has_value());
  EXPECT_FALSE(wrapper.get_index(key(1)).has_value());
  clock->advance(std::chrono::seconds(1));  // exactly one second is not enough
  EXPECT_FALSE(wrapper.get_filter(key(1)).has_value());
  quarn::base::clear_log_level("voreldb::db_cache");
  const auto seen = levels();
  ASSERT_EQ(seen.size(), 4u);  // the two debug lines of the first burst were below the level
  EXPECT_EQ(seen[0], spdlog::level::err);
  EXPECT_EQ(seen[1], spdlog::level::err);
  EXPECT_EQ(seen[2], spdlog::level::debug);
  EXPECT_EQ(seen[3], spdlog::level::debug);
  EXPECT_TRUE(logs.contains(spdlog::level::err, "voreldb::db_cache", "error getting block from cache [block_type=block error="));
  EXPECT_TRUE(logs.contains(spdlog::level::debug, "voreldb::db_cache", "[block_type=filter error="));
}

// ---- Split and unowned caches ---------------------------------------------------

TEST(SplitCache, OnlyMetaCache) {
  auto meta = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  SplitCache split(nullptr, meta);
  EXPECT_FALSE(split.get_block(key(1))->has_value());
  int calls = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(split.fetch_block(key(1), [&] { ++calls; return CacheFetch(block_entry(1, 1)); }, {}).has_value());
  }
  EXPECT_EQ(calls, 2);
  quarn::base::set_log_level("voreldb::db_cache", spdlog::level::trace);
  quarn::base::LogCapture logs;
  split.insert(key(1), block_entry(1, 1));
  quarn::base::clear_log_level("voreldb::db_cache");
  EXPECT_TRUE(logs.contains(spdlog::level::trace, "voreldb::db_cache", "no block cache available for insertion"));
  split.insert(key(2), CachedEntry::index(small_index()));
  EXPECT_TRUE(split.get_index(key(2))->has_value());
}

TEST(SplitCache, InsertCopiesAndRefusesEncodedFilters) {
  auto blocks = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  auto meta = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  SplitCache split(blocks, meta);
  const Bytes big(std::vector<std::uint8_t>(4096, 3));
  CachedEntry entry = CachedEntry::block(std::make_shared<const Block>(big.slice(0, 8), std::vector<std::uint16_t>{0}));
  split.insert(key(1), entry);
  const auto stored = (*split.get_block(key(1)))->block();
  EXPECT_EQ(*stored, *entry.block());
  EXPECT_NE(stored->data().data(), big.data());

  quarn::base::LogCapture logs;
  split.insert(key(2), CachedEntry::encoded_filters(std::make_shared<const std::vector<EncodedCachedFilter>>()));
  EXPECT_FALSE(blocks->get_filter(key(2))->has_value());
  EXPECT_FALSE(meta->get_filter(key(2))->has_value());
  EXPECT_TRUE(logs.contains(spdlog::level::err, "voreldb::db_cache", "EncodedFilters"));

  blocks->insert(key(3), block_entry(1, 1));
  meta->insert(key(3), block_entry(1, 1));
  split.remove(key(3));
  EXPECT_FALSE(blocks->get_block(key(3))->has_value());
  EXPECT_FALSE(meta->get_block(key(3))->has_value());
}

TEST(SplitCache, CloseOrderAndEntryCount) {
  auto blocks = std::make_shared<FailingCache>();
  auto meta = std::make_shared<FailingCache>();
  blocks->count = 3;
  meta->count = 4;
  SplitCache split(blocks, meta);
  EXPECT_EQ(split.entry_count(), 7u);
  EXPECT_EQ(SplitCache(nullptr, nullptr).entry_count(), 0u);
  EXPECT_TRUE(SplitCache(nullptr, nullptr).close().has_value());
  blocks->close_fails = true;
  EXPECT_FALSE(split.close().has_value());
  EXPECT_EQ(meta->closes, 0);
  blocks->close_fails = false;
  EXPECT_TRUE(split.close().has_value());
  EXPECT_EQ(meta->closes, 1);
}

TEST(UnownedDbCache, CloseLeavesTheCacheOpen) {
  auto inner = std::make_shared<FailingCache>();
  UnownedDbCache unowned(inner);
  EXPECT_TRUE(unowned.close().has_value());
  EXPECT_EQ(inner->closes, 0);
  auto memory = MemoryDbCache::new_with_opts(one_shard(1 << 20));
  UnownedDbCache lent(memory);
  lent.insert(key(1), block_entry(1, 1));
  EXPECT_TRUE(memory->get_block(key(1))->has_value());
}

}  // namespace
}  // namespace voreldb
