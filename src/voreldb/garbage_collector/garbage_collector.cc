#include "voreldb/garbage_collector/garbage_collector.h"

#include "base/program_fault.h"
#include "runtime/blocking_pool.h"
#include "voreldb/garbage_collector/compacted_gc.h"
#include "voreldb/garbage_collector/compactions_gc.h"
#include "voreldb/garbage_collector/detach_gc.h"
#include "voreldb/garbage_collector/manifest_gc.h"
#include "voreldb/garbage_collector/wal_gc.h"

namespace voreldb {

namespace {

constexpr Duration kDefaultInterval = std::chrono::seconds(60);

Duration interval_of(const std::optional<WideDuration>& interval) {
  return interval ? interval->to_clock() : kDefaultInterval;
}

}  // namespace

GarbageCollector::GarbageCollector(std::shared_ptr<ManifestStore> manifest_store,
                                   std::shared_ptr<CompactionsStore> compactions_store,
                                   std::shared_ptr<TableStore> table_store,
                                   std::shared_ptr<quarn::objstore::ObjectStore> object_store,
                                   GarbageCollectorOptions options, const MetricsRecorderHelper& metrics,
                                   std::shared_ptr<const SystemClock> system_clock,
                                   std::shared_ptr<const GcCandidateFilter> filter,
                                   std::shared_ptr<quarn::runtime::ThreadPool> pool)
    : options_(std::move(options)),
      manifest_store_(manifest_store),
      system_clock_(system_clock),
      stats_(std::make_shared<const GcStats>(GcStats::create(metrics))) {
  if (!pool) pool = std::make_shared<quarn::runtime::BlockingPool>("voreldb-gc", kMaxDeletionsInFlight);
  auto shared = [&](const std::shared_ptr<CounterFn>& counter) { return GcTaskShared{counter, filter, pool}; };
  if (options_.manifest_options) {
    manifest_task_ = std::make_unique<ManifestGcTask>(*options_.manifest_options, manifest_store,
                                                      shared(stats_->gc_manifest_count));
  }
  if (options_.wal_options) {
    wal_task_ = std::make_unique<WalGcTask>(*options_.wal_options, manifest_store, table_store,
                                            shared(stats_->gc_wal_count), false);
  }
  if (options_.wal_fence_options) {
    wal_fence_task_ = std::make_unique<WalGcTask>(*options_.wal_fence_options, manifest_store, table_store,
                                                  shared(stats_->gc_wal_fence_count), true);
  }
  if (options_.compacted_options) {
    compacted_task_ = std::make_unique<CompactedGcTask>(*options_.compacted_options, manifest_store,
                                                        compactions_store, table_store,
                                                        shared(stats_->gc_compacted_count));
  }
  if (options_.compactions_options) {
    compactions_task_ = std::make_unique<CompactionsGcTask>(*options_.compactions_options, compactions_store,
                                                            shared(stats_->gc_compactions_count));
  }
  if (options_.detach_options) {
    detach_task_ = std::make_unique<DetachGcTask>(*options_.detach_options, std::move(object_store),
                                                  std::move(system_clock), manifest_store, stats_);
  }
}

std::vector<MessageTickerDef<GcMessage>> GarbageCollector::tickers() {
  std::vector<MessageTickerDef<GcMessage>> tickers;
  auto add = [&](bool present, const std::optional<WideDuration>& interval, GcMessage message) {
    if (present) tickers.push_back(MessageTickerDef<GcMessage>{interval_of(interval), [message] { return message; }, {}});
  };
  const auto& o = options_;
  add(o.manifest_options.has_value(), o.manifest_options ? o.manifest_options->interval : std::nullopt,
      GcMessage::ManifestTick);
  add(o.wal_options.has_value(), o.wal_options ? o.wal_options->interval : std::nullopt, GcMessage::WalTick);
  add(o.wal_fence_options.has_value(), o.wal_fence_options ? o.wal_fence_options->interval : std::nullopt,
      GcMessage::WalFenceTick);
  add(o.compacted_options.has_value(), o.compacted_options ? o.compacted_options->interval : std::nullopt,
      GcMessage::CompactedTick);
  add(o.compactions_options.has_value(), o.compactions_options ? o.compactions_options->interval : std::nullopt,
      GcMessage::CompactionsTick);
  add(o.detach_options.has_value(), o.detach_options ? o.detach_options->interval : std::nullopt,
      GcMessage::DetachTick);
  return tickers;
}

GcTask* GarbageCollector::task_for(GcMessage message) const {
  switch (message) {
    case GcMessage::WalTick: return wal_task_.get();
    case GcMessage::WalFenceTick: return wal_fence_task_.get();
    case GcMessage::CompactedTick: return compacted_task_.get();
    case GcMessage::CompactionsTick: return compactions_task_.get();
    case GcMessage::ManifestTick: return manifest_task_.get();
    case GcMessage::DetachTick: return detach_task_.get();
  }
  return nullptr;
}

std::expected<void, VorelDBError> GarbageCollector::handle(GcMessage message) {
  GcTask* task = task_for(message);
  if (task == nullptr) {
    switch (message) {
      case GcMessage::WalTick: quarn::base::program_fault("got wal tick with unconfigured wal task");
      case GcMessage::WalFenceTick: quarn::base::program_fault("got wal fence tick with unconfigured wal fence task");
      case GcMessage::CompactedTick: quarn::base::program_fault("got compacted tick with unconfigured compacted task");
      case GcMessage::CompactionsTick:
        quarn::base::program_fault("got compactions tick with unconfigured compactions task");
      case GcMessage::ManifestTick: quarn::base::program_fault("got manifest tick with unconfigured manifest task");
      case GcMessage::DetachTick: quarn::base::program_fault("got detach tick with unconfigured detach task");
    }
  }
  run_gc_task(*task);
  return {};
}

std::expected<void, VorelDBError> GarbageCollector::cleanup(MessageStream<GcMessage>&, const ClosedResult&) {
  quarn::base::logger(kGcLogTarget).info("garbage collector shutdown");
  return {};
}

void GarbageCollector::run_gc_task(GcTask& task) {
  auto& log = quarn::base::logger(kGcLogTarget);
  if (auto removed = remove_expired_checkpoints(); !removed) {
    log.error("error removing expired checkpoints [resource={}, error={}]", task.resource(),
              removed.error().debug_string());
    return;
  }
  if (auto collected = task.collect(system_clock_->now()); !collected) {
    log.error("error collecting garbage [resource={}, error={}]", task.resource(), collected.error().debug_string());
  }
}

std::expected<void, VorelDBError> GarbageCollector::remove_expired_checkpoints() {
  StoredManifest stored = QUARN_TRY(StoredManifest::load(manifest_store_, system_clock_));
  return stored.maybe_apply_update([this](const DirtyObject<Manifest>& current) {
    return filter_expired_checkpoints(current);
  });
}

std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> GarbageCollector::filter_expired_checkpoints(
    const DirtyObject<Manifest>& manifest) const {
  const quarn::base::SystemTime now = system_clock_->now();
  DirtyObject<Manifest> dirty = manifest;
  const std::size_t removed = std::erase_if(dirty.value.core.checkpoints, [&](const Checkpoint& checkpoint) {
    return checkpoint.expire_time && *checkpoint.expire_time <= now;
  });
  if (removed == 0) return std::nullopt;
  return dirty;
}

}  // namespace voreldb
