// Costs of the local object cache's files: writing a part (temporary file,
// sync, rename), reading a range of a part through a cached open handle
// beside opening the file afresh for every read, and one scan of a folder of
// 100,000 cache files by the evictor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "voreldb/cached_object_store/evictor.h"
#include "voreldb/cached_object_store/storage_fs.h"

namespace voreldb {
namespace {

namespace fs = std::filesystem;

fs::path make_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

struct Storage {
  explicit Storage(const char* name) : root(make_folder(name)) {
    storage = *FsCacheStorage::create(root, std::nullopt, std::nullopt, stats, clock, rand, 1000);
  }
  ~Storage() { fs::remove_all(root); }

  fs::path root;
  std::shared_ptr<const CachedObjectStoreStats> stats =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper::noop());
  std::shared_ptr<const SystemClock> clock = std::make_shared<quarn::base::SystemClock>();
  std::shared_ptr<const DbRand> rand = std::make_shared<DbRand>(1);
  std::shared_ptr<FsCacheStorage> storage;
};

void BM_SavePart(benchmark::State& state) {
  Storage s("bench_cache_write");
  const auto size = static_cast<std::size_t>(state.range(0));
  auto entry = s.storage->entry(*quarn::objstore::Path::parse("db/table.sst"), size);
  const auto bytes = quarn::base::Bytes::from_string(std::string(size, 'p'));
  std::uint64_t part = 0;
  for (auto _ : state) {
    if (!entry->save_part(part++ % 16, bytes)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SavePart)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

// Reads 4 KiB of a 64 KiB part; with `fresh` the file's handle is dropped
// before every read, so each read opens the file beneath the root again.
void read_part(benchmark::State& state, bool fresh) {
  Storage s("bench_cache_read");
  auto entry = s.storage->entry(*quarn::objstore::Path::parse("db/table.sst"), 64 << 10);
  if (!entry->save_part(0, quarn::base::Bytes::from_string(std::string(64 << 10, 'p')))) std::abort();
  const fs::path path = s.root / "db/table.sst/_part64kb-000000000";
  for (auto _ : state) {
    if (fresh) s.storage->file_handle_cache()->invalidate(path);
    auto bytes = entry->read_part(0, {8192, 12288});
    if (!bytes || !*bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
}
void BM_ReadPartCachedHandle(benchmark::State& state) { read_part(state, false); }
void BM_ReadPartFreshOpen(benchmark::State& state) { read_part(state, true); }
BENCHMARK(BM_ReadPartCachedHandle);
BENCHMARK(BM_ReadPartFreshOpen);

void BM_Scan100kFiles(benchmark::State& state) {
  const fs::path root = make_folder("bench_cache_scan");
  for (int dir = 0; dir < 1000; ++dir) {
    const fs::path directory = root / "db" / std::to_string(dir);
    fs::create_directories(directory);
    for (int part = 0; part < 100; ++part) std::ofstream(directory / std::to_string(part)) << "0123456789abcdef";
  }
  auto stats = std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper::noop());
  auto rand = std::make_shared<DbRand>(1);
  auto handles = std::make_shared<FileHandleCache>(root, 16);
  for (auto _ : state) {
    FsCacheEvictorInner inner(root, std::uint64_t{1} << 40, stats, rand, handles);
    inner.scan_entries(true);
    if (inner.known_files() != 100'000) state.SkipWithError("scan missed files");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100'000));
  fs::remove_all(root);
}
BENCHMARK(BM_Scan100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace voreldb
