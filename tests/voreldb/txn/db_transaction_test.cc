// Transactions on an assembled writer: begin and registration, buffered
// writes read back through every read form, commit, rollback and the
// recorded reads of the serializable mode.
#include "voreldb/txn/db_transaction.h"

#include <gtest/gtest.h>

#include <limits>

#include "txn_test_util.h"

namespace voreldb::txn_test {
namespace {

using Mode = IsolationMode;

TEST_F(TxnTest, BeginRegistersAtTheLastCommittedSequence) {
  auto first = begin();
  auto second = begin(Mode::Serializable);
  EXPECT_NE(first->id(), second->id());
  for (const DbTransaction* txn : {first.get(), second.get()}) {
    EXPECT_EQ(txn->id().bytes()[6] >> 4, 4);
    EXPECT_EQ(txn->id().bytes()[8] >> 6, 2);
  }
  EXPECT_EQ(first->started_seq(), second->started_seq());
  EXPECT_EQ(inner().txn_manager->min_active_seq(), first->started_seq());

  const std::uint64_t seq = write({{"k", "v"}});
  auto third = begin();
  EXPECT_GE(third->started_seq(), seq);
  EXPECT_EQ(inner().txn_manager->min_active_seq(), first->started_seq());

  first.reset();
  second.reset();
  EXPECT_EQ(inner().txn_manager->min_active_seq(), third->started_seq());
  DbTransaction::rollback(std::move(third));
  EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
}

// An id that is already open is drawn again: replacing the registration
// would drop the other transaction's conflict tracking.
TEST_F(TxnTest, ADrawnIdThatIsAlreadyOpenIsDrawnAgain) {
  // Both sources hand this thread, their first, the generator of seed 7, so
  // `predictor` foretells the manager's next id.
  auto rand = std::make_shared<DbRand>(7);
  DbRand predictor(7);
  auto manager = std::make_shared<TransactionManager>(inner().oracle, rand);
  const quarn::base::Uuid taken = draw_v4_id(predictor);
  ASSERT_TRUE(manager->register_transaction(taken).has_value());
  manager->track_write_keys(taken, KeySet{b("k")});

  auto txn = DbTransaction::create(writer->db->inner(), manager, Mode::Snapshot);
  EXPECT_NE(txn->id(), taken);
  EXPECT_EQ(txn->id(), draw_v4_id(predictor));  // the second draw
  // The first registration kept its write keys.
  manager->track_recent_committed_write_batch(KeySet{b("k")}, inner().oracle->last_committed_seq() + 1);
  EXPECT_TRUE(manager->check_has_conflict(taken));
  txn.reset();
  manager->unregister_transaction(taken);
  EXPECT_EQ(manager->min_active_seq(), std::nullopt);
}

TEST_F(TxnTest, BeginOnAClosedDatabaseFails) {
  writer->close();
  for (const Mode mode : {Mode::Snapshot, Mode::Serializable}) {
    auto txn = db().begin(mode);
    EXPECT_EQ(error_of(txn).to_string(), "Closed error: db is closed");
    EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
  }
}

// The last put or delete of a key decides what the transaction reads, over
// whatever the store holds.
TEST_F(TxnTest, OwnWritesDecideReads) {
  write({{"stored", "old"}});
  struct Case {
    std::string_view name;
    std::vector<std::pair<char, std::string_view>> ops;  // 'p' put value, 'd' delete
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"put over stored", {{'p', "x"}}, "x"},
      {"delete of stored", {{'d', ""}}, std::nullopt},
      {"put then delete", {{'p', "x"}, {'d', ""}}, std::nullopt},
      {"delete then put", {{'d', ""}, {'p', "y"}}, "y"},
      {"two puts", {{'p', "x"}, {'p', "z"}}, "z"},
  };
  for (const std::string_view key : {"stored", "absent"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::string(key));
      auto txn = begin();
      for (auto [op, value] : c.ops) {
        if (op == 'p') {
          ASSERT_TRUE(txn->put(quarn::base::as_bytes(key), quarn::base::as_bytes(value)).has_value());
        } else {
          ASSERT_TRUE(txn->del(quarn::base::as_bytes(key)).has_value());
        }
      }
      EXPECT_EQ(text(txn->get(quarn::base::as_bytes(key))), c.expected);
      const Bytes keys[] = {b(key)};
      auto many = txn->multi_get(keys);
      ASSERT_TRUE(many.has_value());
      EXPECT_EQ(many->at(0).has_value(), c.expected.has_value());
      const std::vector<std::string> scanned = drain(txn->scan(BytesRange::unbounded()));
      const bool listed = std::ranges::find_if(scanned, [&](const std::string& row) {
                            return row.starts_with(std::string(key) + "=");
                          }) != scanned.end();
      EXPECT_EQ(listed, c.expected.has_value());
    }
  }
}

