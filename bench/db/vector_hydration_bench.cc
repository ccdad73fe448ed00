// The warm-up of the vector memory cache: one generation whose hot lane
// holds 100,000 nodes (a SimHash and a layer-0 list each, an upper vector and
// a layer-1 list for one node in 16), hydrated into an empty registry with
// no limit and with half the bytes a full load charges; rows admitted per
// second and bytes charged are reported. Beside it, the query-side read
// index built with and without a lease on a ready entry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "db/search/vector/hydration.h"
#include "db/search/vector/read_index.h"
#include "objstore/memory_store.h"
#include "search/vector/generation_fixtures.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/builder.h"
#include "voreldb/txn/db_snapshot.h"

namespace quarn::db::search::vector {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace v1 = encoding::v1;

constexpr std::uint64_t kNodes = 100'000;
constexpr std::uint64_t kPhysical = 7;

class HotLane {
 public:
  HotLane()
      : definition_(vector_definition_of(Metric::Euclidean, 4)),
        handle_(active_vector(definition_, parts().with_index(1).with_physical(kPhysical))),
        generation_(generation_of(definition_, parts().with_index(1).with_physical(kPhysical), kPhysical)) {
    auto opened = voreldb::DbBuilder::create("bench", objstore::InMemoryStore::create()).build();
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db_.emplace(std::move(*opened));
    const VectorRowKeyspace keyspace(v1::DataScope::legacy_unscoped(), generation_.index_name(), kPhysical);
    const std::vector<std::uint8_t> layer0(4 + 16 * 8, 1);
    const std::vector<std::uint8_t> upper(4 + 4 * 8, 2);
    const std::vector<std::uint8_t> item(4 + 4 * 4, 0);
    for (std::uint64_t start = 0; start < kNodes; start += 10'000) {
      voreldb::WriteBatch batch;
      for (std::uint64_t node = start; node < start + 10'000; ++node) {
        const std::vector<std::uint8_t> simhash(8, static_cast<std::uint8_t>(node));
        (void)batch.put_with_options(keyspace.key(v1::VectorSimHashKey{kPhysical, node}).view(),
                                     base::ByteView(simhash.data(), simhash.size()));
        (void)batch.put_with_options(keyspace.key(v1::VectorLayer0NeighborsKey{kPhysical, node}).view(),
                                     base::ByteView(layer0.data(), layer0.size()));
        if (node % 16 == 0) {
          (void)batch.put_with_options(keyspace.key(v1::VectorUpperVectorKey{kPhysical, node}).view(),
                                       base::ByteView(item.data(), item.size()));
          (void)batch.put_with_options(keyspace.key(v1::VectorUpperNeighborsKey{kPhysical, 1, node}).view(),
                                       base::ByteView(upper.data(), upper.size()));
        }
      }
      if (!db_->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) throw std::runtime_error("write");
    }
  }
  ~HotLane() { (void)db_->close(); }

  const voreldb::Db& db() const { return *db_; }
  const ActiveIndexHandle& handle() const { return handle_; }
  const ValidatedVectorGenerationHandle& generation() const { return generation_; }

 private:
  model::ValidatedVectorIndexDefinition definition_;
  ActiveIndexHandle handle_;
  ValidatedVectorGenerationHandle generation_;
  std::optional<voreldb::Db> db_;
};

HotLane& lane() {
  static HotLane loaded;
  return loaded;
}

// What one load of the whole lane, or of `share` bytes, admits.
VectorMemoryLoadOutcome load_once(std::optional<std::uint64_t> share) {
  const auto snapshot = lane().db().snapshot();
  if (!snapshot) throw std::runtime_error(snapshot.error().to_string());
  VectorMemoryStore store(v1::DataScope::legacy_unscoped(), kPhysical, (*snapshot)->seq());
  auto outcome = store.load_from_read_inner(**snapshot, share, nullptr);
  if (!outcome) throw std::runtime_error(outcome.error().to_string());
  return *outcome;
}

void BM_HydrateHotLane(benchmark::State& state) {
  static const std::uint64_t full_bytes = load_once(std::nullopt).bytes;
  const std::optional<std::uint64_t> budget =
      state.range(0) == 0 ? std::nullopt : std::optional<std::uint64_t>(full_bytes / 2);
  const auto admitted = load_once(budget);
  for (auto _ : state) {
    VectorCacheRegistry registry;
    if (!hydrate_active_generations(lane().db(), registry, {lane().handle()}, budget, nullptr)) {
      state.SkipWithError("hydration failed");
      return;
    }
  }
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(admitted.entries * state.iterations()),
                                                         benchmark::Counter::kIsRate);
  state.counters["bytes_charged"] = static_cast<double>(admitted.bytes);
  state.SetLabel(state.range(0) == 0 ? "unlimited" : "half budget");
}
BENCHMARK(BM_HydrateHotLane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadIndexManaged(benchmark::State& state) {
  const bool leased = state.range(0) != 0;
  VectorCacheRegistry registry;
  auto reservation = registry.prepare_hydration(lane().generation());
  std::move(std::get<VectorCacheInitialHydration>(reservation))
      .finish(std::make_shared<VectorMemoryStore>(v1::DataScope::legacy_unscoped(), kPhysical, 100));
  const auto simhashers = SimHasherRegistry::make_default();
  const std::optional<std::uint64_t> sequence = leased ? std::optional<std::uint64_t>(100) : std::nullopt;
  for (auto _ : state) {
    auto read = ValidatedVectorReadIndex<Euclidean>::managed(lane().generation(), registry, simhashers, sequence);
    benchmark::DoNotOptimize(read);
  }
  state.SetLabel(leased ? "with lease" : "without lease");
}
BENCHMARK(BM_ReadIndexManaged)->Arg(0)->Arg(1);

}  // namespace
}  // namespace quarn::db::search::vector
