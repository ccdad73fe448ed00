// A compactor and a compaction worker over one database root, the way a
// separate compaction process beside a writer runs them: either driven by
// the test (every tick and every message of the jobs handed over in turn),
// or as the "compactor" and "compaction_worker" tasks ticking on the real
// clock. The handlers themselves read time from the given clock, so a
// manual clock decides expiry and heartbeat ages in both forms.
//
// Thread-compatible: one test thread drives it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "../db/writer_fixture.h"
#include "runtime/thread_pool.h"
#include "voreldb/compaction_worker/compaction_worker.h"
#include "voreldb/compactor/compaction_scheduler.h"
#include "voreldb/compactor/compactor.h"
#include "voreldb/compactor/compactor_state_protocols.h"
#include "voreldb/compactor/size_tiered_compaction.h"
#include "voreldb/db/component_builders.h"
#include "voreldb/executor.h"
#include "voreldb/metrics_testing.h"
#include "voreldb/public_error.h"

namespace voreldb::compactor_testing {

class CompactionRig {
 public:
  struct Config {
    CompactorOptions options;
    std::shared_ptr<const SystemClock> clock;
    SharedMergeOperator merge_operator;
    std::uint64_t seed = 1;
    // Runs the two tasks instead of waiting for the test to drive them.
    bool tasks = false;
  };

  static std::expected<std::unique_ptr<CompactionRig>, VorelDBError> open(
      std::shared_ptr<quarn::objstore::ObjectStore> store, Config config) {
    std::unique_ptr<CompactionRig> rig(new CompactionRig());
    rig->store_ = store;
    rig->options_ = config.options;
    const auto root = writer_testing::db_root();
    rig->manifests_ = ManifestStore::create(root, store, RetryPolicy(rig->stop_.get_token()));
    rig->compactions_ = CompactionsStore::create(root, store, RetryPolicy(rig->stop_.get_token()));
    const MetricsRecorderHelper metrics(rig->recorder_, MetricLevel::Debug);
    auto builder = CompactorBuilder::create("db", store)
                       .with_options(config.options)
                       .with_system_clock(config.clock)
                       .with_seed(config.seed)
                       .with_metrics_recorder(rig->recorder_);
    if (config.merge_operator)
      builder = std::move(builder).with_merge_operator(config.merge_operator);
    auto stats = builder.compaction_stats();
    auto compactor = QUARN_TRY(std::move(builder).build_handler(rig->manifests_, rig->compactions_,
                                                                rig->stop_.get_token()));
    BuiltWorkerHandler worker = build_worker_handler(WorkerHandlerParts{
        rig->manifests_, rig->compactions_, writer_testing::make_table_store(store),
        config.options.worker.value_or(CompactionWorkerOptions{}),
        std::make_shared<quarn::runtime::ThreadPool>("rig-worker", 2),
        std::make_shared<DbRand>(config.seed + 1), stats, metrics, config.clock,
        config.merge_operator, nullptr});
    if (!config.tasks) {
      rig->compactor_ = std::move(compactor);
      rig->worker_ = std::move(worker.handler);
      rig->worker_rx_.emplace(std::move(worker.receiver));
      return rig;
    }
    rig->executor_ = std::make_unique<MessageHandlerExecutor>(
        std::make_shared<ClosedResultCell>(), std::make_shared<quarn::base::MonotonicClock>());
    QUARN_TRY(rig->executor_->add_handler<CompactorMessage>(
        std::string(kCompactorTaskName), std::move(compactor),
        quarn::runtime::unbounded_channel<CompactorMessage>().second));
    QUARN_TRY(rig->executor_->add_handler<WorkerMessage>(std::string(kCompactionWorkerTaskName),
                                                         std::move(worker.handler),
                                                         std::move(worker.receiver)));
    QUARN_TRY(rig->executor_->monitor_on());
    return rig;
  }

  ~CompactionRig() { close(); }

