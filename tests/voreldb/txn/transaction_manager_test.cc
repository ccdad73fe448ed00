#include "voreldb/txn/transaction_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::Uuid;
using Bound = BytesRange::Bound;

Bytes b(std::string_view text) { return Bytes::from_string(text); }
std::vector<std::uint8_t> v(std::string_view text) { return {text.begin(), text.end()}; }
Uuid id(std::uint8_t n) { return Uuid(Uuid::ByteArray{n}); }
KeySet keys(std::initializer_list<std::string_view> list) {
  KeySet set;
  for (auto key : list) set.insert(b(key));
  return set;
}

class TransactionManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<DbOracle> oracle = std::make_shared<DbOracle>(
      0, std::make_shared<DbStatusManager>(0, VersionedManifest{}, DbStatusManager::Segments{}));
  TransactionManager manager{oracle, std::make_shared<DbRand>(1)};

  // Another transaction keeps the committed queue alive.
  void commit_batch(const KeySet& written, std::uint64_t seq) {
    manager.track_recent_committed_write_batch(written, seq);
  }
};

TEST_F(TransactionManagerTest, NoActiveTransactionKeepsNothing) {
  EXPECT_EQ(manager.min_active_seq(), std::nullopt);
  commit_batch(keys({"a"}), 3);
  EXPECT_EQ(manager.recent_committed_count(), 0u);
  EXPECT_EQ(oracle->last_committed_seq(), 3u);
  EXPECT_FALSE(manager.check_has_conflict(id(1)));
}

TEST_F(TransactionManagerTest, WriteWriteConflictCountsOnlyLaterCommits) {
  manager.register_transaction(id(1));  // starts at 0
  oracle->raise_last_committed_seq(5);
  manager.register_transaction(id(2));  // starts at 5
  manager.track_write_keys(id(1), keys({"k"}));
  manager.track_write_keys(id(2), keys({"k"}));
  commit_batch(keys({"k", "other"}), 5);
  // Committed at the second transaction's start: no conflict for it.
  EXPECT_TRUE(manager.check_has_conflict(id(1)));
  EXPECT_FALSE(manager.check_has_conflict(id(2)));
  commit_batch(keys({"k"}), 6);
  EXPECT_TRUE(manager.check_has_conflict(id(2)));
}

TEST_F(TransactionManagerTest, ReadConflictsNeedReadKeysOrRanges) {
  manager.register_transaction(id(1));  // serializable: tracks reads
  manager.register_transaction(id(2));  // snapshot: no reads tracked
  manager.register_transaction(id(3));
  manager.track_read_keys(id(1), keys({"r"}));
  manager.track_write_keys(id(2), keys({"w"}));
  manager.track_read_range(id(3), BytesRange{Bound::included(v("s")), Bound::unbounded()});
  commit_batch(keys({"r"}), 1);
  EXPECT_TRUE(manager.check_has_conflict(id(1)));
  EXPECT_FALSE(manager.check_has_conflict(id(2)));
  EXPECT_FALSE(manager.check_has_conflict(id(3)));
  commit_batch(keys({"zz"}), 2);
  EXPECT_TRUE(manager.check_has_conflict(id(3)));
}

TEST_F(TransactionManagerTest, ScannedRangesContainTheirKeys) {
  struct Case {
    std::string key;
    bool conflicts;
  };
  const std::string c_ff = std::string("c") + '\xff';
  const Case cases[] = {{"b", true}, {"bz", true}, {c_ff, true}, {"d", false}, {"a", false}};
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Uuid txn = id(static_cast<std::uint8_t>(++seq));
    manager.register_transaction(txn);
    manager.track_read_range(txn, BytesRange{Bound::included(v("b")), Bound::excluded(v("d"))});
    commit_batch(keys({c.key}), 100 + seq);
    EXPECT_EQ(manager.check_has_conflict(txn), c.conflicts);
    manager.unregister_transaction(txn);
  }

  // An excluded start leaves its key out; an included end takes it in.
  manager.register_transaction(id(50));
  manager.track_read_range(id(50), BytesRange{Bound::excluded(v("b")), Bound::included(v("d"))});
  commit_batch(keys({"b"}), 200);
  EXPECT_FALSE(manager.check_has_conflict(id(50)));
  commit_batch(keys({"d"}), 201);
  EXPECT_TRUE(manager.check_has_conflict(id(50)));
}

