// Manifest encode and decode with 10,000 tables in both forms, and the cost of
// finding the latest manifest version as versions pile up (one listing of the
// directory plus one read).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "objstore/memory_store.h"
#include "voreldb/manifest/manifest_codec.h"
#include "voreldb/manifest/manifest_store.h"

namespace {

using namespace voreldb;
using quarn::base::Bytes;

SsTableHandle handle(std::uint64_t n) {
  SsTableInfo info;
  info.first_entry = Bytes::from_string(fmt::format("user/{:010}", n * 100));
  info.last_entry = Bytes::from_string(fmt::format("user/{:010}", n * 100 + 99));
  info.index_offset = 4'000'000 + n;
  info.index_len = 4096;
  info.filter_offset = 3'900'000;
  info.filter_len = 100'000;
  info.stats_offset = 4'010'000;
  info.stats_len = 64;
  return SsTableHandle{SsTableId::compacted(quarn::base::Ulid(0x0190'0000'0000'0000 + n, n * 7919)), info, 2};
}

// `tables` tables: 16 level-0 views, the rest in sorted runs of 500 views;
// with segments, every fourth run goes to one of four segments.
Manifest manifest_with(std::uint64_t tables, bool segments) {
  Manifest m;
  LsmTreeState& root = m.core.tree_mut();
  std::uint64_t n = 0;
  for (; n < 16 && n < tables; ++n) {
    root.l0.push_back(SsTableView::new_view(quarn::base::Ulid(1, n), handle(n)));
  }
  std::uint32_t run_id = 1000;
  while (n < tables) {
    SortedRun run{run_id--, {}};
    for (int i = 0; i < 500 && n < tables; ++i, ++n) run.sst_views.push_back(SsTableView::new_view(quarn::base::Ulid(2, n), handle(n)));
    LsmTreeState* tree = &root;
    if (segments && run_id % 4 == 0) {
      m.core.segment_extractor_name = "tenant";
      tree = *m.core.maybe_insert_tree(quarn::base::as_bytes(fmt::format("t{}", run_id % 16)));
    }
    tree->compacted.push_back(std::move(run));
  }
  return m;
}

void BM_ManifestEncode(benchmark::State& state) {
  const Manifest m = manifest_with(static_cast<std::uint64_t>(state.range(0)), state.range(1) != 0);
  const FlatBufferManifestCodec codec;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Bytes encoded = codec.encode(m);
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["object_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ManifestEncode)->ArgNames({"tables", "v2"})->Args({10'000, 0})->Args({10'000, 1});

void BM_ManifestDecode(benchmark::State& state) {
  const FlatBufferManifestCodec codec;
  const Bytes encoded = codec.encode(manifest_with(static_cast<std::uint64_t>(state.range(0)), state.range(1) != 0));
  for (auto _ : state) {
    auto decoded = codec.decode(encoded.view());
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(encoded.size()) * state.iterations());
}
BENCHMARK(BM_ManifestDecode)->ArgNames({"tables", "v2"})->Args({10'000, 0})->Args({10'000, 1});

void BM_FindLatestVersion(benchmark::State& state) {
  auto objects = quarn::objstore::InMemoryStore::create();
  std::stop_source stop;
  auto store = ManifestStore::create(*quarn::objstore::Path::parse("db"), objects, RetryPolicy(stop.get_token()));
  auto clock = std::make_shared<quarn::base::SystemClock>();
  auto stored = *StoredManifest::create_new_db(store, manifest_with(32, false).core, clock);
  for (std::int64_t i = 1; i < state.range(0); ++i) {
    if (!stored.update(stored.prepare_dirty())) state.SkipWithError("write failed");
  }
  for (auto _ : state) {
    auto latest = store->read_latest_manifest();
    if (!latest || latest->first != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("wrong latest");
    benchmark::DoNotOptimize(latest);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindLatestVersion)->ArgName("versions")->RangeMultiplier(10)->Range(1, 10'000)->Complexity();

}  // namespace
