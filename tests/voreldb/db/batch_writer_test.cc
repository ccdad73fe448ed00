// The write road through an assembled writer: sequence numbers and create
// times, refused batches that leave nothing behind, segment prefixes,
// memtable freezes, transaction conflicts, the close, and back-pressure.
#include "voreldb/db/batch_write.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/logging.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;
using Code = VorelDBError::Code;

WriteBatch batch_of(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  WriteBatch batch;
  for (auto [key, value] : rows) {
    EXPECT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
  }
  return batch;
}

const WriteOptions kNoWait{0, false};

// Every row of the mutable and frozen memtables, oldest memtable first.
std::vector<RowEntry> memtable_rows(DbInner& inner) {
  const DbStateView view = inner.state->view();
  std::vector<RowEntry> rows;
  auto collect = [&](const KVTable& table) {
    auto it = table.iter();
    while (auto row = it.next_sync()) rows.push_back(*row);
  };
  for (auto it = view.imm_memtable().rbegin(); it != view.imm_memtable().rend(); ++it) collect(*(*it)->table());
  collect(*view.memtable());
  return rows;
}

class BatchWriterTest : public ::testing::Test {
 protected:
  std::shared_ptr<os::InMemoryStore> objects = os::InMemoryStore::create();
  std::shared_ptr<quarn::base::ManualClock> clock =
      std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::seconds(1'700'000'000)));

  std::unique_ptr<TestWriter> open(WriterConfig config = {}) {
    config.clock = clock;
    auto writer = TestWriter::open(objects, std::move(config));
    EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
    return std::move(*writer);
  }
  static std::int64_t metric(TestWriter& writer, std::string_view name) { return writer.recorder->value(name, {}); }
};

TEST_F(BatchWriterTest, BatchesGetConsecutiveNumbersSharedByTheirRows) {
  auto writer = open();
  DbInner& inner = writer->inner();
  const std::uint64_t start = inner.oracle->last_seq();
  auto first = inner.write_with_options(batch_of({{"a", "1"}, {"b", "2"}}), kNoWait);
  clock->advance(std::chrono::milliseconds(5));
  auto second = inner.write_with_options(batch_of({{"a", "3"}}), kNoWait);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->seq, start + 1);
  EXPECT_EQ(second->seq, start + 2);
  EXPECT_EQ(second->create_ts, first->create_ts + 5);
  EXPECT_EQ(inner.oracle->last_committed_seq(), start + 2);

  for (const RowEntry& row : memtable_rows(inner)) {
    const WriteHandle& handle = row.seq == first->seq ? *first : *second;
    EXPECT_EQ(row.create_ts, handle.create_ts);
  }
  EXPECT_EQ(memtable_rows(inner).size(), 3u);
  EXPECT_EQ(metric(*writer, "voreldb.db.write_batch_count"), 2);
  EXPECT_EQ(metric(*writer, "voreldb.db.write_ops"), 3);
}

TEST_F(BatchWriterTest, ACallersSequenceNumberMustBeAboveTheLastOne) {
  auto writer = open();
  DbInner& inner = writer->inner();
  ASSERT_TRUE(inner.write_with_options(batch_of({{"a", "1"}}), kNoWait).has_value());
  const std::uint64_t last = inner.oracle->last_seq();

  auto refused = inner.write_with_options(batch_of({{"a", "2"}}), WriteOptions{last, false});
  EXPECT_EQ(error_of(refused).code(), Code::InvalidSequenceNumber);
  EXPECT_EQ(error_of(refused).to_string(),
            "invalid sequence number, must be greater than the current max. provided=`" + std::to_string(last) +
                "`, current=`" + std::to_string(last) + "`");

  auto chosen = inner.write_with_options(batch_of({{"a", "3"}}), WriteOptions{last + 10, false});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->seq, last + 10);
  EXPECT_EQ(inner.write_with_options(batch_of({{"a", "4"}}), kNoWait)->seq, last + 11);
}

