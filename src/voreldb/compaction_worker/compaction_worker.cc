#include "voreldb/compaction_worker/compaction_worker.h"

#include <fmt/format.h>

#include <set>

#include "base/logging.h"
#include "base/overloaded.h"
#include "base/try.h"
#include "voreldb/debug_format.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace {

using quarn::base::Ulid;

spdlog::logger& log() { return quarn::base::logger(kCompactionWorkerLogTarget); }

std::unexpected<VorelDBError> invalid() {
  return std::unexpected(VorelDBError(VorelDBError::Code::InvalidCompaction));
}

bool is_version_conflict(const VorelDBError& error) {
  return error.code() == VorelDBError::Code::TransactionalObjectVersionExists;
}

std::size_t output_count(const CompactionContext& ctx) {
  std::size_t count = 0;
  for (const Subcompaction& sub : ctx.subcompactions) count += sub.output_ssts.size();
  return count;
}

std::string owner_debug(const Compaction& record) {
  return debug_form::optional_quoted(record.worker ? std::optional(record.worker->worker_id)
                                                   : std::nullopt);
}

}  // namespace

CompactionWorkerHandler::CompactionWorkerHandler(
    std::string worker_id, CompactionWorkerOptions options,
    std::shared_ptr<ManifestStore> manifest_store,
    std::shared_ptr<CompactionsStore> compactions_store,
    std::shared_ptr<CompactionExecutor> executor, std::shared_ptr<const SystemClock> clock,
    std::shared_ptr<const DbRand> rand)
    : worker_id_(std::move(worker_id)),
      options_(std::move(options)),
      manifest_store_(std::move(manifest_store)),
      compactions_store_(std::move(compactions_store)),
      executor_(std::move(executor)),
      clock_(std::move(clock)),
      rand_(std::move(rand)) {}

std::vector<MessageTickerDef<WorkerMessage>> CompactionWorkerHandler::tickers() {
  std::vector<MessageTickerDef<WorkerMessage>> tickers;
  tickers.push_back({options_.compactions_poll_interval.to_clock(),
                     [] { return WorkerMessage(PollCompactions{}); },
                     MessageTickerDef<WorkerMessage>::Jitter{0.5, rand_}});
  tickers.push_back({options_.heartbeat_interval.to_clock(),
                     [] { return WorkerMessage(Heartbeat{}); }, std::nullopt});
  return tickers;
}

std::vector<Ulid> CompactionWorkerHandler::running_jobs() const {
  std::vector<Ulid> ids;
  for (const auto& [id, job] : running_) ids.push_back(id);
  return ids;
}

std::expected<void, VorelDBError> CompactionWorkerHandler::handle(WorkerMessage message) {
  const bool loaded = QUARN_TRY(ensure_loaded());
  if (!loaded) return {};
  return std::visit(
      quarn::base::Overloaded{
          [&](CompactionJobFinished& finished) { return handle_finished(std::move(finished)); },
          [&](CompactionJobProgress& progress) -> std::expected<void, VorelDBError> {
            record_progress(progress);
            return {};
          },
          [&](PollCompactions&) { return poll_and_claim(); },
          [&](Heartbeat&) { return heartbeat_owned_jobs(); },
      },
      message);
}

std::expected<bool, VorelDBError> CompactionWorkerHandler::ensure_loaded() {
  if (loaded_) return true;
  std::optional<StoredCompactions> stored =
      QUARN_TRY(StoredCompactions::try_load(compactions_store_));
  if (!stored) {
    log().warn(".compactions does not exist yet; retrying on the next poll [worker_id={}]",
               worker_id_);
    return false;
  }
  loaded_.emplace(std::move(*stored));
  return true;
}

std::expected<const Compactions*, VorelDBError> CompactionWorkerHandler::refresh() {
  return loaded_->refresh();
}

bool CompactionWorkerHandler::owns(const Compaction& record) const {
  return record.worker && record.worker->worker_id == worker_id_;
}

std::uint64_t CompactionWorkerHandler::now_ms() const {
  // A clock before the epoch is no time a claim can carry; it reads as 0.
  return quarn::base::unix_millis(clock_->now()).value_or(0);
}

