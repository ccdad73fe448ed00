// The read engine on the local-directory store: point reads from the
// memtable, from a level-0 table with a warm block cache and with none
// (every block read from its file), a miss the table filter answers, a
// multi-get of 64 keys beside 64 single gets, 100-key scans both ways and a
// full scan in bytes per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "objstore/local_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/cache/memory_db_cache.h"
#include "voreldb/metrics.h"
#include "voreldb/reader/reader.h"

namespace {

using quarn::base::Bytes;
using namespace voreldb;

constexpr int kTableKeys = 50'000;   // in level 0: key000000 .. (even numbers)
constexpr int kMemKeys = 10'000;     // in the memtable: mem000000 ..
constexpr std::size_t kValueSize = 100;

std::string table_key(int i) { return fmt::format("key{:06}", i * 2); }

class FixedOracle final : public Oracle {
 public:
  std::uint64_t last_committed_seq() const override { return 1'000'000; }
  std::uint64_t last_remote_persisted_seq() const override { return 1'000'000; }
};

class State final : public DbStateReader {
 public:
  std::shared_ptr<KVTable> memtable() const override { return mem; }
  const ImmutableMemtableQueue& imm_memtable() const override { return imm; }
  const ManifestCore& core() const override { return manifest; }

  std::shared_ptr<KVTable> mem = KVTable::create();
  ImmutableMemtableQueue imm;
  ManifestCore manifest;
};

// One database written once per process into a temporary directory, read
// through a table store with a block cache (warm) and one without (cold).
struct Setup {
  std::filesystem::path dir;
  State state;
  std::unique_ptr<Reader> warm;
  std::unique_ptr<Reader> cold;
  std::uint64_t table_bytes = 0;

  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn_reader_bench_XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto store = quarn::objstore::LocalFileSystemStore::open(dir).value();
    auto stats = DbStats::create(MetricsRecorderHelper(std::make_shared<NoopMetricsRecorder>(), MetricLevel::Info));
    auto pool = std::make_shared<quarn::runtime::ThreadPool>("reader-bench", 4);
    const auto make_tables = [&](SharedDbCache cache) {
      TableStore::Options options;
      options.path_resolver = PathResolver(*quarn::objstore::Path::parse("db"));
      options.main_store = store;
      options.block_cache = std::move(cache);
      return TableStore::create(std::move(options));
    };
    auto cached = make_tables(MemoryDbCache::new_with_opts({}));
    auto uncached = make_tables(nullptr);

