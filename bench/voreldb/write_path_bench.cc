// The writer's write path: batches of one put with 100 B and 4 KiB values
// from 1, 8 and 32 threads, awaiting durability or not, on the in-memory and
// the local-directory stores; and the latency of one WAL flush round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;

enum Store : std::int64_t { kMemory = 0, kLocal = 1 };

std::unique_ptr<Db> g_writer;
std::filesystem::path g_directory;
std::atomic<std::uint64_t> g_next_key{0};

void open_writer(const benchmark::State& state) {
  std::shared_ptr<os::ObjectStore> store;
  if (state.range(2) == kMemory) {
    store = os::InMemoryStore::create();
  } else {
    g_directory = std::filesystem::temp_directory_path() / ("wpath_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(g_directory);
    std::filesystem::create_directories(g_directory);
    store = os::LocalFileSystemStore::open(g_directory, {}).value();
  }
  Settings settings;
  settings.flush_interval = WideDuration::millis(10);
  // Measure the write path alone: keep every row in one memtable (no
  // level-0 flush) and never hold writers back.
  settings.l0_sst_size_bytes = std::uint64_t{1} << 40;
  settings.max_unflushed_bytes = std::uint64_t{1} << 40;
  g_writer = std::make_unique<Db>(DbBuilder::create("db", store).with_settings(settings).build().value());
}

void close_writer(const benchmark::State&) {
  g_writer.reset();
  if (!g_directory.empty()) std::filesystem::remove_all(g_directory);
  g_directory.clear();
}

// Args: value size, await durability (0/1), store.
void BM_Write(benchmark::State& state) {
  const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
  const WriteOptions options{0, state.range(1) != 0};
  DbInner& inner = *g_writer->inner();
  for (auto _ : state) {
    WriteBatch batch;
    const std::string key = "key" + std::to_string(g_next_key.fetch_add(1));
    (void)batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value));
    auto written = inner.write_with_options(std::move(batch), options);
    if (!written) state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void write_args(benchmark::internal::Benchmark* bench) {
  for (std::int64_t store : {kMemory, kLocal}) {
    for (std::int64_t await : {0, 1}) {
      for (std::int64_t size : {100, 4096}) bench->Args({size, await, store});
    }
  }
  bench->ArgNames({"value_bytes", "await_durable", "store"});
}
BENCHMARK(BM_Write)
    ->Apply(write_args)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->Setup(open_writer)
    ->Teardown(close_writer)
    ->UseRealTime();

// One WAL flush round trip through the writer task, with `range(0)` rows of
// 100 B buffered. Args: rows, unused, store.
void BM_WalFlush(benchmark::State& state) {
  const std::string value(100, 'v');
  DbInner& inner = *g_writer->inner();
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      WriteBatch batch;
      (void)batch.put_with_options(quarn::base::as_bytes("k" + std::to_string(g_next_key.fetch_add(1))),
                                   quarn::base::as_bytes(value));
      (void)inner.write_with_options(std::move(batch), WriteOptions{0, false});
    }
    state.ResumeTiming();
    auto flushed = inner.request_batch_writer_flush(false);
    if (!flushed) state.SkipWithError(flushed.error().to_string().c_str());
  }
}
BENCHMARK(BM_WalFlush)
    ->ArgsProduct({{1, 100, 1000}, {0}, {kMemory, kLocal}})
    ->ArgNames({"rows", "", "store"})
    ->Setup(open_writer)
    ->Teardown(close_writer)
    ->UseRealTime();

}  // namespace
}  // namespace voreldb
