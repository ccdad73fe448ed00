// One compaction job of the in-process executor beside RocksDB compacting
// the same rows, in one run.
//
// Inputs: 8 level-0 tables of 64 MiB whose keys interleave over the whole
// key space, or 4 sorted runs of two 64 MiB tables each (runs interleave,
// tables of one run do not); 16-byte keys, 100-byte values, one version per
// key. Ours runs on the in-memory and the local-directory stores with
// max_subcompactions 1, 4 and 8 and 256 MiB output tables; RocksDB 7.8
// (universal style, the same max_subcompactions, no compression, the same
// rows flushed as 8 or 4 files) compacts with CompactRange. MB/s in counts
// the input tables' bytes, MB/s out the output tables' bytes, both per
// second of the job. Planning alone is timed over 1,000 tables.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "base/clock.h"
#include "bench_files.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/compactor/compactor_executor.h"
#include "voreldb/metrics.h"

namespace {

using namespace voreldb;
using quarn::base::Bytes;
using quarn::base::Ulid;
namespace os = quarn::objstore;

constexpr std::uint64_t kTableBytes = std::uint64_t{64} << 20;
constexpr std::size_t kValueBytes = 100;
constexpr std::size_t kRowBytes = 16 + kValueBytes;
constexpr std::uint64_t kRowsPerTable = kTableBytes / kRowBytes;
constexpr std::uint64_t kOutputTableBytes = std::uint64_t{256} << 20;

using voreldb::bench::fail;

std::filesystem::path fresh_directory(const std::string& name) {
  return voreldb::bench::fresh_directory("compaction_bench", name);
}

std::string key_of(std::uint64_t n) { return fmt::format("{:016}", n); }
std::string value_of(std::uint64_t n) {
  std::string value(kValueBytes, 'v');
  const std::string tag = std::to_string(n);
  value.replace(0, tag.size(), tag);
  return value;
}

enum class Layout { Level0, Runs };

// The rows of each input table, as (first key number, stride, count): level-0
// table t holds keys t, t + 8, t + 16, ...; run r's table i holds keys r + 4
// * j for j in its half of the run's key numbers.
struct TableRows {
  std::uint64_t first = 0;
  std::uint64_t stride = 1;
  std::uint64_t count = 0;
  std::uint64_t seq_base = 0;
};

std::vector<std::vector<TableRows>> layout_tables(Layout layout) {
  std::vector<std::vector<TableRows>> groups;  // a group is one level-0 table or one run
  if (layout == Layout::Level0) {
    for (std::uint64_t t = 0; t < 8; ++t) groups.push_back({TableRows{t, 8, kRowsPerTable, t * kRowsPerTable}});
    return groups;
  }
  for (std::uint64_t r = 0; r < 4; ++r) {
    std::vector<TableRows> run;
    for (std::uint64_t i = 0; i < 2; ++i) {
      run.push_back(TableRows{r + 4 * (i * kRowsPerTable), 4, kRowsPerTable, (r * 2 + i) * kRowsPerTable});
    }
    groups.push_back(run);
  }
  return groups;
}

struct OurSide {
  std::shared_ptr<os::ObjectStore> store;
  std::shared_ptr<TableStore> tables;
  std::shared_ptr<ManifestStore> manifests;
  std::vector<SsTableView> ssts;
  std::vector<SortedRun> runs;
  std::uint64_t input_bytes = 0;
  std::stop_source stop;
  std::filesystem::path dir;  // for the local-directory store
};

std::unique_ptr<OurSide> build_ours(bool local, Layout layout) {
  auto side = std::make_unique<OurSide>();
  if (local) {
    side->dir = fresh_directory("ours");
    auto store = os::LocalFileSystemStore::open(side->dir, {});
    if (!store) fail("local store");
    side->store = *store;
  } else {
    side->store = os::InMemoryStore::create();
  }
  TableStore::Options options;
  options.path_resolver = PathResolver(*os::Path::parse("db"));
  options.main_store = side->store;
  side->tables = TableStore::create(std::move(options));
  auto clock = std::make_shared<quarn::base::ManualClock>(quarn::base::SystemTime{std::chrono::milliseconds(1'800'000'000'000)});
  side->manifests = ManifestStore::create(*os::Path::parse("db"), side->store, RetryPolicy(side->stop.get_token()));
  if (!StoredManifest::create_new_db(side->manifests, ManifestCore{}, clock)) fail("manifest");
  std::uint64_t id = 0;
  const auto groups = layout_tables(layout);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SortedRun run{static_cast<std::uint32_t>(10 + g), {}};
    for (const TableRows& rows : groups[g]) {
      const Ulid ulid = Ulid::from_parts(1'700'000'000'000, 0, ++id);
      auto writer = side->tables->table_writer(SsTableId::compacted(ulid));
      for (std::uint64_t j = 0; j < rows.count; ++j) {
        const std::uint64_t n = rows.first + rows.stride * j;
        RowEntry row{Bytes::from_string(key_of(n)), ValueDeletable::value(Bytes::from_string(value_of(n))),
                     rows.seq_base + j + 1, std::nullopt, std::nullopt};
        if (!writer.add(row)) fail("table add");
      }
      auto handle = std::move(writer).close();
      if (!handle) fail("table close");
      side->input_bytes += handle->info.index_offset + handle->info.index_len;
      SsTableView view = SsTableView::new_view(ulid, *handle);
      if (layout == Layout::Level0) side->ssts.push_back(view);
      else run.sst_views.push_back(view);
    }
    if (layout == Layout::Runs) side->runs.push_back(std::move(run));
  }
  return side;
}