    const std::string value(kValueSize, 'v');
    const quarn::base::Ulid id = quarn::base::Ulid::from_parts(1700000000000, 0, 1);
    auto writer = cached->table_writer(SsTableId::compacted(id));
    for (int i = 0; i < kTableKeys; ++i) {
      RowEntry row{Bytes::from_string(table_key(i)), ValueDeletable::value(Bytes::from_string(value)), 1, {}, {}};
      table_bytes += row.key.size() + value.size();
      (void)writer.add(row);
    }
    state.manifest.tree_mut().l0.push_front(SsTableView::new_view(id, std::move(writer).close().value()));
    for (int i = 0; i < kMemKeys; ++i) {
      state.mem->put(RowEntry{Bytes::from_string(fmt::format("mem{:06}", i)),
                              ValueDeletable::value(Bytes::from_string(value)), 2, {}, {}});
    }
    auto oracle = std::make_shared<FixedOracle>();
    warm = std::make_unique<Reader>(cached, stats, nullptr, oracle, nullptr, pool);
    cold = std::make_unique<Reader>(uncached, stats, nullptr, oracle, nullptr, pool);
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void get_one(benchmark::State& bench, const Reader& reader, const std::function<std::string(int)>& key_of, int keys,
             bool want) {
  Setup& s = setup();
  int i = 0;
  for (auto _ : bench) {
    const std::string key = key_of((i++ * 7919) % keys);
    auto kv = reader.get_key_value_with_options(quarn::base::as_bytes(key), {}, s.state, std::nullopt, std::nullopt);
    if (!kv || kv->has_value() != want) bench.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(kv);
  }
}

void BM_GetMemtable(benchmark::State& bench) {
  get_one(bench, *setup().warm, [](int i) { return fmt::format("mem{:06}", i); }, kMemKeys, true);
}
BENCHMARK(BM_GetMemtable);

void BM_GetLevel0WarmCache(benchmark::State& bench) { get_one(bench, *setup().warm, table_key, kTableKeys, true); }
BENCHMARK(BM_GetLevel0WarmCache);

void BM_GetLevel0NoCache(benchmark::State& bench) { get_one(bench, *setup().cold, table_key, kTableKeys, true); }
BENCHMARK(BM_GetLevel0NoCache);

// Odd numbers lie between the stored keys: the filter answers most of them.
void BM_GetFilteredMiss(benchmark::State& bench) {
  get_one(bench, *setup().warm, [](int i) { return fmt::format("key{:06}", i * 2 + 1); }, kTableKeys, false);
}
BENCHMARK(BM_GetFilteredMiss);

std::vector<Bytes> batch_of_64(int start) {
  std::vector<Bytes> keys;
  for (int k = 0; k < 64; ++k) keys.push_back(Bytes::from_string(table_key((start + k * 613) % kTableKeys)));
  return keys;
}

void BM_MultiGet64(benchmark::State& bench) {
  Setup& s = setup();
  int i = 0;
  for (auto _ : bench) {
    auto answers = s.warm->multi_get_key_value_with_options(std::nullopt, batch_of_64(i++ * 31), {}, s.state);
    if (!answers) bench.SkipWithError("multi-get failed");
    benchmark::DoNotOptimize(answers);
  }
  bench.SetItemsProcessed(bench.iterations() * 64);
}
BENCHMARK(BM_MultiGet64);

void BM_Get64(benchmark::State& bench) {
  Setup& s = setup();
  int i = 0;
  for (auto _ : bench) {
    for (const Bytes& key : batch_of_64(i++ * 31)) {
      auto kv = s.warm->get_key_value_with_options(key, {}, s.state, std::nullopt, std::nullopt);
      if (!kv) bench.SkipWithError("get failed");
      benchmark::DoNotOptimize(kv);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * 64);
}
BENCHMARK(BM_Get64);

void scan_100(benchmark::State& bench, IterationOrder order) {
  Setup& s = setup();
  ScanOptions options;
  options.order = order;
  int i = 0;
  for (auto _ : bench) {
    const std::vector<std::uint8_t> from = quarn::base::Bytes::from_string(table_key((i++ * 7919) % kTableKeys)).to_vector();
    const BytesRange range = order == IterationOrder::Ascending
                                 ? BytesRange{BytesRange::Bound::included(from), BytesRange::Bound::unbounded()}
                                 : BytesRange{BytesRange::Bound::unbounded(), BytesRange::Bound::included(from)};
    auto it = s.warm->scan_with_options(range, options, s.state, std::nullopt, std::nullopt, std::nullopt);
    if (!it) {
      bench.SkipWithError("scan failed");
      break;
    }
    for (int n = 0; n < 100; ++n) {
      auto kv = it->next();
      if (!kv) bench.SkipWithError("scan failed");
      benchmark::DoNotOptimize(kv);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * 100);
}

void BM_Scan100Ascending(benchmark::State& bench) { scan_100(bench, IterationOrder::Ascending); }
BENCHMARK(BM_Scan100Ascending);
void BM_Scan100Descending(benchmark::State& bench) { scan_100(bench, IterationOrder::Descending); }
BENCHMARK(BM_Scan100Descending);

// Every key of the table, read ahead 64 KiB at a time with two fetches in
// flight, no block cache.
void BM_FullScan(benchmark::State& bench) {
  Setup& s = setup();
  ScanOptions options;
  options.bytes_to_fetch = 64 * 1024;
  options.max_fetch_tasks = 2;
  const BytesRange tables{BytesRange::Bound::included(Bytes::from_string("key").to_vector()),
                          BytesRange::Bound::excluded(Bytes::from_string("kez").to_vector())};
  for (auto _ : bench) {
    auto it = s.cold->scan_with_options(tables, options, s.state, std::nullopt, std::nullopt, std::nullopt);
    int rows = 0;
    while (it) {
      auto kv = it->next();
      if (!kv || !*kv) break;
      ++rows;
    }
    if (rows != kTableKeys) bench.SkipWithError("full scan missed rows");
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * s.table_bytes));
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace
