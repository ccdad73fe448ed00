#include "voreldb/config/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "support/python_oracle.h"
#include "support/error_of.h"

namespace voreldb {
namespace {

using quarn::testing_support::error_of;

std::string json_of(const Settings& settings) {
  auto text = to_json_string(settings);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// Python's json reads our text with every object as its list of pairs, and
// compares it, order included, with the default record written out from the
// table of defaults; it also checks that Python's compact form is our text.
TEST(SettingsJson, DefaultsMatchAnIndependentReader) {
  const std::string code = R"py(
import json, sys
text = sys.stdin.read()
directory = lambda dry: {"interval": "60s", "min_age": "300s", "dry_run": dry}
expected = {
  "flush_interval": "100ms", "manifest_poll_interval": "1s", "manifest_update_timeout": "300s",
  "min_filter_keys": 1000, "l0_sst_size_bytes": 64 * 2**20, "max_wal_flushes_before_l0_flush": 4096,
  "l0_max_ssts": 8, "l0_max_ssts_per_key": 8, "l0_flush_parallelism": 4, "max_unflushed_bytes": 2**30,
  "compactor_options": {
    "poll_interval": "5s", "manifest_update_timeout": "300s", "max_concurrent_compactions": 4,
    "scheduler_options": {},
    "worker": {"max_concurrent_compactions": 4, "compactions_poll_interval": "5s", "heartbeat_interval": "5s",
               "max_sst_size": 256 * 2**20, "max_fetch_tasks": 4, "bytes_to_fetch": 2 * 2**20,
               "max_subcompactions": 4, "min_filter_keys": 1000, "compression_codec": None, "metric_level": None},
    "metric_level": None, "commit_compacted_interval": "1s", "worker_heartbeat_timeout": "30s"},
  "compression_codec": None,
  "object_store_cache_options": {"root_folder": None, "max_cache_size_bytes": 16 * 2**30,
    "part_size_bytes": 4 * 2**20, "cache_puts": False, "preload_disk_cache_on_startup": None,
    "scan_interval": "3600s", "max_open_file_handles": 1000},
  "garbage_collector_options": {"manifest_options": directory(False), "wal_options": directory(False),
    "wal_fence_options": directory(True), "compacted_options": directory(False),
    "compactions_options": directory(False), "detach_options": {"interval": "60s"}, "metric_level": None},
  "metric_level": "Info", "default_ttl": None,
}
pairs = lambda p: p
got = json.loads(text, object_pairs_hook=pairs)
want = json.loads(json.dumps(expected), object_pairs_hook=pairs)
print("pairs", got == want)
print("compact", json.dumps(expected, separators=(",", ":")) == text)
)py";
  EXPECT_EQ(quarn::testing::run_python_code(code, json_of(Settings{})), "pairs True\ncompact True\n");
}

TEST(SettingsJson, DurationText) {
  struct Case {
    WideDuration value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {WideDuration::seconds(300), "300s"},
      {WideDuration::millis(100), "100ms"},
      {WideDuration::millis(5), "005ms"},
      {WideDuration::millis(2), "002ms"},
      {WideDuration::millis(1500), "1s+500ms"},
      {WideDuration(1, 5'000'000), "1s+005ms"},
      {WideDuration(0, 400'000), "0s"},  // below a millisecond is dropped
      {WideDuration(2, 999'999), "2s"},
      {WideDuration(0, 999'999'999), "999ms"},
      {WideDuration::seconds(61), "61s"},  // never folded into minutes
      {WideDuration::seconds(3600), "3600s"},
      {WideDuration{}, "0s"},
      {WideDuration(std::numeric_limits<std::uint64_t>::max(), 1'000'000), "18446744073709551615s+001ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_duration(c.value), c.text) << c.value.secs << "s " << c.value.nanos << "ns";
  }
}

TEST(SettingsJson, AbsentAndChangedValues) {
  struct Case {
    std::string name;
    void (*change)(Settings&);
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"scan_interval absent leaves the key out",
       [](Settings& s) { s.object_store_cache_options.scan_interval.reset(); },
       {R"("preload_disk_cache_on_startup":null,"max_open_file_handles":1000)"},
       {"scan_interval"}},
      {"flush_interval absent is null", [](Settings& s) { s.flush_interval.reset(); },
       {R"({"flush_interval":null,)"}, {}},
      {"compactor absent is null", [](Settings& s) { s.compactor_options.reset(); },
       {R"("max_unflushed_bytes":1073741824,"compactor_options":null,"compression_codec":null,)"},
       {"worker"}},
      {"worker absent is null", [](Settings& s) { s.compactor_options->worker.reset(); },
       {R"("scheduler_options":{},"worker":null,"metric_level":null,)"}, {"max_sst_size"}},
      {"collector absent is null", [](Settings& s) { s.garbage_collector_options.reset(); },
       {R"("garbage_collector_options":null,"metric_level":"Info")"}, {}},
      {"directory with absent interval", [](Settings& s) { s.garbage_collector_options->wal_options->interval.reset(); },
       {R"("wal_options":{"interval":null,"min_age":"300s","dry_run":false})"}, {}},
      {"directory absent", [](Settings& s) { s.garbage_collector_options->compacted_options.reset(); },
       {R"("compacted_options":null,)"}, {}},
      {"detach absent", [](Settings& s) { s.garbage_collector_options->detach_options.reset(); },
       {R"("detach_options":null,)"}, {}},
      {"enumerations by name",
       [](Settings& s) {
         s.metric_level = MetricLevel::Debug;
         s.object_store_cache_options.preload_disk_cache_on_startup = PreloadLevel::AllSst;
         s.compactor_options->metric_level = MetricLevel::Info;
         s.compactor_options->worker->metric_level = MetricLevel::Debug;
       },
       {R"("metric_level":"Debug","default_ttl":null})", R"("preload_disk_cache_on_startup":"AllSst")",
        R"("compression_codec":null,"metric_level":"Debug"})", R"("worker_heartbeat_timeout":"30s")",
        R"(},"metric_level":"Info","commit_compacted_interval")"},
       {}},
      {"L0Sst", [](Settings& s) { s.object_store_cache_options.preload_disk_cache_on_startup = PreloadLevel::L0Sst; },
       {R"("preload_disk_cache_on_startup":"L0Sst")"}, {}},
      {"numbers and text",
       [](Settings& s) {
         s.default_ttl = 5000;
         s.object_store_cache_options.max_cache_size_bytes.reset();
         s.object_store_cache_options.cache_puts = true;
         s.object_store_cache_options.root_folder = "/var/cache/\"quarn\"/é";
         s.compactor_options->scheduler_options = {{"min_compaction_sources", "6"}, {"x\"y", "a\\b"}};
       },
       {R"("default_ttl":5000})", R"("root_folder":"/var/cache/\"quarn\"/é","max_cache_size_bytes":null)",
        R"("cache_puts":true)", R"("scheduler_options":{"min_compaction_sources":"6","x\"y":"a\\b"})"},
       {"include_size_threshold"}},
  };
  for (const auto& c : cases) {
    Settings settings;
    c.change(settings);
    const std::string text = json_of(settings);
    for (const auto& fragment : c.present) EXPECT_NE(text.find(fragment), std::string::npos) << c.name << "\n" << text;
    for (const auto& fragment : c.absent) EXPECT_EQ(text.find(fragment), std::string::npos) << c.name << "\n" << text;
  }
}

TEST(SettingsJson, RootFolderThatIsNotUtf8Fails) {
  for (const std::string& folder : {std::string("/tmp/\xff"), std::string("/tmp/\xc3"), std::string("/\xed\xa0\x80")}) {
    Settings settings;
    settings.object_store_cache_options.root_folder = folder;
    EXPECT_EQ(error_of(to_json_string(settings)), "path contains invalid UTF-8 characters");
  }
}

TEST(SettingsDebug, DefaultRecord) {
  const std::string text = debug_string(Settings{});
  EXPECT_TRUE(text.starts_with("DbOptions { flush_interval: Some(100ms), manifest_poll_interval: 1s, "
                               "manifest_update_timeout: 300s, min_filter_keys: 1000, max_unflushed_bytes: 1073741824, "
                               "l0_sst_size_bytes: 67108864, "))
      << text;
  for (const char* fragment :
       {"compactor_options: Some(CompactorOptions { poll_interval: 5s,", "worker: Some(CompactionWorkerOptions {",
        "compression_codec: None, object_store_cache_options: ObjectStoreCacheOptions { root_folder: None,",
        "scan_interval: Some(3600s)", "garbage_collector_options: Some(GarbageCollectorOptions {",
        "wal_fence_options: Some(GarbageCollectorDirectoryOptions { interval: Some(60s), min_age: 300s, dry_run: "
        "true })",
        "detach_options: Some(GarbageCollectorScheduleOptions { interval: Some(60s) })",
        "metric_level: Info, default_ttl: None }"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
}

TEST(SettingsDebug, ChangedValues) {
  Settings settings;
  settings.flush_interval = WideDuration::millis(1500);
  settings.default_ttl = 7;
  settings.object_store_cache_options.root_folder = "/c";
  settings.compactor_options->scheduler_options = {{"a", "b"}};
  const std::string text = debug_string(settings);
  for (const char* fragment : {"flush_interval: Some(1.5s)", "default_ttl: Some(7)", "root_folder: Some(\"/c\")",
                                     "scheduler_options: {\"a\": \"b\"}"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
  // A duration beyond the clock's range still prints.
  settings.manifest_poll_interval = WideDuration::seconds(std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(debug_string(settings).starts_with("DbOptions {"));
}

TEST(WideDuration, ConvertsToTheClockSaturating) {
  EXPECT_EQ(WideDuration::millis(1500).to_clock(), std::chrono::milliseconds(1500));
  EXPECT_EQ(WideDuration(3, 7).to_clock(), std::chrono::nanoseconds(3'000'000'007));
  EXPECT_EQ(WideDuration::seconds(std::numeric_limits<std::uint64_t>::max()).to_clock(), Duration::max());
  EXPECT_EQ(WideDuration::seconds(9'223'372'036).to_clock() + std::chrono::nanoseconds(854'775'807), Duration::max());
  EXPECT_EQ(WideDuration(9'223'372'036, 999'999'999).to_clock(), Duration::max());
  EXPECT_EQ(WideDuration(std::chrono::milliseconds(-5)), WideDuration{});
  EXPECT_EQ(WideDuration(0, 2'500'000'000U), WideDuration(2, 500'000'000));
  EXPECT_EQ(to_clock(std::optional<WideDuration>{}), std::nullopt);
}

TEST(SchedulerOptions, ParsedFromTheMap) {
  const std::string warn = "invalid scheduler option value for ";
  struct Case {
    std::map<std::string, std::string> options;
    std::uint64_t min;
    std::uint64_t max;
    float threshold;  // NaN: expect NaN
    std::vector<std::string> warnings;
  };
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Case> cases = {
      {{}, 4, 8, 4.0F, {}},
      {{{"min_compaction_sources", "+6"}}, 6, 8, 4.0F, {}},
      {{{"min_compaction_sources", "0"}, {"max_compaction_sources", "18446744073709551615"}},
       0, 18446744073709551615ULL, 4.0F, {}},
      {{{"min_compaction_sources", "9"}, {"max_compaction_sources", "2"}}, 9, 2, 4.0F, {}},  // no cross-check
      {{{"max_compaction_sources", "-1"}}, 4, 8, 4.0F,
       {warn + "max_compaction_sources: '-1': invalid digit found in string"}},
      {{{"min_compaction_sources", ""}}, 4, 8, 4.0F,
       {warn + "min_compaction_sources: '': cannot parse integer from empty string"}},
      {{{"min_compaction_sources", "+"}}, 4, 8, 4.0F, {warn + "min_compaction_sources: '+': invalid digit found in string"}},
      {{{"min_compaction_sources", " 6"}}, 4, 8, 4.0F,
       {warn + "min_compaction_sources: ' 6': invalid digit found in string"}},
      {{{"min_compaction_sources", "1_0"}}, 4, 8, 4.0F,
       {warn + "min_compaction_sources: '1_0': invalid digit found in string"}},
      {{{"min_compaction_sources", "0x10"}}, 4, 8, 4.0F,
       {warn + "min_compaction_sources: '0x10': invalid digit found in string"}},
      {{{"max_compaction_sources", "18446744073709551616"}}, 4, 8, 4.0F,
       {warn + "max_compaction_sources: '18446744073709551616': number too large to fit in target type"}},
      {{{"include_size_threshold", "2.5"}}, 4, 8, 2.5F, {}},
      {{{"include_size_threshold", "-.5"}}, 4, 8, -0.5F, {}},
      {{{"include_size_threshold", "+5."}}, 4, 8, 5.0F, {}},
      {{{"include_size_threshold", "1E3"}}, 4, 8, 1000.0F, {}},
      {{{"include_size_threshold", "25e-1"}}, 4, 8, 2.5F, {}},
      {{{"include_size_threshold", "INF"}}, 4, 8, inf, {}},
      {{{"include_size_threshold", "-Infinity"}}, 4, 8, -inf, {}},
      {{{"include_size_threshold", "1e40"}}, 4, 8, inf, {}},
      {{{"include_size_threshold", "123456789e-60"}}, 4, 8, 0.0F, {}},
      {{{"include_size_threshold", "0.0000000000000000000000000000000000000000000000000000001e60"}}, 4, 8, 1e5F, {}},
      {{{"include_size_threshold", "nan"}}, 4, 8, std::numeric_limits<float>::quiet_NaN(), {}},
      {{{"include_size_threshold", ""}}, 4, 8, 4.0F,
       {warn + "include_size_threshold: '': cannot parse float from empty string"}},
  };
  for (const std::string& bad : std::vector<std::string>{"abc", ".", "-", "1e", "1e+", " 2", "2 ", "1_0", "0x1p3", "1.2.3", "infin", "e5"}) {
    cases.push_back(
        {{{"include_size_threshold", bad}}, 4, 8, 4.0F, {warn + "include_size_threshold: '" + bad + "': invalid float literal"}});
  }
  cases.push_back(
      {{{"Include_Size_Threshold", "1"}}, 4, 8, 4.0F, {"unknown scheduler option 'Include_Size_Threshold'; ignoring"}});

  for (const auto& c : cases) {
    const std::string label = c.options.empty() ? "{}" : c.options.begin()->first + "=" + c.options.begin()->second;
    quarn::base::LogCapture capture;
    const auto options = SizeTieredCompactionSchedulerOptions::from(c.options);
    EXPECT_EQ(options.min_compaction_sources, c.min) << label;
    EXPECT_EQ(options.max_compaction_sources, c.max) << label;
    if (std::isnan(c.threshold)) {
      EXPECT_TRUE(std::isnan(options.include_size_threshold)) << label;
    } else {
      EXPECT_EQ(options.include_size_threshold, c.threshold) << label;
    }
    std::vector<std::string> warnings;
    for (const auto& entry : capture.entries()) {
      if (entry.target == "voreldb::config") {
        EXPECT_EQ(entry.level, quarn::base::LogLevel::warn) << label;
        warnings.push_back(entry.message);
      }
    }
    EXPECT_EQ(warnings, c.warnings) << label;
  }
}

}  // namespace
}  // namespace voreldb