std::expected<void, VorelDBError> CompactionWorkerHandler::poll_and_claim() {
  const std::uint64_t capacity = options_.max_concurrent_compactions > running_.size()
                                     ? options_.max_concurrent_compactions - running_.size()
                                     : 0;
  for (;;) {
    const Compactions* current = QUARN_TRY(refresh());
    const auto& records = current->recent_compactions;
    // Jobs whose records are gone or held by someone else write nothing
    // this worker will record; stop them before their destinations are
    // looked at. (A record handed back as Scheduled is dealt with below, so
    // that it is not claimed again in this pass.)
    for (const Ulid& id : running_jobs()) {
      const auto it = records.find(id);
      const bool handed_back = it != records.end() &&
                               it->second.status == CompactionStatus::Scheduled &&
                               !it->second.worker;
      if (it == records.end() || (!owns(it->second) && !handed_back)) stop_compaction_job(id);
    }
    std::set<std::uint32_t> busy_destinations;
    for (const auto& [id, job] : running_) {
      if (job.destination) busy_destinations.insert(*job.destination);
    }

    std::vector<Compaction> selected;
    for (const auto& [id, record] : records) {
      if (record.status != CompactionStatus::Scheduled || record.worker) continue;
      if (!record.spec.is_tiered()) {
        log().warn("skipping unrunnable compaction spec [id={}]", id.to_string());
        continue;
      }
      if (running_.contains(id)) {
        log().debug("skipping; this compaction is already running [worker_id={}, id={}]",
                    worker_id_, id.to_string());
        stop_compaction_job(id);
        continue;
      }
      if (busy_destinations.contains(record.spec.tiered()->destination)) {
        log().debug("skipping; a running job still writes its destination [worker_id={}, id={}]",
                    worker_id_, id.to_string());
        continue;
      }
      if (selected.size() < capacity) {
        // Two records of one pass never share a destination either: the
        // executor runs at most one job per destination.
        busy_destinations.insert(record.spec.tiered()->destination);
        selected.push_back(record);
      }
    }
    if (selected.empty()) {
      log().debug(
          "No claimable compactions; skipping .compactions CAS write and executor dispatch "
          "[worker_id={}]",
          worker_id_);
      return {};
    }

    const std::uint64_t now = now_ms();
    auto dirty = loaded_->prepare_dirty();
    for (Compaction& record : selected) {
      record.status = CompactionStatus::Running;
      record.worker = WorkerSpec{worker_id_, now};
      dirty.value.recent_compactions.insert_or_assign(record.id, record);
    }
    auto written = loaded_->update(std::move(dirty));
    if (!written) {
      if (!is_version_conflict(written.error())) return std::unexpected(written.error());
      log().debug("claim conflict on .compactions; refreshing and retrying");
      continue;
    }

    const auto latest = QUARN_TRY(manifest_store_->read_latest_manifest());
    const ManifestCore& core = latest.second.core;
    for (const Compaction& record : selected) {
      auto args = build_job_args(record, core);
      if (!args) {
        log().warn(
            "claimed compaction is invalid against the post-claim manifest; releasing claim "
            "[worker_id={}, id={}, "
            "error={}]",
            worker_id_, record.id.to_string(), args.error().debug_string());
        QUARN_TRY(release_claim(record.id));
        continue;
      }
      log().info("claimed compaction [worker_id={}, id={}]", worker_id_, record.id.to_string());
      running_.insert_or_assign(record.id, RunningJob{record.ctx, args->destination});
      executor_->start_compaction_job(std::move(*args));
    }
    return {};
  }
}

std::expected<StartCompactionJobArgs, VorelDBError> CompactionWorkerHandler::build_job_args(
    const Compaction& record, const ManifestCore& core) {
  const TieredCompactionSpec* spec = record.spec.tiered();
  if (spec == nullptr) return invalid();
  std::vector<SsTableView> views = record.get_l0_sst_views(core);
  std::vector<SortedRun> runs = record.get_sorted_runs(core);
  std::vector<Ulid> wanted_views;
  std::vector<std::uint32_t> wanted_runs;
  for (const SourceId& source : spec->sources) {
    if (source.kind() == SourceId::Kind::SstView) {
      wanted_views.push_back(source.view_id());
    } else {
      wanted_runs.push_back(source.run_id());
    }
  }
  if (views.size() != wanted_views.size() || runs.size() != wanted_runs.size()) return invalid();
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (views[i].id != wanted_views[i]) return invalid();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].id != wanted_runs[i]) return invalid();
  }
  bool is_dest_last_run = false;
  if (const LsmTreeState* tree = core.tree_for_segment(spec->segment.view())) {
    is_dest_last_run = tree->compacted.empty() || tree->compacted.back().id == spec->destination;
  }
  StartCompactionJobArgs args;
  args.id = record.id;
  args.job_id = record.id;
  args.destination = spec->destination;
  args.ssts = std::move(views);
  args.sorted_runs = std::move(runs);
  args.compaction_clock_tick = core.last_l0_clock_tick;
  args.retention_min_seq = core.recent_snapshot_min_seq;
  args.ctx = record.ctx;
  args.is_dest_last_run = is_dest_last_run;
  return args;
}