TEST_F(BatchWriterTest, RefusedBatchesLeaveNothingInTheWalOrTheMemtable) {
  auto writer = open();
  DbInner& inner = writer->inner();

  WriteBatch merges;
  ASSERT_TRUE(merges.merge_with_options(quarn::base::as_bytes("k"), quarn::base::as_bytes("+1")).has_value());
  struct Case {
    const char* name;
    WriteBatch batch;
    Code code;
    const char* message;
  };
  Case cases[] = {
      {"empty", WriteBatch(), Code::EmptyBatch, "empty write batch not allowed"},
      {"merge without operator", merges, Code::MergeOperatorMissing,
       "merge operator missing. A merge operator is required to read merge operands"},
  };
  std::int64_t batches = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = inner.write_with_options(std::move(c.batch), kNoWait);
    EXPECT_EQ(error_of(refused).code(), c.code);
    EXPECT_EQ(error_of(refused).to_string(), c.message);
    EXPECT_EQ(metric(*writer, "voreldb.db.write_batch_count"), ++batches);  // counted all the same
    EXPECT_EQ(inner.wal_buffer->estimated_bytes(), 0u);
    EXPECT_TRUE(memtable_rows(inner).empty());
  }
}

TEST_F(BatchWriterTest, NestingSegmentPrefixesAreRefused) {
  WriterConfig config;
  config.prefix_extractor = std::make_shared<SlashExtractor>();
  auto writer = open(config);
  DbInner& inner = writer->inner();

  auto nested = inner.write_with_options(batch_of({{"a/1", "x"}, {"ab/1", "y"}}), kNoWait);
  EXPECT_EQ(error_of(nested).code(), Code::InvalidSegmentPrefix);
  EXPECT_EQ(error_of(nested).to_string(), "segment prefix b\"ab\" would nest with existing segment b\"a\"");
  EXPECT_TRUE(memtable_rows(inner).empty());

  ASSERT_TRUE(inner.write_with_options(batch_of({{"a/1", "x"}}), kNoWait).has_value());
  EXPECT_EQ(inner.status_manager->status().memtable_segments, (SegmentSet{Bytes::from_string("a")}));
  // Against a prefix a memtable recorded, frozen or not.
  for (bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "mutable");
    if (frozen) {
      ASSERT_TRUE(inner.request_batch_writer_flush(true).has_value());
    }
    auto later = inner.write_with_options(batch_of({{"ab/2", "z"}}), kNoWait);
    EXPECT_EQ(error_of(later).code(), Code::InvalidSegmentPrefix);
    EXPECT_TRUE(inner.write_with_options(batch_of({{"a/2", "w"}}), kNoWait).has_value());
  }
}

TEST_F(BatchWriterTest, EveryBatchFreezesWhenOneRowExceedsTheLevel0Size) {
  WriterConfig config;
  config.settings.l0_sst_size_bytes = 1;
  auto writer = open(config);
  DbInner& inner = writer->inner();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(inner.write_with_options(batch_of({{"k", "v"}}), kNoWait).has_value());

  const DbStateView view = inner.state->view();
  EXPECT_EQ(view.imm_memtable().size(), 3u);
  EXPECT_TRUE(view.memtable()->is_empty());
  // An empty memtable is never frozen, not even by an explicit flush.
  ASSERT_TRUE(inner.request_batch_writer_flush(true).has_value());
  EXPECT_EQ(inner.state->view().imm_memtable().size(), 3u);
  EXPECT_EQ(writer->drain_memtable_frozen(), 3u);
}