OurSide& ours(bool local, Layout layout) {
  static std::map<std::pair<bool, Layout>, std::unique_ptr<OurSide>> sides;
  auto& side = sides[{local, layout}];
  if (!side) side = build_ours(local, layout);
  return *side;
}

void BM_Ours(benchmark::State& state) {
  const bool local = state.range(0) == 1;
  const Layout layout = state.range(1) == 0 ? Layout::Level0 : Layout::Runs;
  OurSide& side = ours(local, layout);
  auto recorder = std::make_shared<NoopMetricsRecorder>();
  MetricsRecorderHelper helper(recorder, MetricLevel::Info);
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("compaction-bench", 8);
  std::uint64_t bytes_out = 0;
  std::uint64_t next_id = 0;
  for (auto _ : state) {
    auto [tx, rx] = quarn::runtime::unbounded_channel<WorkerMessage>();
    CompactionExecutorParts parts;
    parts.pool = pool;
    parts.options.max_subcompactions = static_cast<std::uint64_t>(state.range(2));
    parts.options.max_sst_size = kOutputTableBytes;
    parts.table_store = side.tables;
    parts.rand = std::make_shared<DbRand>(next_id + 1);
    parts.compaction_stats = std::make_shared<CompactionStats>(CompactionStats::create(helper));
    parts.worker_stats = std::make_shared<WorkerStats>(WorkerStats::create(helper, "bench"));
    parts.system_clock = std::make_shared<quarn::base::MonotonicClock>();
    parts.manifest_store = side.manifests;
    InProcessCompactionExecutor executor(parts, tx);
    StartCompactionJobArgs args;
    args.id = Ulid::from_parts(1'700'000'000'000, 1, ++next_id);
    args.ssts = side.ssts;
    args.sorted_runs = side.runs;
    args.retention_min_seq = 0;
    args.destination = 1;
    executor.start_compaction_job(args);
    std::optional<SortedRun> run;
    while (!run) {
      auto message = rx.recv();
      if (!message) fail("worker channel closed");
      if (auto* end = std::get_if<CompactionJobFinished>(&*message)) {
        if (!end->result) fail("job: " + end->result.error().to_string());
        run = end->result.value();
      }
    }
    state.PauseTiming();
    for (const auto& view : run->sst_views) {
      bytes_out += view.estimate_size();
      (void)side.tables->delete_sst(view.sst.id);
    }
    state.ResumeTiming();
  }
  state.counters["MB/s_in"] = benchmark::Counter(static_cast<double>(side.input_bytes) * state.iterations() / 1e6,
                                                 benchmark::Counter::kIsRate);
  state.counters["MB/s_out"] =
      benchmark::Counter(static_cast<double>(bytes_out) / 1e6, benchmark::Counter::kIsRate);
}

