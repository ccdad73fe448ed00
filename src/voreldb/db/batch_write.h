// The "writer" task: every write batch and every WAL flush request of the
// writer goes through it, one message at a time, so sequence numbers, the
// WAL buffer's row order and the memtable's contents agree.
//
// Thread-safety: the handler is entered only by its task's thread; writers
// reach it through the `BatchWriterMessage` channel.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/uuid.h"
#include "runtime/oneshot.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/wal_buffer.h"
#include "voreldb/dispatcher.h"
#include "voreldb/memtable/memtable.h"

namespace voreldb {

inline constexpr std::string_view kBatchWriterTaskName = "writer";
inline constexpr std::string_view kBatchWriteLogTarget = "voreldb::batch_write";

struct WriteOptions {
  // A sequence number chosen by the caller; 0 lets the writer assign one.
  std::uint64_t seq = 0;
  // Return only once the rows are durable in the object store.
  bool await_durable = true;
};

// The sequence number and create time shared by every row of a batch.
struct WriteHandle {
  std::uint64_t seq = 0;
  std::int64_t create_ts = 0;
  friend bool operator==(const WriteHandle&, const WriteHandle&) = default;
};

// A committing transaction: its id for the conflict check and the commit
// record, and a handle that keeps it alive until the write is answered.
struct CommittingTxn {
  quarn::base::Uuid id;
  std::shared_ptr<const void> owner;
};

using WriteReply = std::expected<std::pair<WriteHandle, DurableWatcher>, VorelDBError>;
using FlushReply = std::expected<quarn::runtime::OneshotReceiver<DurableResult>, VorelDBError>;

struct BatchWriterMessage {
  struct Write {
    WriteBatch batch;
    WriteOptions options;
    std::optional<CommittingTxn> txn;
    quarn::runtime::OneshotSender<WriteReply> done;
  };
  struct Flush {
    bool flush_memtable = false;
    quarn::runtime::OneshotSender<FlushReply> reply;
  };
  std::variant<Write, Flush> message;
};

// New segment prefixes of one batch must not nest with each other: the
// first element that starts with its predecessor fails.
std::expected<void, VorelDBError> check_batch_antichain(const SegmentSet& segments);
// Checks each prefix against the segments `table` recorded; prefixes it
// recorded already are removed from `segments`.
std::expected<void, VorelDBError> check_segment_prefix_antichain(SegmentSet& segments, const KVTable& table);

class DbInner;

class WriteBatchEventHandler final : public MessageHandler<BatchWriterMessage> {
 public:
  explicit WriteBatchEventHandler(std::shared_ptr<DbInner> inner) : inner_(std::move(inner)) {}
  // Stops and joins the first-write monitor.
  ~WriteBatchEventHandler() override;

  std::expected<void, VorelDBError> handle(BatchWriterMessage message) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<BatchWriterMessage>& messages,
                                            const ClosedResult& result) override;

 private:
  std::shared_ptr<DbInner> inner_;
  bool is_first_write_ = true;
  std::jthread first_write_monitor_;
};

// Warns once when a first write without a WAL is not durable after 5
// seconds on `clock`; ends on the watcher's value, the warning or `stop`.
void monitor_first_write(DurableWatcher watcher, std::shared_ptr<const SystemClock> clock, std::stop_token stop);

}  // namespace voreldb
