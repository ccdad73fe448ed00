// Snapshots on an assembled writer: the registry and its lowest pinned
// sequence, reads pinned at the snapshot's sequence before and after a
// level-0 flush, and the close.
#include "voreldb/txn/db_snapshot.h"

#include <gtest/gtest.h>

#include "support/python_oracle.h"
#include "txn_test_util.h"

namespace voreldb::txn_test {
namespace {

std::shared_ptr<const DbSnapshot> take(Db& db) {
  auto snapshot = db.snapshot();
  EXPECT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  return snapshot ? *snapshot : nullptr;
}

TEST_F(TxnTest, SnapshotsRegisterUntilTheirLastHandleGoes) {
  SnapshotManager& registry = *inner().snapshot_manager;
  EXPECT_EQ(registry.min_active_seq(), std::nullopt);
  write({{"a", "1"}});
  auto first = take(db());
  auto second = take(db());
  EXPECT_EQ(first->seq(), second->seq());
  EXPECT_EQ(first->seq(), inner().oracle->last_committed_seq());
  EXPECT_NE(first->id(), second->id());
  write({{"a", "2"}});
  auto third = take(db());
  EXPECT_EQ(third->seq(), first->seq() + 1);
  EXPECT_EQ(registry.min_active_seq(), first->seq());

  std::shared_ptr<const DbSnapshot> clone = first;
  first.reset();
  EXPECT_EQ(registry.size(), 3u);  // the clone keeps the registration
  clone.reset();
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.min_active_seq(), second->seq());
  second.reset();
  EXPECT_EQ(registry.min_active_seq(), third->seq());
  // The flush's retention bound is the lower of snapshots and transactions.
  auto txn = begin();
  write({{"a", "3"}});
  auto newest = take(db());
  EXPECT_EQ(inner().min_active_seq(), third->seq());
  third.reset();
  EXPECT_EQ(inner().min_active_seq(), txn->started_seq());
  txn.reset();
  EXPECT_EQ(inner().min_active_seq(), newest->seq());
  newest.reset();
  EXPECT_EQ(inner().min_active_seq(), std::nullopt);
}

TEST_F(TxnTest, AGivenSequenceIsRegisteredAsIs) {
  SnapshotManager& registry = *inner().snapshot_manager;
  const auto [id, seq] = registry.new_snapshot(42);
  EXPECT_EQ(seq, 42u);
  EXPECT_EQ(registry.min_active_seq(), 42u);
  registry.drop_snapshot(id);
  EXPECT_EQ(registry.min_active_seq(), std::nullopt);
  EXPECT_THROW(registry.drop_snapshot(id), quarn::base::ProgramFault);
}

// Python's uuid module reads the ids of snapshots and transactions as
// random (version 4) RFC 4122 UUIDs.
TEST_F(TxnTest, IdsAreVersionFourUuids) {
  std::string input;
  std::vector<std::shared_ptr<const DbSnapshot>> snapshots;
  std::vector<std::unique_ptr<DbTransaction>> txns;
  for (int i = 0; i < 8; ++i) {
    snapshots.push_back(take(db()));
    txns.push_back(begin());
    input += snapshots.back()->id().to_string() + "\n" + txns.back()->id().to_string() + "\n";
  }
  const std::string code =
      "import sys, uuid\n"
      "for line in sys.stdin.read().split():\n"
      "    u = uuid.UUID(line)\n"
      "    print(u.version, u.variant == uuid.RFC_4122)\n";
  const std::string python = quarn::testing::python_with({"uuid"});
  const std::string answer = quarn::testing::run_python_code(code, input, python);
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "4 True\n";
  EXPECT_EQ(answer, expected);
}

TEST_F(TxnTest, SnapshotReadsStayAtTheirSequence) {
  writer = nullptr;
  WriterConfig config;
  config.with_flusher = true;
  writer = open(config);
  write({{"a", "1"}, {"b", "2"}, {"gone", "x"}, {"p0", "0"}, {"p1", "1"}});
  auto snapshot = take(db());
  write({{"a", "changed"}, {"c", "new"}});
  remove("gone");

  auto check = [&](std::string_view when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(text(snapshot->get(quarn::base::as_bytes("a"))), "1");
    EXPECT_EQ(text(snapshot->get(quarn::base::as_bytes("c"))), std::nullopt);
    EXPECT_EQ(text(snapshot->get(quarn::base::as_bytes("gone"))), "x");
    auto kv = snapshot->get_key_value_with_options(quarn::base::as_bytes("a"), ReadOptions{});
    ASSERT_TRUE(kv.has_value() && kv->has_value());
    EXPECT_EQ((*kv)->value, b("1"));
    EXPECT_LE((*kv)->seq, snapshot->seq());
    const Bytes keys[] = {b("c"), b("a"), b("gone"), b("a")};
    auto many = snapshot->multi_get(keys);
    ASSERT_TRUE(many.has_value());
    ASSERT_EQ(many->size(), 4u);
    EXPECT_FALSE(many->at(0).has_value());
    EXPECT_EQ(many->at(1), b("1"));
    EXPECT_EQ(many->at(2), b("x"));
    EXPECT_EQ(many->at(3), b("1"));
    EXPECT_EQ(drain(snapshot->scan(BytesRange::unbounded())),
              (std::vector<std::string>{"a=1", "b=2", "gone=x", "p0=0", "p1=1"}));
    EXPECT_EQ(drain(snapshot->scan(half_open("b", "p1"))), (std::vector<std::string>{"b=2", "gone=x", "p0=0"}));
    EXPECT_EQ(drain(snapshot->scan_prefix(quarn::base::as_bytes("p"))), (std::vector<std::string>{"p0=0", "p1=1"}));
    EXPECT_EQ(drain(snapshot->scan_prefix(quarn::base::as_bytes(""))).size(), 5u);
    EXPECT_TRUE(drain(snapshot->scan_prefix(quarn::base::as_bytes("\xff\xff"))).empty());
    EXPECT_TRUE(drain(snapshot->scan(half_open("z", "a"))).empty());
    auto none = snapshot->multi_get(std::span<const Bytes>());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  };
  check("in the memtable");
  // The flush keeps the versions the snapshot sees although newer ones exist.
  flush_to_l0();
  ASSERT_TRUE(inner().state->view().memtable()->is_empty());
  ASSERT_TRUE(inner().state->view().imm_memtable().empty());
  check("in level 0");

  auto later = take(db());
  EXPECT_EQ(text(later->get(quarn::base::as_bytes("a"))), "changed");
  EXPECT_EQ(text(later->get(quarn::base::as_bytes("gone"))), std::nullopt);
}

TEST_F(TxnTest, ClosedDatabaseSnapshots) {
  auto open_snapshot = take(db());
  writer->close();
  EXPECT_EQ(error_of(db().snapshot()).to_string(), "Closed error: db is closed");
  EXPECT_EQ(inner().snapshot_manager->size(), 1u);
  EXPECT_EQ(error_of(open_snapshot->get(quarn::base::as_bytes("a"))).to_string(), "Closed error: db is closed");
  const Bytes keys[] = {b("a")};
  EXPECT_EQ(error_of(open_snapshot->multi_get(keys)).kind(), ErrorKind::closed(CloseReason::Clean));
  EXPECT_EQ(error_of(open_snapshot->scan(BytesRange::unbounded())).kind(), ErrorKind::closed(CloseReason::Clean));
  open_snapshot.reset();
  EXPECT_EQ(inner().snapshot_manager->size(), 0u);
}

}  // namespace
}  // namespace voreldb::txn_test