void CompactionWorkerHandler::record_progress(const CompactionJobProgress& progress) {
  const auto it = running_.find(progress.id);
  if (it == running_.end()) return;
  log().debug("buffered progress [worker_id={}, id={}, bytes={}, output_ssts={}]", worker_id_,
              progress.id.to_string(), format_bytes_si(progress.bytes_processed),
              output_count(progress.ctx));
  it->second.progress = progress.ctx;
}

std::expected<void, VorelDBError> CompactionWorkerHandler::heartbeat_owned_jobs() {
  for (;;) {
    const std::vector<Ulid> ids = running_jobs();
    if (ids.empty()) return {};
    const Compactions* current = QUARN_TRY(refresh());
    const std::uint64_t now = now_ms();
    auto dirty = loaded_->prepare_dirty();
    std::size_t jobs = 0;
    std::size_t outputs = 0;
    for (const Ulid& id : ids) {
      const auto it = current->recent_compactions.find(id);
      if (it == current->recent_compactions.end()) {
        log().debug(
            "heartbeat: compaction entry missing [worker_id={}, compaction_id={}]; stopping "
            "execution",
            worker_id_, id.to_string());
        stop_compaction_job(id);
        continue;
      }
      if (!owns(it->second)) {
        log().info("heartbeat: lost ownership [worker_id={}, compaction_id={}]; stopping execution",
                   worker_id_, id.to_string());
        stop_compaction_job(id);
        continue;
      }
      Compaction record = it->second;
      record.worker = WorkerSpec{worker_id_, now};
      const std::optional<CompactionContext>& progress = running_.at(id).progress;
      if (progress) {
        // The stored context comes from a file other processes write; one
        // this job cannot extend means the record is no longer this job's.
        if (const auto fault = record.ctx_change_fault(progress)) {
          log().error(
              "heartbeat: stored compaction context does not match the job's progress "
              "[worker_id={}, "
              "compaction_id={}, error={}]; stopping execution",
              worker_id_, id.to_string(), *fault);
          stop_compaction_job(id);
          continue;
        }
        record.set_ctx(progress);
        outputs += output_count(*progress);
      }
      dirty.value.recent_compactions.insert_or_assign(id, std::move(record));
      ++jobs;
    }
    if (jobs == 0) return {};
    auto written = loaded_->update(std::move(dirty));
    if (!written) {
      if (!is_version_conflict(written.error())) return std::unexpected(written.error());
      continue;
    }
    log().debug(
        "worker heartbeat refreshed owned compactions [worker_id={}, jobs={}, output_ssts={}, "
        "now_ms={}]",
        worker_id_, jobs, outputs, now);
    return {};
  }
}

std::expected<void, VorelDBError> CompactionWorkerHandler::handle_finished(
    CompactionJobFinished finished) {
  running_.erase(finished.id);
  if (!finished.result) {
    log().error("compaction job failed [id={}, error={}]", finished.id.to_string(),
                finished.result.error().debug_string());
    return release_claim(finished.id);
  }
  return write_compacted(finished.id, *finished.result);
}

