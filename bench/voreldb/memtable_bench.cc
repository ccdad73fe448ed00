// Memtable puts, point reads and scans beside a concurrent writer, write
// batch building and row materialisation, and conflict checks against a long
// queue of recent commits.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "voreldb/batch/write_batch.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/txn/transaction_manager.h"

namespace voreldb {
namespace {

using quarn::base::as_bytes;
using quarn::base::Bytes;

std::string key_of(std::uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "key%012llu", static_cast<unsigned long long>(n));
  return buf;
}

// Keys in a scattered order, so inserts land all over the list.
std::uint64_t scatter(std::uint64_t n) { return (n * 0x9E3779B97F4A7C15ULL) >> 20; }

RowEntry row_of(std::uint64_t n, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(key_of(n)), ValueDeletable::value(Bytes::from_string("value-0123456789")), seq,
                  std::nullopt, std::nullopt};
}

void BM_MemtablePut(benchmark::State& state) {
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto table = KVTable::create();
    for (std::uint64_t i = 0; i < rows; ++i) table->put(row_of(scatter(i), i + 1));
    benchmark::DoNotOptimize(table->metadata());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_MemtablePut)->Arg(10000)->Arg(100000);

// A table of `rows` rows, and a writer adding more while the benchmark reads.
struct TableWithWriter {
  explicit TableWithWriter(std::uint64_t rows) : table(KVTable::create()), rows(rows) {
    for (std::uint64_t i = 0; i < rows; ++i) table->put(row_of(i * 2, i + 1));
    writer = std::thread([this] {
      std::uint64_t i = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        table->put(row_of(scatter(i) * 2 + 1, this->rows + 1 + i));
        ++i;
      }
    });
  }
  ~TableWithWriter() {
    stop.store(true);
    writer.join();
  }
  std::shared_ptr<KVTable> table;
  std::uint64_t rows;
  std::atomic<bool> stop{false};
  std::thread writer;
};

void BM_MemtablePointReadWithWriter(benchmark::State& state) {
  TableWithWriter fixture(100000);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::string key = key_of(scatter(i++) % fixture.rows * 2);
    auto range = BytesRange::from_slice(as_bytes(key), as_bytes(key));
    auto it = fixture.table->range(*range, IterationOrder::Ascending);
    benchmark::DoNotOptimize(it.next_sync());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MemtablePointReadWithWriter)->UseRealTime();

void BM_MemtableScanWithWriter(benchmark::State& state) {
  TableWithWriter fixture(100000);
  const auto order = state.range(0) == 0 ? IterationOrder::Ascending : IterationOrder::Descending;
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto range = BytesRange::from_slice(as_bytes(key_of(20000)), as_bytes(key_of(22000)));
    auto it = fixture.table->range(*range, order);
    while (auto r = it.next_sync()) {
      benchmark::DoNotOptimize(r);
      ++rows;
    }
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_MemtableScanWithWriter)->Arg(0)->Arg(1)->UseRealTime();

void BM_WriteBatchBuild(benchmark::State& state) {
  const auto ops = static_cast<std::uint64_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < ops; ++i) keys.push_back(key_of(scatter(i)));
  for (auto _ : state) {
    WriteBatch batch;
    for (const auto& key : keys) (void)batch.put_with_options(as_bytes(key), as_bytes("value-0123456789"));
    benchmark::DoNotOptimize(batch.op_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ops));
}
BENCHMARK(BM_WriteBatchBuild)->Arg(100)->Arg(10000);

void BM_WriteBatchIteratorMaterialise(benchmark::State& state) {
  const auto ops = static_cast<std::uint64_t>(state.range(0));
  WriteBatch batch;
  for (std::uint64_t i = 0; i < ops; ++i) {
    (void)batch.put_with_options(as_bytes(key_of(i)), as_bytes("value-0123456789"), {Ttl::expire_after(1000)});
  }
  for (auto _ : state) {
    WriteBatchIterator it(batch, BytesRange::unbounded(), IterationOrder::Ascending, 7, 5000, std::nullopt);
    benchmark::DoNotOptimize(it.next());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ops));
}
BENCHMARK(BM_WriteBatchIteratorMaterialise)->Arg(100)->Arg(10000);

// One old transaction keeps every later commit in the queue.
void BM_CheckHasConflict(benchmark::State& state) {
  const auto commits = static_cast<std::uint64_t>(state.range(0));
  auto oracle = std::make_shared<DbOracle>(
      0, std::make_shared<DbStatusManager>(0, VersionedManifest{}, DbStatusManager::Segments{}));
  TransactionManager manager(oracle, std::make_shared<DbRand>(1));
  const quarn::base::Uuid txn(quarn::base::Uuid::ByteArray{1});
  manager.register_transaction(txn);
  KeySet written;
  for (int i = 0; i < 16; ++i) written.insert(Bytes::from_string("mine" + std::to_string(i)));
  manager.track_write_keys(txn, written);
  manager.track_read_range(txn, *BytesRange::from_slice(as_bytes("r0"), as_bytes("r1")));
  for (std::uint64_t seq = 1; seq <= commits; ++seq) {
    KeySet keys;
    for (int k = 0; k < 4; ++k) keys.insert(Bytes::from_string(key_of(seq * 4 + k)));
    manager.track_recent_committed_write_batch(keys, seq);
  }
  for (auto _ : state) benchmark::DoNotOptimize(manager.check_has_conflict(txn));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commits));
}
BENCHMARK(BM_CheckHasConflict)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace voreldb