TEST_F(TransactionManagerTest, CommittedTransactionsConflictLikeWriteBatches) {
  manager.register_transaction(id(1));
  manager.register_transaction(id(2));
  manager.track_write_keys(id(1), keys({"k"}));
  manager.track_write_keys(id(2), keys({"k"}));
  manager.track_read_keys(id(2), keys({"r"}));
  manager.track_recent_committed_txn(id(2), 4);
  EXPECT_EQ(oracle->last_committed_seq(), 4u);
  EXPECT_TRUE(manager.check_has_conflict(id(1)));
  // The committed entry keeps no read keys: a later check for it is silent.
  EXPECT_FALSE(manager.check_has_conflict(id(2)));
  EXPECT_EQ(manager.recent_committed_count(), 1u);
}

TEST_F(TransactionManagerTest, InactiveIdsAreIgnoredButStillRaiseTheCommittedSeq) {
  manager.track_read_keys(id(9), keys({"a"}));
  manager.track_write_keys(id(9), keys({"a"}));
  manager.track_read_range(id(9), BytesRange::unbounded());
  EXPECT_FALSE(manager.check_has_conflict(id(9)));
  manager.track_recent_committed_txn(id(9), 8);
  EXPECT_EQ(oracle->last_committed_seq(), 8u);
  manager.track_recent_committed_txn(id(9), 3);
  commit_batch(keys({"a"}), 2);
  EXPECT_EQ(oracle->last_committed_seq(), 8u);
  EXPECT_EQ(manager.min_active_seq(), std::nullopt);
}

TEST_F(TransactionManagerTest, RecyclingDropsCommitsBeforeTheOldestStart) {
  manager.register_transaction(id(1));  // starts at 0
  commit_batch(keys({"a"}), 3);
  manager.register_transaction(id(2));  // starts at 3
  commit_batch(keys({"b"}), 4);
  manager.register_transaction(id(3));  // starts at 4
  EXPECT_EQ(manager.min_active_seq(), 0u);
  EXPECT_EQ(manager.recent_committed_count(), 2u);

  manager.unregister_transaction(id(1));
  EXPECT_EQ(manager.min_active_seq(), 3u);
  EXPECT_EQ(manager.recent_committed_count(), 2u);  // the commit at 3 equals the oldest start and stays

  manager.unregister_transaction(id(2));
  EXPECT_EQ(manager.min_active_seq(), 4u);
  EXPECT_EQ(manager.recent_committed_count(), 1u);

  manager.unregister_transaction(id(3));
  EXPECT_EQ(manager.min_active_seq(), std::nullopt);
  EXPECT_EQ(manager.recent_committed_count(), 0u);
}

TEST_F(TransactionManagerTest, RegistrationRefusesAnIdAlreadyOpen) {
  EXPECT_EQ(manager.register_transaction(id(1)), 0u);
  manager.track_write_keys(id(1), keys({"k"}));
  oracle->raise_last_committed_seq(9);
  EXPECT_EQ(manager.register_transaction(id(1)), std::nullopt);
  EXPECT_EQ(manager.min_active_seq(), 0u);
  manager.register_transaction(id(2));
  commit_batch(keys({"k"}), 10);
  EXPECT_TRUE(manager.check_has_conflict(id(1)));  // its write keys survived the refused registration
  // Once the first ends, the id can be registered again.
  manager.unregister_transaction(id(1));
  EXPECT_EQ(manager.register_transaction(id(1)), 10u);
}

}  // namespace
}  // namespace voreldb