TEST_F(TxnTest, OwnRowsCarryTheTopSequenceAndNoTimes) {
  write({{"k", "stored"}});
  auto txn = begin();
  ASSERT_TRUE(txn->put_with_options(quarn::base::as_bytes("k"), quarn::base::as_bytes("mine"),
                                    PutOptions{Ttl::expire_after(1)})
                  .has_value());
  ASSERT_TRUE(txn->put_bytes(b("j"), b("bytes")).has_value());
  const KeyValue expected{b("k"), b("mine"), std::numeric_limits<std::uint64_t>::max(), 0, std::nullopt};

  auto point = txn->get_key_value_with_options(quarn::base::as_bytes("k"), ReadOptions{});
  ASSERT_TRUE(point.has_value() && point->has_value());
  EXPECT_EQ(**point, expected);

  const Bytes keys[] = {b("k")};
  auto many = txn->multi_get_key_value_with_options(keys, ReadOptions{});
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->at(0), expected);

  auto scan = txn->scan_prefix(quarn::base::as_bytes("k"));
  ASSERT_TRUE(scan.has_value());
  auto row = scan->next();
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(**row, expected);
  EXPECT_EQ(text(txn->get(quarn::base::as_bytes("j"))), "bytes");
}

TEST_F(TxnTest, WritesOutsideTheBatchLimitsAreRefused) {
  auto txn = begin();
  const std::string long_key(65536, 'k');
  struct Case {
    std::expected<void, Error> result;
    std::string_view message;
  };
  const Case cases[] = {
      {txn->put(quarn::base::as_bytes(""), quarn::base::as_bytes("v")), "key cannot be empty"},
      {txn->put_bytes(b(""), b("v")), "key cannot be empty"},
      {txn->del(quarn::base::as_bytes("")), "key cannot be empty"},
      {txn->put(quarn::base::as_bytes(long_key), quarn::base::as_bytes("v")), "key size must be <= u16::MAX"},
      {txn->del(quarn::base::as_bytes(long_key)), "key size must be <= u16::MAX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.result).kind(), ErrorKind::invalid());
    EXPECT_EQ(error_of(c.result).msg(), c.message);
  }
  EXPECT_TRUE(txn->put(quarn::base::as_bytes(std::string(65535, 'k')), quarn::base::as_bytes("v")).has_value());
}

TEST_F(TxnTest, RollbackWritesNothing) {
  auto txn = begin();
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("k"), quarn::base::as_bytes("v")).has_value());
  const std::uint64_t last_seq = inner().oracle->last_seq();
  DbTransaction::rollback(std::move(txn));
  EXPECT_EQ(inner().oracle->last_seq(), last_seq);
  EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
  auto reader = begin();
  EXPECT_EQ(text(reader->get(quarn::base::as_bytes("k"))), std::nullopt);
}

TEST_F(TxnTest, DroppingTheLastTransactionEmptiesTheCommittedQueue) {
  auto old = begin();
  write({{"a", "1"}});
  write({{"b", "1"}});
  EXPECT_EQ(inner().txn_manager->recent_committed_count(), 2u);
  old.reset();
  EXPECT_EQ(inner().txn_manager->recent_committed_count(), 0u);
}

