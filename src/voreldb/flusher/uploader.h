// The level-0 uploader: `l0_flush_parallelism` "l0_sst_uploader" tasks on one
// job channel, each turning one frozen memtable into level-0 tables (one,
// or one per touched key-prefix segment) written under new ULIDs, and
// reporting `Uploaded` to the flush tracker.
//
// A table write that fails is retried under the same id every
// `manifest_poll_interval`, without a limit, until it succeeds, the
// database is closed (with a WAL), or the uploader is stopped.
//
// Thread-safety: `Uploader` is safe for concurrent access; each handler runs
// on its own task thread.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "voreldb/db/db_inner.h"
#include "voreldb/dispatcher.h"
#include "voreldb/executor.h"
#include "voreldb/iter/row_iterator.h"

namespace voreldb {

inline constexpr std::string_view kUploaderTaskName = "l0_sst_uploader";

struct UploadJob {
  std::shared_ptr<ImmutableMemtable> memtable;
};

// One built table not yet written, with its segment prefix.
struct EncodedSegmentSst {
  EncodedSsTable table;
  quarn::base::Bytes segment_prefix;
};

class Uploader {
 public:
  // Registers the upload tasks; `stop` ends their retry waits.
  static std::expected<Uploader, VorelDBError> start(std::shared_ptr<DbInner> inner,
                                                     SafeSender<TrackerMessage> tracker_tx,
                                                     MessageHandlerExecutor& executor, std::stop_token stop);

  // Queues one memtable without waiting.
  std::expected<void, VorelDBError> submit(std::shared_ptr<ImmutableMemtable> memtable) const;

 private:
  explicit Uploader(SafeSender<UploadJob> tx) : tx_(std::move(tx)) {}
  SafeSender<UploadJob> tx_;
};

class UploadHandler final : public MessageHandler<UploadJob> {
 public:
  UploadHandler(std::shared_ptr<DbInner> inner, SafeSender<TrackerMessage> tracker_tx, std::stop_token stop);

  std::expected<void, VorelDBError> handle(UploadJob job) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<UploadJob>& jobs, const ClosedResult& result) override;

  std::expected<UploadedMemtable, VorelDBError> upload_with_retry(const std::shared_ptr<ImmutableMemtable>& memtable);

 private:
  // Writes the table under `drawn` (the id drawn at admission), or under a
  // fresh id when the memtable carries none; retries keep the id.
  std::expected<SegmentedSstHandle, VorelDBError> upload_segment_sst(const EncodedSegmentSst& table,
                                                                     std::optional<quarn::base::Ulid> drawn) const;

  std::shared_ptr<DbInner> inner_;
  SafeSender<TrackerMessage> tracker_tx_;
  std::stop_token stop_;
  Duration retry_delay_;
};

// The rows of a frozen memtable as level 0 receives them: operands folded
// and versions dropped below the retention sequence number (the durable
// one, lowered to the oldest open snapshot or transaction).
std::expected<BoxedRowEntryIterator, VorelDBError> iter_imm_table(const DbInner& inner,
                                                                  const ImmutableMemtable& memtable);

// One table, or one per touched segment in prefix order; none when every
// row was dropped.
std::expected<std::vector<EncodedSegmentSst>, VorelDBError> build_imm_ssts(const DbInner& inner,
                                                                           const ImmutableMemtable& memtable);

}  // namespace voreldb
