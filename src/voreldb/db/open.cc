// The writer's open: from a root in an object store to a running `Db`.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/cached_object_store/preload.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/component_builders.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/snapshot_manager.h"
#include "voreldb/db/fence.h"
#include "voreldb/db/wal_id_store.h"
#include "voreldb/db/wal_replay.h"
#include "voreldb/db/writer_tasks.h"

namespace voreldb {

namespace {

// Reached between two replayed tables, after the first was installed.
constexpr std::string_view kReplayFailpoint = "wal_replay_between_tables";

constexpr std::size_t kOpenPoolThreads = 4;

std::expected<void, Error> check_settings(const Settings& settings) {
  if (settings.l0_flush_parallelism == 0) {
    return std::unexpected(
        Error("invalid configuration: l0_flush_parallelism must be at least 1", ErrorKind::invalid()));
  }
  if (settings.max_wal_flushes_before_l0_flush < 4096) {
    return std::unexpected(
        Error("invalid configuration: max_wal_flushes_before_l0_flush must be at least 4096", ErrorKind::invalid()));
  }
  return {};
}

void log_opening(const std::string& path, const Settings& settings) {
  auto json = to_json_string(settings);
  quarn::base::logger(kBuilderLogTarget)
      .info("opening VorelDB database [path={}, settings={}]", path, json ? *json : debug_string(settings));
}

// What the open keeps between its steps.
struct Opening {
  WriterEnvironment env;
  std::shared_ptr<DbInner> inner;
  std::shared_ptr<WriterTasks> tasks;
  // The epoch this writer claimed.
  std::uint64_t writer_epoch = 0;
  std::uint64_t replay_from_wal_id = 0;
  std::uint64_t replay_end_wal_id = 0;  // exclusive: one past the fence
};

// The shared writer state, seeded from the fenced working copy; `write_rx`
// receives the batch writer's channel.
std::shared_ptr<DbInner> make_inner(const Settings& settings, const WriterEnvironment& env,
                                    const DirtyObject<Manifest>& dirty, WriterTasks& tasks,
                                    std::optional<quarn::runtime::Receiver<BatchWriterMessage>>& write_rx) {
  const ManifestCore& core = dirty.value.core;
  auto inner = std::make_shared<DbInner>();
  inner->status_manager =
      std::make_shared<DbStatusManager>(core.last_l0_seq, VersionedManifest{dirty.id.id, dirty.value},
                                        DbStatusManager::Segments{});
  auto [write_tx, receiver] = SafeSender<BatchWriterMessage>::unbounded_channel(inner->status_manager->result_reader());
  inner->write_tx.emplace(std::move(write_tx));
  write_rx.emplace(std::move(receiver));
  tasks.flusher.emplace(MemtableFlusher::create(inner->status_manager->result_reader()));
  inner->tracker_tx.emplace(tasks.flusher->sender());
  inner->settings = settings;
  inner->state = std::make_shared<GuardedDbState>(dirty);
  inner->system_clock = env.clock;
  inner->mono_clock = std::make_shared<MonotonicClock>(env.clock, core.last_l0_clock_tick);
  inner->oracle = std::make_shared<DbOracle>(core.last_l0_seq, inner->status_manager);
  inner->stats = DbStats::create(env.metrics);
  inner->reader = std::make_shared<Reader>(env.table_store, inner->stats, inner->mono_clock, inner->oracle, nullptr,
                                           tasks.pool);
  std::uint64_t replay_after = 0;
  {
    std::shared_lock lock(inner->state->mutex);
    replay_after = inner->state->state.state()->manifest.value.core.replay_after_wal_id;
  }
  inner->wal_buffer = std::make_shared<WalBufferManager>(
      std::make_shared<DbStateWalIdStore>(inner->state), inner->status_manager, inner->stats, replay_after,
      inner->oracle, env.table_store, settings.l0_sst_size_bytes, to_clock(settings.flush_interval));
  inner->rand = env.rand;
  inner->txn_manager = std::make_shared<TransactionManager>(inner->oracle, env.rand);
  inner->snapshot_manager = std::make_shared<SnapshotManager>(inner->oracle, env.rand);
  inner->table_store = env.table_store;
  return inner;
}

// Registers the tasks in their fixed order and starts them with the monitor.
std::expected<void, VorelDBError> start_tasks(const DbBuilder& builder, Opening& open, FenceableManifest manifest,
                                              quarn::runtime::Receiver<BatchWriterMessage> write_rx) {
  WriterTasks& tasks = *open.tasks;
  tasks.executor = std::make_unique<MessageHandlerExecutor>(open.inner->status_manager, open.env.clock);
  QUARN_TRY(open.inner->wal_buffer->init(*tasks.executor));
  QUARN_TRY(tasks.executor->add_handler<BatchWriterMessage>(
      std::string(kBatchWriterTaskName), std::make_unique<WriteBatchEventHandler>(open.inner), std::move(write_rx)));
  QUARN_TRY(register_writer_compactor(builder, open.env, *tasks.executor, tasks.stop.get_token(), tasks.pool,
                                      tasks.compaction_stop.get_token()));
  QUARN_TRY(register_writer_collector(builder, open.env, *tasks.executor, tasks.pool));
  QUARN_TRY(tasks.flusher->start(open.inner, std::move(manifest), *tasks.executor, open.env.metrics));
  QUARN_TRY(tasks.executor->monitor_on());
  return {};
}

std::uint64_t state_writer_epoch(const DbInner& inner) {
  std::shared_lock lock(inner.state->mutex);
  return inner.state->state.state()->manifest.value.writer_epoch;
}

// A replay error whose cause is a vanished WAL table: a newer writer may have
// flushed and collected it. The manifest says which.
VorelDBError explain_replay_error(const Opening& open, VorelDBError error) {
  if (!has_object_store_not_found(error)) return error;
  if (auto refreshed = open.tasks->flusher->refresh_manifest(); !refreshed) return refreshed.error();
  if (state_writer_epoch(*open.inner) > open.writer_epoch) return VorelDBError(VorelDBError::Code::Fenced);
  return error;
}

std::expected<void, VorelDBError> replay_wal(const Opening& open) {
  DbInner& inner = *open.inner;
  ManifestCore core;
  {
    std::shared_lock lock(inner.state->mutex);
    core = inner.state->state.state()->manifest.value.core;
  }
  WalReplayOptions options;
  options.min_memtable_bytes = inner.settings.l0_sst_size_bytes;
  WalReplayIterator replay = QUARN_TRY(WalReplayIterator::range(options, core, inner.table_store, open.tasks->pool,
                                                                 open.replay_from_wal_id, open.replay_end_wal_id));
  for (bool first = true;; first = false) {
    auto next = replay.next();
    if (!next) return std::unexpected(explain_replay_error(open, std::move(next).error()));
    if (!*next) break;
    ReplayedTable& table = **next;
    if (!first) {
      if (!open.env.failpoints->eval(kReplayFailpoint)) {
        return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
      }
    }
    if (inner.oracle->last_remote_persisted_seq() > table.last_seq) {
      quarn::base::program_fault("assertion failed: last_remote_persisted_seq <= replayed last_seq");
    }
    // Rows read back from the log are durable by definition.
    inner.oracle->advance_durable_seq(table.last_seq);
    QUARN_TRY(inner.maybe_apply_backpressure());
    QUARN_TRY(inner.replay_memtable(
        ReplayedMemtable{std::move(table.table), table.last_tick, table.last_seq, table.last_wal_id}));
  }
  inner.status_manager->report_memtable_segments(collect_touched_segments(inner.state->view()));
  return {};
}

std::expected<Db, VorelDBError> open_writer(const DbBuilder& builder) {
  const Settings& settings = builder.settings();
  Opening open;
  open.tasks = std::make_shared<WriterTasks>();
  const std::stop_token stop = open.tasks->stop.get_token();

  log_opening(builder.path(), settings);
  std::optional<StoredManifest> loaded;
  auto load_manifest = [&](const WriterEnvironment& env)
      -> std::expected<std::unordered_map<SsTableId, quarn::objstore::Path>, VorelDBError> {
    loaded = QUARN_TRY(StoredManifest::try_load(env.manifest_store, env.clock));
    if (!loaded) return {};
    QUARN_TRY(loaded->manifest().core.validate_wal_object_store_uri(std::nullopt));
    QUARN_TRY(loaded->manifest().core.validate_extractor_configuration(nullptr));
    return loaded->manifest().external_ssts();
  };
  open.env = QUARN_TRY(make_writer_environment(builder, load_manifest, stop));
  if (!loaded) {
    loaded = QUARN_TRY(StoredManifest::create_new_db(
        open.env.manifest_store, ManifestCore::new_with_wal_object_store(std::nullopt), open.env.clock));
  }

  WriterFencer fencer(open.env.table_store, settings, open.env.clock);
  FencedWriter fenced = QUARN_TRY(fencer.fence(std::move(*loaded), stop));
  open.writer_epoch = fenced.dirty.value.writer_epoch;
  open.replay_from_wal_id = fenced.replay_from_wal_id;
  open.replay_end_wal_id = fenced.next_wal_id;

  open.tasks->pool = std::make_shared<quarn::runtime::ThreadPool>("voreldb-writer", kOpenPoolThreads);
  std::optional<quarn::runtime::Receiver<BatchWriterMessage>> write_rx;
  open.inner = make_inner(settings, open.env, fenced.dirty, *open.tasks, write_rx);
  // From here on a failure stops the tasks (WriterTasks' destructor) before
  // the error is returned: no task may flush for a handle nobody holds.
  QUARN_TRY(start_tasks(builder, open, std::move(fenced.manifest), std::move(*write_rx)));
  QUARN_TRY(replay_wal(open));

  if (open.env.disk_cache) {
    const ObjectStoreCacheOptions& cache = settings.object_store_cache_options;
    preload_cache_from_manifest(open.inner->state->view().core(), *open.env.disk_cache, open.env.path_resolver,
                                cache.preload_disk_cache_on_startup,
                                cache.max_cache_size_bytes.value_or(std::numeric_limits<std::uint64_t>::max()));
  }
  return Db(std::move(open.inner), std::move(open.tasks));
}

}  // namespace

std::expected<Db, Error> DbBuilder::build() const {
  QUARN_TRY(check_settings(settings_));
  auto db = open_writer(*this);
  if (!db) return std::unexpected(Error(db.error()));
  return std::move(*db);
}

}  // namespace voreldb
