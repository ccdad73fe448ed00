// The writer builder's choices and the environment it assembles.
#include "voreldb/db/builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/cache/memory_db_cache.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/objstore/instrumented.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;

// A cache that counts the calls of close and forwards the rest.
class CloseCountingCache final : public DbCache {
 public:
  std::shared_ptr<MemoryDbCache> inner = MemoryDbCache::new_with_opts({});
  mutable std::atomic<int> closes{0};
  mutable std::atomic<int> index_fetches{0};

  CacheLookup get_block(const CachedKey& key) const override { return inner->get_block(key); }
  CacheLookup get_index(const CachedKey& key) const override { return inner->get_index(key); }
  CacheLookup get_filter(const CachedKey& key) const override { return inner->get_filter(key); }
  CacheLookup get_stats(const CachedKey& key) const override { return inner->get_stats(key); }
  void insert(CachedKey key, CachedEntry entry) const override { inner->insert(std::move(key), std::move(entry)); }
  void remove(const CachedKey& key) const override { inner->remove(key); }
  std::uint64_t entry_count() const override { return inner->entry_count(); }
  std::expected<void, VorelDBError> close() const override {
    ++closes;
    return {};
  }
  CacheFetch fetch_block(CachedKey k, CacheLoader l, std::stop_token s) const override {
    return inner->fetch_block(std::move(k), std::move(l), std::move(s));
  }
  CacheFetch fetch_index(CachedKey k, CacheLoader l, std::stop_token s) const override {
    ++index_fetches;
    return inner->fetch_index(std::move(k), std::move(l), std::move(s));
  }
  CacheFetch fetch_filter(CachedKey k, CacheLoader l, std::stop_token s) const override {
    return inner->fetch_filter(std::move(k), std::move(l), std::move(s));
  }
  CacheFetch fetch_stats(CachedKey k, CacheLoader l, std::stop_token s) const override {
    return inner->fetch_stats(std::move(k), std::move(l), std::move(s));
  }
};

ExternalRootsLoader no_external_roots() {
  return [](const WriterEnvironment&) {
    return std::expected<std::unordered_map<SsTableId, os::Path>, VorelDBError>{};
  };
}

struct BuilderTest : ::testing::Test {
  std::shared_ptr<os::ObjectStore> memory = os::InMemoryStore::create();
  std::stop_source stop;
  DbBuilder builder() { return DbBuilder::create("db", memory); }
};

TEST_F(BuilderTest, DefaultsAndSettings) {
  DbBuilder b = builder();
  EXPECT_EQ(b.path(), "db");
  EXPECT_EQ(b.settings(), Settings{});
  ASSERT_EQ(b.filter_policies().size(), 1u);
  EXPECT_EQ(b.filter_policies()[0]->name(), "_bf");
  EXPECT_NE(dynamic_cast<const SplitCache*>(b.db_cache().get()), nullptr);
  Settings settings;
  settings.l0_flush_parallelism = 0;  // not validated here
  settings.min_filter_keys = 3;
  b = std::move(b).with_settings(settings);
  EXPECT_EQ(b.settings(), settings);
  auto env = make_writer_environment(b, no_external_roots(), stop.get_token());
  ASSERT_TRUE(env.has_value()) << env.error().to_string();
  EXPECT_EQ(env->format.min_filter_keys, 3u);
  EXPECT_EQ(env->format.filter_policies, b.filter_policies());
}

TEST_F(BuilderTest, TheLastCacheCallWins) {
  auto given = std::make_shared<CloseCountingCache>();
  enum class Expect { Default, Given, None };
  struct Case {
    std::string name;
    DbBuilder (*calls)(DbBuilder, SharedDbCache);
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"none", [](DbBuilder b, SharedDbCache) { return b; }, Expect::Default},
      {"given", [](DbBuilder b, SharedDbCache c) { return std::move(b).with_db_cache(c); }, Expect::Given},
      {"disabled", [](DbBuilder b, SharedDbCache) { return std::move(b).with_db_cache_disabled(); }, Expect::None},
      {"given then disabled",
       [](DbBuilder b, SharedDbCache c) { return std::move(b).with_db_cache(c).with_db_cache_disabled(); },
       Expect::None},
      {"disabled then given",
       [](DbBuilder b, SharedDbCache c) { return std::move(b).with_db_cache_disabled().with_db_cache(c); },
       Expect::Given},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbBuilder b = c.calls(builder(), given);
    switch (c.expect) {
      case Expect::Default: EXPECT_NE(dynamic_cast<const SplitCache*>(b.db_cache().get()), nullptr); break;
      case Expect::Given: EXPECT_NE(dynamic_cast<const UnownedDbCache*>(b.db_cache().get()), nullptr); break;
      case Expect::None: EXPECT_EQ(b.db_cache(), nullptr); break;
    }
    auto env = make_writer_environment(b, no_external_roots(), stop.get_token());
    ASSERT_TRUE(env.has_value()) << env.error().to_string();
    EXPECT_EQ(env->block_cache != nullptr, c.expect != Expect::None);
    if (env->block_cache) {
      EXPECT_NE(dynamic_cast<const DbCacheWrapper*>(env->block_cache.get()), nullptr);
    }
    EXPECT_EQ(env->table_store->block_cache(), env->block_cache);
  }
}