std::expected<void, VorelDBError> CompactionWorkerHandler::write_compacted(
    const Ulid& id, const SortedRun& output) {
  for (;;) {
    const Compactions* current = QUARN_TRY(refresh());
    const auto it = current->recent_compactions.find(id);
    if (it == current->recent_compactions.end()) {
      log().info("compaction entry missing on completion; dropping [id={}]", id.to_string());
      return {};
    }
    if (!owns(it->second)) {
      log().info("lost ownership before completion; dropping [id={}, status={}, owner={}]",
                 id.to_string(), debug_name(it->second.status), owner_debug(it->second));
      return {};
    }
    Compaction record = it->second;
    record.status = CompactionStatus::Compacted;
    record.output_ssts.clear();
    for (const SsTableView& view : output.sst_views) record.output_ssts.push_back(view.sst);
    record.worker = WorkerSpec{worker_id_, now_ms()};
    record = std::move(record).with_ctx(std::nullopt);
    auto dirty = loaded_->prepare_dirty();
    dirty.value.recent_compactions.insert_or_assign(id, std::move(record));
    auto written = loaded_->update(std::move(dirty));
    if (written) return {};
    if (!is_version_conflict(written.error())) return std::unexpected(written.error());
  }
}

std::expected<void, VorelDBError> CompactionWorkerHandler::release_claim(const Ulid& id) {
  for (;;) {
    const Compactions* current = QUARN_TRY(refresh());
    const auto it = current->recent_compactions.find(id);
    if (it == current->recent_compactions.end()) {
      log().info(
          "compaction no longer exists, no claim to release [worker_id]={} [compaction_id]={}",
          worker_id_, id.to_string());
      return {};
    }
    if (!owns(it->second)) {
      log().info(
          "compaction is not owned by this worker, no claim to release [worker_id]={} "
          "[compaction_id]={} "
          "[owner]={}",
          worker_id_, id.to_string(), owner_debug(it->second));
      return {};
    }
    Compaction record = it->second;
    record.status = CompactionStatus::Scheduled;
    record.worker = std::nullopt;
    auto dirty = loaded_->prepare_dirty();
    dirty.value.recent_compactions.insert_or_assign(id, std::move(record));
    auto written = loaded_->update(std::move(dirty));
    if (written) return {};
    if (!is_version_conflict(written.error())) return std::unexpected(written.error());
  }
}

void CompactionWorkerHandler::stop_compaction_job(const Ulid& id) {
  executor_->stop_compaction_job(id);
  running_.erase(id);
}

std::expected<void, VorelDBError> CompactionWorkerHandler::cleanup(
    MessageStream<WorkerMessage>& /*messages*/, const ClosedResult& /*result*/) {
  executor_->stop();
  // Aborted jobs end once their store calls do; none may outlive the worker.
  executor_->join_stopped();
  const std::vector<Ulid> ids = running_jobs();
  running_.clear();
  if (!loaded_) return {};
  for (const Ulid& id : ids) {
    auto released = release_claim(id);
    if (!released) {
      log().error("failed to release claim on shutdown [worker_id={}, id={}, error={}]", worker_id_,
                  id.to_string(), released.error().debug_string());
    }
  }
  return {};
}

BuiltWorkerHandler build_worker_handler(WorkerHandlerParts parts) {
  std::string worker_id;
  {
    auto rng = parts.rand->rng();
    worker_id = gen_ulid(*rng, *parts.clock).to_string();
  }
  log().info(
      "starting compaction worker [worker_id={}, max_concurrent_compactions={}, "
      "compactions_poll_interval={}]",
      worker_id, parts.options.max_concurrent_compactions,
      debug_form::duration(parts.options.compactions_poll_interval.to_clock()));
  auto worker_stats =
      std::make_shared<const WorkerStats>(WorkerStats::create(parts.recorder, worker_id));
  auto [tx, rx] = quarn::runtime::unbounded_channel<WorkerMessage>();
  CompactionExecutorParts executor_parts;
  executor_parts.pool = parts.pool;
  executor_parts.options = parts.options;
  executor_parts.table_store = parts.table_store;
  executor_parts.rand = parts.rand;
  executor_parts.compaction_stats = parts.compaction_stats;
  executor_parts.worker_stats = worker_stats;
  executor_parts.system_clock = parts.clock;
  executor_parts.manifest_store = parts.manifest_store;
  executor_parts.merge_operator = parts.merge_operator;
  executor_parts.failpoints = parts.failpoints;
  auto executor =
      std::make_shared<InProcessCompactionExecutor>(std::move(executor_parts), std::move(tx));
  auto handler = std::make_unique<CompactionWorkerHandler>(
      std::move(worker_id), parts.options, std::move(parts.manifest_store),
      std::move(parts.compactions_store), std::move(executor), std::move(parts.clock),
      std::move(parts.rand));
  return BuiltWorkerHandler{std::move(handler), std::move(rx)};
}

}  // namespace voreldb
