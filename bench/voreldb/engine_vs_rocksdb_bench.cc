// The writer end to end beside RocksDB, in one run on one file system (ours
// on the local-directory store): 16-byte keys, 100 B and 4 KiB values,
// equal row counts for both engines.
//
// Durability, matched:
//   applied: ours acknowledges once applied (WAL on, 100 ms flush interval,
//            not awaiting durability); RocksDB WAL on, no sync.
//   durable: ours awaits durability (grouped by the 100 ms flush interval);
//            RocksDB syncs every write.
// Puts run from 1 and 16 threads. Reads run on data loaded and flushed into
// tables, with the block cache warmed by one full scan: gets of present and
// absent keys, multi-gets of 64 keys, 100-key scans both ways and a full
// scan. Both engines keep data uncompressed, use a 640 MiB block cache and
// 64 MiB memtables; RocksDB's tables carry 10-bit bloom filters. No
// compactor runs on our side; level-0 limits are raised so that writes are
// never held back. A table of both engines' figures side by side follows
// the benchmark output (ops/s counts puts, gets and scans, keys for
// multi-gets and rows for full scans; us is the time of one operation, a
// whole 64-key multi-get or scan); there are no thresholds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "objstore/local_store.h"
#include "voreldb/cache/db_cache_wrapper.h"
#include "writer_fixture.h"

namespace voreldb {
namespace {

using namespace writer_testing;

constexpr std::size_t kBlockCacheBytes = std::size_t{640} << 20;
constexpr std::uint64_t kMemtableBytes = std::uint64_t{64} << 20;
constexpr int kMultiGetKeys = 64;
constexpr int kScanKeys = 100;

// Row i of a loaded database has key 2i, so odd numbers are absent keys.
std::string key_of(std::uint64_t n) { return fmt::format("{:016}", n); }

using bench::fail;

std::filesystem::path fresh_directory(const std::string& name) {
  return bench::fresh_directory("engine_bench", name);
}

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void put(const std::string& key, const std::string& value, bool durable) = 0;
  virtual void put_many(const std::vector<std::string>& keys, const std::string& value) = 0;
  // Everything written so far into tables.
  virtual void flush() = 0;
  virtual bool get(const std::string& key) = 0;
  // The number of keys found.
  virtual int multi_get(const std::vector<std::string>& keys) = 0;
  // Up to `n` rows from `start` on (descending: from `start` down); bytes read.
  virtual std::uint64_t scan(const std::string& start, int n, bool descending, bool fill_cache) = 0;
};

class QuarnEngine final : public Engine {
 public:
  QuarnEngine() : dir_(fresh_directory("quarn")) {
    auto store = quarn::objstore::LocalFileSystemStore::open(dir_, {});
    if (!store) fail("local store: " + store.error().to_string());
    WriterConfig config;
    config.with_flusher = true;
    config.settings.flush_interval = std::chrono::milliseconds(100);
    config.settings.l0_sst_size_bytes = kMemtableBytes;
    config.settings.l0_max_ssts = 1'000'000;
    config.settings.l0_max_ssts_per_key = 1'000'000;
    config.block_cache = default_db_cache();
    auto writer = TestWriter::open(*store, std::move(config));
    if (!writer) fail("open: " + writer.error().to_string());
    writer_ = std::move(*writer);
  }
  ~QuarnEngine() override {
    writer_.reset();
    std::filesystem::remove_all(dir_);
  }

