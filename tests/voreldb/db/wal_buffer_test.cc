// The WAL buffer manager on its own: size estimates, the flush trigger, WAL
// ids, releasing buffers, and flush passes against a fault-injecting store.
#include "voreldb/db/wal_buffer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;

RowEntry row(std::string_view key, std::string_view value, std::uint64_t seq,
             std::optional<std::int64_t> create_ts = std::nullopt, std::optional<std::int64_t> expire_ts = std::nullopt) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string(value)), seq, create_ts, expire_ts};
}

// The cell is written with success.
bool durable_ok(const DurableWatcher& cell) {
  auto value = cell.read();
  return value.has_value() && value->has_value();
}

class CountingIds final : public WalIdStore {
 public:
  std::uint64_t next_wal_id() override { return next.fetch_add(1); }
  std::atomic<std::uint64_t> next{1};
};

class WalBufferTest : public ::testing::Test {
 protected:
  std::shared_ptr<os::FaultInjectingStore> objects = os::FaultInjectingStore::create(os::InMemoryStore::create());
  std::shared_ptr<const TableStore> tables = make_table_store(objects);
  std::shared_ptr<DbStatusManager> status =
      std::make_shared<DbStatusManager>(0, VersionedManifest{}, DbStatusManager::Segments{});
  std::shared_ptr<DbOracle> oracle = std::make_shared<DbOracle>(0, status);
  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const DbStats> stats = DbStats::create(MetricsRecorderHelper(recorder, MetricLevel::Debug));
  std::shared_ptr<CountingIds> ids = std::make_shared<CountingIds>();
  // Never started: flush requests queue on the task's channel. One per
  // manager, as each registers a "wal_writer".
  std::vector<std::unique_ptr<MessageHandlerExecutor>> executors;

  std::shared_ptr<WalBufferManager> manager(std::uint64_t max_wal_bytes = 1 << 20) {
    auto made = std::make_shared<WalBufferManager>(ids, status, stats, 0, oracle, tables, max_wal_bytes, std::nullopt);
    executors.push_back(
        std::make_unique<MessageHandlerExecutor>(status, std::make_shared<quarn::base::MonotonicClock>()));
    EXPECT_TRUE(made->init(*executors.back()).has_value());
    return made;
  }
  std::int64_t flush_requests() const { return recorder->value("voreldb.db.wal_buffer_flush_requests", {}); }
  static std::string wal_path(std::uint64_t id) {
    return "db/wal/" + std::string(20 - std::to_string(id).size(), '0') + std::to_string(id) + ".sst";
  }
};

TEST_F(WalBufferTest, SizeEstimates) {
  EXPECT_EQ(wal_row_size_estimate(row("k", "v", 1)), 10u);
  EXPECT_EQ(wal_row_size_estimate(row("abc", "defg", 1, 5)), 23u);
  EXPECT_EQ(wal_row_size_estimate(row("abc", "defg", 1, 5, 9)), 31u);
  RowEntry tombstone{Bytes::from_string("abc"), ValueDeletable::tombstone(), 1, std::nullopt, std::nullopt};
  EXPECT_EQ(wal_row_size_estimate(tombstone), 11u);

  struct Case {
    std::uint64_t rows, size, block_size, expected;
  };
  const Case cases[] = {
      {0, 0, 4096, 0},
      {1, 10, 4096, 120},  // raw 19, one block: 19 + 2 + 14 + 85
      {300, 3000, 4096, 5700 + 600 + 2 * 14 + 85},
      {1, 4087, 4096, 4096 + 2 + 14 + 85},      // raw exactly one block
      {1, 4088, 4096, 4097 + 2 + 2 * 14 + 85},  // one byte into a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.size << " bytes");
    EXPECT_EQ(wal_table_size_estimate(c.rows, c.size, c.block_size), c.expected);
  }

  auto wal = manager();
  EXPECT_EQ(wal->estimated_bytes(), 0u);
  (void)wal->append(std::vector{row("k", "v", 1)});
  EXPECT_EQ(wal->estimated_bytes(), 120u);
  wal->freeze_current_wal();
  (void)wal->append(std::vector{row("k", "v", 2)});
  EXPECT_EQ(wal->estimated_bytes(), 240u);  // frozen and current both count
}

TEST_F(WalBufferTest, TriggersAtExactlyTheThresholdOncePerGeneration) {
  struct Case {
    std::uint64_t threshold;
    std::int64_t requests;
  };
  for (const Case c : {Case{120, 1}, Case{121, 0}}) {
    SCOPED_TRACE(c.threshold);
    const std::int64_t before = flush_requests();
    auto wal = manager(c.threshold);
    (void)wal->append(std::vector{row("k", "v", 1)});
    ASSERT_TRUE(wal->maybe_trigger_flush().has_value());
    EXPECT_EQ(flush_requests() - before, c.requests);
  }

  auto wal = manager(120);
  const std::int64_t before = flush_requests();
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    (void)wal->append(std::vector{row("k", "v", seq)});
    ASSERT_TRUE(wal->maybe_trigger_flush().has_value());
  }
  EXPECT_EQ(flush_requests() - before, 1);
  wal->freeze_current_wal();
  (void)wal->append(std::vector{row("k", "v", 6)});
  ASSERT_TRUE(wal->maybe_trigger_flush().has_value());
  EXPECT_EQ(flush_requests() - before, 2);
}