TEST_F(TxnTest, ACommitIsVisibleAndDurable) {
  writer = nullptr;
  writer = open(ticking());
  auto txn = begin();
  const std::uint64_t started = txn->started_seq();
  const quarn::base::Uuid id = txn->id();
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("k"), quarn::base::as_bytes("v")).has_value());
  ASSERT_TRUE(txn->del(quarn::base::as_bytes("gone")).has_value());
  auto committed = DbTransaction::commit(std::move(txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  ASSERT_TRUE(committed->has_value());
  EXPECT_GT((*committed)->seq, started);
  EXPECT_GE(inner().oracle->last_remote_persisted_seq(), (*committed)->seq);
  EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
  (void)id;
  auto reader = begin();
  EXPECT_EQ(text(reader->get(quarn::base::as_bytes("k"))), "v");
  auto kv = reader->get_key_value_with_options(quarn::base::as_bytes("k"), ReadOptions{});
  ASSERT_TRUE(kv.has_value() && kv->has_value());
  EXPECT_EQ((*kv)->seq, (*committed)->seq);
}

TEST_F(TxnTest, ReadsSeeTheStoreAsOfTheStart) {
  write({{"k", "before"}, {"gone", "x"}});
  auto txn = begin();
  write({{"k", "after"}, {"new", "y"}});
  remove("gone");
  EXPECT_EQ(text(txn->get(quarn::base::as_bytes("k"))), "before");
  EXPECT_EQ(text(txn->get(quarn::base::as_bytes("new"))), std::nullopt);
  EXPECT_EQ(text(txn->get(quarn::base::as_bytes("gone"))), "x");
  EXPECT_EQ(drain(txn->scan(BytesRange::unbounded())), (std::vector<std::string>{"gone=x", "k=before"}));
  // include_uncommitted changes nothing for a transaction.
  ReadOptions uncommitted;
  uncommitted.include_uncommitted = true;
  EXPECT_EQ(text(txn->get_with_options(quarn::base::as_bytes("k"), uncommitted)), "before");
}

TEST_F(TxnTest, RemotePersistedReadsHideRowsNotYetDurable) {
  write({{"k", "durable?"}});
  // Nothing is flushed: the last remote-persisted sequence stays below.
  ASSERT_LT(inner().oracle->last_remote_persisted_seq(), inner().oracle->last_committed_seq());
  auto txn = begin();
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("own"), quarn::base::as_bytes("mine")).has_value());
  ReadOptions persisted;
  persisted.visibility = ReadVisibility::RemotePersisted;
  EXPECT_EQ(text(txn->get_with_options(quarn::base::as_bytes("k"), persisted)), std::nullopt);
  EXPECT_EQ(text(txn->get_with_options(quarn::base::as_bytes("own"), persisted)), "mine");
  EXPECT_EQ(text(txn->get(quarn::base::as_bytes("k"))), "durable?");
}

TEST_F(TxnTest, MultiGetAnswersInRequestOrderAndReadsEachKeyOnce) {
  write({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  auto txn = begin();
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("b"), quarn::base::as_bytes("mine")).has_value());
  ASSERT_TRUE(txn->del(quarn::base::as_bytes("c")).has_value());
  const Bytes keys[] = {b("c"), b("a"), b("b"), b("a"), b("zz")};
  auto values = txn->multi_get(keys);
  ASSERT_TRUE(values.has_value());
  std::vector<std::optional<std::string>> texts;
  for (const auto& value : *values) texts.push_back(value ? std::optional(std::string(value->as_string_view())) : std::nullopt);
  EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{std::nullopt, "1", "mine", "1", std::nullopt}));

  auto empty = txn->multi_get(std::span<const Bytes>());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A scan's range as recorded, and what it yields over stored and own rows.
