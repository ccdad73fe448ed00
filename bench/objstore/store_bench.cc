// Put and get throughput of the in-memory and local-directory stores for
// small (4 KiB) and large (4 MiB) objects. The local store syncs every put,
// so its put numbers measure the file system's fsync.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"

namespace quarn::objstore {
namespace {

enum StoreKind { kMemory = 0, kLocal = 1 };

struct Fixture {
  std::shared_ptr<ObjectStore> store;
  std::filesystem::path root;

  explicit Fixture(int kind) {
    if (kind == kMemory) {
      store = InMemoryStore::create();
      return;
    }
    root = std::filesystem::temp_directory_path() / ("quarn-objstore-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    store = *LocalFileSystemStore::open(root);
  }
  ~Fixture() {
    store.reset();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

base::Bytes payload(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  return base::Bytes(std::move(data));
}

void BM_Put(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  auto size = static_cast<std::size_t>(state.range(1));
  base::Bytes data = payload(size);
  std::vector<Path> paths;
  for (int i = 0; i < 64; ++i) paths.push_back(*Path::parse("bench/object-" + std::to_string(i)));
  std::size_t next = 0;
  for (auto _ : state) {
    auto put = fixture.store->put(paths[next++ % paths.size()], data);
    if (!put) state.SkipWithError(put.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Get(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  auto size = static_cast<std::size_t>(state.range(1));
  Path path = *Path::parse("bench/object");
  if (!fixture.store->put(path, payload(size))) state.SkipWithError("put failed");
  for (auto _ : state) {
    auto got = fixture.store->get(path);
    if (!got || got->body.size() != size) state.SkipWithError("get returned the wrong object");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Arguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"store", "bytes"});
  for (int kind : {kMemory, kLocal}) {
    for (std::int64_t size : {4 << 10, 4 << 20}) bench->Args({kind, size});
  }
}

BENCHMARK(BM_Put)->Apply(Arguments);
BENCHMARK(BM_Get)->Apply(Arguments);

}  // namespace
}  // namespace quarn::objstore
