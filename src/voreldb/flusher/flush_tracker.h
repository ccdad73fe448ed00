// The flush tracker: the task "l0_flush_tracker" follows every frozen
// memtable from its freeze until the manifest records its level-0 tables,
// submits uploads oldest first while level 0 stays within `l0_max_ssts` and
// `l0_max_ssts_per_key` (per touched segment when keys are segmented), and
// hands flush and refresh requests to the manifest writer in arrival order.
//
// Thread-safety: the handler runs on its task's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string_view>

#include "voreldb/db/db_inner.h"
#include "voreldb/dispatcher.h"
#include "voreldb/flusher/manifest_writer.h"
#include "voreldb/flusher/uploader.h"
#include "voreldb/metrics.h"

namespace voreldb {

inline constexpr std::string_view kFlushTrackerTaskName = "l0_flush_tracker";

struct FlushTrackerStats {
  std::shared_ptr<CounterFn> memtable_freeze_count;
  std::shared_ptr<CounterFn> checkpoint_request_count;  // nothing increases it
  std::shared_ptr<CounterFn> flush_request_count;
  std::shared_ptr<CounterFn> l0_upload_count;
  std::shared_ptr<CounterFn> l0_flush_count;
  std::shared_ptr<CounterFn> manifest_refresh_count;

  static FlushTrackerStats create(const MetricsRecorderHelper& helper);
};

enum class TrackedImmState : std::uint8_t { Pending, Uploading, Uploaded };

struct TrackedImm {
  std::shared_ptr<ImmutableMemtable> memtable;
  std::uint64_t first_seq = 0;
  std::uint64_t last_seq = 0;  // identifies the memtable
  TrackedImmState state = TrackedImmState::Pending;
};

// Where frozen memtables go once admitted; the uploader in the engine, a
// recording double in tests.
class UploadSink {
 public:
  virtual ~UploadSink() = default;
  virtual std::expected<void, VorelDBError> submit(std::shared_ptr<ImmutableMemtable> memtable) = 0;
};

class UploaderSink final : public UploadSink {
 public:
  explicit UploaderSink(Uploader uploader) : uploader_(std::move(uploader)) {}
  std::expected<void, VorelDBError> submit(std::shared_ptr<ImmutableMemtable> memtable) override {
    return uploader_.submit(std::move(memtable));
  }

 private:
  Uploader uploader_;
};

class FlushTracker final : public MessageHandler<TrackerMessage> {
 public:
  FlushTracker(std::shared_ptr<DbInner> inner, std::unique_ptr<UploadSink> uploader, ManifestWriter manifest_writer,
               FlushTrackerStats stats);

  std::expected<void, VorelDBError> handle(TrackerMessage message) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<TrackerMessage>& messages,
                                            const ClosedResult& result) override;

  const std::deque<TrackedImm>& tracked() const { return tracked_; }

 private:
  std::expected<void, VorelDBError> reconcile_and_dispatch();
  std::expected<void, VorelDBError> dispatch_ready_memtables();
  std::expected<void, VorelDBError> handle_uploaded(UploadedMemtable uploaded);
  std::expected<void, VorelDBError> handle_flush_request(FlushReplyTx reply, bool wait_for_tracked);

  std::deque<TrackedImm> tracked_;
  std::shared_ptr<DbInner> inner_;
  std::unique_ptr<UploadSink> uploader_;
  ManifestWriter manifest_writer_;
  FlushTrackerStats stats_;
};

}  // namespace voreldb
