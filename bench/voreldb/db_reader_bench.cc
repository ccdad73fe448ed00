// The read-only reader: open time against the size of the WAL tail it
// replays, the cost of a poll with nothing new and with one new WAL table,
// and point-read latency on a reader beside the same read on the writer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db_reader/db_reader_builder.h"
#include "voreldb/db_reader/manifest_poller.h"

namespace voreldb {
namespace {

namespace os = quarn::objstore;

constexpr std::size_t kValueBytes = 1024;
constexpr std::size_t kRowsPerBatch = 256;  // 256 KiB of values a batch
constexpr std::size_t kReadKeys = 10'000;

Settings quiet_settings() {
  Settings settings;
  settings.flush_interval = std::nullopt;     // WAL tables only on request
  settings.l0_sst_size_bytes = 4ULL << 30;    // nothing reaches level 0 by size
  settings.max_unflushed_bytes = 16ULL << 30;
  return settings;
}

std::string key_of(std::uint64_t i) { return fmt::format("key{:012}", i); }

Db open_writer(std::shared_ptr<os::ObjectStore> store) {
  auto db = DbBuilder::create("db", std::move(store)).with_settings(quiet_settings()).build();
  if (!db) std::abort();
  return std::move(*db);
}

// Writes `rows` rows of `value_bytes` and flushes them into WAL tables.
void write_rows(Db& db, std::uint64_t first, std::uint64_t rows, std::size_t value_bytes) {
  const std::string value(value_bytes, 'v');
  WriteBatch batch;
  std::size_t in_batch = 0;
  for (std::uint64_t i = first; i < first + rows; ++i) {
    if (!batch.put_with_options(quarn::base::as_bytes(key_of(i)), quarn::base::as_bytes(value))) std::abort();
    if (++in_batch == kRowsPerBatch) {
      if (!db.write_with_options(std::move(batch), WriteOptions{0, false})) std::abort();
      batch = WriteBatch();
      in_batch = 0;
    }
  }
  if (in_batch > 0 && !db.write_with_options(std::move(batch), WriteOptions{0, false})) std::abort();
  if (!db.inner()->request_batch_writer_flush(false)) std::abort();
}

// A root whose WAL tail holds `mib` MiB of values, filled on first use.
std::shared_ptr<os::ObjectStore> tail_root(std::uint64_t mib) {
  static std::map<std::uint64_t, std::shared_ptr<os::ObjectStore>> roots;
  auto& store = roots[mib];
  if (!store) {
    store = os::InMemoryStore::create();
    Db db = open_writer(store);
    write_rows(db, 0, mib * (1ULL << 20) / kValueBytes, kValueBytes);
  }
  return store;
}

void BM_ReaderOpen(benchmark::State& state) {
  const auto mib = static_cast<std::uint64_t>(state.range(0));
  auto store = tail_root(mib);
  for (auto _ : state) {
    auto reader = DbReaderBuilder::create("db", store).build();
    if (!reader) std::abort();
    state.PauseTiming();
    if (!reader->close()) std::abort();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * (1ULL << 20)));
}
BENCHMARK(BM_ReaderOpen)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// A reader whose own poller waits on a manual clock that never moves, so
// the benchmark runs the polls itself.
struct PolledReader {
  std::shared_ptr<os::ObjectStore> store = os::InMemoryStore::create();
  std::optional<Db> writer;
  std::optional<DbReader> reader;
  std::optional<ManifestPoller> poller;
  std::stop_source stop;

  PolledReader() {
    writer.emplace(open_writer(store));
    write_rows(*writer, 0, 1000, 100);
    EnvironmentRequest request;
    request.path = "db";
    request.object_store = store;
    request.component = ObjectStoreComponent::Reader;
    auto made = make_environment(
        request, [](const WriterEnvironment&) {
          return std::expected<std::unordered_map<SsTableId, os::Path>, VorelDBError>();
        },
        stop.get_token());
    if (!made) std::abort();
    ReaderOptions options;
    options.manifest_poll_interval = WideDuration::seconds(3600);
    options.checkpoint_lifetime = WideDuration::seconds(7200);
    auto opened = DbReader::open_internal(options, MetricsRecorderHelper::noop(), made->manifest_store,
                                          made->table_store, std::make_shared<quarn::base::ManualClock>(),
                                          std::make_shared<DbRand>(3));
    if (!opened) std::abort();
    reader.emplace(std::move(*opened));
    poller.emplace(reader->inner());
  }
  ~PolledReader() {
    (void)reader->close();
    (void)writer->close();
  }
  void poll() {
    if (!poller->handle(DbReaderMessage{})) std::abort();
  }
};

void BM_PollNothingNew(benchmark::State& state) {
  PolledReader polled;
  for (auto _ : state) polled.poll();
}
BENCHMARK(BM_PollNothingNew)->Unit(benchmark::kMicrosecond);

void BM_PollOneNewWalTable(benchmark::State& state) {
  PolledReader polled;
  std::uint64_t next = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    write_rows(*polled.writer, next, 100, 100);
    next += 100;
    state.ResumeTiming();
    polled.poll();
  }
}
BENCHMARK(BM_PollOneNewWalTable)->Unit(benchmark::kMicrosecond);

// Point reads of present keys: arg 0 reads rows the reader holds in
// replayed memtables (and the writer in its memtable), arg 1 rows in
// level-0 tables on both sides.
struct ReadSetup {
  std::shared_ptr<os::ObjectStore> store = os::InMemoryStore::create();
  std::optional<Db> writer;
  std::optional<DbReader> reader;

  explicit ReadSetup(bool level0) {
    writer.emplace(open_writer(store));
    write_rows(*writer, 0, kReadKeys, 100);
    if (level0) {
      if (!writer->close()) std::abort();  // flushes every memtable to level 0
      writer.emplace(open_writer(store));
    }
    auto opened = DbReaderBuilder::create("db", store).build();
    if (!opened) std::abort();
    reader.emplace(std::move(*opened));
  }
  ~ReadSetup() {
    (void)reader->close();
    (void)writer->close();
  }
};

template <class Handle>
void read_keys(benchmark::State& state, const Handle& handle) {
  std::uint64_t i = 0;
  for (auto _ : state) {
    auto found = handle.get(quarn::base::as_bytes(key_of(i++ * 7919 % kReadKeys)));
    if (!found || !*found) std::abort();
    benchmark::DoNotOptimize(found);
  }
}

void BM_GetOnReader(benchmark::State& state) {
  ReadSetup setup(state.range(0) == 1);
  read_keys(state, *setup.reader);
}
void BM_GetOnWriter(benchmark::State& state) {
  ReadSetup setup(state.range(0) == 1);
  read_keys(state, *setup.writer);
}
BENCHMARK(BM_GetOnReader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetOnWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voreldb