TEST_F(TxnTest, PrefixScansCoverTheirRanges) {
  const std::string ff = "\xff";
  write({{"a", "1"}, {"ab", "2"}, {"ab1", "3"}, {"ac", "4"}, {"a" + ff, "5"}, {"a" + ff + "x", "6"},
         {"b", "7"}, {ff + ff, "8"}, {ff + ff + "z", "9"}, {"k", "10"}, {"p0", "11"}, {"p1", "12"},
         {"p10", "13"}, {"p5", "14"}, {"p50", "15"}});
  struct Case {
    std::string prefix;
    Bound start, end;
    BytesRange recorded;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"ab", Bound::unbounded(), Bound::unbounded(), half_open("ab", "ac"), {"ab", "ab1"}},
      {"a" + ff, Bound::unbounded(), Bound::unbounded(), half_open("a" + ff, "b"), {"a" + ff, "a" + ff + "x"}},
      {ff + ff, Bound::unbounded(), Bound::unbounded(), BytesRange{Bound::included(v(ff + ff)), Bound::unbounded()},
       {ff + ff, ff + ff + "z"}},
      {"", Bound::included(v("k")), Bound::unbounded(), BytesRange{Bound::included(v("k")), Bound::unbounded()},
       {"k", "p0", "p1", "p10", "p5", "p50", ff + ff, ff + ff + "z"}},
      {"p", Bound::excluded(v("1")), Bound::included(v("5")),
       BytesRange{Bound::excluded(v("p1")), Bound::included(v("p5"))}, {"p10", "p5"}},
      {"p", Bound::included(v("5")), Bound::included(v("5")),
       BytesRange{Bound::included(v("p5")), Bound::included(v("p5"))}, {"p5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_form::byte_string(quarn::base::as_bytes(c.prefix)));
    auto txn = begin(Mode::Serializable);
    std::vector<std::string> keys;
    for (const std::string& row : drain(txn->scan_prefix(quarn::base::as_bytes(c.prefix), c.start, c.end))) {
      keys.push_back(row.substr(0, row.find('=')));
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(txn->recorded_ranges(), std::vector<BytesRange>{c.recorded});
  }
  auto txn = begin(Mode::Serializable);
  EXPECT_EQ(drain(txn->scan_prefix(quarn::base::as_bytes(""))).size(), 15u);
  EXPECT_EQ(txn->recorded_ranges(), std::vector<BytesRange>{BytesRange::unbounded()});
}

TEST_F(TxnTest, ScansMergeOwnAndStoredRowsInEitherOrder) {
  write({{"k1", "s1"}, {"k2", "y"}, {"k3", "s3"}, {"k5", "s5"}});
  auto txn = begin(Mode::Serializable);
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("k2"), quarn::base::as_bytes("x")).has_value());
  ASSERT_TRUE(txn->del(quarn::base::as_bytes("k3")).has_value());
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("k4"), quarn::base::as_bytes("own")).has_value());
  EXPECT_EQ(drain(txn->scan(half_open("k", "l"))), (std::vector<std::string>{"k1=s1", "k2=x", "k4=own", "k5=s5"}));
  ScanOptions descending;
  descending.order = IterationOrder::Descending;
  EXPECT_EQ(drain(txn->scan_with_options(half_open("k", "l"), descending)),
            (std::vector<std::string>{"k5=s5", "k4=own", "k2=x", "k1=s1"}));
  EXPECT_EQ(drain(txn->scan_prefix_with_options(quarn::base::as_bytes("k"), Bound::unbounded(), Bound::unbounded(),
                                                descending)),
            (std::vector<std::string>{"k5=s5", "k4=own", "k2=x", "k1=s1"}));

  // An iterator keeps the rows it was built with.
  auto iterator = txn->scan(half_open("k", "l"));
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("k0"), quarn::base::as_bytes("later")).has_value());
  EXPECT_EQ(drain(std::move(iterator)), (std::vector<std::string>{"k1=s1", "k2=x", "k4=own", "k5=s5"}));
  EXPECT_EQ(drain(txn->scan(half_open("k", "l"))).front(), "k0=later");
  // Every call is recorded, duplicates kept.
  EXPECT_EQ(txn->recorded_ranges().size(), 5u);
}

