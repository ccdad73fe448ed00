// Cached 4 KiB reads through the caching object-store layer: the hit path
// (a local part), the miss path (the part fetched from the inner store and
// saved) and the inner store read alone, with 1 MiB and 4 MiB parts over the
// in-memory and the local-directory stores; and 16 concurrent readers of one
// missing part, which should cost one inner get.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/cached_object_store/object_store.h"
#include "voreldb/cached_object_store/storage_fs.h"

namespace voreldb {
namespace {

namespace fs = std::filesystem;
namespace os = quarn::objstore;

constexpr std::uint64_t kObjectSize = 16 * 1024 * 1024;
constexpr std::uint64_t kRead = 4096;

fs::path make_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Counts the gets that reach the inner store.
class CountingStore final : public os::ObjectStore {
 public:
  explicit CountingStore(std::shared_ptr<os::ObjectStore> inner) : inner_(std::move(inner)) {}
  std::string display_name() const override { return inner_->display_name(); }
  std::expected<os::PutResult, os::Error> put(const os::Path& l, os::Bytes p, const os::PutOptions& o) override {
    return inner_->put(l, std::move(p), o);
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(
      const os::Path& l, const os::MultipartOptions& o) override {
    return inner_->put_multipart(l, o);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& l, const os::GetOptions& o) override {
    ++gets;
    return inner_->get(l, o);
  }
  std::unique_ptr<os::ListStream> list(const os::Path& p, const std::optional<os::Path>& o) override {
    return inner_->list(p, o);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& p) override {
    return inner_->list_with_delimiter(p);
  }
  std::expected<void, os::Error> delete_object(const os::Path& l) override { return inner_->delete_object(l); }

  std::atomic<std::uint64_t> gets{0};

 private:
  std::shared_ptr<os::ObjectStore> inner_;
};

struct Setup {
  Setup(bool local_inner, std::uint64_t part_size) : cache_root(make_folder("quarn_cos_bench")) {
    std::shared_ptr<os::ObjectStore> base;
    if (local_inner) {
      inner_root = make_folder("quarn_cos_inner");
      base = *os::LocalFileSystemStore::open(inner_root);
    } else {
      base = os::InMemoryStore::create();
    }
    inner = std::make_shared<CountingStore>(base);
    std::vector<std::uint8_t> data(kObjectSize);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    if (!base->put(path, os::Bytes(std::move(data)))) std::abort();
    storage = *FsCacheStorage::create(cache_root, std::nullopt, std::nullopt, stats, clock, rand, 1000);
    layer = *CachedObjectStore::create(inner, storage, part_size, false, stats);
  }
  ~Setup() {
    fs::remove_all(cache_root);
    if (!inner_root.empty()) fs::remove_all(inner_root);
  }

  os::GetOptions options(std::uint64_t start, std::uint8_t object_class = ObjectStoreCallTag::kTableObject) const {
    os::GetOptions o;
    o.range = os::GetRange::bounded(start, start + kRead);
    o.extensions =
        ObjectStoreCallTag{ObjectStoreCallTag::kCompactedTable, object_class, 1}.to_extensions();
    return o;
  }

  fs::path cache_root;
  fs::path inner_root;
  os::Path path = *os::Path::parse("db/compacted/a.sst");
  std::shared_ptr<const CachedObjectStoreStats> stats =
      std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper::noop());
  std::shared_ptr<const SystemClock> clock = std::make_shared<quarn::base::SystemClock>();
  std::shared_ptr<const DbRand> rand = std::make_shared<DbRand>(1);
  std::shared_ptr<CountingStore> inner;
  std::shared_ptr<FsCacheStorage> storage;
  std::shared_ptr<CachedObjectStore> layer;
};

// Offsets spread over the object, 4 KiB aligned.
std::uint64_t offset_of(std::uint64_t i) { return (i * 2654435761ULL) % (kObjectSize / kRead) * kRead; }

// state.range(0): 0 in-memory inner store, 1 local directory; range(1): part size in MiB.
void BM_InnerGet(benchmark::State& state) {
  Setup setup(state.range(0) == 1, static_cast<std::uint64_t>(state.range(1)) << 20);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::uint64_t start = offset_of(i++);
    benchmark::DoNotOptimize(setup.inner->get_range(setup.path, start, start + kRead));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead));
}

void BM_CachedHit(benchmark::State& state) {
  Setup setup(state.range(0) == 1, static_cast<std::uint64_t>(state.range(1)) << 20);
  // Warm the head and every part.
  for (std::uint64_t start = 0; start < kObjectSize; start += kRead) {
    if (!setup.layer->get(setup.path, setup.options(start))) std::abort();
  }
  std::uint64_t i = 0;
  const std::uint64_t before = setup.inner->gets;
  for (auto _ : state) benchmark::DoNotOptimize(setup.layer->get(setup.path, setup.options(offset_of(i++))));
  state.counters["inner_gets"] = static_cast<double>(setup.inner->gets - before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead));
}

// The head is cached; every read fetches its whole part and saves it over
// the local one (the refetch path).
void BM_CachedMiss(benchmark::State& state) {
  Setup setup(state.range(0) == 1, static_cast<std::uint64_t>(state.range(1)) << 20);
  if (!setup.layer->get(setup.path, setup.options(0))) std::abort();
  std::uint64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.layer->get(setup.path, setup.options(offset_of(i++), 3)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead));
}

// 16 readers of one missing part at once; inner_gets_per_round should be 1.
void BM_SixteenReadersOfOneMissingPart(benchmark::State& state) {
  Setup setup(false, std::uint64_t{4} << 20);
  if (!setup.layer->get(setup.path, setup.options(0))) std::abort();
  std::uint64_t rounds = 0;
  std::uint64_t inner_gets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.storage->entry(setup.path, setup.layer->part_size_bytes())->delete_entry();
    if (!setup.layer->cached_head(setup.path, true)) std::abort();
    const std::uint64_t before = setup.inner->gets;
    state.ResumeTiming();
    {
      std::vector<std::jthread> readers;
      for (int r = 0; r < 16; ++r) {
        readers.emplace_back([&, r] { (void)setup.layer->get(setup.path, setup.options(std::uint64_t(r) * kRead)); });
      }
    }
    inner_gets += setup.inner->gets - before;
    ++rounds;
  }
  state.counters["inner_gets_per_round"] = static_cast<double>(inner_gets) / static_cast<double>(rounds);
}

void Args(benchmark::internal::Benchmark* b) {
  for (int inner : {0, 1}) {
    for (int mib : {1, 4}) b->Args({inner, mib});
  }
  b->ArgNames({"local_inner", "part_mib"});
}

BENCHMARK(BM_InnerGet)->Apply(Args);
BENCHMARK(BM_CachedHit)->Apply(Args);
BENCHMARK(BM_CachedMiss)->Apply(Args);
BENCHMARK(BM_SixteenReadersOfOneMissingPart)->UseRealTime();

}  // namespace
}  // namespace voreldb

BENCHMARK_MAIN();