TEST_F(WalBufferTest, AnEmptyBufferTakesNoIdAndHasNothingToWaitFor) {
  auto wal = manager();
  wal->freeze_current_wal();
  EXPECT_EQ(ids->next.load(), 1u);
  EXPECT_TRUE(wal->flushing_wals().empty());
  EXPECT_FALSE(wal->watcher_for_oldest_unflushed_wal().has_value());
  // A pass over nothing writes nothing.
  ASSERT_TRUE(wal->do_flush().has_value());
  EXPECT_TRUE(objects->calls().empty());

  (void)wal->append(std::vector{row("k", "v", 1)});
  ASSERT_TRUE(wal->watcher_for_oldest_unflushed_wal().has_value());
}

TEST_F(WalBufferTest, ReleaseStopsAtTheFirstBufferNotBothDurableAndApplied) {
  auto wal = manager();
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    (void)wal->append(std::vector{row("k", "v", seq)});
    wal->freeze_current_wal();
  }
  auto ids_left = [&] {
    std::vector<std::uint64_t> left;
    for (const auto& [id, buffer] : wal->flushing_wals()) left.push_back(id);
    return left;
  };
  oracle->advance_durable_seq(2);
  wal->maybe_release_immutable_wals();
  EXPECT_EQ(ids_left(), (std::vector<std::uint64_t>{1, 2, 3}));  // nothing applied yet

  wal->track_last_applied_seq(1);  // applied 1, durable 2
  EXPECT_EQ(ids_left(), (std::vector<std::uint64_t>{2, 3}));
  wal->track_last_applied_seq(3);  // applied 3, durable 2
  EXPECT_EQ(ids_left(), (std::vector<std::uint64_t>{3}));
}

TEST_F(WalBufferTest, AFlushPassWritesOldestFirstAndMakesRowsDurable) {
  auto wal = manager();
  const std::vector first{row("a", "1", 1, 10), row("b", "2", 1, 10)};
  auto first_durable = wal->append(first);
  wal->freeze_current_wal();
  const std::vector second{row("a", "3", 2, 11)};
  auto second_durable = wal->append(second);

  ASSERT_TRUE(wal->do_flush().has_value());
  EXPECT_TRUE(durable_ok(first_durable));
  EXPECT_TRUE(durable_ok(second_durable));
  EXPECT_EQ(wal->recent_flushed_wal_id(), 2u);
  EXPECT_EQ(oracle->last_remote_persisted_seq(), 2u);
  EXPECT_EQ(status->status().durable_seq, 2u);
  EXPECT_EQ(read_wal_table(tables, 1).value(), first);
  EXPECT_EQ(read_wal_table(tables, 2).value(), second);
  EXPECT_EQ(recorder->value("voreldb.db.wal_buffer_flushes", {}), 2);

  // Written and applied: released.
  wal->track_last_applied_seq(2);
  EXPECT_FALSE(wal->watcher_for_oldest_unflushed_wal().has_value());
}

TEST_F(WalBufferTest, AFailedTableStopsThePassAndLeavesLaterCellsForCleanup) {
  objects->add_rule(os::FaultRule{os::Operation::Put, wal_path(2), 1, UINT64_MAX,
                                  os::Fault::fail_before(os::Error::generic("test", "disk on fire"))});
  auto wal = manager();
  std::vector<DurableWatcher> cells;
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    cells.push_back(wal->append(std::vector{row("k", "v", seq)}));
    wal->freeze_current_wal();
  }
  auto failed = wal->do_flush();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), VorelDBError::Code::ObjectStoreError);
  EXPECT_TRUE(durable_ok(cells[0]));
  EXPECT_FALSE(cells[1].read().has_value());
  EXPECT_FALSE(cells[2].read().has_value());
  EXPECT_EQ(wal->recent_flushed_wal_id(), 1u);
  EXPECT_EQ(oracle->last_remote_persisted_seq(), 1u);
  EXPECT_FALSE(objects->get(*os::Path::parse(wal_path(3))).has_value());  // never attempted

  wal->fail_unflushed(failed.error());
  for (std::size_t i : {1u, 2u}) {
    ASSERT_TRUE(cells[i].read().has_value());
    EXPECT_EQ(error_of(*cells[i].read()).code(), VorelDBError::Code::ObjectStoreError);
  }
}

TEST_F(WalBufferTest, AnExistingObjectAtTheIdIsAFence) {
  ASSERT_TRUE(tables->write_wal_fence(1).has_value());
  auto wal = manager();
  auto cell = wal->append(std::vector{row("k", "v", 1)});
  auto fenced = wal->do_flush();
  ASSERT_FALSE(fenced.has_value());
  EXPECT_EQ(fenced.error().code(), VorelDBError::Code::Fenced);
  EXPECT_EQ(fenced.error().to_string(), "detected newer DB client");
  EXPECT_FALSE(cell.read().has_value());
  EXPECT_EQ(oracle->last_remote_persisted_seq(), 0u);
  // The fence stays as it was: empty.
  EXPECT_EQ(objects->get(*os::Path::parse(wal_path(1)))->body.size(), 0u);
}

}  // namespace
}  // namespace voreldb