  // The compactor's poll tick (reclaims, validates submitted records,
  // schedules), then the worker's poll: the claimed jobs start.
  std::expected<void, VorelDBError> poll() {
    QUARN_TRY(compactor_->handle(CompactorMessage::PollTick));
    return worker_->handle(PollCompactions{});
  }
  // Hands the worker every message of its jobs until none runs: each record
  // ends Compacted (or handed back), with a heartbeat in between.
  std::expected<void, VorelDBError> finish_jobs() {
    while (!worker_->running_jobs().empty()) {
      auto message = worker_rx_->recv();
      if (!message) return std::unexpected(VorelDBError(VorelDBError::Code::Closed));
      QUARN_TRY(worker_->handle(std::move(*message)));
    }
    return worker_->handle(Heartbeat{});
  }
  // The compactor's commit tick: Compacted records reach the manifest.
  std::expected<void, VorelDBError> commit() {
    return compactor_->handle(CompactorMessage::CommitTick);
  }
  std::expected<void, VorelDBError> round() {
    QUARN_TRY(poll());
    QUARN_TRY(finish_jobs());
    return commit();
  }
  // Rounds until a round changes neither the manifest nor leaves anything
  // active: nothing proposed, nothing running. False after `max_rounds`.
  std::expected<bool, VorelDBError> run_to_quiescence(int max_rounds = 200) {
    for (int i = 0; i < max_rounds; ++i) {
      const auto before = QUARN_TRY(manifests_->read_latest_manifest());
      QUARN_TRY(round());
      const auto after = QUARN_TRY(manifests_->read_latest_manifest());
      if (after.first == before.first && !any_active()) return true;
    }
    return false;
  }
  bool any_active() const {
    for (const auto& [id, record] : compactor_->state().compactions().value.recent_compactions) {
      if (is_active(record.status)) return true;
    }
    return false;
  }

  // Writes one Submitted record for each compaction the scheduler generates for
  // `request` over the stored state; the number written. A request with
  // nothing to merge fails as `nothing_to_compact` tells.
  std::expected<std::size_t, Error> submit(const CompactionRequest& request) {
    auto read = CompactorStateReader(manifests_, compactions_).read_view();
    if (!read) return std::unexpected(Error(read.error()));
    const CompactorStateView view = std::move(*read);
    auto scheduler = SizeTieredCompactionSchedulerSupplier().compaction_scheduler(options_);
    const std::vector<CompactionSpec> specs = QUARN_TRY(scheduler->generate(view, request));
    if (specs.empty()) return 0;
    for (;;) {
      auto loaded = StoredCompactions::try_load(compactions_);
      if (!loaded) return std::unexpected(Error(loaded.error()));
      std::optional<StoredCompactions> stored = std::move(*loaded);
      if (!stored) return 0;
      auto dirty = stored->prepare_dirty();
      for (const CompactionSpec& spec : specs) {
        quarn::base::Ulid id;
        {
          auto rng = rand_.rng();
          id = gen_ulid(*rng, quarn::base::MonotonicClock());
        }
        dirty.value.recent_compactions.emplace(id, Compaction::new_compaction(id, spec));
      }
      auto written = stored->update(std::move(dirty));
      if (written) return specs.size();
      if (written.error().code() != VorelDBError::Code::TransactionalObjectVersionExists) {
        return std::unexpected(Error(written.error()));
      }
    }
  }
  static bool nothing_to_compact(const Error& error) {
    return error.msg() == Error(VorelDBError(VorelDBError::Code::InvalidCompaction)).msg();
  }

  // Stops the worker (its cleanup hands its claims back), then the
  // compactor.
  void close() {
    if (closed_) return;
    closed_ = true;
    if (executor_) {
      (void)executor_->shutdown_task(kCompactionWorkerTaskName);
      (void)executor_->shutdown_task(kCompactorTaskName);
    } else if (worker_) {
      MessageStream<WorkerMessage> leftovers(std::move(*worker_rx_));
      (void)worker_->cleanup(leftovers, ClosedResult{});
    }
    stop_.request_stop();
  }

  const std::shared_ptr<ManifestStore>& manifests() const { return manifests_; }
  const std::shared_ptr<CompactionsStore>& compactions() const { return compactions_; }
  // Present only when driven.
  CompactorEventHandler* compactor() const { return compactor_.get(); }
  CompactionWorkerHandler* worker() const { return worker_.get(); }

 private:
  CompactionRig() = default;

  std::stop_source stop_;
  std::shared_ptr<quarn::objstore::ObjectStore> store_;
  CompactorOptions options_;
  std::shared_ptr<RecordingMetricsRecorder> recorder_ =
      std::make_shared<RecordingMetricsRecorder>();
  std::shared_ptr<ManifestStore> manifests_;
  std::shared_ptr<CompactionsStore> compactions_;
  DbRand rand_{99};
  std::unique_ptr<CompactorEventHandler> compactor_;
  std::unique_ptr<CompactionWorkerHandler> worker_;
  std::optional<quarn::runtime::Receiver<WorkerMessage>> worker_rx_;
  std::unique_ptr<MessageHandlerExecutor> executor_;
  bool closed_ = false;
};

}  // namespace voreldb::compactor_testing
