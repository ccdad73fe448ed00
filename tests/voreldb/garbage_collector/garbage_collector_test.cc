// The collector itself: tickers, counters, checkpoint expiry before every
// run, errors that never leave `handle`, the candidate filter and the
// bounded deletions of a run's common end.
#include "voreldb/garbage_collector/garbage_collector.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/program_fault.h"
#include "../forwarding_store.h"
#include "gc_fixture.h"

namespace voreldb {
namespace {

using namespace gc_testing;
using quarn::base::LogLevel;

TEST(GarbageCollector, OneTickerPerConfiguredDirectoryInOrder) {
  struct Case {
    std::string name;
    GarbageCollectorOptions options;
    std::vector<std::pair<GcMessage, Duration>> tickers;
  };
  GarbageCollectorOptions detach_only = no_directories();
  detach_only.detach_options = GarbageCollectorScheduleOptions{WideDuration::seconds(5)};
  GarbageCollectorOptions unset_interval = no_directories();
  unset_interval.compacted_options = GarbageCollectorDirectoryOptions{std::nullopt, WideDuration::seconds(1), false};
  const Duration minute = seconds(60);
  const std::vector<Case> cases{
      {"defaults",
       GarbageCollectorOptions(),
       {{GcMessage::ManifestTick, minute},
        {GcMessage::WalTick, minute},
        {GcMessage::WalFenceTick, minute},
        {GcMessage::CompactedTick, minute},
        {GcMessage::CompactionsTick, minute},
        {GcMessage::DetachTick, minute}}},
      {"detach alone", detach_only, {{GcMessage::DetachTick, seconds(5)}}},
      {"an unset interval", unset_interval, {{GcMessage::CompactedTick, minute}}},
      {"nothing configured", no_directories(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GcRoot root;
    auto gc = root.collector(c.options);
    std::vector<std::pair<GcMessage, Duration>> got;
    for (const auto& ticker : gc->tickers()) {
      EXPECT_FALSE(ticker.jitter.has_value());
      got.emplace_back(ticker.message_factory(), ticker.interval);
    }
    EXPECT_EQ(got, c.tickers);
  }
}

TEST(GarbageCollector, RegistersItsCountersInOrderAtEitherLevel) {
  for (const MetricLevel level : {MetricLevel::Debug, MetricLevel::Info}) {
    auto recorder = std::make_shared<RecordingMetricsRecorder>();
    const GcStats stats = GcStats::create(MetricsRecorderHelper(recorder, level));
    std::vector<std::pair<std::string, MetricLabels>> got;
    for (const auto& metric : recorder->metrics()) got.emplace_back(metric.name, metric.labels);
    const std::string deleted = "voreldb.gc.deleted_count";
    const std::vector<std::pair<std::string, MetricLabels>> expected{
        {deleted, {{"resource", "manifest"}}},    {deleted, {{"resource", "wal"}}},
        {deleted, {{"resource", "wal_fence"}}},   {deleted, {{"resource", "compacted"}}},
        {deleted, {{"resource", "compactions"}}}, {deleted, {{"resource", "detach"}}},
        {"voreldb.gc.count", {}}};
    EXPECT_EQ(got, expected);
  }
}

Checkpoint checkpoint(std::uint64_t n, std::optional<SystemTime> expire) {
  Checkpoint c;
  c.id = quarn::base::Uuid::from_u64_pair(n, n);
  c.manifest_id = 1;
  c.expire_time = expire;
  c.create_time = kStart;
  return c;
}

// Every run first drops the checkpoints whose expire time is at or before
// now, as a new manifest version; with none expired nothing is written.
TEST(GarbageCollector, ExpiredCheckpointsGoBeforeEveryRun) {
  struct Case {
    std::string name;
    std::vector<Checkpoint> checkpoints;
    std::vector<std::uint64_t> kept;
    std::uint64_t latest_after;
  };
  const SystemTime now = kStart + seconds(10);
  const std::vector<Case> cases{
      {"mixed",
       {checkpoint(1, std::nullopt), checkpoint(2, now), checkpoint(3, now - seconds(1)),
        checkpoint(4, now + seconds(1))},
       {1, 4},
       2},
      {"none expired", {checkpoint(1, std::nullopt), checkpoint(4, now + seconds(1))}, {1, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GcRoot root;
    root.write_manifest([&](Manifest& m) { m.core.checkpoints = c.checkpoints; });
    root.clock_->advance(seconds(10));
    GarbageCollectorOptions options = no_directories();
    options.detach_options = GarbageCollectorScheduleOptions{};
    auto gc = root.collector(options);
    ASSERT_TRUE(gc->handle(GcMessage::DetachTick).has_value());
    auto latest = root.manifests_->read_latest_manifest();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->first, c.latest_after);
    std::vector<quarn::base::Uuid> kept, expected;
    for (const Checkpoint& k : latest->second.core.checkpoints) kept.push_back(k.id);
    for (std::uint64_t n : c.kept) expected.push_back(quarn::base::Uuid::from_u64_pair(n, n));
    EXPECT_EQ(kept, expected);
  }
}

// A failed expiry logs and skips the collection, `handle` still succeeds,
// and the next run collects.
TEST(GarbageCollector, RunErrorsAreLoggedNeverReturned) {
  GcRoot root;
  for (int v = 0; v < 3; ++v) root.write_manifest();
  root.clock_->advance(minutes(10));
  GarbageCollectorOptions options = no_directories();
  options.manifest_options = directory(WideDuration::seconds(300));
  auto gc = root.collector(options);

  root.store_->add_rule(os::FaultRule{os::Operation::List, "db/manifest*", 1, ~std::uint64_t{0},
                                      os::Fault::fail_before(os::Error::generic("fault", "listing refused"))});
  ASSERT_TRUE(gc->handle(GcMessage::ManifestTick).has_value());
  EXPECT_TRUE(root.logs_.contains(LogLevel::err, "voreldb::garbage_collector",
                                  "error removing expired checkpoints [resource=Manifest, error="));
  EXPECT_EQ(root.listed("manifest").size(), 3u);

  root.store_->clear_rules();
  ASSERT_TRUE(gc->handle(GcMessage::ManifestTick).has_value());
  EXPECT_EQ(root.listed("manifest").size(), 1u);
}

TEST(GarbageCollector, AnUnconfiguredTickIsAProgramFault) {
  GcRoot root;
  auto gc = root.collector(no_directories());
  const std::vector<std::pair<GcMessage, std::string>> cases{
      {GcMessage::WalTick, "got wal tick with unconfigured wal task"},
      {GcMessage::WalFenceTick, "got wal fence tick with unconfigured wal fence task"},
      {GcMessage::CompactedTick, "got compacted tick with unconfigured compacted task"},
      {GcMessage::CompactionsTick, "got compactions tick with unconfigured compactions task"},
      {GcMessage::ManifestTick, "got manifest tick with unconfigured manifest task"},
      {GcMessage::DetachTick, "got detach tick with unconfigured detach task"},
  };
  for (const auto& [message, text] : cases) {
    try {
      (void)gc->handle(message);
      ADD_FAILURE() << text;
    } catch (const quarn::base::ProgramFault& fault) {
      EXPECT_EQ(std::string(fault.what()), text);
    }
  }
}

TEST(GarbageCollector, CleanupLogsAndDropsWhatIsLeft) {
  GcRoot root;
  auto gc = root.collector(GarbageCollectorOptions());
  auto [sender, receiver] = quarn::runtime::unbounded_channel<GcMessage>();
  (void)sender.send(GcMessage::WalTick);
  receiver.close();
  MessageStream<GcMessage> leftover(receiver);
  EXPECT_TRUE(gc->cleanup(leftover, ClosedResult(std::unexpected(VorelDBError(VorelDBError::Code::Closed))))
                  .has_value());
  EXPECT_EQ(root.lines(LogLevel::info), std::vector<std::string>{"garbage collector shutdown"});
  EXPECT_EQ(root.listed("manifest").size(), 0u);
}

// Keeps the first candidate and answers with an object that is none.
class KeepFirst final : public GcCandidateFilter {
 public:
  std::vector<os::ObjectMeta> filter_candidates(std::vector<os::ObjectMeta> candidates) const override {
    std::vector<os::ObjectMeta> kept{candidates.front()};
    os::ObjectMeta stranger = candidates.back();
    stranger.size += 1;  // same location, other object
    kept.push_back(stranger);
    kept.push_back(os::ObjectMeta{*os::Path::parse("db/elsewhere.sst"), kStart, 42, std::nullopt, std::nullopt});
    return kept;
  }
};

TEST(GarbageCollector, TheFilterOnlyRemovesCandidates) {
  GcRoot root;
  for (int v = 0; v < 4; ++v) root.write_manifest();
  root.clock_->advance(minutes(10));
  GarbageCollectorOptions options = no_directories();
  options.manifest_options = directory(WideDuration::seconds(300));
  auto gc = root.collector(options, std::make_shared<KeepFirst>());
  ASSERT_TRUE(gc->handle(GcMessage::ManifestTick).has_value());
  const std::vector<std::string> remaining{"00000000000000000002.manifest", "00000000000000000003.manifest",
                                           "00000000000000000004.manifest"};
  EXPECT_EQ(root.listed("manifest"), remaining);
  EXPECT_EQ(root.deleted("manifest"), 1);
  const std::vector<std::string> warnings = root.lines(LogLevel::warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("GC filter returned non-candidate object; dropping [location=db/manifest/", 0), 0u);
  EXPECT_EQ(warnings[1], "GC filter returned non-candidate object; dropping [location=db/elsewhere.sst, size=42]");
}

// A layer whose deletes wait until eight are in flight (or the last has
// arrived), recording the most ever in flight: with a bound below eight the
// run would stall, above eight the record shows it.
class GatedDeletes final : public testing::ForwardingStore {
 public:
  GatedDeletes(std::shared_ptr<os::ObjectStore> inner, std::size_t total)
      : ForwardingStore(std::move(inner)), total_(total) {}
  std::expected<void, os::Error> delete_object(const os::Path& location) override {
    {
      std::unique_lock lock(mutex_);
      ++in_flight_;
      const std::size_t ticket = ++started_;
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      // Everyone who has arrived goes once eight are in flight or the last
      // has arrived.
      if (in_flight_ >= kMaxDeletionsInFlight || started_ == total_) {
        released_ = started_;
        changed_.notify_all();
      }
      // The bound only guards against a hang; a passing run never waits it out.
      if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ticket <= released_; })) timed_out_ = true;
    }
    auto result = inner_->delete_object(location);
    std::lock_guard lock(mutex_);
    --in_flight_;
    return result;
  }

  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  bool timed_out() const {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t in_flight_ = 0, started_ = 0, released_ = 0, max_in_flight_ = 0;
  bool timed_out_ = false;
};

// Twenty candidates on a pool of sixteen threads: never more than eight in
// flight; one failed deletion is logged and the other nineteen counted.
TEST(GarbageCollector, AtMostEightDeletionsInFlight) {
  GcRoot root;
  for (int v = 0; v < 21; ++v) root.write_manifest();
  root.clock_->advance(minutes(10));
  auto gated = std::make_shared<GatedDeletes>(root.store_, 20);
  root.store_->add_rule(os::FaultRule{os::Operation::Delete, "db/manifest/*05.manifest", 1, 1,
                                      os::Fault::fail_before(os::Error::generic("fault", "delete refused"))});
  auto manifests = ManifestStore::create(db_root(), gated, root.retry());
  GarbageCollectorOptions options = no_directories();
  options.manifest_options = directory(WideDuration::seconds(300));
  GarbageCollector gc(manifests, root.compactions_, root.tables_, gated, options,
                      MetricsRecorderHelper(root.recorder_, MetricLevel::Info), root.clock_, nullptr,
                      std::make_shared<quarn::runtime::ThreadPool>("gc-test", 16));
  ASSERT_TRUE(gc.handle(GcMessage::ManifestTick).has_value());
  EXPECT_FALSE(gated->timed_out());
  EXPECT_EQ(gated->max_in_flight(), kMaxDeletionsInFlight);
  EXPECT_EQ(root.deleted("manifest"), 19);
  const std::vector<std::string> remaining{"00000000000000000005.manifest", "00000000000000000021.manifest"};
  EXPECT_EQ(root.listed("manifest"), remaining);
  const std::vector<std::string> errors = root.lines(LogLevel::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("error deleting manifest [id=5, error=", 0), 0u);
}

}  // namespace
}  // namespace voreldb