  void put(const std::string& key, const std::string& value, bool durable) override {
    WriteBatch batch;
    (void)batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value));
    write(std::move(batch), durable);
  }
  void put_many(const std::vector<std::string>& keys, const std::string& value) override {
    WriteBatch batch;
    for (const std::string& key : keys) (void)batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value));
    write(std::move(batch), false);
  }
  void flush() override {
    if (auto wal = writer_->inner().request_batch_writer_flush(true); !wal) fail("flush: " + wal.error().to_string());
    if (auto l0 = writer_->flusher->flush(true); !l0) fail("flush: " + l0.error().to_string());
  }
  bool get(const std::string& key) override {
    auto value = writer_->db->get(quarn::base::as_bytes(key));
    if (!value) fail("get: " + value.error().to_string());
    return value->has_value();
  }
  int multi_get(const std::vector<std::string>& keys) override {
    std::vector<quarn::base::Bytes> requested;
    requested.reserve(keys.size());
    for (const std::string& key : keys) requested.push_back(quarn::base::Bytes::from_string(key));
    auto values = writer_->db->multi_get(requested);
    if (!values) fail("multi_get: " + values.error().to_string());
    int found = 0;
    for (const auto& value : *values) found += value ? 1 : 0;
    return found;
  }
  std::uint64_t scan(const std::string& start, int n, bool descending, bool fill_cache) override {
    using Bound = BytesRange::Bound;
    const std::vector<std::uint8_t> at(start.begin(), start.end());
    ScanOptions options;
    options.order = descending ? IterationOrder::Descending : IterationOrder::Ascending;
    options.cache_blocks = fill_cache;
    if (n < 0) {
      // A full scan reads ahead like RocksDB's readahead.
      options.bytes_to_fetch = 256 * 1024;
      options.max_fetch_tasks = 2;
    }
    const BytesRange range = start.empty()   ? BytesRange::unbounded()
                             : descending ? BytesRange{Bound::unbounded(), Bound::included(at)}
                                          : BytesRange{Bound::included(at), Bound::unbounded()};
    auto it = writer_->db->scan_with_options(range, options);
    if (!it) fail("scan: " + it.error().to_string());
    std::uint64_t bytes = 0;
    for (int i = 0; n < 0 || i < n; ++i) {
      auto row = it->next();
      if (!row) fail("scan: " + row.error().to_string());
      if (!*row) break;
      bytes += (*row)->key.size() + (*row)->value.size();
    }
    return bytes;
  }

 private:
  void write(WriteBatch batch, bool durable) {
    auto written = writer_->db->write_with_options(std::move(batch), WriteOptions{0, durable});
    if (!written) fail("put: " + written.error().to_string());
  }

  std::filesystem::path dir_;
  std::unique_ptr<TestWriter> writer_;
};

class RocksEngine final : public Engine {
 public:
  RocksEngine() : dir_(fresh_directory("rocksdb")) {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.write_buffer_size = kMemtableBytes;
    options.compression = rocksdb::kNoCompression;
    rocksdb::BlockBasedTableOptions table;
    table.block_cache = rocksdb::NewLRUCache(kBlockCacheBytes);
    table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
    table.cache_index_and_filter_blocks = true;
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
    rocksdb::DB* db = nullptr;
    check(rocksdb::DB::Open(options, dir_.string(), &db), "open");
    db_.reset(db);
  }
  ~RocksEngine() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void put(const std::string& key, const std::string& value, bool durable) override {
    rocksdb::WriteOptions options;
    options.sync = durable;
    check(db_->Put(options, key, value), "put");
  }
  void put_many(const std::vector<std::string>& keys, const std::string& value) override {
    rocksdb::WriteBatch batch;
    for (const std::string& key : keys) check(batch.Put(key, value), "batch");
    check(db_->Write(rocksdb::WriteOptions(), &batch), "put");
  }
  void flush() override { check(db_->Flush(rocksdb::FlushOptions()), "flush"); }
  bool get(const std::string& key) override {
    std::string value;
    const rocksdb::Status status = db_->Get(rocksdb::ReadOptions(), key, &value);
    if (status.IsNotFound()) return false;
    check(status, "get");
    return true;
  }
  int multi_get(const std::vector<std::string>& keys) override {
    std::vector<rocksdb::Slice> slices(keys.begin(), keys.end());
    std::vector<rocksdb::PinnableSlice> values(keys.size());
    std::vector<rocksdb::Status> statuses(keys.size());
    db_->MultiGet(rocksdb::ReadOptions(), db_->DefaultColumnFamily(), keys.size(), slices.data(), values.data(),
                  statuses.data());
    int found = 0;
    for (const rocksdb::Status& status : statuses) {
      if (status.IsNotFound()) continue;
      check(status, "multi_get");
      ++found;
    }
    return found;
  }
  std::uint64_t scan(const std::string& start, int n, bool descending, bool fill_cache) override {
    rocksdb::ReadOptions options;
    options.fill_cache = fill_cache;
    if (n < 0) options.readahead_size = 256 * 1024;
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(options));
    if (start.empty()) {
      descending ? it->SeekToLast() : it->SeekToFirst();
    } else {
      descending ? it->SeekForPrev(start) : it->Seek(start);
    }
    std::uint64_t bytes = 0;
    for (int i = 0; it->Valid() && (n < 0 || i < n); ++i) {
      bytes += it->key().size() + it->value().size();
      descending ? it->Prev() : it->Next();
    }
    check(it->status(), "scan");
    return bytes;
  }

 private:
  static void check(const rocksdb::Status& status, const char* what) {
    if (!status.ok()) fail(std::string(what) + ": " + status.ToString());
  }

  std::filesystem::path dir_;
  std::unique_ptr<rocksdb::DB> db_;
};

