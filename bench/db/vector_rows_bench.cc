// Vector row storage: key building, a 64-node batch read beside 64 point
// reads, measured puts beside raw transaction puts, and a measurement over
// 10,000 recorded keys. Runs over a real engine on the in-memory store.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "db/search/vector/row_keyspace.h"
#include "db/search/vector/row_reader.h"
#include "db/search/vector/row_writer.h"
#include "db/search/vector/write_transaction.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::search::vector {
namespace {

namespace v1 = encoding::v1;

const VectorRowKeyspace kKeyspace(v1::DataScope::tenant({1, 2}), "bench", 7);

class BenchDb {
 public:
  BenchDb() {
    auto opened = voreldb::DbBuilder::create("bench", objstore::InMemoryStore::create()).build();
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db_.emplace(std::move(*opened));
  }
  ~BenchDb() { (void)db_->close(); }
  std::unique_ptr<voreldb::DbTransaction> begin() { return std::move(*db_->begin(voreldb::IsolationMode::Snapshot)); }

 private:
  std::optional<voreldb::Db> db_;
};

void BM_VectorRowKey(benchmark::State& state) {
  std::uint64_t node = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kKeyspace.key(v1::VectorLayer0NeighborsKey{7, ++node}));
}
BENCHMARK(BM_VectorRowKey);

// 64 layer-0 rows staged in one transaction, read as one batch or one by one.
void BM_Layer0Rows(benchmark::State& state, bool batch) {
  BenchDb db;
  auto tx = db.begin();
  const MeasuredVectorTransaction measured(*tx);
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t node = 0; node < 64; ++node) {
    nodes.push_back(node * 3);
    const std::vector<std::uint64_t> ids = {node + 1, node + 2, node + 3};
    (void)VectorWriteRows(measured, kKeyspace).put_layer0_neighbors(node * 3, ids);
  }
  const VectorRows rows(*tx, kKeyspace);
  for (auto _ : state) {
    if (batch) {
      benchmark::DoNotOptimize(rows.layer0_neighbor_rows(nodes));
    } else {
      for (const auto node : nodes) benchmark::DoNotOptimize(rows.layer0_neighbor_row(node));
    }
  }
}
BENCHMARK_CAPTURE(BM_Layer0Rows, batch_of_64, true);
BENCHMARK_CAPTURE(BM_Layer0Rows, point_reads_64, false);

void BM_Put(benchmark::State& state, bool measured_put) {
  BenchDb db;
  auto tx = db.begin();
  const MeasuredVectorTransaction measured(*tx);
  const base::Bytes value(std::vector<std::uint8_t>(8, 1));
  std::uint64_t node = 0;
  for (auto _ : state) {
    auto key = kKeyspace.key(v1::VectorSimHashKey{7, ++node % 4096});
    if (measured_put) {
      benchmark::DoNotOptimize(measured.put_bytes(std::move(key), value));
    } else {
      benchmark::DoNotOptimize(tx->put_bytes(std::move(key), value));
    }
  }
}
BENCHMARK_CAPTURE(BM_Put, measured, true);
BENCHMARK_CAPTURE(BM_Put, raw_transaction, false);

void BM_MeasurementOf10000Keys(benchmark::State& state) {
  const VectorWriteRecorder recorder;
  const base::Bytes value(std::vector<std::uint8_t>(8, 1));
  for (std::uint64_t node = 0; node < 10'000; ++node) recorder.record(kKeyspace.key(v1::VectorSimHashKey{7, node}), value);
  for (auto _ : state) benchmark::DoNotOptimize(recorder.measurement());
}
BENCHMARK(BM_MeasurementOf10000Keys);

}  // namespace
}  // namespace quarn::db::search::vector
