#include "voreldb/flusher/memtable_flusher.h"

#include "base/logging.h"
#include "voreldb/flusher/flush_tracker.h"
#include "voreldb/flusher/manifest_writer.h"
#include "voreldb/flusher/uploader.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::memtable_flusher";

// A reply channel dropped unanswered.
VorelDBError dropped_reply(quarn::runtime::RecvError error) {
  return VorelDBError(
      error_data::ReadChannelError{make_message_error("RecvError", std::string(quarn::runtime::to_string(error)))});
}

}  // namespace

MemtableFlusher MemtableFlusher::create(WatchableOnceCellReader<ClosedResult> closed) {
  auto [tx, rx] = SafeSender<TrackerMessage>::unbounded_channel(std::move(closed));
  return MemtableFlusher(std::move(tx), std::move(rx));
}

std::expected<void, VorelDBError> MemtableFlusher::start(std::shared_ptr<DbInner> inner, FenceableManifest manifest,
                                                         MessageHandlerExecutor& executor,
                                                         const MetricsRecorderHelper& metrics) {
  Uploader uploader = QUARN_TRY(Uploader::start(inner, tx_, executor, upload_stop_.get_token()));
  auto [writer_tx, writer_rx] =
      SafeSender<ManifestWriterCommand>::unbounded_channel(inner->status_manager->result_reader());
  QUARN_TRY(executor.add_handler<ManifestWriterCommand>(
      std::string(kManifestWriterTaskName),
      std::make_unique<ManifestWriterHandler>(std::move(manifest), inner, tx_), std::move(writer_rx)));
  FlushTrackerStats stats = FlushTrackerStats::create(metrics);
  auto tracker = std::make_unique<FlushTracker>(inner, std::make_unique<UploaderSink>(std::move(uploader)),
                                                ManifestWriter(std::move(writer_tx)), std::move(stats));
  return executor.add_handler<TrackerMessage>(std::string(kFlushTrackerTaskName), std::move(tracker), rx_);
}

std::expected<FlushResult, VorelDBError> MemtableFlusher::flush(bool wait_for_tracked) const {
  auto [reply, reply_rx] = quarn::runtime::oneshot<std::expected<FlushResult, VorelDBError>>();
  QUARN_TRY(tx_.send(TrackerMessage{TrackerMessage::FlushRequest{std::move(reply), wait_for_tracked}}));
  auto answer = reply_rx.recv();
  if (!answer) return std::unexpected(dropped_reply(answer.error()));
  return *std::move(answer);
}

std::expected<void, VorelDBError> MemtableFlusher::refresh_manifest() const {
  auto [reply, reply_rx] = quarn::runtime::oneshot<std::expected<void, VorelDBError>>();
  QUARN_TRY(tx_.send(TrackerMessage{TrackerMessage::RefreshManifest{std::move(reply)}}));
  auto answer = reply_rx.recv();
  if (!answer) return std::unexpected(dropped_reply(answer.error()));
  return *std::move(answer);
}

void MemtableFlusher::shutdown(MessageHandlerExecutor& executor) {
  // Each warning goes under the target of the task it concerns.
  upload_stop_.request_stop();
  if (auto stopped = executor.shutdown_task(kUploaderTaskName); !stopped) {
    quarn::base::logger("voreldb::memtable_flusher::uploader")
        .warn("failed to shutdown l0 sst uploader [error={}]", stopped.error().debug_string());
  }
  if (auto stopped = executor.shutdown_task(kManifestWriterTaskName); !stopped) {
    quarn::base::logger("voreldb::memtable_flusher::manifest_writer")
        .warn("failed to shutdown l0 manifest writer [error={}]", stopped.error().debug_string());
  }
  if (auto stopped = executor.shutdown_task(kFlushTrackerTaskName); !stopped) {
    quarn::base::logger(kLogTarget).warn("failed to shutdown l0 flush tracker [error={}]", stopped.error().debug_string());
  }
}

}  // namespace voreldb