enum EngineKind : int { kQuarn = 0, kRocks = 1 };
const char* const kEngineNames[] = {"quarn", "rocksdb"};

std::unique_ptr<Engine> make_engine(int kind) {
  if (kind == kQuarn) return std::make_unique<QuarnEngine>();
  return std::make_unique<RocksEngine>();
}

// ---- Puts: a fresh database per run ----

std::unique_ptr<Engine> g_put_engine;
std::atomic<std::uint64_t> g_next_key{0};

template <int kKind>
void open_put_engine(const benchmark::State&) {
  g_put_engine = make_engine(kKind);
}
void close_put_engine(const benchmark::State&) { g_put_engine.reset(); }

void BM_Put(benchmark::State& state, std::size_t value_bytes, bool durable) {
  const std::string value(value_bytes, 'v');
  for (auto _ : state) {
    g_put_engine->put(key_of(g_next_key.fetch_add(1)), value, durable);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(16 + value_bytes));
}

// ---- Reads: one loaded, flushed and warmed database per engine and size ----

std::map<std::pair<int, std::size_t>, std::unique_ptr<Engine>> g_loaded;

std::uint64_t rows_for(std::size_t value_bytes) { return value_bytes <= 100 ? 100'000 : 10'000; }

Engine& loaded(int kind, std::size_t value_bytes) {
  std::unique_ptr<Engine>& engine = g_loaded[{kind, value_bytes}];
  if (engine) return *engine;
  engine = make_engine(kind);
  const std::string value(value_bytes, 'v');
  const std::uint64_t rows = rows_for(value_bytes);
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < rows; ++i) {
    keys.push_back(key_of(2 * i));
    if (keys.size() == 100 || i + 1 == rows) {
      engine->put_many(keys, value);
      keys.clear();
    }
  }
  engine->flush();
  if (engine->scan("", -1, false, true) != rows * (16 + value_bytes)) fail("loaded rows missing");
  return *engine;
}

enum class Read { GetPresent, GetAbsent, MultiGet, ScanAscending, ScanDescending, FullScan };

