// The vector memory cache: lease and release from 16 threads, 64 upper
// vectors and 1,000 SimHashes read from memory beside the same reads from
// storage (a real engine on the in-memory store, through a snapshot), and
// the eviction of 1,000 dirty nodes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "db/search/vector/memory_access.h"
#include "db/search/vector/memory_registry.h"
#include "objstore/memory_store.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/builder.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::search::vector {
namespace {

namespace v1 = encoding::v1;

const VectorRowKeyspace kKeyspace(v1::DataScope::legacy_unscoped(), "bench", 7);
const VectorCacheIdentity kIdentity{v1::DataScope::legacy_unscoped(), 1, 1, 7, 1};

std::shared_ptr<VectorCacheRegistry> ready_registry(std::shared_ptr<VectorMemoryStore> store) {
  auto registry = std::make_shared<VectorCacheRegistry>();
  auto hydration = registry->prepare_hydration(kIdentity);
  std::move(std::get<VectorCacheInitialHydration>(hydration)).finish(std::move(store));
  return registry;
}

void BM_LeaseForAndRelease(benchmark::State& state) {
  static std::shared_ptr<VectorCacheRegistry> registry;
  if (state.thread_index() == 0) {
    registry = ready_registry(std::make_shared<VectorMemoryStore>(kIdentity.scope, 7, 1));
  }
  for (auto _ : state) {
    auto lease = registry->lease_for(kIdentity);
    benchmark::DoNotOptimize(lease);
  }
}
BENCHMARK(BM_LeaseForAndRelease)->Threads(16)->UseRealTime();

// 1,000 nodes with an upper vector of 4 floats and a SimHash, committed to
// the engine and loaded into a store at the snapshot's sequence.
class Loaded {
 public:
  Loaded() {
    auto opened = voreldb::DbBuilder::create("bench", objstore::InMemoryStore::create()).build();
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db_.emplace(std::move(*opened));
    voreldb::WriteBatch batch;
    for (std::uint64_t node = 0; node < 1000; ++node) {
      const auto vector = base::Bytes(std::vector<std::uint8_t>(20, static_cast<std::uint8_t>(node)));
      std::vector<std::uint8_t> simhash(8, static_cast<std::uint8_t>(node));
      (void)batch.put_with_options(kKeyspace.key(v1::VectorUpperVectorKey{7, node}).view(), vector.view());
      (void)batch.put_with_options(kKeyspace.key(v1::VectorSimHashKey{7, node}).view(),
                                   base::ByteView(simhash.data(), simhash.size()));
    }
    if (!db_->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) throw std::runtime_error("write");
    snapshot_ = *db_->snapshot();
    store_ = std::make_shared<VectorMemoryStore>(kIdentity.scope, 7, snapshot_->seq());
    for (std::uint64_t node = 0; node < 1000; ++node) {
      store_->insert_upper_vector(node, **snapshot_->get(kKeyspace.key(v1::VectorUpperVectorKey{7, node}).view()));
      store_->insert_simhash(node, node);
    }
  }
  ~Loaded() {
    snapshot_.reset();
    (void)db_->close();
  }
  const voreldb::DbSnapshot& snapshot() const { return *snapshot_; }
  VectorMemoryAccess access(bool memory) const {
    if (!memory) return VectorMemoryAccess::disabled();
    return *VectorMemoryAccess::read(store_, pending_, kKeyspace);
  }

 private:
  std::optional<voreldb::Db> db_;
  std::shared_ptr<const voreldb::DbSnapshot> snapshot_;
  std::shared_ptr<VectorMemoryStore> store_;
  std::shared_ptr<VectorMemoryPendingDirtyRows> pending_ = std::make_shared<VectorMemoryPendingDirtyRows>();
};

void BM_UpperVectorRows64(benchmark::State& state, bool memory) {
  const Loaded loaded;
  const auto access = loaded.access(memory);
  const VectorRows rows(loaded.snapshot(), kKeyspace);
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t node = 0; node < 64; ++node) nodes.push_back(node * 15);
  for (auto _ : state) benchmark::DoNotOptimize(access.read_upper_vector_rows(rows, nodes));
}
BENCHMARK_CAPTURE(BM_UpperVectorRows64, memory, true);
BENCHMARK_CAPTURE(BM_UpperVectorRows64, storage, false);

void BM_FillSimHash1000(benchmark::State& state, bool memory) {
  const Loaded loaded;
  const auto access = loaded.access(memory);
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t node = 0; node < 1000; ++node) nodes.push_back(node);
  for (auto _ : state) {
    SimHashMap map;
    benchmark::DoNotOptimize(access.fill_simhash_cache(kKeyspace, loaded.snapshot(), nodes, map, "benchmark"));
  }
}
BENCHMARK_CAPTURE(BM_FillSimHash1000, memory, true);
BENCHMARK_CAPTURE(BM_FillSimHash1000, storage, false);

void BM_Evict1000DirtyNodes(benchmark::State& state) {
  auto dirty = std::make_shared<VectorMemoryDirtyRows>();
  for (std::uint64_t node = 0; node < 1000; ++node) dirty->mark_node(node);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<VectorMemoryStore>(kIdentity.scope, 7, 1);
    for (std::uint64_t node = 0; node < 1000; ++node) {
      store->insert_simhash(node, node);
      store->insert_upper_vector(node, base::Bytes::from_string("vector"));
      store->insert_upper_neighbors_bytes(1, node, base::Bytes::from_string("neighbours"));
    }
    auto registry = ready_registry(store);
    auto pending = registry->prepare_commit({kIdentity, dirty});
    state.ResumeTiming();
    VectorCachePendingCommit::evict(std::move(*pending), 2);
  }
}
BENCHMARK(BM_Evict1000DirtyNodes);

}  // namespace
}  // namespace quarn::db::search::vector
