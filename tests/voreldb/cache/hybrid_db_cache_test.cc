#include "voreldb/cache/hybrid_db_cache.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/failpoint.h"
#include "base/logging.h"
#include "base/thread.h"
#include "objstore/memory_store.h"
#include "shared_load.h"
#include "support/error_of.h"
#include "voreldb/cache/disk_region.h"
#include "voreldb/filter/bloom_filter.h"
#include "voreldb/tablestore/table_store.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;
namespace fs = std::filesystem;

const quarn::base::Ulid kUlid = quarn::base::Ulid::from_parts(1700000000000, 0x42, 0x4242);

CachedKey key(std::uint64_t block) { return CachedKey{0, SsTableId::compacted(kUlid), block}; }
CachedKey wal_key(std::uint64_t block) { return CachedKey{0, SsTableId::wal(7), block}; }

// A block weighing `weight` bytes whose rows are `fill`.
CachedEntry block_entry(std::size_t weight, std::uint8_t fill) {
  return CachedEntry::block(std::make_shared<const Block>(Bytes(std::vector<std::uint8_t>(weight - 4, fill)),
                                                         std::vector<std::uint16_t>{0}));
}

std::vector<fs::path> regions(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (disk_region::parse_file_name(entry.path().filename().string())) out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

struct HybridFixture : ::testing::Test {
  fs::path dir = fs::temp_directory_path() /
                 fmt::format("hybrid_cache_{}_{}", ::getpid(),
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());

  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::shared_ptr<HybridDbCache> open(std::uint64_t memory, std::uint64_t disk = 1 << 20) {
    auto cache = HybridDbCache::open(dir, disk, memory);
    EXPECT_TRUE(cache.has_value()) << (cache ? "" : cache.error().message);
    return cache ? *cache : nullptr;
  }

  static std::optional<CachedEntry> got(const HybridDbCache& cache, const CachedKey& k) {
    auto hit = cache.get_block(k);
    EXPECT_TRUE(hit.has_value());
    return hit ? *hit : std::nullopt;
  }
  static std::uint8_t fill_of(const std::optional<CachedEntry>& entry) { return entry->block()->data()[0]; }
};

TEST_F(HybridFixture, EvictedEntriesComeBackFromDisk) {
  auto cache = open(1000);
  cache->insert(wal_key(1), block_entry(300, 99));
  for (std::uint64_t i = 0; i < 10; ++i) cache->insert(key(i), block_entry(300, static_cast<std::uint8_t>(i)));
  EXPECT_LE(cache->memory_usage(), 1000u);
  // Readable while queued and once written.
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_EQ(fill_of(got(*cache, key(i))), i) << i;
  cache->wait_for_disk_writes();
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_EQ(fill_of(got(*cache, key(i))), i) << i;
  // A WAL table's entry never goes to disk.
  EXPECT_FALSE(got(*cache, wal_key(1)).has_value());
  EXPECT_EQ(cache->entry_count(), 0u);
}

TEST_F(HybridFixture, RemoveForgetsBothTiers) {
  auto cache = open(300);
  cache->insert(key(1), block_entry(300, 1));
  cache->insert(key(2), block_entry(300, 2));  // key 1 goes to disk
  cache->wait_for_disk_writes();
  cache->remove(key(1));
  EXPECT_FALSE(got(*cache, key(1)).has_value());
  cache->remove(key(2));
  EXPECT_FALSE(got(*cache, key(2)).has_value());
  // An entry still queued for the writer is forgotten as well.
  cache->insert(key(3), block_entry(300, 3));
  cache->insert(key(4), block_entry(300, 4));
  cache->remove(key(3));
  cache->wait_for_disk_writes();
  EXPECT_FALSE(got(*cache, key(3)).has_value());
}

TEST_F(HybridFixture, CloseFlushesAndReopenReadsBack) {
  SstStats stats{1, 2, 3, 4, 5, {{1, 2, 3}}};
  auto filters = std::make_shared<const std::vector<EncodedCachedFilter>>(
      std::vector<EncodedCachedFilter>{{"_bf", Bytes::from_string("bits")}});
  {
    auto cache = open(1 << 20);
    cache->insert(key(1), block_entry(100, 1));
    cache->insert(key(2), CachedEntry::stats(std::make_shared<const SstStats>(stats)));
    cache->insert(key(3), CachedEntry::encoded_filters(filters));
    cache->insert(wal_key(4), block_entry(100, 4));
    ASSERT_TRUE(cache->close().has_value());
    EXPECT_TRUE(cache->close().has_value());  // a second close succeeds
    // Closed: lookups miss, inserts are dropped, fetches only load.
    EXPECT_FALSE(got(*cache, key(1)).has_value());
    cache->insert(key(5), block_entry(100, 5));
    EXPECT_FALSE(got(*cache, key(5)).has_value());
    int calls = 0;
    EXPECT_TRUE(cache->fetch_block(key(1), [&] { ++calls; return CacheFetch(block_entry(100, 1)); }, {}).has_value());
    EXPECT_EQ(calls, 1);
  }
  auto cache = open(1 << 20);
  EXPECT_EQ(fill_of(got(*cache, key(1))), 1);
  EXPECT_EQ(*got(*cache, key(2))->stats(), stats);
  auto back = got(*cache, key(3));
  ASSERT_EQ(back->kind(), CachedEntry::Kind::EncodedFilters);
  EXPECT_EQ(back->encoded_filters()->front().name, "_bf");
  EXPECT_EQ(back->encoded_filters()->front().data, Bytes::from_string("bits"));
  EXPECT_FALSE(got(*cache, wal_key(4)).has_value());
  EXPECT_FALSE(got(*cache, key(5)).has_value());
}

TEST_F(HybridFixture, DamagedEntryIsAMissAndTheNextFetchReloadsIt) {
  auto cache = open(300);
  cache->insert(key(1), block_entry(300, 1));
  cache->insert(key(2), block_entry(300, 2));  // key 1, alone on disk
  cache->wait_for_disk_writes();
  const auto files = regions(dir);
  ASSERT_EQ(files.size(), 1u);
  {
    // The region's last byte belongs to key 1's value.
    std::fstream file(files[0], std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    const char c = static_cast<char>(file.get() ^ 0x40);
    file.seekp(-1, std::ios::end);
    file.put(c);
  }
  quarn::base::LogCapture logs;
  EXPECT_FALSE(got(*cache, key(1)).has_value());
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::db_cache", "dropping damaged hybrid cache entry"));
  int calls = 0;
  auto fetched = cache->fetch_block(key(1), [&] { ++calls; return CacheFetch(block_entry(300, 1)); }, {});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fill_of(*fetched), 1);
}

TEST_F(HybridFixture, TornRegionIsRecoveredUpToItsLastWholeEntry) {
  {
    auto cache = open(1 << 20);
    for (std::uint64_t i = 1; i <= 3; ++i) cache->insert(key(i), block_entry(200, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(cache->close().has_value());
  }
  const auto files = regions(dir);
  ASSERT_EQ(files.size(), 1u);
  fs::resize_file(files[0], fs::file_size(files[0]) - 5);
  {
    auto cache = open(1 << 20);
    // Which two of the three survive depends on the flush order; exactly one is lost.
    int present = 0;
    for (std::uint64_t i = 1; i <= 3; ++i) present += got(*cache, key(i)).has_value();
    EXPECT_EQ(present, 2);
    // New entries go after the last whole one and read back after a reopen.
    cache->insert(key(9), block_entry(200, 9));
    ASSERT_TRUE(cache->close().has_value());
  }
  auto cache = open(1 << 20);
  EXPECT_EQ(fill_of(got(*cache, key(9))), 9);
  int present = 0;
  for (std::uint64_t i = 1; i <= 3; ++i) present += got(*cache, key(i)).has_value();
  EXPECT_EQ(present, 2);
}

TEST_F(HybridFixture, CloseLogsTheFlushedAmount) {
  struct Case {
    std::vector<std::size_t> weights;
    const char* amount;
  };
  for (const Case& c : {Case{{999}, "999 B"}, Case{std::vector<std::size_t>(15, 100'000), "1.50 MB"}}) {
    SCOPED_TRACE(c.amount);
    fs::remove_all(dir);
    auto cache = open(2'000'000, 4 << 20);
    for (std::size_t i = 0; i < c.weights.size(); ++i) cache->insert(key(i), block_entry(c.weights[i], 1));
    quarn::base::LogCapture logs;
    ASSERT_TRUE(cache->close().has_value());
    EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db_cache",
                              fmt::format("flushing {} from memory to disk", c.amount)));
    EXPECT_TRUE(logs.contains(spdlog::level::info, "voreldb::db_cache", "closed successfully"));
    cache.reset();
    auto reopened = open(2'000'000, 4 << 20);
    for (std::size_t i = 0; i < c.weights.size(); ++i) EXPECT_TRUE(got(*reopened, key(i)).has_value()) << i;
  }
}

TEST_F(HybridFixture, ConcurrentFetchesShareOneLoad) {
  auto cache = open(1 << 20);
  expect_concurrent_fetches_share_one_load(*cache, key(1), block_entry(100, 7));
}

TEST_F(HybridFixture, FetchReadsTheDiskBeforeItsLoaderAndWaitersEndOnStop) {
  auto cache = open(300);
  cache->insert(key(1), block_entry(300, 1));
  cache->insert(key(2), block_entry(300, 2));  // key 1 goes to disk
  cache->wait_for_disk_writes();
  int calls = 0;
  auto fetched = cache->fetch_block(key(1), [&] { ++calls; return CacheFetch(block_entry(300, 9)); }, {});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fill_of(*fetched), 1);

  // A waiter for another caller's load gives up on its stop token.
  std::atomic<bool> loading{false};
  std::atomic<bool> release{false};
  std::thread leader([&] {
    (void)cache->fetch_block(key(5), [&]() -> CacheFetch {
      loading = true;
      while (!release.load()) std::this_thread::yield();
      return block_entry(100, 5);
    }, {});
  });
  while (!loading.load()) std::this_thread::yield();
  std::stop_source stop;
  stop.request_stop();
  const Error stopped = error_of(cache->fetch_block(key(5), [&] { ++calls; return CacheFetch(block_entry(1, 1)); },
                                                    stop.get_token()));
  EXPECT_EQ(stopped.kind(), ErrorKind::unavailable());
  EXPECT_NE(stopped.to_string().find("stopped while waiting for a shared load of the same key"), std::string::npos);
  release = true;
  leader.join();
  EXPECT_EQ(calls, 0);
}

TEST_F(HybridFixture, OpenFailuresNameTheDevice) {
  auto held = open(1 << 20);
  struct Case {
    const char* name;
    fs::path dir;
    std::uint64_t disk;
    std::string fragment;
  };
  std::ofstream(dir / "plain-file") << "x";
  const std::vector<Case> cases{
      {"directory in use", dir, 1 << 20, "in use by another cache"},
      {"capacity below one block", dir / "small", 65'535, "below one block of 65536 bytes"},
      {"a file where the directory goes", dir / "plain-file", 1 << 20, "failed to create cache directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HybridCacheOpenError error = error_of(HybridDbCache::open(c.dir, c.disk, 1 << 20));
    EXPECT_EQ(error.kind, HybridCacheOpenError::Kind::Device);
    EXPECT_NE(error.message.find(c.fragment), std::string::npos) << error.message;
  }
  // The directory stays held until the cache object goes.
  ASSERT_TRUE(held->close().has_value());
  held.reset();
  EXPECT_NE(open(1 << 20), nullptr);
}

TEST_F(HybridFixture, AWriterThatCannotStartIsACacheFailure) {
  quarn::base::process_failpoints().return_error(quarn::base::kThreadStartFailPoint, "injected", 1);
  const HybridCacheOpenError error = error_of(HybridDbCache::open(dir, 1 << 20, 1 << 20));
  quarn::base::process_failpoints().disable(quarn::base::kThreadStartFailPoint);
  EXPECT_EQ(error.kind, HybridCacheOpenError::Kind::Cache);
  EXPECT_NE(error.message.find("injected"), std::string::npos) << error.message;
  // The directory was let go: the next open holds it.
  EXPECT_NE(open(1 << 20), nullptr);
}

// Only files this cache names are opened, and never through a link; regions
// written for another region size are deleted, not read.
TEST_F(HybridFixture, ForeignRegionFilesAreNeverFollowedOrKept) {
  {
    auto cache = open(1 << 20, 1 << 20);  // regions of 64 KiB
    cache->insert(key(1), block_entry(100, 1));
    ASSERT_TRUE(cache->close().has_value());
  }
  const fs::path outside = dir.string() + "_outside";
  std::ofstream(outside) << "not a region";
  fs::create_symlink(outside, dir / disk_region::file_name(0x100));
  {
    auto cache = open(1 << 20, 64 << 20);  // regions of 4 MiB now
    EXPECT_FALSE(got(*cache, key(1)).has_value());
    cache->insert(key(2), block_entry(100, 2));
    ASSERT_TRUE(cache->close().has_value());
  }
  std::ifstream in(outside);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a region");
  EXPECT_TRUE(fs::is_symlink(dir / disk_region::file_name(0x100)));
  EXPECT_FALSE(fs::exists(dir / disk_region::file_name(0)));
  auto cache = open(1 << 20, 64 << 20);
  EXPECT_EQ(fill_of(got(*cache, key(2))), 2);
  fs::remove(outside);
}

TEST_F(HybridFixture, DiskCapacityIsNeverExceeded) {
  // 256 KiB: four regions of one block each.
  constexpr std::uint64_t kCapacity = 256 << 10;
  auto cache = open(10'000, kCapacity);
  for (std::uint64_t i = 0; i < 100; ++i) {
    cache->insert(key(i), block_entry(10'000, static_cast<std::uint8_t>(i)));
    cache->wait_for_disk_writes();
    std::uint64_t total = 0;
    for (const auto& file : regions(dir)) total += fs::file_size(file);
    ASSERT_LE(total, kCapacity) << i;
  }
  EXPECT_EQ(regions(dir).size(), 4u);
  // Whole regions went oldest first: the newest entries are there, the first gone.
  EXPECT_EQ(fill_of(got(*cache, key(98))), 98);
  EXPECT_FALSE(got(*cache, key(0)).has_value());
  // An entry larger than a region stays in memory only.
  cache->insert(key(1000), block_entry(70'000, 1));
  cache->wait_for_disk_writes();
  EXPECT_FALSE(got(*cache, key(1000)).has_value());
}

RowEntry row(int i) {
  return RowEntry{Bytes::from_string(fmt::format("key{:05}", i)),
                  ValueDeletable::value(Bytes::from_string(fmt::format("value-{}", i * 7))), 1, {}, {}};
}

std::vector<RowEntry> rows_of(const Block& block) {
  std::vector<RowEntry> out;
  Bytes cursor = block.data();
  Bytes reference;
  while (!cursor.empty()) {
    SstRowEntryV2 r = *SstRowCodecV2::decode(cursor);
    reference = *r.restore_full_key(reference.view());
    out.push_back({reference, r.value, r.seq, r.create_ts, r.expire_ts});
  }
  return out;
}

// A table store whose block cache is the hybrid cache, with a memory tier far
// smaller than the table, reads the table back row for row, also from the
// entries a reopened cache finds on disk.
TEST_F(HybridFixture, TableStoreReadsThroughTheHybridCache) {
  auto objects = quarn::objstore::InMemoryStore::create();
  auto store_over = [&](SharedDbCache cache) {
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(256).has_value());
    options.path_resolver = PathResolver(*quarn::objstore::Path::parse("db"));
    options.main_store = objects;
    options.block_cache = std::move(cache);
    return TableStore::create(std::move(options));
  };
  constexpr int kRows = 400;
  const SsTableId id = SsTableId::compacted(kUlid);
  auto read_all = [&](const TableStore& store) {
    SsTableHandle handle = *store.open_sst(id);
    SharedSsTableIndex index = *store.read_index(handle, true);
    std::vector<RowEntry> rows;
    for (std::size_t b = 0; b < index->partitions(); ++b) {
      auto blocks = *store.read_blocks_using_index(handle, index, b, b + 1, true);
      for (RowEntry& r : rows_of(*blocks.front())) rows.push_back(std::move(r));
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) EXPECT_EQ(rows[i], row(i)) << i;
    SharedNamedFilters filters = *store.read_filters(handle, true);
    ASSERT_EQ(filters->size(), 1u);
    for (int i = 0; i < kRows; ++i) EXPECT_TRUE(filters->front().filter->might_match(FilterQuery::key(row(i).key)));
  };
  {
    auto cache = open(2'000);
    auto store = store_over(cache);
    auto writer = store->table_writer(id);
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(writer.add(row(i)).has_value());
    ASSERT_TRUE(std::move(writer).close().has_value());
    read_all(*store);
    read_all(*store);
    ASSERT_TRUE(store->close_cache().has_value());
  }
  auto cache = open(2'000);
  auto store = store_over(cache);
  const SsTableHandle handle = *store->open_sst(id);
  EXPECT_TRUE(got(*cache, CachedKey{0, id, handle.info.index_offset}).has_value());
  read_all(*store);
}

}  // namespace
}  // namespace voreldb
