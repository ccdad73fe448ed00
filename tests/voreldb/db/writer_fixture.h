// A writer assembled the way the open path will: fence, state from the
// fenced working copy (WAL ids above the fence), the oracle at the
// manifest's last level-0 sequence number, the WAL buffer manager and its
// "wal_writer" task, the flush tracker's channel (read by the memtable
// flusher's tasks when asked for, else held here), the read engine, the
// transaction and snapshot registries and the "writer" task. Used by the
// tests and benchmarks that need what the open does not offer (no WAL, a
// merge operator, a segment extractor, a manual clock).
#pragma once

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "objstore/object_store.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db/fence.h"
#include "voreldb/db/wal_id_store.h"
#include "voreldb/executor.h"
#include "voreldb/flusher/memtable_flusher.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/reader/reader.h"
#include "voreldb/txn/snapshot_manager.h"

namespace voreldb::writer_testing {

namespace os = quarn::objstore;

inline os::Path db_root() { return *os::Path::parse("db"); }

struct WriterConfig {
  Settings settings = [] {
    Settings settings;
    settings.flush_interval = std::nullopt;  // flushes only on request or size
    return settings;
  }();
  bool wal_enabled = true;
  SharedMergeOperator merge_operator;
  std::shared_ptr<const PrefixExtractor> prefix_extractor;
  // The write path's clock (back-pressure timer, sequence tracker, row
  // times); the tasks' tickers run on the real clock.
  std::shared_ptr<const SystemClock> clock = std::make_shared<quarn::base::MonotonicClock>();
  std::stop_token stop;
  // Runs the memtable flusher's tasks on the tracker channel.
  bool with_flusher = false;
  // The table store's block cache; none when null.
  SharedDbCache block_cache;
};

inline std::shared_ptr<const TableStore> make_table_store(std::shared_ptr<os::ObjectStore> store,
                                                          SharedDbCache block_cache = nullptr) {
  TableStore::Options options;
  options.path_resolver = PathResolver(db_root());
  options.main_store = std::move(store);
  options.block_cache = std::move(block_cache);
  return TableStore::create(std::move(options));
}

inline std::shared_ptr<ManifestStore> make_manifest_store(std::shared_ptr<os::ObjectStore> store,
                                                          std::stop_token stop) {
  RetryPolicy retry(std::move(stop));
  retry.delay = std::chrono::microseconds(50);
  return ManifestStore::create(db_root(), std::move(store), retry);
}

// The latest manifest, creating the database when there is none (a lost
// creation race loads the winner's version).
inline std::expected<StoredManifest, VorelDBError> load_or_create(std::shared_ptr<ManifestStore> manifests,
                                                                  std::shared_ptr<const SystemClock> clock) {
  auto loaded = QUARN_TRY(StoredManifest::try_load(manifests, clock));
  if (loaded) return std::move(*loaded);
  auto created = StoredManifest::create_new_db(manifests, ManifestCore(), clock);
  if (created) return created;
  return StoredManifest::load(manifests, clock);
}

class TestWriter {
 public:
  static std::expected<std::unique_ptr<TestWriter>, VorelDBError> open(std::shared_ptr<os::ObjectStore> store,
                                                                        WriterConfig config = {}) {
    std::unique_ptr<TestWriter> writer(new TestWriter());
    writer->table_store = make_table_store(store, config.block_cache);
    if (!config.stop.stop_possible()) config.stop = writer->stop_.get_token();
    auto manifests = make_manifest_store(store, config.stop);
    StoredManifest stored = QUARN_TRY(load_or_create(manifests, config.clock));
    WriterFencer fencer(writer->table_store, config.settings, config.clock);
    FencedWriter fenced = QUARN_TRY(fencer.fence(std::move(stored), config.stop));
    writer->next_wal_id_after_fence = fenced.next_wal_id;

    DirtyObject<Manifest> dirty = fenced.dirty;
    auto& core = dirty.value.core;
    core.next_wal_sst_id = std::max(core.next_wal_sst_id, fenced.next_wal_id);
    const std::uint64_t last_l0_seq = core.last_l0_seq;
    const std::uint64_t replay_after = core.replay_after_wal_id;
    const std::int64_t last_tick = core.last_l0_clock_tick;
    writer->manifest.emplace(std::move(fenced.manifest));

    auto status = std::make_shared<DbStatusManager>(last_l0_seq, VersionedManifest{dirty.id.id, dirty.value},
                                                    DbStatusManager::Segments{});
    auto state = std::make_shared<GuardedDbState>(std::move(dirty));
    auto oracle = std::make_shared<DbOracle>(last_l0_seq, status);
    auto stats = DbStats::create(MetricsRecorderHelper(writer->recorder, MetricLevel::Debug));
    writer->executor =
        std::make_unique<MessageHandlerExecutor>(status, std::make_shared<quarn::base::MonotonicClock>());

    auto inner = std::make_shared<DbInner>();
    if (config.wal_enabled) {
      inner->wal_buffer = std::make_shared<WalBufferManager>(
          std::make_shared<DbStateWalIdStore>(state), status, stats, replay_after, oracle, writer->table_store,
          config.settings.l0_sst_size_bytes, to_clock(config.settings.flush_interval));
      QUARN_TRY(inner->wal_buffer->init(*writer->executor));
    }
    auto [tracker_tx, tracker_rx] = SafeSender<TrackerMessage>::unbounded_channel(status->result_reader());
    writer->tracker_rx.emplace(std::move(tracker_rx));

    auto rand = std::make_shared<DbRand>(7);
    inner->settings = config.settings;
    inner->wal_enabled = config.wal_enabled;
    inner->merge_operator = config.merge_operator;
    inner->prefix_extractor = config.prefix_extractor;
    inner->system_clock = config.clock;
    inner->mono_clock = std::make_shared<MonotonicClock>(config.clock, last_tick);
    inner->rand = rand;
    inner->oracle = oracle;
    inner->txn_manager = std::make_shared<TransactionManager>(oracle, rand);
    inner->snapshot_manager = std::make_shared<SnapshotManager>(oracle, rand);
    inner->stats = stats;
    inner->state = state;
    inner->tracker_tx.emplace(std::move(tracker_tx));
    inner->status_manager = status;
    inner->table_store = writer->table_store;
    inner->reader = std::make_shared<const Reader>(writer->table_store, stats, inner->mono_clock, oracle,
                                                   config.merge_operator);
    auto [write_tx, write_rx] = SafeSender<BatchWriterMessage>::unbounded_channel(status->result_reader());
    inner->write_tx.emplace(std::move(write_tx));
    QUARN_TRY(writer->executor->add_handler<BatchWriterMessage>(
        std::string(kBatchWriterTaskName), std::make_unique<WriteBatchEventHandler>(inner), std::move(write_rx)));
    writer->db.emplace(inner);
    if (config.with_flusher) {
      writer->flusher.emplace(*inner->tracker_tx, std::move(*writer->tracker_rx));
      writer->tracker_rx.reset();
      FenceableManifest manifest = std::move(*writer->manifest);
      writer->manifest.reset();
      QUARN_TRY(writer->flusher->start(inner, std::move(manifest), *writer->executor,
                                       MetricsRecorderHelper(writer->recorder, MetricLevel::Debug)));
    }
    QUARN_TRY(writer->executor->monitor_on());
    return writer;
  }

