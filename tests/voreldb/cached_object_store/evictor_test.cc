#include "voreldb/cached_object_store/evictor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "cache_test_util.h"
#include "voreldb/cached_object_store/storage_fs.h"
#include "voreldb/metrics_testing.h"

namespace voreldb {
namespace {

using quarn::base::SystemTime;
using testing::disk_usage;
using testing::TempFolder;
using testing::write_file;

constexpr std::uint64_t kMax = 1'000'000;
constexpr const char* kTarget = "voreldb::cached_object_store::storage_fs";

SystemTime at_seconds(std::int64_t seconds) { return SystemTime(std::chrono::seconds(seconds)); }

class EvictorTest : public ::testing::Test {
 protected:
  // A cache file of `size` bytes last accessed at `accessed_at` seconds.
  std::filesystem::path file(const std::string& relative, std::size_t size, std::int64_t accessed_at) {
    const std::filesystem::path path = root() / relative;
    write_file(path, std::string(size, 'x'));
    const struct timespec times[2] = {{accessed_at, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  std::int64_t metric(std::string_view name) const { return recorder_->value(name, {}); }
  // The gauges agree with what is on disk.
  void expect_gauges_match_disk() const {
    const auto usage = disk_usage(root());
    EXPECT_EQ(metric(kCacheKeysMetric), usage.files);
    EXPECT_EQ(metric(kCacheBytesMetric), usage.bytes);
  }
  std::size_t warnings(const quarn::base::LogCapture& logs, std::string_view fragment) const {
    std::size_t count = 0;
    for (const auto& e : logs.entries()) {
      if (e.level == quarn::base::LogLevel::warn && e.message.find(fragment) != std::string::npos) ++count;
    }
    return count;
  }
  const std::filesystem::path& root() const { return folder_.path(); }

  TempFolder folder_;
  std::shared_ptr<RecordingMetricsRecorder> recorder_ = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const CachedObjectStoreStats> stats_ =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper(recorder_, MetricLevel::Debug));
  std::shared_ptr<quarn::base::ManualClock> clock_ = std::make_shared<quarn::base::ManualClock>(at_seconds(5'000));
  std::shared_ptr<const DbRand> rand_ = std::make_shared<DbRand>(11);
  std::shared_ptr<FileHandleCache> handles_ = std::make_shared<FileHandleCache>(root(), 16);
  FsCacheEvictorInner inner_{root(), kMax, stats_, rand_, handles_};
};

TEST_F(EvictorTest, EvictsOnlyAboveTheLimitAndDownToNinetyPercent) {
  for (int i = 0; i < 9; ++i) file("o" + std::to_string(i) + "/_part1kb-000000000", 100'000, 1'000 + i);
  // A leftover of a failed write counts like any other file.
  file("o0/_part1kb-000000001._tmpAAAAAAAAAAAAAAAAAAAAAAAA", 100'000, 999);
  inner_.scan_entries(true);
  EXPECT_EQ(inner_.cache_size_bytes(), 1'000'000u);  // at the limit, not above it
  EXPECT_EQ(inner_.known_files(), 10u);
  expect_gauges_match_disk();

  const auto written = file("new/_part1kb-000000000", 100'000, 5'000);
  inner_.track_entry_accessed(written, clock_->now(), 100'000, true);
  EXPECT_EQ(inner_.cache_size_bytes(), 900'000u);
  EXPECT_EQ(inner_.known_files(), 9u);
  EXPECT_TRUE(std::filesystem::exists(written));  // the newest never loses a draw
  expect_gauges_match_disk();
  EXPECT_EQ(metric(kEvictedKeysMetric), 2);
  EXPECT_EQ(metric(kEvictedBytesMetric), 200'000);
}

TEST_F(EvictorTest, OneOversizeFileStaysWithAWarning) {
  quarn::base::LogCapture logs;
  const auto big = file("big/_part1kb-000000000", 1'500'000, 1'000);
  inner_.scan_entries(true);
  EXPECT_TRUE(std::filesystem::exists(big));
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::warn, kTarget,
                            "cache_size_bytes still exceeds max_cache_size_bytes but no more entries can be "
                            "evicted(cache_size_bytes=1.50 MB, max_cache_size_bytes=1.00 MB)"));
  expect_gauges_match_disk();
  EXPECT_EQ(metric(kEvictedKeysMetric), 0);
}

TEST_F(EvictorTest, TwoFilesLoseAtMostOne) {
  struct Case {
    std::size_t older, newer;
  };
  for (const Case& c : {Case{600'000, 700'000}, Case{1'000'000, 1'000'000}, Case{2'000'000, 10}}) {
    SCOPED_TRACE(std::to_string(c.older) + "+" + std::to_string(c.newer));
    TempFolder folder;
    auto handles = std::make_shared<FileHandleCache>(folder.path(), 4);
    FsCacheEvictorInner inner(folder.path(), kMax, stats_, rand_, handles);
    write_file(folder.path() / "a/_head", std::string(c.older, 'x'));
    write_file(folder.path() / "b/_head", std::string(c.newer, 'x'));
    inner.track_entry_accessed(folder.path() / "a/_head", at_seconds(1), c.older, false);
    inner.track_entry_accessed(folder.path() / "b/_head", at_seconds(2), c.newer, true);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a/_head"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "b/_head"));
    EXPECT_EQ(inner.cache_size_bytes(), c.newer);
    EXPECT_EQ(inner.known_files(), 1u);
  }
}

TEST_F(EvictorTest, ReadsRegisterWithoutEvictingAndRewritesKeepTheSize) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 12; ++i) paths.push_back(file("r/_part1kb-00000000" + std::to_string(i % 10) +
                                                     (i >= 10 ? "x" : ""), 100'000, 1'000));
  for (const auto& path : paths) inner_.track_entry_accessed(path, at_seconds(1'000), 100'000, false);
  EXPECT_EQ(inner_.cache_size_bytes(), 1'200'000u);
  expect_gauges_match_disk();

  // A later access of r/...0 makes r/...1 the older of the two when both
  // are drawn; a rewrite's byte count does not replace the recorded size.
  inner_.track_entry_accessed(paths[0], at_seconds(2'000), 999, false);
  EXPECT_EQ(inner_.cache_size_bytes(), 1'200'000u);
  inner_.track_entry_accessed(paths[0], at_seconds(3'000), 7, true);
  EXPECT_EQ(inner_.cache_size_bytes(), 900'000u);
  EXPECT_TRUE(std::filesystem::exists(paths[0]));
  expect_gauges_match_disk();
}

TEST_F(EvictorTest, DeletedEntriesLeaveTheAccountingWithoutCountingAsEvicted) {
  file("d1/_head", 10, 1);
  file("d1/_part1kb-000000000", 1'000, 1);
  file("d2/_head", 20, 1);
  inner_.scan_entries(true);
  EXPECT_EQ(inner_.known_files(), 3u);
  inner_.delete_entry(root() / "d1");
  EXPECT_FALSE(std::filesystem::exists(root() / "d1"));
  EXPECT_EQ(inner_.known_files(), 1u);
  EXPECT_EQ(inner_.cache_size_bytes(), 20u);
  expect_gauges_match_disk();
  EXPECT_EQ(metric(kEvictedKeysMetric), 0);
}

TEST_F(EvictorTest, FullQueueDropsEventsAndSkipsWrites) {
  auto storage = *FsCacheStorage::create(root(), 1'000'000'000, std::nullopt, stats_, clock_, rand_, 16);
  const auto& evictor = storage->evictor();
  ASSERT_TRUE(evictor->track_entry_accessed(root() / "x", EntryAccess::read(1)));  // not started: nothing queued
  EXPECT_EQ(evictor->pending_events(), 0u);
  storage->start_evictor();
  quarn::base::LogCapture logs;
  {
    auto held = evictor->inner()->TEST_hold_evict_lock();
    // The event thread takes one event and waits for the lock.
    ASSERT_TRUE(evictor->track_entry_accessed(root() / "x", EntryAccess::read(1)));
    evictor->TEST_wait_until_taken();
    std::size_t accepted = 0;
    while (accepted < 200 && evictor->track_entry_accessed(root() / "x", EntryAccess::read(1))) ++accepted;
    EXPECT_EQ(accepted, kEvictorQueueCapacity);
    EXPECT_EQ(evictor->pending_events(), kEvictorQueueCapacity);
    const std::string warning = "evictor queue skipped cache write/access event because it was full ";
    EXPECT_TRUE(logs.contains(quarn::base::LogLevel::warn, kTarget, warning + "1 times in the last 30s"));

    auto entry = storage->entry(*quarn::objstore::Path::parse("skipped"), 1024);
    EXPECT_TRUE(entry->save_part(0, quarn::base::Bytes::from_string("abc")));
    EXPECT_FALSE(std::filesystem::exists(root() / "skipped"));
    clock_->advance(std::chrono::seconds(29));
    EXPECT_FALSE(evictor->track_entry_accessed(root() / "x", EntryAccess::read(1)));
    EXPECT_EQ(warnings(logs, warning), 1u);
    clock_->advance(std::chrono::seconds(1));
    EXPECT_FALSE(evictor->track_entry_accessed(root() / "x", EntryAccess::read(1)));
    EXPECT_EQ(warnings(logs, warning), 2u);
    EXPECT_TRUE(logs.contains(quarn::base::LogLevel::warn, kTarget, warning + "3 times in the last 30s"));
  }
  evictor->stop();
  EXPECT_FALSE(evictor->track_entry_accessed(root() / "x", EntryAccess::read(1)));  // closed
}

TEST_F(EvictorTest, ScansAtStartAndEveryInterval) {
  for (int i = 0; i < 3; ++i) file("s" + std::to_string(i) + "/_head", 100'000, 4'000);
  auto storage =
      *FsCacheStorage::create(root(), kMax, std::chrono::seconds(10), stats_, clock_, rand_, 16);
  storage->start_evictor();
  clock_->wait_for_waiters(1);  // the first scan is done
  EXPECT_EQ(storage->evictor()->inner()->known_files(), 3u);
  expect_gauges_match_disk();

  for (int i = 0; i < 9; ++i) file("t" + std::to_string(i) + "/_head", 100'000, 1'000 + i);
  clock_->advance(std::chrono::seconds(10));
  clock_->wait_for_waiters(1);  // the second scan is done
  // The 11th file takes the total to 1.1 MB: two files go, and the 12th
  // brings it back to the limit, which is not above it.
  EXPECT_EQ(storage->evictor()->inner()->cache_size_bytes(), 1'000'000u);
  expect_gauges_match_disk();
  EXPECT_EQ(metric(kEvictedKeysMetric), 2);
}

}  // namespace
}  // namespace voreldb