TEST_F(TxnTest, ScanRequestsThatHoldNoKeyOrBadOptions) {
  write({{"a", "1"}});
  auto txn = begin(Mode::Serializable);
  EXPECT_TRUE(drain(txn->scan(half_open("b", "a"))).empty());
  EXPECT_TRUE(drain(txn->scan(half_open("a", "a"))).empty());
  EXPECT_TRUE(drain(txn->scan_prefix(quarn::base::as_bytes("a"), Bound::included(v("9")), Bound::excluded(v("1"))))
                  .empty());
  EXPECT_TRUE(txn->recorded_ranges().empty());
  ScanOptions bad;
  bad.max_fetch_tasks = 0;
  EXPECT_EQ(error_of(txn->scan_with_options(BytesRange::unbounded(), bad)).kind(), ErrorKind::invalid());
  EXPECT_TRUE(txn->recorded_ranges().empty());
  // Snapshot mode records nothing.
  auto plain = begin(Mode::Snapshot);
  drain(plain->scan(BytesRange::unbounded()));
  EXPECT_TRUE(plain->recorded_ranges().empty());
}

TEST_F(TxnTest, ReadsAfterTheCloseFail) {
  auto serializable = begin(Mode::Serializable);
  auto other = begin();
  writer->close();
  EXPECT_EQ(error_of(serializable->get(quarn::base::as_bytes("k"))).to_string(), "Closed error: db is closed");
  const Bytes keys[] = {b("k")};
  EXPECT_EQ(error_of(serializable->multi_get(keys)).kind(), ErrorKind::closed(CloseReason::Clean));
  // A scan records its range before the closed check; point reads do not.
  EXPECT_EQ(error_of(serializable->scan(half_open("a", "c"))).kind(), ErrorKind::closed(CloseReason::Clean));
  EXPECT_EQ(serializable->recorded_ranges(), std::vector<BytesRange>{half_open("a", "c")});
  // The refused point reads left "k" unrecorded: a commit of "k" made after
  // the start (recorded straight in the manager, the writer being gone) does
  // not conflict.
  inner().txn_manager->track_recent_committed_write_batch(KeySet{b("k")}, inner().oracle->last_seq() + 1);
  EXPECT_FALSE(inner().txn_manager->check_has_conflict(serializable->id()));
  // Dropping after the close unregisters cleanly.
  serializable.reset();
  other.reset();
  EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
}

TEST_F(TxnTest, AnEmptyCommitNeedsNoOpenDatabase) {
  auto txn = begin(Mode::Serializable);
  auto reader = begin(Mode::Serializable);
  writer->close();
  const std::uint64_t last_seq = inner().oracle->last_seq();
  auto committed = DbTransaction::commit(std::move(txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  EXPECT_FALSE(committed->has_value());
  EXPECT_EQ(inner().oracle->last_seq(), last_seq);
  // A non-empty batch fails with the closed error and leaves the registry.
  ASSERT_TRUE(reader->put(quarn::base::as_bytes("k"), quarn::base::as_bytes("v")).has_value());
  EXPECT_EQ(error_of(DbTransaction::commit(std::move(reader))).to_string(), "Closed error: db is closed");
  EXPECT_EQ(inner().txn_manager->min_active_seq(), std::nullopt);
}

// A read the engine fails still records its key: a later write of the key
// then fails the commit.
TEST_F(TxnTest, AFailedReadIsStillRecorded) {
  // A merge operand the engine cannot read without a merge operator.
  const std::uint64_t seq = write({{"other", "1"}});
  RowEntry operand{b("m"), ValueDeletable::merge(b("+1")), seq, 0, std::nullopt};
  (void)inner().write_entries_to_memtable(std::span(&operand, 1), {});
  auto txn = begin(Mode::Serializable);
  EXPECT_EQ(error_of(txn->get(quarn::base::as_bytes("m"))).msg(),
            "merge operator missing. A merge operator is required to read merge operands");
  ASSERT_TRUE(txn->put(quarn::base::as_bytes("unrelated"), quarn::base::as_bytes("v")).has_value());
  write({{"m", "overwritten"}});
  EXPECT_EQ(error_of(DbTransaction::commit_with_options(std::move(txn), kNoWait)).to_string(),
            "Transaction error: transaction conflict");
}

}  // namespace
}  // namespace voreldb::txn_test
