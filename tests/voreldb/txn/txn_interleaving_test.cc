// Interleavings of transactions and plain writes, each naming which commit
// fails. RocksDB's optimistic transactions (snapshot set at begin, point
// reads through its read-for-update under the serializable mode) replay every
// row they can express and must agree.
#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include <map>

#include "txn_test_util.h"

namespace voreldb::txn_test {
namespace {

using Mode = IsolationMode;

struct Step {
  enum Kind { Begin, Put, Get, MultiGet, Scan, Write, Commit };
  Kind kind;
  int txn = 0;
  std::string key;         // Scan: start
  std::string end = {};    // Scan: end (excluded)
  Mode mode = Mode::Snapshot;  // Begin
  bool ok = true;          // Commit: succeeds
};

Step begin_txn(int t, Mode mode) { return {Step::Begin, t, "", "", mode}; }
Step put(int t, std::string key) { return {Step::Put, t, std::move(key)}; }
Step get(int t, std::string key) { return {Step::Get, t, std::move(key)}; }
Step multi_get(int t, std::string key) { return {Step::MultiGet, t, std::move(key)}; }
Step scan(int t, std::string start, std::string end) { return {Step::Scan, t, std::move(start), std::move(end)}; }
Step write_key(std::string key) { return {Step::Write, 0, std::move(key)}; }
Step commit(int t, bool ok) { return {Step::Commit, t, "", "", Mode::Snapshot, ok}; }

struct Row {
  std::string name;
  std::vector<Step> steps;
  // Scans and multi-gets have no RocksDB counterpart here.
  bool rocksdb = true;
};

std::vector<Row> rows() {
  const Mode S = Mode::Snapshot;
  const Mode X = Mode::Serializable;
  std::vector<Row> rows = {
      {"two writers of one key: the second fails",
       {begin_txn(1, S), begin_txn(2, S), put(1, "k"), put(2, "k"), commit(1, true), commit(2, false)}},
      {"disjoint keys, first then second",
       {begin_txn(1, S), begin_txn(2, S), put(1, "a"), put(2, "b"), commit(1, true), commit(2, true)}},
      {"disjoint keys, second then first",
       {begin_txn(1, S), begin_txn(2, S), put(1, "a"), put(2, "b"), commit(2, true), commit(1, true)}},
      {"a plain write batch after begin", {begin_txn(1, S), put(1, "k"), write_key("k"), commit(1, false)}},
      {"a commit at exactly the start", {write_key("k"), begin_txn(1, S), put(1, "k"), commit(1, true)}},
      {"a commit one above the start", {begin_txn(1, S), write_key("k"), put(1, "k"), commit(1, false)}},
      {"serializable read-only, key written after begin",
       {begin_txn(1, X), get(1, "k"), write_key("k"), commit(1, false)}},
      {"serializable read-only, key written before begin",
       {write_key("k"), begin_txn(1, X), get(1, "k"), commit(1, true)}},
      {"serializable read of a missing key, written later",
       {begin_txn(1, X), get(1, "missing"), put(1, "other"), write_key("missing"), commit(1, false)}},
      {"serializable read answered by an own put", {begin_txn(1, X), put(1, "k"), get(1, "k"), commit(1, true)}},
      {"snapshot read-only, key written after begin",
       {begin_txn(1, S), get(1, "k"), write_key("k"), commit(1, true)}},
      {"write skew under snapshot",
       {begin_txn(1, S), begin_txn(2, S), get(1, "x"), get(2, "y"), put(1, "y"), put(2, "x"), commit(1, true),
        commit(2, true)}},
      {"write skew under serializable",
       {begin_txn(1, X), begin_txn(2, X), get(1, "x"), get(2, "y"), put(1, "y"), put(2, "x"), commit(1, true),
        commit(2, false)}},
      {"a committing reader does not fail a later starter",
       {begin_txn(1, X), get(1, "k"), put(1, "j"), commit(1, true), begin_txn(2, X), put(2, "k"), commit(2, true)}},
  };
  std::vector<Row> engine_only = {
      {"serializable multi-get, one key written after begin",
       {begin_txn(1, X), multi_get(1, "k"), write_key("k"), commit(1, false)}},
      {"scan of [a, c), b written later", {begin_txn(1, X), scan(1, "a", "c"), write_key("b"), commit(1, false)}},
      {"scan of [a, c), c written later", {begin_txn(1, X), scan(1, "a", "c"), write_key("c"), commit(1, true)}},
      {"scan under snapshot, b written later", {begin_txn(1, S), scan(1, "a", "c"), write_key("b"), commit(1, true)}},
      {"scan of [a, c) with a write, b written later",
       {begin_txn(1, X), scan(1, "a", "c"), put(1, "z"), write_key("b"), commit(1, false)}},
  };
  for (Row& row : engine_only) {
    row.rocksdb = false;
    rows.push_back(std::move(row));
  }
  return rows;
}

class InterleavingTest : public TxnTest {
 protected:
  // Runs a row on a fresh writer; the outcome of each commit in step order.
  std::vector<bool> run(const Row& row) {
    writer = nullptr;
    objects = quarn::objstore::InMemoryStore::create();
    writer = open();
    std::map<int, std::unique_ptr<DbTransaction>> txns;
    std::vector<bool> outcomes;
    for (const Step& step : row.steps) {
      const auto key = quarn::base::as_bytes(step.key);
      switch (step.kind) {
        case Step::Begin: txns[step.txn] = begin(step.mode); break;
        case Step::Put: EXPECT_TRUE(txns[step.txn]->put(key, quarn::base::as_bytes("t")).has_value()); break;
        case Step::Get: EXPECT_TRUE(txns[step.txn]->get(key).has_value()); break;
        case Step::MultiGet: {
          const Bytes keys[] = {b("unrelated"), b(step.key)};
          EXPECT_TRUE(txns[step.txn]->multi_get(keys).has_value());
          break;
        }
        case Step::Scan: drain(txns[step.txn]->scan(half_open(step.key, step.end))); break;
        case Step::Write: write({{step.key, "w"}}); break;
        case Step::Commit: {
          auto committed = DbTransaction::commit_with_options(std::move(txns[step.txn]), kNoWait);
          if (!committed) {
            EXPECT_EQ(committed.error().to_string(), "Transaction error: transaction conflict");
          }
          outcomes.push_back(committed.has_value());
          break;
        }
      }
    }
    return outcomes;
  }
};

// The same row on RocksDB's optimistic transactions in memory.
std::vector<bool> run_rocksdb(const Row& row) {
  std::unique_ptr<rocksdb::Env> env(rocksdb::NewMemEnv(rocksdb::Env::Default()));
  rocksdb::Options options;
  options.create_if_missing = true;
  options.env = env.get();
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  const rocksdb::Status opened = rocksdb::OptimisticTransactionDB::Open(options, "/interleaving", &raw);
  EXPECT_TRUE(opened.ok()) << opened.ToString();
  if (!opened.ok()) return {};
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db(raw);
  std::map<int, std::unique_ptr<rocksdb::Transaction>> txns;
  std::map<int, Mode> modes;
  std::vector<bool> outcomes;
  const rocksdb::WriteOptions write_options;
  for (const Step& step : row.steps) {
    switch (step.kind) {
      case Step::Begin: {
        rocksdb::OptimisticTransactionOptions txn_options;
        txn_options.set_snapshot = true;
        txns[step.txn].reset(db->BeginTransaction(write_options, txn_options));
        modes[step.txn] = step.mode;
        break;
      }
      case Step::Put: EXPECT_TRUE(txns[step.txn]->Put(step.key, "t").ok()); break;
      case Step::Get: {
        rocksdb::ReadOptions read_options;
        read_options.snapshot = txns[step.txn]->GetSnapshot();
        std::string value;
        const rocksdb::Status read = modes[step.txn] == Mode::Serializable
                                         ? txns[step.txn]->GetForUpdate(read_options, step.key, &value)
                                         : txns[step.txn]->Get(read_options, step.key, &value);
        EXPECT_TRUE(read.ok() || read.IsNotFound()) << read.ToString();
        break;
      }
      case Step::Write: EXPECT_TRUE(db->Put(write_options, step.key, "w").ok()); break;
      case Step::Commit: {
        const rocksdb::Status committed = txns[step.txn]->Commit();
        EXPECT_TRUE(committed.ok() || committed.IsBusy()) << committed.ToString();
        outcomes.push_back(committed.ok());
        txns[step.txn].reset();
        break;
      }
      case Step::MultiGet:
      case Step::Scan: ADD_FAILURE() << "not expressible on RocksDB"; break;
    }
  }
  txns.clear();
  db.reset();
  return outcomes;
}

std::vector<bool> expected_outcomes(const Row& row) {
  std::vector<bool> outcomes;
  for (const Step& step : row.steps) {
    if (step.kind == Step::Commit) outcomes.push_back(step.ok);
  }
  return outcomes;
}

TEST_F(InterleavingTest, CommitsFailExactlyWhereAConflictingCommitCameFirst) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run(row), expected_outcomes(row));
    if (row.rocksdb) {
      EXPECT_EQ(run_rocksdb(row), expected_outcomes(row)) << "RocksDB disagrees";
    }
  }
}

TEST_F(InterleavingTest, AConflictUsesUpASequenceNumberButCommitsNothing) {
  const std::uint64_t last_seq = inner().oracle->last_seq();
  const std::uint64_t last_committed = inner().oracle->last_committed_seq();
  auto first = begin();
  auto second = begin();
  ASSERT_TRUE(first->put(quarn::base::as_bytes("k"), quarn::base::as_bytes("1")).has_value());
  ASSERT_TRUE(second->put(quarn::base::as_bytes("k"), quarn::base::as_bytes("2")).has_value());
  auto won = DbTransaction::commit_with_options(std::move(first), kNoWait);
  ASSERT_TRUE(won.has_value() && won->has_value());
  EXPECT_EQ(error_of(DbTransaction::commit_with_options(std::move(second), kNoWait)).kind(),
            ErrorKind::transaction());
  EXPECT_EQ(inner().oracle->last_seq(), last_seq + 2);
  EXPECT_EQ(inner().oracle->last_committed_seq(), last_committed + 1);
  auto reader = begin();
  EXPECT_EQ(text(reader->get(quarn::base::as_bytes("k"))), "1");
}

}  // namespace
}  // namespace voreldb::txn_test