  ~TestWriter() {
    stop_.request_stop();
    close();
  }

  // Stops the writer task, then the WAL flush task; both answer what is
  // still queued with "db is closed" (or the stored failure). With the
  // flusher, the WAL is flushed through the writer task and the memtables
  // through the tracker first, and the flusher's tasks stop before the WAL
  // flush task.
  void close() {
    if (!executor || closed_) return;
    closed_ = true;
    if (flusher) {
      (void)inner().request_batch_writer_flush(false);
      (void)flusher->flush(true);
    }
    (void)executor->shutdown_task(kBatchWriterTaskName);
    if (flusher) flusher->shutdown(*executor);
    (void)executor->shutdown_task(kWalWriterTaskName);
  }

  DbInner& inner() { return *db->inner(); }

  // The close reason once published (the closed result is stored just
  // before the status shows its reason).
  std::optional<CloseReason> await_close_reason() {
    auto status = inner().status_manager->subscribe();
    auto closed = status.wait_for([](const DbStatus& s) { return s.close_reason.has_value(); });
    return closed ? closed->close_reason : std::nullopt;
  }

  // Takes the queued tracker messages; the number of MemtableFrozen.
  std::size_t drain_memtable_frozen() {
    std::size_t frozen = 0;
    for (const TrackerMessage& message : tracker_rx->drain()) {
      frozen += std::holds_alternative<TrackerMessage::MemtableFrozen>(message.message) ? 1 : 0;
    }
    return frozen;
  }

  std::shared_ptr<RecordingMetricsRecorder> recorder = std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<const TableStore> table_store;
  std::optional<FenceableManifest> manifest;
  std::optional<quarn::runtime::Receiver<TrackerMessage>> tracker_rx;
  std::unique_ptr<MessageHandlerExecutor> executor;
  std::optional<Db> db;
  std::optional<MemtableFlusher> flusher;
  std::uint64_t next_wal_id_after_fence = 0;

 private:
  TestWriter() = default;
  // Ends the manifest store's retries when the writer goes.
  std::stop_source stop_;
  bool closed_ = false;
};

// A store that lets a test act just before selected puts and gets reach the
// inner store, or refuse them.
class HookStore final : public os::ObjectStore {
 public:
  // Called before every put; an error refuses the put.
  using BeforePut = std::function<std::optional<os::Error>(const os::Path&, const os::PutOptions&)>;