TEST_F(BatchWriterTest, AConflictingTransactionFailsAndUsesUpItsNumber) {
  auto writer = open();
  DbInner& inner = writer->inner();
  const auto txn = quarn::base::Uuid::from_u64_pair(1, 2);
  inner.txn_manager->register_transaction(txn);
  inner.txn_manager->track_write_keys(txn, KeySet{Bytes::from_string("k")});
  auto other = inner.write_with_options(batch_of({{"k", "other"}}), kNoWait);
  ASSERT_TRUE(other.has_value());

  auto conflict = inner.write_with_options(batch_of({{"k", "mine"}}), kNoWait, CommittingTxn{txn, nullptr});
  EXPECT_EQ(error_of(conflict).to_string(), "transaction conflict");
  EXPECT_EQ(inner.write_with_options(batch_of({{"j", "1"}}), kNoWait)->seq, other->seq + 2);
}

TEST_F(BatchWriterTest, AWriteAwaitingDurabilityReturnsOnceItsWalTableIsWritten) {
  WriterConfig config;
  config.settings.flush_interval = std::chrono::milliseconds(1);
  auto writer = open(config);
  DbInner& inner = writer->inner();
  auto written = inner.write_with_options(batch_of({{"a", "1"}, {"b", "2"}}), WriteOptions{});
  ASSERT_TRUE(written.has_value());
  EXPECT_GE(inner.oracle->last_remote_persisted_seq(), written->seq);
  EXPECT_GE(writer->db->status().durable_seq, written->seq);
}

TEST_F(BatchWriterTest, WritesAfterACloseFail) {
  auto writer = open();
  writer->close();
  EXPECT_EQ(error_of(writer->db->check_closed()).to_string(), "Closed error: db is closed");
  EXPECT_EQ(error_of(writer->db->write_with_options(batch_of({{"a", "1"}}), kNoWait)).to_string(),
            "Closed error: db is closed");
  EXPECT_EQ(error_of(writer->inner().request_batch_writer_flush(false)).to_string(), "db is closed");
  EXPECT_EQ(writer->db->status().close_reason, CloseReason::Clean);
}

TEST_F(BatchWriterTest, ADurabilityWaitEndsWithTheClose) {
  // Without a WAL the memtable's cell waits for a level-0 flush, which no
  // task here performs: only the close can end the wait.
  WriterConfig config;
  config.wal_enabled = false;
  auto writer = open(config);
  auto applied = writer->inner().write_with_options(batch_of({{"a", "1"}}), kNoWait);
  ASSERT_TRUE(applied.has_value());
  auto pending = std::async(std::launch::async, [&] {
    return writer->inner().write_with_options(batch_of({{"b", "1"}}), WriteOptions{});
  });
  writer->close();
  EXPECT_EQ(error_of(pending.get()).to_string(), "db is closed");
}

TEST_F(BatchWriterTest, AFreezeFailureAfterTheCommitClosesTheDatabase) {
  auto writer = open();
  DbInner& inner = writer->inner();
  // A manifest that claims more WAL tables covered than were flushed.
  {
    std::unique_lock lock(inner.state->mutex);
    inner.state->state.modify([](StateModifier& m) { m.state.manifest.value.core.replay_after_wal_id = 100; });
  }
  auto failed = inner.write_with_options(batch_of({{"a", "1"}}), kNoWait);
  EXPECT_EQ(error_of(failed).to_string(), "invalid DB state error");
  EXPECT_EQ(memtable_rows(inner).size(), 1u);  // committed and visible
  EXPECT_EQ(error_of(inner.check_closed()).code(), Code::InvalidDBState);
  EXPECT_EQ(error_of(inner.write_with_options(batch_of({{"b", "1"}}), kNoWait)).code(), Code::InvalidDBState);
}

class BackpressureTest : public BatchWriterTest {
 protected:
  void SetUp() override {
    writer = open();
    ASSERT_TRUE(writer->inner().write_with_options(batch_of({{"k", "v"}}), kNoWait).has_value());
    buffered = writer->inner().wal_buffer->estimated_bytes();
    ASSERT_GT(buffered, 0u);
  }
  // A write on another thread; it parks on the manual clock when held.
  std::future<std::expected<WriteHandle, VorelDBError>> write_async() {
    return std::async(std::launch::async, [this] {
      return writer->inner().write_with_options(batch_of({{"k", "w"}}), kNoWait);
    });
  }
  std::int64_t held() { return metric(*writer, "voreldb.db.backpressure_count"); }

