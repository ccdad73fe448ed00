// Replaying WAL tables written by the table store into memtable tables.
#include "voreldb/db/wal_replay.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "base/logging.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "../tablestore/recording_store.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Bytes;

RowEntry row(std::string key, std::uint64_t seq, std::optional<std::int64_t> create_ts = std::nullopt) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string("v" + key)), seq, create_ts,
                  std::nullopt};
}

// Holds reads of one path until released, so a later load finishes first.
class GateStore final : public os::ObjectStore {
 public:
  GateStore(std::shared_ptr<os::ObjectStore> inner, std::string gated) : inner_(std::move(inner)), gated_(gated) {}
  using os::ObjectStore::get;
  using os::ObjectStore::put;
  std::string display_name() const override { return "Gate"; }
  std::expected<os::PutResult, os::Error> put(const os::Path& l, Bytes p, const os::PutOptions& o) override {
    return inner_->put(l, std::move(p), o);
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(const os::Path& l,
                                                                               const os::MultipartOptions& o) override {
    return inner_->put_multipart(l, o);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& l, const os::GetOptions& o) override {
    if (l.str() == gated_) {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return open_; });
    } else {
      std::lock_guard lock(mutex_);
      ++other_reads_;
      read_.notify_all();
    }
    return inner_->get(l, o);
  }
  std::unique_ptr<os::ListStream> list(const os::Path& p, const std::optional<os::Path>& o) override {
    return inner_->list(p, o);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& p) override {
    return inner_->list_with_delimiter(p);
  }
  std::expected<void, os::Error> delete_object(const os::Path& l) override { return inner_->delete_object(l); }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void set_gated(std::string path) { gated_ = std::move(path); }
  void wait_for_other_reads(int n) {
    std::unique_lock lock(mutex_);
    read_.wait(lock, [&] { return other_reads_ >= n; });
  }

 private:
  std::shared_ptr<os::ObjectStore> inner_;
  std::string gated_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable read_;
  bool open_ = false;
  int other_reads_ = 0;
};

struct WalReplayTest : ::testing::Test {
  std::shared_ptr<os::ObjectStore> memory = os::InMemoryStore::create();
  std::shared_ptr<testing::RecordingStore> recording = std::make_shared<testing::RecordingStore>(memory);
  std::shared_ptr<os::ObjectStore> store = recording;
  std::shared_ptr<quarn::runtime::ThreadPool> pool = std::make_shared<quarn::runtime::ThreadPool>("replay", 3);
  ManifestCore core;

  std::shared_ptr<TableStore> table_store() {
    TableStore::Options options;
    options.path_resolver = PathResolver(*os::Path::parse("db"));
    options.main_store = store;
    return TableStore::create(std::move(options));
  }
  void write_wal(std::uint64_t id, const std::vector<RowEntry>& rows) {
    auto ts = table_store();
    auto builder = ts->format().wal_table_builder();
    for (const auto& r : rows) ASSERT_TRUE(builder.add(r).has_value());
    auto built = std::move(builder).build();
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    ASSERT_TRUE(ts->write_sst(SsTableId::wal(id), *built, false).has_value());
  }
  void write_raw(std::uint64_t id, std::size_t bytes) {
    ASSERT_TRUE(memory->put(table_store()->path(SsTableId::wal(id)), Bytes(std::vector<std::uint8_t>(bytes, 7))));
  }
  WalReplayIterator replay(std::uint64_t start, std::uint64_t end, std::uint64_t min_bytes = 1ULL << 40,
                           std::uint64_t batch = 4) {
    WalReplayOptions options;
    options.min_memtable_bytes = min_bytes;
    options.sst_batch_size = batch;
    return *WalReplayIterator::range(options, core, table_store(), pool, start, end);
  }
  // Every result of the replay, failing the test on an error.
  std::vector<ReplayedTable> drain(WalReplayIterator& it) {
    std::vector<ReplayedTable> out;
    for (int guard = 0; guard < 100; ++guard) {
      auto next = it.next();
      EXPECT_TRUE(next.has_value()) << next.error().to_string();
      if (!next || !*next) break;
      out.push_back(std::move(**next));
    }
    return out;
  }
  static std::vector<std::string> keys(const ReplayedTable& t) {
    std::vector<std::string> out;
    auto it = t.table->iter();
    while (auto r = it.next_sync()) out.push_back(std::string(r->key.as_string_view()));
    return out;
  }
};

TEST_F(WalReplayTest, EmptyRangeGivesNothing) {
  auto it = replay(5, 5);
  auto next = it.next();
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->has_value());
}

TEST_F(WalReplayTest, BatchSizeZeroIsRefused) {
  WalReplayOptions options;
  options.sst_batch_size = 0;
  auto it = WalReplayIterator::range(options, core, table_store(), pool, 1, 3);
  const auto& error = error_of(it);
  EXPECT_EQ(error.code(), VorelDBError::Code::InvalidSSTBatchSize);
  EXPECT_EQ(error.to_string(), "invalid sst batch size. size=`0`");
}

