// WAL replay throughput: 16 WAL tables of 1 MiB each replayed into memtable
// tables, with one load at a time and with four ahead, over the in-memory
// and the local-directory stores. Reported as bytes of WAL tables per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/db/wal_replay.h"

namespace voreldb {
namespace {

namespace fs = std::filesystem;
namespace os = quarn::objstore;
using quarn::base::Bytes;

constexpr std::uint64_t kTables = 16;
constexpr int kRowsPerTable = 8192;  // 128-byte values: about 1 MiB a table

struct Log {
  std::shared_ptr<TableStore> table_store;
  std::uint64_t bytes = 0;
};

Log write_log(std::shared_ptr<os::ObjectStore> store) {
  TableStore::Options options;
  options.path_resolver = PathResolver(*os::Path::parse("db"));
  options.main_store = std::move(store);
  Log log{TableStore::create(std::move(options)), 0};
  const std::string value(128, 'v');
  std::uint64_t seq = 0;
  for (std::uint64_t id = 1; id <= kTables; ++id) {
    auto builder = log.table_store->format().wal_table_builder();
    for (int i = 0; i < kRowsPerTable; ++i) {
      (void)builder.add(RowEntry{Bytes::from_string(fmt::format("key{:08}", i)),
                                 ValueDeletable::value(Bytes::from_string(value)), ++seq, {}, {}});
    }
    auto built = std::move(builder).build();
    if (!log.table_store->write_sst(SsTableId::wal(id), *built, false)) std::abort();
    auto meta = log.table_store->store_for(SsTableId::wal(id))->head(log.table_store->path(SsTableId::wal(id)));
    if (!meta) std::abort();
    log.bytes += meta->size;
  }
  return log;
}

void replay(benchmark::State& state, const Log& log) {
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("replay", 4);
  WalReplayOptions options;
  options.sst_batch_size = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto it = WalReplayIterator::range(options, ManifestCore(), log.table_store, pool, 1, kTables + 1);
    std::uint64_t rows = 0;
    while (true) {
      auto next = it->next();
      if (!next) std::abort();
      if (!*next) break;
      rows += (*next)->table->metadata().entry_num;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.bytes));
}

void BM_ReplayInMemory(benchmark::State& state) {
  static const Log log = write_log(os::InMemoryStore::create());
  replay(state, log);
}
BENCHMARK(BM_ReplayInMemory)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayLocalDirectory(benchmark::State& state) {
  // The folder is removed when the program ends.
  struct Folder {
    fs::path path;
    Folder() {
      std::string pattern = (fs::temp_directory_path() / "wal_replay_bench_XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  static const Log log = write_log(*os::LocalFileSystemStore::open(folder.path));
  replay(state, log);
}
BENCHMARK(BM_ReplayLocalDirectory)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace voreldb
