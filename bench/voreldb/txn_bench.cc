// Transactions and snapshots on the writer, with RocksDB's optimistic
// transactions (in-memory environment) side by side in the same run:
// begin, put, commit throughput from 1 and 16 threads with and without
// conflicts; the conflict check as the queue of recent commits grows; and a
// point read through a snapshot against a plain point read.
#include <benchmark/benchmark.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include <atomic>
#include <memory>
#include <string>

#include "objstore/memory_store.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"
#include "writer_fixture.h"

namespace voreldb {
namespace {

using namespace writer_testing;

constexpr int kReadKeys = 10'000;
std::string read_key(int i) { return "key" + std::to_string(i); }

std::unique_ptr<TestWriter> g_writer;
std::atomic<std::uint64_t> g_next_key{0};

void open_writer(const benchmark::State&) {
  WriterConfig config;
  config.wal_enabled = false;
  // No memtable flusher runs here: keep every row in one memtable and never
  // hold writers back.
  config.settings.l0_sst_size_bytes = std::uint64_t{1} << 40;
  config.settings.max_unflushed_bytes = std::uint64_t{1} << 40;
  g_writer = TestWriter::open(os::InMemoryStore::create(), config).value();
  for (int i = 0; i < kReadKeys; i += 100) {
    WriteBatch batch;
    for (int j = i; j < i + 100; ++j) {
      (void)batch.put_with_options(quarn::base::as_bytes(read_key(j)), quarn::base::as_bytes("value"));
    }
    (void)g_writer->inner().write_with_options(std::move(batch), WriteOptions{0, false});
  }
}
void close_writer(const benchmark::State&) { g_writer.reset(); }

std::unique_ptr<rocksdb::Env> g_rocks_env;
std::unique_ptr<rocksdb::OptimisticTransactionDB> g_rocks;

void open_rocksdb(const benchmark::State&) {
  g_rocks_env.reset(rocksdb::NewMemEnv(rocksdb::Env::Default()));
  rocksdb::Options options;
  options.create_if_missing = true;
  options.env = g_rocks_env.get();
  rocksdb::OptimisticTransactionDB* raw = nullptr;
  if (!rocksdb::OptimisticTransactionDB::Open(options, "/bench", &raw).ok()) std::abort();
  g_rocks.reset(raw);
  for (int i = 0; i < kReadKeys; ++i) (void)g_rocks->Put(rocksdb::WriteOptions(), read_key(i), "value");
}
void close_rocksdb(const benchmark::State&) {
  g_rocks.reset();
  g_rocks_env.reset();
}

// The key a commit writes: one hot key for all with conflicts, else a fresh one.
std::string commit_key(bool conflicts) {
  return conflicts ? std::string("hot") : "k" + std::to_string(g_next_key.fetch_add(1));
}

// Arg: conflicts (0/1). Counts commits that failed with a conflict.
void BM_BeginPutCommit(benchmark::State& state) {
  const bool conflicts = state.range(0) != 0;
  const Db& db = *g_writer->db;
  std::int64_t failed = 0;
  for (auto _ : state) {
    auto txn = db.begin(IsolationMode::Snapshot).value();
    (void)txn->put(quarn::base::as_bytes(commit_key(conflicts)), quarn::base::as_bytes("value"));
    auto committed = DbTransaction::commit_with_options(std::move(txn), WriteOptions{0, false});
    if (!committed) {
      if (committed.error().kind() != ErrorKind::transaction()) state.SkipWithError(committed.error().to_string().c_str());
      ++failed;
    }
  }
  state.counters["conflicts"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_BeginPutCommit)
    ->ArgName("conflicts")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(16)
    ->Setup(open_writer)
    ->Teardown(close_writer)
    ->UseRealTime();

void BM_RocksDbBeginPutCommit(benchmark::State& state) {
  const bool conflicts = state.range(0) != 0;
  rocksdb::OptimisticTransactionOptions txn_options;
  txn_options.set_snapshot = true;
  std::int64_t failed = 0;
  for (auto _ : state) {
    std::unique_ptr<rocksdb::Transaction> txn(g_rocks->BeginTransaction(rocksdb::WriteOptions(), txn_options));
    (void)txn->Put(commit_key(conflicts), "value");
    const rocksdb::Status committed = txn->Commit();
    if (!committed.ok()) {
      if (!committed.IsBusy()) state.SkipWithError(committed.ToString().c_str());
      ++failed;
    }
  }
  state.counters["conflicts"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RocksDbBeginPutCommit)
    ->ArgName("conflicts")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(16)
    ->Setup(open_rocksdb)
    ->Teardown(close_rocksdb)
    ->UseRealTime();

// One conflict check walking `range(0)` recent commits of one key each,
// none of which conflicts (the worst case: the whole queue is read).
void BM_ConflictCheck(benchmark::State& state) {
  auto oracle = std::make_shared<DbOracle>(
      0, std::make_shared<DbStatusManager>(0, VersionedManifest{}, DbStatusManager::Segments{}));
  TransactionManager manager(oracle, std::make_shared<DbRand>(1));
  const auto txn = quarn::base::Uuid::from_u64_pair(1, 1);
  (void)manager.register_transaction(txn);
  manager.track_write_keys(txn, KeySet{quarn::base::Bytes::from_string("mine")});
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    manager.track_recent_committed_write_batch(KeySet{quarn::base::Bytes::from_string("k" + std::to_string(i))},
                                               static_cast<std::uint64_t>(i + 1));
  }
  for (auto _ : state) benchmark::DoNotOptimize(manager.check_has_conflict(txn));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConflictCheck)->ArgName("queued")->RangeMultiplier(10)->Range(10, 100'000);

// Point reads of stored keys through a snapshot, through a transaction, and
// straight through the read engine as a plain read does.
void BM_SnapshotGet(benchmark::State& state) {
  auto snapshot = g_writer->db->snapshot().value();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(snapshot->get(quarn::base::as_bytes(read_key(i))));
    i = (i + 7) % kReadKeys;
  }
}
BENCHMARK(BM_SnapshotGet)->Setup(open_writer)->Teardown(close_writer);

void BM_TransactionGet(benchmark::State& state) {
  auto txn = g_writer->db->begin(IsolationMode::Snapshot).value();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(txn->get(quarn::base::as_bytes(read_key(i))));
    i = (i + 7) % kReadKeys;
  }
}
BENCHMARK(BM_TransactionGet)->Setup(open_writer)->Teardown(close_writer);

void BM_PlainGet(benchmark::State& state) {
  DbInner& inner = g_writer->inner();
  int i = 0;
  for (auto _ : state) {
    const DbStateView view = inner.state->view();
    benchmark::DoNotOptimize(
        inner.reader->get_key_value_with_options(quarn::base::as_bytes(read_key(i)), ReadOptions{}, view,
                                                 std::nullopt, std::nullopt));
    i = (i + 7) % kReadKeys;
  }
}
BENCHMARK(BM_PlainGet)->Setup(open_writer)->Teardown(close_writer);

void BM_RocksDbSnapshotGet(benchmark::State& state) {
  const rocksdb::Snapshot* snapshot = g_rocks->GetSnapshot();
  rocksdb::ReadOptions options;
  options.snapshot = snapshot;
  std::string value;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_rocks->Get(options, read_key(i), &value));
    i = (i + 7) % kReadKeys;
  }
  g_rocks->ReleaseSnapshot(snapshot);
}
BENCHMARK(BM_RocksDbSnapshotGet)->Setup(open_rocksdb)->Teardown(close_rocksdb);

void BM_RocksDbPlainGet(benchmark::State& state) {
  std::string value;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_rocks->Get(rocksdb::ReadOptions(), read_key(i), &value));
    i = (i + 7) % kReadKeys;
  }
}
BENCHMARK(BM_RocksDbPlainGet)->Setup(open_rocksdb)->Teardown(close_rocksdb);

}  // namespace
}  // namespace voreldb