TEST_F(WalReplayTest, RowsAtOrBelowTheThresholdGiveOneEmptyResult) {
  core.last_l0_seq = 10;
  core.last_l0_clock_tick = 50;
  write_wal(1, {row("a", 3)});
  write_wal(2, {row("b", 10)});
  write_wal(3, {row("c", 9, 500)});
  auto it = replay(1, 4);
  auto results = drain(it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].table->is_empty());
  EXPECT_EQ(results[0].last_wal_id, 3u);
  EXPECT_EQ(results[0].last_seq, 10u);
  EXPECT_EQ(results[0].last_tick, 50);
  EXPECT_FALSE(it.next()->has_value());
}

TEST_F(WalReplayTest, ResultsAreCutAtTableBoundaries) {
  write_wal(1, {row("a", 1), row("b", 2)});
  write_wal(2, {});
  write_wal(3, {row("c", 3)});
  write_wal(4, {row("d", 4)});
  {
    SCOPED_TRACE("min_memtable_bytes 0");
    auto it = replay(1, 5, 0);
    auto results = drain(it);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(keys(results[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(results[0].last_wal_id, 1u);
    EXPECT_EQ(keys(results[1]), (std::vector<std::string>{"c"}));  // the row-less table joins the next
    EXPECT_EQ(results[1].last_wal_id, 3u);
    EXPECT_EQ(results[2].last_wal_id, 4u);
    EXPECT_EQ(results[2].last_seq, 4u);
  }
  {
    SCOPED_TRACE("larger than the log");
    auto it = replay(1, 5, 1ULL << 40, 1);
    auto results = drain(it);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(keys(results[0]), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(results[0].last_wal_id, 4u);
  }
}

TEST_F(WalReplayTest, ZeroByteFenceAdvancesTheLastWalId) {
  write_wal(1, {row("a", 1)});
  ASSERT_TRUE(table_store()->write_wal_fence(2).has_value());
  auto it = replay(1, 3);
  auto results = drain(it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(keys(results[0]), (std::vector<std::string>{"a"}));
  EXPECT_EQ(results[0].last_wal_id, 2u);
}

TEST_F(WalReplayTest, ShortNonEmptyObjectIsCorruption) {
  write_wal(1, {row("a", 1)});
  write_raw(2, 5);
  write_wal(3, {row("c", 3)});
  auto it = replay(1, 4);
  auto next = it.next();
  const auto& error = error_of(next);
  EXPECT_EQ(error.code(), VorelDBError::Code::ChecksumMismatch);
  EXPECT_NE(error.to_string().find("db/wal/"), std::string::npos) << error.to_string();
}

TEST_F(WalReplayTest, LaterLoadFinishingFirstStillComesInIdOrder) {
  auto gate = std::make_shared<GateStore>(memory, "");
  write_wal(1, {row("b", 1)});
  write_wal(2, {row("a", 2)});
  gate->set_gated(table_store()->path(SsTableId::wal(1)).str());
  store = gate;
  auto it = replay(1, 3, 0);
  // The second table is read while the first load is held.
  gate->wait_for_other_reads(3);
  gate->open();
  auto results = drain(it);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(keys(results[0]), (std::vector<std::string>{"b"}));
  EXPECT_EQ(results[0].last_wal_id, 1u);
  EXPECT_EQ(keys(results[1]), (std::vector<std::string>{"a"}));
}

TEST_F(WalReplayTest, CreateTimesOnlyRaiseTheLastTick) {
  core.last_l0_clock_tick = 100;
  write_wal(1, {row("a", 1), row("b", 2, -500), row("c", 3, 90)});
  auto it = replay(1, 2);
  auto results = drain(it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].last_tick, 100);
  EXPECT_EQ(results[0].last_seq, 3u);
  write_wal(2, {row("d", 4, 250)});
  auto again = replay(1, 3);
  EXPECT_EQ(drain(again).at(0).last_tick, 250);
}

TEST_F(WalReplayTest, ChecksumFailureIsRetriedOnceWithAWarning) {
  write_wal(1, {row("a", 1), row("b", 2)});
  quarn::base::LogCapture capture;
  recording->corrupt_next_reads(1);
  auto it = replay(1, 2);
  auto results = drain(it);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(keys(results[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(capture.contains(quarn::base::LogLevel::warn, "voreldb::tablestore",
                               "retrying SST read after validation failure [reason=CrcMismatch"));
}

TEST_F(WalReplayTest, DroppingTheIteratorWithLoadsQueuedIsSafe) {
  for (std::uint64_t id = 1; id <= 8; ++id) write_wal(id, {row(fmt::format("k{}", id), id)});
  {
    auto it = replay(1, 9, 0, 4);
    ASSERT_TRUE(it.next().has_value());
  }
  pool->shutdown();
}

}  // namespace
}  // namespace voreldb