  std::unique_ptr<TestWriter> writer;
  std::uint64_t buffered = 0;
};

TEST_F(BackpressureTest, OneByteBelowTheLimitPasses) {
  writer->inner().settings.max_unflushed_bytes = buffered + 1;
  EXPECT_TRUE(writer->inner().maybe_apply_backpressure().has_value());
  EXPECT_EQ(held(), 0);
}

TEST_F(BackpressureTest, HeldAtTheLimitWarnsEvery30SecondsAndAFlushReleasesIt) {
  writer->inner().settings.max_unflushed_bytes = buffered;
  quarn::base::LogCapture logs;
  auto pending = write_async();
  clock->wait_for_waiters(1);
  EXPECT_EQ(held(), 1);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, kDbLogTarget, "applying backpressure"));

  clock->advance(std::chrono::seconds(29));
  clock->wait_for_waiters(1);
  EXPECT_FALSE(logs.contains(spdlog::level::warn, kDbLogTarget, "backpressure timeout"));
  clock->advance(std::chrono::seconds(1));
  clock->wait_for_waiters(1);  // warned, checked again, parked again
  EXPECT_TRUE(logs.contains(spdlog::level::warn, kDbLogTarget,
                            "backpressure timeout: waited 30s, no memtable/WAL flushed yet"));
  EXPECT_EQ(held(), 2);

  ASSERT_TRUE(writer->inner().request_batch_writer_flush(false).has_value());
  auto written = pending.get();
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
}

TEST_F(BackpressureTest, AHeldWriterFailsWhenTheDatabaseCloses) {
  writer->inner().settings.max_unflushed_bytes = buffered;
  auto pending = write_async();
  clock->wait_for_waiters(1);
  writer->close();
  EXPECT_EQ(error_of(pending.get()).to_string(), "db is closed");
}

TEST_F(BackpressureTest, NothingToWaitForDoesNotSpin) {
  // Nothing buffered is ever below a limit of 0.
  ASSERT_TRUE(writer->inner().request_batch_writer_flush(false).has_value());
  ASSERT_EQ(writer->inner().wal_buffer->estimated_bytes(), 0u);
  writer->inner().settings.max_unflushed_bytes = 0;
  auto pending = write_async();
  clock->wait_for_waiters(1);
  EXPECT_EQ(held(), 1);  // parked after one pass, not looping
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  writer->close();
  EXPECT_EQ(error_of(pending.get()).to_string(), "db is closed");
}

}  // namespace
}  // namespace voreldb

namespace voreldb {
namespace {

TEST(MonitorFirstWrite, WarnsOnceWhenTheWriteIsNotDurableAfterFiveSeconds) {
  constexpr std::string_view kWarning = "First write not durable after 5 seconds and WAL is disabled.";
  struct Case {
    const char* name;
    bool durable_first;
    bool warned;
  };
  for (const Case c : {Case{"never durable", false, true}, Case{"durable in time", true, false}}) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<quarn::base::ManualClock>();
    WatchableOnceCell<DurableResult> durable;
    quarn::base::LogCapture logs;
    std::jthread monitor([&](std::stop_token stop) { monitor_first_write(durable.reader(), clock, stop); });
    clock->wait_for_waiters(1);
    if (c.durable_first) durable.write(DurableResult{});
    clock->advance(std::chrono::seconds(5));
    monitor.join();
    std::size_t warnings = 0;
    for (const auto& entry : logs.entries()) {
      warnings += entry.target == kBatchWriteLogTarget && entry.message.find(kWarning) != std::string::npos;
    }
    EXPECT_EQ(warnings, c.warned ? 1u : 0u);
  }
}

}  // namespace
}  // namespace voreldb
