// The handle's configuration: defaults, the engine's writer settings and
// reader options, and the hybrid block cache.
#include "db/config/db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "voreldb/cache/hybrid_db_cache.h"

namespace quarn::db::config {
namespace {

using quarn::testing_support::error_of;
namespace fs = std::filesystem;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

// A temporary directory named after this suite.
class TempDir : public quarn::testing_support::TempDir {
 public:
  TempDir() : quarn::testing_support::TempDir("quarn-db-config") {}
};

TEST(DbConfig, CreateHoldsEveryDefault) {
  const DbConfig config = DbConfig::create();
  EXPECT_EQ(config, DbConfig{});
  EXPECT_EQ(config.vorel.settings, voreldb::Settings{});

  const CacheConfig& cache = config.cache;
  EXPECT_FALSE(cache.warm_vector_memory);
  EXPECT_EQ(cache.vector_memory_refresh_secs, 5U);
  EXPECT_EQ(cache.simhash_registry_bytes, 33554432U);
  EXPECT_EQ(cache.simhash_registry_entries, 64U);
  EXPECT_EQ(cache.vector_memory_budget_bytes, 268435456U);
  EXPECT_EQ(cache.mode.kind(), CacheMode::Kind::Default);
  EXPECT_EQ(cache.mode.hybrid(), nullptr);
  EXPECT_EQ(cache.mode.object_cache(), nullptr);

  // The runtime values by position, as unsigned numbers (flags as 0 and 1).
  const RuntimeValues& r = config.runtime;
  const std::vector<std::uint64_t> positions = {
      r.secondary_step_values[0], r.secondary_step_values[1], r.secondary_step_values[2], r.secondary_step_values[3],
      r.values_5_to_8[0], r.values_5_to_8[1], r.values_5_to_8[2], r.values_5_to_8[3],
      r.withhold_secondary_operations, r.value_10, r.id_lease_size,
      r.vector_step_values[0], r.vector_step_values[1], r.vector_step_values[2], r.vector_step_values[3],
      r.vector_step_values[4],
      r.values_17_to_19[0], r.values_17_to_19[1], r.values_17_to_19[2],
      r.text_build_compaction_fan_in, r.text_build_compaction_input_bytes, r.text_build_compaction_temporary_bytes,
      r.text_build_compaction_output_bytes, r.text_manifest_page_bytes,
      r.value_25, r.flags_26_to_28[0], r.flags_26_to_28[1], r.flags_26_to_28[2]};
  const std::vector<std::uint64_t> expected = {
      128, 8388608, 4096, 8388608,                      // 1 to 4
      1024, 1048576, 10, 1000,                          // 5 to 8
      0, 64, 1000,                                      // 9 to 11
      512, 8388608, 4096, 8388608, 8388608,             // 12 to 16
      1, 512, 4194304,                                  // 17 to 19
      32, 67108864, 134217728, 67108864, 4194304,       // 20 to 24
      1000, 0, 1, 0};                                   // 25 to 28
  ASSERT_EQ(positions.size(), 28U);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(positions[i], expected[i]) << "position " << i + 1;
}

// The engine's object cache defaults, written out independently of the
// engine's own initialisers.
void expect_no_local_object_cache(const voreldb::ObjectStoreCacheOptions& options) {
  EXPECT_FALSE(options.root_folder.has_value());
  EXPECT_EQ(options.max_cache_size_bytes, std::optional<std::uint64_t>(16 * GiB));
  EXPECT_EQ(options.max_cache_size_bytes, std::optional<std::uint64_t>(17179869184ULL));
  EXPECT_EQ(options.part_size_bytes, 4194304U);
  EXPECT_EQ(options.scan_interval, std::optional<voreldb::WideDuration>(voreldb::WideDuration::seconds(3600)));
  EXPECT_EQ(options.max_open_file_handles, 1000U);
  EXPECT_FALSE(options.cache_puts);
  EXPECT_FALSE(options.preload_disk_cache_on_startup.has_value());
}

TEST(VorelRuntimeConfig, DefaultModeKeepsTheEnginesSettingsAndReaderDefaults) {
  const DbConfig config = DbConfig::create();
  const ObjectCacheConfig* object_cache = config.cache.mode.object_cache();

  const voreldb::Settings writer = config.vorel.to_writer_settings(object_cache);
  EXPECT_EQ(writer, voreldb::Settings{});
  expect_no_local_object_cache(writer.object_store_cache_options);

  const voreldb::ReaderOptions reader = config.vorel.to_reader_options(object_cache);
  EXPECT_EQ(reader.manifest_poll_interval, voreldb::WideDuration::seconds(10));
  EXPECT_EQ(reader.checkpoint_lifetime, voreldb::WideDuration::seconds(600));
  EXPECT_EQ(reader.max_memtable_bytes, 67108864U);
  const voreldb::ReaderOptions defaults;
  EXPECT_EQ(reader.skip_new_wal_replay, defaults.skip_new_wal_replay);
  EXPECT_EQ(reader.metric_level, defaults.metric_level);
  expect_no_local_object_cache(reader.object_store_cache_options);
  EXPECT_TRUE(voreldb::validate_options(reader).has_value());
}

TEST(VorelRuntimeConfig, WriterSettingsKeepEveryOtherFieldAndAlwaysReplaceTheObjectCache) {
  VorelRuntimeConfig runtime;
  runtime.settings.l0_sst_size_bytes = 1 * MiB;
  runtime.settings.default_ttl = 60000;
  runtime.settings.compactor_options.reset();
  // Never used: the object cache options are rebuilt from the argument.
  runtime.settings.object_store_cache_options.root_folder = "/ignored";
  runtime.settings.object_store_cache_options.cache_puts = true;

  voreldb::Settings expected = runtime.settings;
  expected.object_store_cache_options = voreldb::ObjectStoreCacheOptions{};
  EXPECT_EQ(runtime.to_writer_settings(nullptr), expected);

  // The reader options do not read the settings.
  const voreldb::ReaderOptions reader = runtime.to_reader_options(nullptr);
  expect_no_local_object_cache(reader.object_store_cache_options);
}

TEST(VorelRuntimeConfig, HybridObjectCacheBecomesTheEnginesObjectCacheOptions) {
  const ObjectCacheConfig base{.root_folder = "/var/cache/quarn",
                               .scan_interval = voreldb::WideDuration::millis(1500),
                               .part_size_bytes = 64 * KiB,
                               .max_open_file_handles = 7,
                               .max_cache_size_bytes = 0,
                               .cache_puts = true,
                               .preload = 0};
  struct Case {
    const char* name;
    std::uint64_t max_cache_size_bytes;
    std::uint8_t preload;
    std::optional<std::uint64_t> limit;
    std::optional<voreldb::PreloadLevel> level;
  };
  const std::vector<Case> cases = {
      {"no limit, no preload", 0, 0, std::nullopt, std::nullopt},
      {"a limit, level-0 tables", 5 * GiB, 1, 5 * GiB, voreldb::PreloadLevel::L0Sst},
      {"one byte, all tables", 1, 2, 1, voreldb::PreloadLevel::AllSst},
      {"an unknown preload level preloads nothing", 3 * MiB, 3, 3 * MiB, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectCacheConfig object_cache = base;
    object_cache.max_cache_size_bytes = c.max_cache_size_bytes;
    object_cache.preload = c.preload;
    VorelRuntimeConfig runtime;
    for (const voreldb::ObjectStoreCacheOptions& options :
         {runtime.to_writer_settings(&object_cache).object_store_cache_options,
          runtime.to_reader_options(&object_cache).object_store_cache_options}) {
      EXPECT_EQ(options.root_folder, std::optional<fs::path>("/var/cache/quarn"));
      EXPECT_EQ(options.scan_interval, std::optional<voreldb::WideDuration>(voreldb::WideDuration::millis(1500)));
      EXPECT_EQ(options.part_size_bytes, 64 * KiB);
      EXPECT_EQ(options.max_open_file_handles, 7U);
      EXPECT_TRUE(options.cache_puts);
      EXPECT_EQ(options.max_cache_size_bytes, c.limit);
      EXPECT_EQ(options.preload_disk_cache_on_startup, c.level);
    }
    // Only the object cache options differ from the engine's defaults.
    voreldb::Settings writer = runtime.to_writer_settings(&object_cache);
    writer.object_store_cache_options = {};
    EXPECT_EQ(writer, voreldb::Settings{});
  }
}

CacheMode::Hybrid hybrid_in(const fs::path& directory, std::uint64_t disk_bytes) {
  return CacheMode::Hybrid{directory.string(), disk_bytes, 4 * MiB, ObjectCacheConfig{}};
}

TEST(BuildVorelDbCache, OnlyTheHybridModeBuildsACache) {
  TempDir dir;
  for (const CacheMode& mode : {CacheMode::disabled(), CacheMode::engine_default()}) {
    DbConfig config;
    config.cache.mode = mode;
    auto cache = build_vorel_db_cache(config);
    ASSERT_TRUE(cache.has_value()) << cache.error().to_string();
    EXPECT_FALSE(cache->has_value());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  DbConfig config;
  config.cache.mode = CacheMode::hybrid(hybrid_in(dir.path() / "blocks", 16 * MiB));
  EXPECT_EQ(config.cache.mode.kind(), CacheMode::Kind::Hybrid);
  EXPECT_EQ(config.cache.mode.object_cache(), &config.cache.mode.hybrid()->object_cache);
  auto built = build_vorel_db_cache(config);
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  ASSERT_TRUE(built->has_value());
  auto hybrid = std::dynamic_pointer_cast<const voreldb::HybridDbCache>(**built);
  ASSERT_NE(hybrid, nullptr);
  EXPECT_EQ(voreldb::HybridDbCache::kName, "quarn-vorel-hybrid");
  EXPECT_TRUE(fs::is_directory(dir.path() / "blocks"));
  EXPECT_TRUE(hybrid->close().has_value());
}

TEST(BuildVorelDbCache, FailuresAreConfigurationErrorsWithTheirPrefix) {
  TempDir dir;
  std::FILE* file = std::fopen((dir.path() / "file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const fs::path held = dir.path() / "held";
  DbConfig holder;
  holder.cache.mode = CacheMode::hybrid(hybrid_in(held, 16 * MiB));
  auto holding = build_vorel_db_cache(holder);
  ASSERT_TRUE(holding.has_value() && holding->has_value());

  const std::string kDevice = "Configuration error: failed to build Vorel hybrid cache device: ";
  struct Case {
    const char* name;
    CacheMode::Hybrid hybrid;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no disk capacity", hybrid_in(dir.path() / "a", 0),
       kDevice + "disk capacity of 0 bytes is below one block of 65536 bytes"},
      {"less than one 64 KiB block", hybrid_in(dir.path() / "b", 65535),
       kDevice + "disk capacity of 65535 bytes is below one block of 65536 bytes"},
      {"directory is a file", hybrid_in(dir.path() / "file", 16 * MiB),
       kDevice + "failed to create cache directory " + (dir.path() / "file").string() + ": Not a directory"},
      {"directory held by another cache", hybrid_in(held, 16 * MiB),
       kDevice + "cache directory " + held.string() + " is in use by another cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbConfig config;
    config.cache.mode = CacheMode::hybrid(c.hybrid);
    auto result = build_vorel_db_cache(config);
    EXPECT_EQ(error_of(result).kind(), QuarnDbError::Kind::Configuration);
    EXPECT_EQ(error_of(result).to_string(), c.expected);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_TRUE((**holding)->close().has_value());
}

}  // namespace
}  // namespace quarn::db::config
