// The level-0 manifest writer: the task "l0_manifest_writer" records the
// uploaded tables of frozen memtables in new manifest versions, oldest
// memtable first, one version per run of ready memtables; then it marks
// their rows durable, answers flush requests and tells the tracker.
//
// A lost race on the manifest refreshes, merges what the compactor wrote and
// retries; a newer writer shows up as `Fenced` and ends the task.
//
// Thread-safety: the handler runs on its task's thread only; `ManifestWriter`
// (the sending side) is safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/oneshot.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/dispatcher.h"
#include "voreldb/manifest/manifest_store.h"

namespace voreldb {

inline constexpr std::string_view kManifestWriterTaskName = "l0_manifest_writer";

using FlushReplyTx = quarn::runtime::OneshotSender<std::expected<FlushResult, VorelDBError>>;
using RefreshReplyTx = quarn::runtime::OneshotSender<std::expected<void, VorelDBError>>;

struct ManifestWriterCommand {
  struct Uploaded {
    UploadedMemtable upload;
  };
  struct Flush {
    std::optional<std::uint64_t> bound;
    FlushReplyTx reply;
  };
  struct RefreshManifest {
    std::optional<RefreshReplyTx> reply;  // none from the ticker
  };
  struct DurableSeqAdvanced {};

  std::variant<Uploaded, Flush, RefreshManifest, DurableSeqAdvanced> command;
};

// The flush tracker's sending side of the manifest writer's channel.
class ManifestWriter {
 public:
  explicit ManifestWriter(SafeSender<ManifestWriterCommand> tx) : tx_(std::move(tx)) {}

  std::expected<void, VorelDBError> send(ManifestWriterCommand command) const { return tx_.send(std::move(command)); }
  auto send_or_return(ManifestWriterCommand command) const { return tx_.send_or_return(std::move(command)); }
  // Queues `Flush`; when the channel refuses it, `reply` gets the error too.
  std::expected<void, VorelDBError> send_flush(std::optional<std::uint64_t> bound, FlushReplyTx reply) const;

 private:
  SafeSender<ManifestWriterCommand> tx_;
};

class ManifestWriterHandler final : public MessageHandler<ManifestWriterCommand> {
 public:
  ManifestWriterHandler(FenceableManifest manifest, std::shared_ptr<DbInner> inner,
                        SafeSender<TrackerMessage> tracker_tx);

  std::vector<MessageTickerDef<ManifestWriterCommand>> tickers() override;
  std::vector<std::unique_ptr<Notifier<ManifestWriterCommand>>> notifiers() override;
  std::expected<void, VorelDBError> handle(ManifestWriterCommand command) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<ManifestWriterCommand>& commands,
                                            const ClosedResult& result) override;

 private:
  struct PendingFlush {
    std::uint64_t bound = 0;
    FlushReplyTx reply;
  };

  std::expected<void, VorelDBError> handle_one(ManifestWriterCommand command);
  std::expected<void, VorelDBError> refresh_manifest_progress(std::optional<RefreshReplyTx> reply);
  std::optional<std::vector<UploadedMemtable>> take_next_ready_batch();
  std::expected<void, VorelDBError> apply_ready_batch();
  std::expected<void, VorelDBError> apply_uploaded_state(const std::vector<UploadedMemtable>& batch);
  DirtyObject<Manifest> clone_local_manifest_for_write() const;
  std::expected<void, VorelDBError> write_manifest_update_safely();
  std::expected<void, VorelDBError> load_manifest();
  void merge_remote_manifest(const DirtyObject<Manifest>& remote);
  void resolve_pending_flushes();

  FenceableManifest fenced_manifest_;
  std::shared_ptr<DbInner> inner_;
  SafeSender<TrackerMessage> tracker_tx_;
  std::vector<PendingFlush> pending_flushes_;
  std::vector<RefreshReplyTx> pending_refreshes_;
  std::map<std::uint64_t, UploadedMemtable> staged_uploads_;  // by first_seq
  std::uint64_t through_seq_;
};

}  // namespace voreldb
