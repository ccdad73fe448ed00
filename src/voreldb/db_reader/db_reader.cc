#include "voreldb/db_reader/db_reader.h"

#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "voreldb/db/db_state.h"
#include "voreldb/db_reader/manifest_poller.h"

namespace voreldb {

namespace {

constexpr std::size_t kReaderPoolThreads = 4;

Error public_error(const VorelDBError& error) { return Error(error); }

}  // namespace

std::shared_ptr<KVTable> CheckpointState::memtable() const {
  static const std::shared_ptr<KVTable> kEmpty = KVTable::create();
  return kEmpty;
}

void DbReaderOracle::raise_last_seq(std::uint64_t seq) {
  std::uint64_t current = last_seq_.load();
  while (current < seq && !last_seq_.compare_exchange_weak(current, seq)) {
  }
}

quarn::base::Uuid DbReaderInner::owned_checkpoint() const {
  std::lock_guard lock(checkpoint_mutex_);
  return owned_checkpoint_;
}

void DbReaderInner::set_owned_checkpoint(const quarn::base::Uuid& id) {
  std::lock_guard lock(checkpoint_mutex_);
  owned_checkpoint_ = id;
}

SharedCheckpointState DbReaderInner::current_state() const {
  std::shared_lock lock(state->mutex);
  return state->state;
}

std::expected<void, VorelDBError> DbReaderInner::check_closed() const {
  const std::optional<ClosedResult> closed = status_manager->result_reader().read();
  if (!closed) return {};
  if (*closed) return std::unexpected(VorelDBError(VorelDBError::Code::Closed));
  return std::unexpected(closed->error());
}

std::expected<std::optional<quarn::base::Bytes>, VorelDBError> DbReaderInner::get_with_options(
    quarn::base::ByteView key, const ReadOptions& options) const {
  auto found = QUARN_TRY(get_key_value_with_options(key, options));
  if (!found) return std::nullopt;
  return std::move(found->value);
}

std::expected<std::optional<KeyValue>, VorelDBError> DbReaderInner::get_key_value_with_options(
    quarn::base::ByteView key, const ReadOptions& options) const {
  QUARN_TRY(check_closed());
  const SharedCheckpointState pinned = current_state();
  return reader->get_key_value_with_options(key, options, *pinned, std::nullopt, std::nullopt);
}

std::expected<std::vector<std::optional<quarn::base::Bytes>>, VorelDBError> DbReaderInner::multi_get_with_options(
    std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const {
  auto answers = QUARN_TRY(multi_get_key_value_with_options(keys, options));
  return values_of(std::move(answers));
}

std::expected<std::vector<std::optional<KeyValue>>, VorelDBError> DbReaderInner::multi_get_key_value_with_options(
    std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const {
  QUARN_TRY(check_closed());
  const SharedCheckpointState pinned = current_state();
  return reader->multi_get_key_value_with_options(std::nullopt, keys, options, *pinned);
}

std::expected<DbIterator, VorelDBError> DbReaderInner::scan_with_options(
    BytesRange range, const ScanOptions& options, std::optional<quarn::base::Bytes> prefix) const {
  QUARN_TRY(check_closed());
  const SharedCheckpointState pinned = current_state();
  return reader->scan_with_options(std::move(range), options, *pinned, std::nullopt, std::nullopt, std::move(prefix));
}

quarn::base::SystemTime refresh_time(quarn::base::SystemTime expire_time, WideDuration lifetime) {
  // Whole seconds halved, the odd second's half added to the nanoseconds;
  // in 128 bits, so no lifetime overflows.
  const __int128 half = static_cast<__int128>(lifetime.secs / 2) * 1'000'000'000 + lifetime.nanos / 2 +
                        static_cast<__int128>(lifetime.secs % 2) * 500'000'000;
  const __int128 refresh = static_cast<__int128>(expire_time.time_since_epoch().count()) - half;
  if (refresh < static_cast<__int128>(Duration::min().count())) return quarn::base::SystemTime::min();
  return quarn::base::SystemTime(Duration(static_cast<Duration::rep>(refresh)));
}

bool has_not_found_object_store_error(const VorelDBError& error) { return has_object_store_not_found(error); }

// ---- Open ----

std::expected<DbReader, VorelDBError> DbReader::open_internal(ReaderOptions options, MetricsRecorderHelper metrics,
                                                              std::shared_ptr<ManifestStore> manifest_store,
                                                              std::shared_ptr<const TableStore> table_store,
                                                              std::shared_ptr<const SystemClock> system_clock,
                                                              std::shared_ptr<const DbRand> rand,
                                                              std::stop_source stop) {
  QUARN_TRY(validate_options(options));
  StoredManifest stored = QUARN_TRY(StoredManifest::load(manifest_store, system_clock));
  if (!stored.manifest().core.initialized) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  QUARN_TRY(stored.manifest().core.validate_extractor_configuration(nullptr));

  auto inner = std::make_shared<DbReaderInner>();
  inner->manifest_store = std::move(manifest_store);
  inner->table_store = std::move(table_store);
  inner->options = std::move(options);
  inner->state = std::make_shared<DbReaderInner::GuardedState>();
  inner->system_clock = std::move(system_clock);
  inner->rand = std::move(rand);
  inner->metrics = std::move(metrics);
  inner->pool = std::make_shared<quarn::runtime::ThreadPool>("voreldb-reader", kReaderPoolThreads);

  // The reader's own checkpoint, pinning the version that records it.
  const quarn::base::Uuid checkpoint_id = inner->new_checkpoint_id();
  QUARN_TRY(stored.write_checkpoint(checkpoint_id, inner->checkpoint_options()));
  inner->set_owned_checkpoint(checkpoint_id);
  const Checkpoint* written = stored.manifest().core.find_checkpoint(checkpoint_id);
  if (written == nullptr) quarn::base::program_fault("update applied but checkpoint not found");

  CheckpointState initial;
  initial.checkpoint = *written;
  initial.manifest = QUARN_TRY(inner->manifest_store->read_manifest(initial.checkpoint.manifest_id));
  const ReplayOutcome outcome = QUARN_TRY(inner->replay_wal_into(initial.manifest.core, initial.imm_memtables,
                                                                 !inner->options.skip_new_wal_replay));
  initial.last_wal_id = outcome.last_wal_id;
  initial.last_seq = outcome.last_seq;

  const ManifestCore& core = initial.manifest.core;
  const std::uint64_t seq = std::max(core.last_l0_seq, initial.last_seq);
  auto mono_clock = std::make_shared<MonotonicClock>(inner->system_clock, core.last_l0_clock_tick);
  inner->status_manager =
      std::make_shared<DbStatusManager>(seq, initial.versioned_manifest(), collect_touched_segments(initial));
  inner->oracle = std::make_shared<DbReaderOracle>(seq, inner->status_manager);
  inner->reader = std::make_shared<const Reader>(inner->table_store, DbStats::create(inner->metrics), mono_clock,
                                                 inner->oracle, nullptr, inner->pool);
  inner->state->state = std::make_shared<const CheckpointState>(std::move(initial));

  auto tasks = std::make_shared<Tasks>();
  tasks->stop = std::move(stop);
  tasks->executor = std::make_unique<MessageHandlerExecutor>(inner->status_manager, inner->system_clock);
  QUARN_TRY(spawn_manifest_poller(inner, *tasks->executor));
  return DbReader(std::move(inner), std::move(tasks));
}

// ---- Close ----

DbReader::Tasks::~Tasks() {
  if (!executor) return;
  executor->cancel_task(kManifestPollerTaskName);
  stop.request_stop();
  executor.reset();
}

std::expected<void, Error> DbReader::close() {
  std::lock_guard lock(tasks_->mutex);
  if (tasks_->closed) return {};
  tasks_->closed = true;
  // Reads that start from now on fail with "db is closed" instead of
  // reading through a closed block cache.
  inner_->status_manager->write_result(ClosedResult{});
  // Cancelled first, so that a poll in progress ends at its next retry wait
  // and is not followed by another; the clean-up then deletes the checkpoint.
  tasks_->executor->cancel_task(kManifestPollerTaskName);
  tasks_->stop.request_stop();
  const ClosedResult stopped = tasks_->executor->join_task(kManifestPollerTaskName);
  // The cache closes even after a failed poller: the reader is closed
  // either way, and nothing may be left open behind it.
  if (auto closed = inner_->table_store->close_cache(); !closed) {
    quarn::base::logger(kDbReaderLogTarget).warn("failed to close block cache [error={}]", closed.error().to_string());
  }
  if (!stopped) return std::unexpected(public_error(stopped.error()));
  return {};
}

// ---- Reads ----

std::expected<std::optional<KeyValue>, Error> DbReader::get_key_value_with_options(quarn::base::ByteView key,
                                                                                  const ReadOptions& options) const {
  auto found = inner_->get_key_value_with_options(key, options);
  if (!found) return std::unexpected(public_error(found.error()));
  return std::move(*found);
}

std::expected<std::vector<std::optional<KeyValue>>, Error> DbReader::multi_get_key_value_with_options(
    std::span<const quarn::base::Bytes> keys, const ReadOptions& options) const {
  auto found = inner_->multi_get_key_value_with_options(keys, options);
  if (!found) return std::unexpected(public_error(found.error()));
  return std::move(*found);
}

std::expected<DbIterator, Error> DbReader::scan_inner(BytesRange range, const ScanOptions& options,
                                                      std::optional<quarn::base::Bytes> prefix) const {
  auto iterator = inner_->scan_with_options(std::move(range), options, std::move(prefix));
  if (!iterator) return std::unexpected(public_error(iterator.error()));
  return std::move(*iterator);
}

}  // namespace voreldb
