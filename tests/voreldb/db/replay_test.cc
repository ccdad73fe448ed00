// Installing memtables rebuilt from the WAL at open.
#include <gtest/gtest.h>

#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;

ReplayedMemtable replayed(std::uint64_t last_seq, std::uint64_t last_wal_id, std::int64_t last_tick) {
  auto table = KVTable::create();
  table->put(RowEntry{Bytes::from_string("k" + std::to_string(last_seq)), ValueDeletable::value(Bytes::from_string("v")),
                      last_seq, last_tick, std::nullopt});
  return ReplayedMemtable{table, last_tick, last_seq, last_wal_id};
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriterConfig config;
    config.clock = std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime(std::chrono::seconds(1000)));
    writer = TestWriter::open(os::InMemoryStore::create(), config).value();
  }
  DbInner& inner() { return writer->inner(); }
  std::unique_ptr<TestWriter> writer;
};

TEST_F(ReplayTest, TablesReplayedInOrderLeaveAllButTheLastFrozen) {
  const std::uint64_t first_wal = writer->next_wal_id_after_fence;
  auto first = replayed(10, first_wal + 2, 100);
  auto second = replayed(20, first_wal + 5, 200);

  ASSERT_TRUE(inner().replay_memtable(first).has_value());
  EXPECT_EQ(inner().state->view().memtable(), first.table);
  EXPECT_TRUE(inner().state->view().imm_memtable().empty());  // an empty memtable is not frozen
  EXPECT_EQ(writer->drain_memtable_frozen(), 0u);

  ASSERT_TRUE(inner().replay_memtable(second).has_value());
  const DbStateView view = inner().state->view();
  EXPECT_EQ(view.memtable(), second.table);
  ASSERT_EQ(view.imm_memtable().size(), 1u);
  EXPECT_EQ(view.imm_memtable().front()->table(), first.table);
  EXPECT_GE(view.imm_memtable().front()->recent_flushed_wal_id(), first.last_wal_id);
  EXPECT_EQ(writer->drain_memtable_frozen(), 1u);
  EXPECT_EQ(view.core().next_wal_sst_id, second.last_wal_id + 1);
  EXPECT_EQ(inner().wal_buffer->recent_flushed_wal_id(), second.last_wal_id);
  EXPECT_EQ(inner().oracle->last_seq(), 20u);
  EXPECT_EQ(inner().oracle->last_committed_seq(), 20u);
  EXPECT_EQ(inner().mono_clock->last_tick(), 200);
  EXPECT_EQ(writer->db->status().current_manifest.manifest.core.next_wal_sst_id, second.last_wal_id + 1);

  // New writes continue above the replayed numbers and WAL ids.
  WriteBatch batch;
  ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes("new"), quarn::base::as_bytes("v")).has_value());
  EXPECT_EQ(inner().write_with_options(std::move(batch), WriteOptions{0, false})->seq, 21u);
}

TEST_F(ReplayTest, ATableBehindTheClockFailsButKeepsTheRaisedWalId) {
  ASSERT_TRUE(inner().replay_memtable(replayed(10, 7, 500)).has_value());
  auto behind = inner().replay_memtable(replayed(11, 9, 400));
  EXPECT_EQ(error_of(behind).to_string(),
            "invalid clock tick, must be monotonic. last_tick=`500`, next_tick=`400`");
  EXPECT_EQ(inner().state->view().core().next_wal_sst_id, 10u);
  EXPECT_EQ(inner().state->view().imm_memtable().size(), 1u);  // the freeze stays too
}

}  // namespace
}  // namespace voreldb
