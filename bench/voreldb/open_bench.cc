// Writer open time against the volume of unflushed WAL (1, 16 and 256 MiB),
// on the in-memory and the local-directory stores, beside RocksDB reopening
// the same volume of unflushed write-ahead log.
//
// A first writer leaves the volume in WAL tables only (no level-0 flush)
// and stops without a close. Each iteration then opens the root and drops
// the writer again: the next open replays the same tables plus one more
// fence. BM_Fence times the part before the replay (manifest load and
// fencing); BM_Open the whole open, so the replay is the difference.
#include <benchmark/benchmark.h>

#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db/fence.h"

namespace voreldb {
namespace {

namespace fs = std::filesystem;
namespace os = quarn::objstore;

constexpr std::size_t kValueBytes = 1024;
constexpr std::size_t kRowsPerBatch = 256;  // 256 KiB of values a batch

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "open_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

Settings unflushed_settings() {
  Settings settings;
  settings.l0_sst_size_bytes = 4ULL << 30;  // nothing reaches level 0
  settings.max_unflushed_bytes = 16ULL << 30;
  return settings;
}

std::uint64_t mib_of(const benchmark::State& state) { return static_cast<std::uint64_t>(state.range(0)); }

// Writes `mib` MiB of values into the WAL of a new root and stops without a
// close.
void fill(std::shared_ptr<os::ObjectStore> store, std::uint64_t mib) {
  auto db = DbBuilder::create("db", std::move(store)).with_settings(unflushed_settings()).build();
  if (!db) std::abort();
  const std::string value(kValueBytes, 'v');
  const std::uint64_t batches = mib * (1ULL << 20) / (kRowsPerBatch * kValueBytes);
  std::uint64_t key = 0;
  for (std::uint64_t b = 0; b < batches; ++b) {
    WriteBatch batch;
    for (std::size_t i = 0; i < kRowsPerBatch; ++i) {
      const std::string k = fmt::format("key{:012}", key++);
      if (!batch.put_with_options(quarn::base::as_bytes(k), quarn::base::as_bytes(value))) std::abort();
    }
    if (!db->write_with_options(std::move(batch), WriteOptions{})) std::abort();
  }
  if (!db->inner()->request_batch_writer_flush(false)) std::abort();
}

// One root per store kind and volume, filled on first use.
std::shared_ptr<os::ObjectStore> root(bool local, std::uint64_t mib) {
  static std::map<std::pair<bool, std::uint64_t>, std::shared_ptr<os::ObjectStore>> roots;
  static Folder folder;
  auto& store = roots[{local, mib}];
  if (!store) {
    if (local) {
      auto opened = os::LocalFileSystemStore::open(folder.path / fmt::format("{}", mib));
      if (!opened) std::abort();
      store = *opened;
    } else {
      store = os::InMemoryStore::create();
    }
    fill(store, mib);
  }
  return store;
}

void open_root(benchmark::State& state, bool local) {
  auto store = root(local, mib_of(state));
  for (auto _ : state) {
    auto opened = DbBuilder::create("db", store).with_settings(unflushed_settings()).build();
    if (!opened) std::abort();
    auto db = std::make_unique<Db>(std::move(*opened));
    state.PauseTiming();
    db.reset();  // dropped, not closed: the WAL stays unflushed
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib_of(state) * (1ULL << 20)));
}

// The steps of the open before its replay: environment, manifest load and
// fencing.
void fence_root(benchmark::State& state, bool local) {
  auto store = root(local, mib_of(state));
  const DbBuilder builder = DbBuilder::create("db", store).with_settings(unflushed_settings());
  std::stop_source stop;
  for (auto _ : state) {
    std::optional<StoredManifest> loaded;
    auto env = make_writer_environment(
        builder,
        [&](const WriterEnvironment& e) -> std::expected<std::unordered_map<SsTableId, os::Path>, VorelDBError> {
          loaded = QUARN_TRY(StoredManifest::try_load(e.manifest_store, e.clock));
          return {};
        },
        stop.get_token());
    if (!env || !loaded) std::abort();
    WriterFencer fencer(env->table_store, builder.settings(), env->clock);
    auto fenced = fencer.fence(std::move(*loaded), stop.get_token());
    if (!fenced) std::abort();
    benchmark::DoNotOptimize(fenced->next_wal_id);
  }
}

void BM_OpenInMemory(benchmark::State& state) { open_root(state, false); }
void BM_OpenLocalDirectory(benchmark::State& state) { open_root(state, true); }
void BM_FenceInMemory(benchmark::State& state) { fence_root(state, false); }
void BM_FenceLocalDirectory(benchmark::State& state) { fence_root(state, true); }

// RocksDB with its memtable never flushed: each open recovers the whole
// write-ahead log into the memtable.
void BM_RocksDbReopen(benchmark::State& state) {
  Folder folder;
  rocksdb::Options options;
  options.create_if_missing = true;
  options.write_buffer_size = 8ULL << 30;
  options.max_write_buffer_number = 2;
  options.avoid_flush_during_shutdown = true;
  options.avoid_flush_during_recovery = true;
  const std::string path = (folder.path / "rocks").string();
  {
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(options, path, &raw).ok()) std::abort();
    std::unique_ptr<rocksdb::DB> db(raw);
    const std::string value(kValueBytes, 'v');
    const std::uint64_t batches = mib_of(state) * (1ULL << 20) / (kRowsPerBatch * kValueBytes);
    std::uint64_t key = 0;
    for (std::uint64_t b = 0; b < batches; ++b) {
      rocksdb::WriteBatch batch;
      for (std::size_t i = 0; i < kRowsPerBatch; ++i) batch.Put(fmt::format("key{:012}", key++), value);
      if (!db->Write(rocksdb::WriteOptions(), &batch).ok()) std::abort();
    }
    if (!db->FlushWAL(true).ok()) std::abort();
    if (!db->Close().ok()) std::abort();
  }
  for (auto _ : state) {
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(options, path, &raw).ok()) std::abort();
    state.PauseTiming();
    if (!raw->Close().ok()) std::abort();
    delete raw;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib_of(state) * (1ULL << 20)));
}

#define OPEN_SIZES Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_FenceInMemory)->OPEN_SIZES;
BENCHMARK(BM_OpenInMemory)->OPEN_SIZES;
BENCHMARK(BM_FenceLocalDirectory)->OPEN_SIZES;
BENCHMARK(BM_OpenLocalDirectory)->OPEN_SIZES;
BENCHMARK(BM_RocksDbReopen)->OPEN_SIZES;

}  // namespace
}  // namespace voreldb
