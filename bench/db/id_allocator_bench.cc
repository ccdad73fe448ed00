// The id allocators: single ids on the fast path from one thread and from
// 16 sharing one allocator, and batches of 1000 with the writer's lease of
// 1000 (one watermark put per batch) and with a lease that never runs out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "db/handle/id_allocator.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"

namespace {

using quarn::db::NodeIdAllocator;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "id allocator benchmark failed: %s\n", message.c_str());
  std::abort();
}

// A writer over an in-memory store, opened once for the whole run; WAL
// flushes every millisecond so durable watermark puts return quickly.
voreldb::Db& shared_db() {
  static voreldb::Db* db = [] {
    voreldb::Settings settings;
    settings.flush_interval = voreldb::WideDuration::millis(1);
    auto opened = voreldb::DbBuilder::create("bench", quarn::objstore::InMemoryStore::create())
                      .with_settings(settings)
                      .build();
    if (!opened) fail(opened.error().to_string());
    return new voreldb::Db(std::move(*opened));
  }();
  return *db;
}

// Far more ids than a run takes, and far fewer than the id space holds.
constexpr std::uint64_t kEndlessLease = std::uint64_t{1} << 40;

void BM_AllocateFastPath(benchmark::State& state) {
  static std::shared_ptr<NodeIdAllocator> allocator;
  if (state.thread_index() == 0) {
    allocator = std::make_shared<NodeIdAllocator>(shared_db(), kEndlessLease);
    if (auto first = allocator->allocate(); !first) fail(first.error().to_string());  // the first load and its put
  }
  for (auto _ : state) {
    auto id = allocator->allocate();
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocateFastPath)->Threads(1)->Threads(16)->UseRealTime();

void BM_AllocateBatch1000(benchmark::State& state) {
  const std::uint64_t lease = static_cast<std::uint64_t>(state.range(0));
  quarn::db::IdAllocator allocator(shared_db(), quarn::base::Bytes::from_string("\xFF" "bench_batch"), lease,
                                   "edge ID");
  if (auto first = allocator.allocate(); !first) fail(first.error().to_string());
  for (auto _ : state) {
    auto range = allocator.allocate_batch(1000);
    if (!range) fail(range.error().to_string());
    benchmark::DoNotOptimize(range);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AllocateBatch1000)->Arg(1000)->Arg(static_cast<std::int64_t>(kEndlessLease));

}  // namespace
