// The memtable flusher: owns the flush tracker's channel and starts, asks
// and stops its three tasks ("l0_sst_uploader", "l0_manifest_writer",
// "l0_flush_tracker").
//
// Thread-safety: `flush` and `refresh_manifest` are safe for concurrent
// access; `start` and `shutdown` are called once each by the opener and
// the closer.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>

#include "runtime/channel.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/executor.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/metrics.h"

namespace voreldb {

class MemtableFlusher {
 public:
  // A new tracker channel whose sends report the database's closed result.
  static MemtableFlusher create(WatchableOnceCellReader<ClosedResult> closed);
  // Around a channel made earlier (messages queued before the tasks run
  // wait in it).
  MemtableFlusher(SafeSender<TrackerMessage> tx, quarn::runtime::Receiver<TrackerMessage> rx)
      : tx_(std::move(tx)), rx_(std::move(rx)) {}

  const SafeSender<TrackerMessage>& sender() const { return tx_; }

  // Registers the tasks with `executor`; its `monitor_on` starts them.
  std::expected<void, VorelDBError> start(std::shared_ptr<DbInner> inner, FenceableManifest manifest,
                                          MessageHandlerExecutor& executor, const MetricsRecorderHelper& metrics);

  // Everything frozen so far (with `wait_for_tracked`, everything tracked)
  // in a written manifest version.
  std::expected<FlushResult, VorelDBError> flush(bool wait_for_tracked) const;
  std::expected<void, VorelDBError> refresh_manifest() const;

  // Stops the uploaders (their queued jobs still upload, without retries),
  // the manifest writer and the tracker, in that order. Never fails.
  void shutdown(MessageHandlerExecutor& executor);

 private:
  SafeSender<TrackerMessage> tx_;
  quarn::runtime::Receiver<TrackerMessage> rx_;
  std::stop_source upload_stop_;
};

}  // namespace voreldb
