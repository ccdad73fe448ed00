#include "voreldb/txn/oracle.h"

#include <gtest/gtest.h>

#include <thread>

namespace voreldb {
namespace {

std::shared_ptr<DbStatusManager> status_manager(std::uint64_t durable_seq) {
  return std::make_shared<DbStatusManager>(durable_seq, VersionedManifest{}, DbStatusManager::Segments{});
}

TEST(DbOracle, StartsAllCountersAtTheInitialSequence) {
  DbOracle oracle(12, status_manager(0));
  EXPECT_EQ(oracle.last_seq(), 12u);
  EXPECT_EQ(oracle.last_committed_seq(), 12u);
  EXPECT_EQ(oracle.last_remote_persisted_seq(), 12u);
  EXPECT_EQ(oracle.next_seq(), 13u);
  EXPECT_EQ(oracle.last_seq(), 13u);
  oracle.raise_last_seq(10);
  EXPECT_EQ(oracle.last_seq(), 13u);
  oracle.raise_last_seq(20);
  EXPECT_EQ(oracle.last_seq(), 20u);
}

TEST(DbOracle, AdvanceDurableSeqRaisesAndReportsOnlyForward) {
  struct Case {
    std::uint64_t persisted;  // the oracle's start
    std::uint64_t published;  // the status's durable sequence number
    std::uint64_t advance;
    std::uint64_t persisted_after;
    std::uint64_t published_after;
    bool notified;
  };
  const Case cases[] = {
      {10, 10, 5, 10, 10, false},
      {10, 10, 10, 10, 10, false},
      {10, 12, 11, 11, 12, false},
      {10, 10, 15, 15, 15, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advance);
    auto status = status_manager(c.published);
    auto watcher = status->subscribe();
    DbOracle oracle(c.persisted, status);
    oracle.advance_durable_seq(c.advance);
    EXPECT_EQ(oracle.last_remote_persisted_seq(), c.persisted_after);
    EXPECT_EQ(status->status().durable_seq, c.published_after);
    EXPECT_EQ(watcher.has_changed(), c.notified);
  }
}

TEST(DbOracle, RaisesToSevenAndFiveInEitherOrderLeaveSeven) {
  for (bool seven_first : {true, false}) {
    DbOracle oracle(0, status_manager(0));
    std::thread first([&] { oracle.raise_last_committed_seq(seven_first ? 7 : 5); });
    first.join();
    std::thread second([&] { oracle.raise_last_committed_seq(seven_first ? 5 : 7); });
    second.join();
    EXPECT_EQ(oracle.last_committed_seq(), 7u);
  }
}

}  // namespace
}  // namespace voreldb