  // Called after every put that the inner store accepted, with its size.
  using AfterPut = std::function<void(const os::Path&, std::size_t)>;
  // Called before every get (and head); an error refuses it.
  using BeforeGet = std::function<std::optional<os::Error>(const os::Path&)>;

  explicit HookStore(std::shared_ptr<os::ObjectStore> inner) : inner_(std::move(inner)) {}
  using os::ObjectStore::get;
  using os::ObjectStore::put;

  void set_before_put(BeforePut hook) {
    std::lock_guard lock(mutex_);
    before_put_ = std::move(hook);
  }
  void set_after_put(AfterPut hook) {
    std::lock_guard lock(mutex_);
    after_put_ = std::move(hook);
  }
  void set_before_get(BeforeGet hook) {
    std::lock_guard lock(mutex_);
    before_get_ = std::move(hook);
  }

  std::string display_name() const override { return "Hook(" + inner_->display_name() + ")"; }
  std::expected<os::PutResult, os::Error> put(const os::Path& location, quarn::base::Bytes payload,
                                              const os::PutOptions& options) override {
    BeforePut hook;
    AfterPut after;
    {
      std::lock_guard lock(mutex_);
      hook = before_put_;
      after = after_put_;
    }
    if (hook) {
      if (auto refused = hook(location, options)) return std::unexpected(std::move(*refused));
    }
    const std::size_t size = payload.size();
    auto put = inner_->put(location, std::move(payload), options);
    if (put && after) after(location, size);
    return put;
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(
      const os::Path& location, const os::MultipartOptions& options) override {
    return inner_->put_multipart(location, options);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& location, const os::GetOptions& options) override {
    BeforeGet hook;
    {
      std::lock_guard lock(mutex_);
      hook = before_get_;
    }
    if (hook) {
      if (auto refused = hook(location)) return std::unexpected(std::move(*refused));
    }
    return inner_->get(location, options);
  }
  std::unique_ptr<os::ListStream> list(const os::Path& prefix, const std::optional<os::Path>& offset) override {
    return inner_->list(prefix, offset);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  std::expected<void, os::Error> delete_object(const os::Path& location) override {
    return inner_->delete_object(location);
  }

 private:
  std::shared_ptr<os::ObjectStore> inner_;
  std::mutex mutex_;
  BeforePut before_put_;  // guarded by mutex_
  AfterPut after_put_;    // guarded by mutex_
  BeforeGet before_get_;  // guarded by mutex_
};

// The rows of one WAL table, read back through the table store and the
// table iterator.
inline std::expected<std::vector<RowEntry>, VorelDBError> read_table(const std::shared_ptr<const TableStore>& tables,
                                                                     const SsTableId& id) {
  SsTableHandle handle = QUARN_TRY(tables->open_sst(id));
  const SsTableView view = SsTableView::new_view(quarn::base::Ulid(0, 1), handle);
  SstIteratorOptions options;
  options.cache_blocks = false;
  auto iterator = InternalSstIterator::new_borrowed(BytesRange::unbounded(), view, tables, options);
  std::vector<RowEntry> rows;
  if (!iterator) return rows;
  QUARN_TRY(iterator->init());
  for (;;) {
    std::optional<RowEntry> row = QUARN_TRY(iterator->next());
    if (!row) return rows;
    rows.push_back(std::move(*row));
  }
}

inline std::expected<std::vector<RowEntry>, VorelDBError> read_wal_table(const std::shared_ptr<const TableStore>& tables,
                                                                         std::uint64_t wal_id) {
  return read_table(tables, SsTableId::wal(wal_id));
}

// A batch putting `value` under each key.
inline WriteBatch puts(std::initializer_list<std::string_view> keys, std::string_view value = "v") {
  WriteBatch batch;
  for (std::string_view key : keys) {
    if (!batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value))) {
      quarn::base::program_fault("test batch refused a put");
    }
  }
  return batch;
}

// A writer whose WAL flush task ticks every millisecond.
inline WriterConfig ticking(std::stop_token stop = {}) {
  WriterConfig config;
  config.settings.flush_interval = std::chrono::milliseconds(1);
  config.stop = std::move(stop);
  return config;
}

// A test segment extractor: the bytes before the first '/', none without one.
class SlashExtractor final : public PrefixExtractor {
 public:
  std::string name() const override { return "slash"; }
  std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const override {
    for (std::size_t i = 0; i < input.bytes.size(); ++i) {
      if (input.bytes[i] == '/') return i;
    }
    return std::nullopt;
  }
};

inline bool is_wal_path(const os::Path& location) { return location.str().starts_with("db/wal/"); }

}  // namespace voreldb::writer_testing