TEST_F(BuilderTest, AGivenCacheOutlivesTheEngine) {
  auto given = std::make_shared<CloseCountingCache>();
  {
    auto env = make_writer_environment(builder().with_db_cache(given), no_external_roots(), stop.get_token());
    ASSERT_TRUE(env.has_value());
    auto writer = env->format.wal_table_builder();
    ASSERT_TRUE(writer.add(RowEntry{Bytes::from_string("k"), ValueDeletable::value(Bytes::from_string("v")), 1, {}, {}})
                    .has_value());
    ASSERT_TRUE(env->table_store->write_sst(SsTableId::wal(1), *std::move(writer).build(), false).has_value());
    ASSERT_TRUE(env->table_store->close_cache().has_value());
  }
  EXPECT_EQ(given->closes.load(), 0);
  // The owner's cache still serves a reader after the engine let go of it.
  auto env = make_writer_environment(builder().with_db_cache(given), no_external_roots(), stop.get_token());
  ASSERT_TRUE(env.has_value());
  auto handle = env->table_store->open_sst(SsTableId::wal(1));
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(env->table_store->read_index(*handle, true).has_value());
  EXPECT_EQ(given->index_fetches.load(), 1);
}

TEST_F(BuilderTest, WithoutRootFolderTablesGoThroughTheStoreLayersOnly) {
  const auto folder = std::filesystem::temp_directory_path() / ("builder_no_root_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto env = make_writer_environment(builder(), no_external_roots(), stop.get_token());
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->disk_cache, nullptr);
  EXPECT_EQ(env->data_store, env->main_store);
  EXPECT_NE(env->main_store->display_name().find("InstrumentedObjectStore(InMemory"), std::string::npos)
      << env->main_store->display_name();
  ASSERT_TRUE(env->table_store->write_wal_fence(4).has_value());
  EXPECT_TRUE(memory->head(env->table_store->path(SsTableId::wal(4))).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(BuilderTest, CachePartSizes) {
  const auto folder = std::filesystem::temp_directory_path() / ("builder_parts_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  for (const std::uint64_t part : {0ULL, 1000ULL, 1025ULL, 1024ULL}) {
    SCOPED_TRACE(part);
    Settings settings;
    settings.object_store_cache_options.root_folder = folder;
    settings.object_store_cache_options.part_size_bytes = part;
    settings.object_store_cache_options.scan_interval.reset();
    auto env = make_writer_environment(builder().with_settings(settings), no_external_roots(), stop.get_token());
    if (part == 1024) {
      ASSERT_TRUE(env.has_value()) << env.error().to_string();
      EXPECT_NE(env->disk_cache, nullptr);
      EXPECT_EQ(env->data_store, std::shared_ptr<os::ObjectStore>(env->disk_cache));
    } else {
      EXPECT_EQ(error_of(env).to_string(),
                "invalid cache part size bytes, it must be multiple of 1024 and greater than 0");
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(InstrumentedRetryingStore, EveryAttemptIsCounted) {
  auto memory = os::InMemoryStore::create();
  ASSERT_TRUE(memory->put(*os::Path::parse("a"), Bytes::from_string("x")));
  auto faults = os::FaultInjectingStore::create(memory);
  faults->add_rule(os::FaultRule{os::Operation::Get, "a", 1, 2, os::Fault::fail_before(os::Error::generic("t", "down"))});
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  std::stop_source stop;
  auto store = instrumented_retrying_object_store(faults, MetricsRecorderHelper(recorder, MetricLevel::Info),
                                                  ObjectStoreComponent::Db, false, std::make_shared<DbRand>(7),
                                                  std::make_shared<DefaultSystemClock>(), stop.get_token());
  auto got = store->get(*os::Path::parse("a"));
  ASSERT_TRUE(got.has_value());
  const MetricLabels labels{{"api", "get"}, {"component", "db"}, {"op", "get"}, {"store_type", "main"}};
  EXPECT_EQ(recorder->value(kRequestCountMetric, labels), 3);
  EXPECT_EQ(recorder->value(kErrorCountMetric, labels), 2);
}

}  // namespace
}  // namespace voreldb