void BM_Read(benchmark::State& state, int kind, std::size_t value_bytes, Read read) {
  Engine& engine = loaded(kind, value_bytes);
  const std::uint64_t rows = rows_for(value_bytes);
  std::mt19937_64 rng(7);
  std::vector<std::string> batch(kMultiGetKeys);
  std::uint64_t bytes = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    switch (read) {
      case Read::GetPresent:
      case Read::GetAbsent: {
        const bool present = read == Read::GetPresent;
        if (engine.get(key_of(2 * (rng() % rows) + (present ? 0 : 1))) != present) fail("wrong get answer");
        ++items;
        break;
      }
      case Read::MultiGet:
        state.PauseTiming();
        for (std::string& key : batch) key = key_of(2 * (rng() % rows));
        state.ResumeTiming();
        if (engine.multi_get(batch) != kMultiGetKeys) fail("multi_get missed keys");
        items += kMultiGetKeys;
        break;
      case Read::ScanAscending:
      case Read::ScanDescending:
        bytes += engine.scan(key_of(2 * (rng() % rows)), kScanKeys, read == Read::ScanDescending, false);
        ++items;
        break;
      case Read::FullScan:
        bytes += engine.scan("", -1, false, false);
        items += static_cast<std::int64_t>(rows);
        break;
    }
  }
  state.SetItemsProcessed(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// ---- The side-by-side table ----

struct Figures {
  double items_per_second = 0;
  double bytes_per_second = 0;
  double real_us = 0;
};

// Case name (the run name without its leading engine) -> engine -> figures.
std::vector<std::string> g_case_order;
std::map<std::string, std::map<std::string, Figures>> g_figures;

class PairingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const std::string engine = name.substr(0, slash);
      // Without the run's iteration count and time mode, which both engines share.
      const std::string rest = std::regex_replace(name.substr(slash + 1), std::regex("/iterations:[0-9]+|/real_time"), "");
      if (!g_figures.contains(rest)) g_case_order.push_back(rest);
      Figures& f = g_figures[rest][engine];
      auto counter = [&](const char* counter_name) {
        auto it = run.counters.find(counter_name);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      f.items_per_second = counter("items_per_second");
      f.bytes_per_second = counter("bytes_per_second");
      f.real_us = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_side_by_side() {
  std::printf("\n%-58s %14s %14s %10s %10s %10s %10s\n", "case", "quarn ops/s", "rocksdb ops/s", "quarn MB/s",
              "rocks MB/s", "quarn us", "rocks us");
  for (const std::string& name : g_case_order) {
    const Figures q = g_figures[name]["quarn"];
    const Figures r = g_figures[name]["rocksdb"];
    std::printf("%-58s %14.0f %14.0f %10.1f %10.1f %10.2f %10.2f\n", name.c_str(), q.items_per_second,
                r.items_per_second, q.bytes_per_second / 1e6, r.bytes_per_second / 1e6, q.real_us, r.real_us);
  }
}

void register_benchmarks() {
  const std::size_t sizes[] = {100, 4096};
  // Puts: equal row counts for both engines in every case.
  for (const bool durable : {false, true}) {
    for (const std::size_t size : sizes) {
      for (const int threads : {1, 16}) {
        const std::int64_t total = durable ? 40 * threads : (size <= 100 ? 100'000 : 10'000);
        for (const int kind : {kQuarn, kRocks}) {
          const std::string name = fmt::format("{}/put/{}/{}B", kEngineNames[kind], durable ? "durable" : "applied", size);
          benchmark::RegisterBenchmark(name.c_str(), BM_Put, size, durable)
              ->Threads(threads)
              ->Iterations(total / threads)
              ->Setup(kind == kQuarn ? open_put_engine<kQuarn> : open_put_engine<kRocks>)
              ->Teardown(close_put_engine)
              ->UseRealTime()
              ->Unit(benchmark::kMicrosecond);
        }
      }
    }
  }
  const std::pair<Read, const char*> reads[] = {
      {Read::GetPresent, "get_present"},       {Read::GetAbsent, "get_absent"},
      {Read::MultiGet, "multi_get_64"},        {Read::ScanAscending, "scan_100_ascending"},
      {Read::ScanDescending, "scan_100_descending"}, {Read::FullScan, "full_scan"},
  };
  for (const std::size_t size : sizes) {
    for (const auto& [read, read_name] : reads) {
      for (const int kind : {kQuarn, kRocks}) {
        const std::string name = fmt::format("{}/{}/{}B", kEngineNames[kind], read_name, size);
        auto* bench = benchmark::RegisterBenchmark(name.c_str(), BM_Read, kind, size, read)
                          ->UseRealTime()
                          ->Unit(benchmark::kMicrosecond);
        if (read == Read::FullScan) bench->Iterations(5);
      }
    }
  }
}

}  // namespace
}  // namespace voreldb

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  voreldb::register_benchmarks();
  voreldb::PairingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  voreldb::print_side_by_side();
  voreldb::g_loaded.clear();
  benchmark::Shutdown();
  return 0;
}