// RocksDB with the same rows flushed as one file per level-0 table, or per
// run, compacted whole.
void BM_RocksDb(benchmark::State& state) {
  const Layout layout = state.range(0) == 0 ? Layout::Level0 : Layout::Runs;
  const auto groups = layout_tables(layout);
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = fresh_directory("rocksdb");
    rocksdb::Options options;
    options.create_if_missing = true;
    options.compaction_style = rocksdb::kCompactionStyleUniversal;
    options.disable_auto_compactions = true;
    options.max_subcompactions = static_cast<std::uint32_t>(state.range(1));
    options.max_background_jobs = 8;
    options.compression = rocksdb::kNoCompression;
    options.write_buffer_size = 1ull << 30;
    options.target_file_size_base = kOutputTableBytes;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(options, dir.string(), &raw).ok()) fail("rocksdb open");
    std::unique_ptr<rocksdb::DB> db(raw);
    rocksdb::WriteOptions write;
    write.disableWAL = true;
    for (const auto& group : groups) {
      for (const TableRows& rows : group) {
        for (std::uint64_t j = 0; j < rows.count; ++j) {
          const std::uint64_t n = rows.first + rows.stride * j;
          if (!db->Put(write, key_of(n), value_of(n)).ok()) fail("rocksdb put");
        }
      }
      if (!db->Flush(rocksdb::FlushOptions()).ok()) fail("rocksdb flush");
    }
    std::uint64_t before = 0;
    db->GetIntProperty("rocksdb.total-sst-files-size", &before);
    bytes_in += before;
    state.ResumeTiming();
    rocksdb::CompactRangeOptions compact;
    compact.exclusive_manual_compaction = true;
    if (!db->CompactRange(compact, nullptr, nullptr).ok()) fail("rocksdb compact");
    state.PauseTiming();
    std::uint64_t after = 0;
    db->GetIntProperty("rocksdb.total-sst-files-size", &after);
    bytes_out += after;
    db.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["MB/s_in"] = benchmark::Counter(static_cast<double>(bytes_in) / 1e6, benchmark::Counter::kIsRate);
  state.counters["MB/s_out"] = benchmark::Counter(static_cast<double>(bytes_out) / 1e6, benchmark::Counter::kIsRate);
}

// Planning over 1,000 small tables of 64 blocks each.
void BM_PlanOver1000Tables(benchmark::State& state) {
  auto store = os::InMemoryStore::create();
  TableStore::Options options;
  if (!options.format.set_block_size(1024)) fail("block size");
  options.path_resolver = PathResolver(*os::Path::parse("db"));
  options.main_store = store;
  auto tables = TableStore::create(std::move(options));
  std::vector<SsTableView> views;
  for (std::uint64_t t = 0; t < 1000; ++t) {
    const Ulid ulid = Ulid::from_parts(1'700'000'000'000, 2, t + 1);
    auto writer = tables->table_writer(SsTableId::compacted(ulid));
    for (std::uint64_t j = 0; j < 512; ++j) {
      const std::uint64_t n = t + 1000 * j;
      RowEntry row{Bytes::from_string(key_of(n)), ValueDeletable::value(Bytes::from_string(value_of(n))), j + 1,
                   std::nullopt, std::nullopt};
      if (!writer.add(row)) fail("table add");
    }
    auto handle = std::move(writer).close();
    if (!handle) fail("table close");
    views.push_back(SsTableView::new_view(ulid, *handle));
  }
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("plan-bench", 4);
  for (auto _ : state) {
    auto ranges = plan_subcompaction_ranges(tables, views, {}, 8, 4, pool);
    if (!ranges || ranges->size() != 8) fail("plan");
    benchmark::DoNotOptimize(ranges);
  }
}

// Arguments: store (0 memory, 1 local directory), layout (0 level-0, 1
// runs), max_subcompactions.
BENCHMARK(BM_Ours)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 4, 8}})
    ->ArgNames({"local", "runs", "subcompactions"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// Arguments: layout, max_subcompactions.
BENCHMARK(BM_RocksDb)
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->ArgNames({"runs", "subcompactions"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PlanOver1000Tables)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
