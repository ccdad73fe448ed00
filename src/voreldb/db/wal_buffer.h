// The WAL buffer manager and the "wal_writer" task.
//
// The batch writer appends every batch's rows to the current `WalBuffer`.
// The flush task freezes the current buffer, gives it the next WAL id and
// writes every frozen buffer not yet written as one WAL table (an object
// created only if absent, so a newer writer's fence at that id stops this
// one), oldest first; then it raises the durable watermark and resolves the
// buffer's `durable` cell, on which writers wait. A frozen buffer is dropped
// once its rows are both durable and applied to the memtable.
//
// Lock order: the database state's lock comes before the manager's lock; the
// manager never takes the state lock while holding its own (the WAL id store
// is called with no manager lock held).
//
// Thread-safety: safe for concurrent access. The batch writer alone appends;
// the flush task alone freezes, writes and releases.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "runtime/oneshot.h"
#include "voreldb/clock.h"
#include "voreldb/db_stats.h"
#include "voreldb/db_status.h"
#include "voreldb/dispatcher.h"
#include "voreldb/executor.h"
#include "voreldb/format/row_entry.h"
#include "voreldb/manifest/db_status_manager.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/tablestore/table_store.h"
#include "voreldb/txn/oracle.h"

namespace voreldb {

inline constexpr std::string_view kWalBufferLogTarget = "voreldb::wal_buffer";
inline constexpr std::string_view kWalWriterTaskName = "wal_writer";

using DurableWatcher = WatchableOnceCellReader<DurableResult>;

// The size one row adds to a WAL buffer: key and value bytes, the sequence
// number, and 8 bytes for each timestamp it carries.
std::uint64_t wal_row_size_estimate(const RowEntry& row);
// The encoded size of a WAL table of `rows` rows whose estimates sum to
// `size`, with blocks of `block_size` bytes.
std::uint64_t wal_table_size_estimate(std::uint64_t rows, std::uint64_t size, std::uint64_t block_size);

struct WalBuffer {
  std::deque<RowEntry> entries;  // append (sequence) order
  WatchableOnceCell<DurableResult> durable;
  std::uint64_t last_seq = 0;
  std::uint64_t estimated_size = 0;
};

// The source of new WAL ids.
class WalIdStore {
 public:
  virtual ~WalIdStore() = default;
  virtual std::uint64_t next_wal_id() = 0;
};

// A flush request; `reply`, when present, receives the pass's result.
struct WalFlushWork {
  std::optional<quarn::runtime::OneshotSender<DurableResult>> reply;
};

class WalBufferManager : public std::enable_shared_from_this<WalBufferManager> {
 public:
  WalBufferManager(std::shared_ptr<WalIdStore> wal_id_store, std::shared_ptr<const DbStatusManager> status,
                   std::shared_ptr<const DbStats> stats, std::uint64_t recent_flushed_wal_id,
                   std::shared_ptr<DbOracle> oracle, std::shared_ptr<const TableStore> table_store,
                   std::uint64_t max_wal_bytes_size, std::optional<Duration> max_flush_interval);

  // Registers the "wal_writer" task with `executor`. REQUIRES: called once,
  // before any write.
  std::expected<void, VorelDBError> init(MessageHandlerExecutor& executor);

  // Appends the rows to the current buffer; a reader of its durable cell.
  DurableWatcher append(std::span<const RowEntry> rows);
  void track_last_applied_seq(std::uint64_t seq);
  // Asks the flush task for a pass once per current buffer that reached the
  // size threshold. The current buffer's durable cell.
  std::expected<DurableWatcher, VorelDBError> maybe_trigger_flush();
  // The WAL table estimates of the current buffer and every frozen one.
  std::uint64_t estimated_bytes() const;
  // The oldest frozen buffer's cell, else the current buffer's when it holds
  // rows, else none.
  std::optional<DurableWatcher> watcher_for_oldest_unflushed_wal() const;
  // Requests a flush pass; the receiver gets its result.
  std::expected<quarn::runtime::OneshotReceiver<DurableResult>, VorelDBError> flush();
  std::expected<void, VorelDBError> send_flush_request(
      std::optional<quarn::runtime::OneshotSender<DurableResult>> reply);
  // Freezes the current buffer under the next WAL id; nothing when empty.
  void freeze_current_wal();
  // The frozen buffers not yet written, oldest first.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<WalBuffer>>> flushing_wals() const;
  // Drops frozen buffers from the front while both durable and applied.
  void maybe_release_immutable_wals();

  std::uint64_t recent_flushed_wal_id() const;
  // Raises the recent flushed WAL id (replay at open); never lowers it.
  void raise_recent_flushed_wal_id(std::uint64_t id);

  // One flush pass of the task: freeze, then write every frozen buffer not
  // yet written, oldest first, stopping at the first failure.
  DurableResult do_flush();
  DurableResult do_flush_one_wal(std::uint64_t wal_id, const WalBuffer& buffer);

  // What the task's cleanup does with its final error: every frozen buffer
  // not yet written (the current one frozen first) gets it.
  void fail_unflushed(const VorelDBError& error);

  std::uint64_t max_wal_bytes_size() const { return max_wal_bytes_size_; }
  const std::optional<Duration>& max_flush_interval() const { return max_flush_interval_; }

 private:
  struct Inner {
    std::optional<std::uint64_t> last_applied_seq;
    std::shared_ptr<WalBuffer> current_wal = std::make_shared<WalBuffer>();
    std::deque<std::pair<std::uint64_t, std::shared_ptr<WalBuffer>>> immutable_wals;  // oldest first
    std::optional<SafeSender<WalFlushWork>> flush_tx;
    std::uint64_t current_wal_generation = 1;
    std::uint64_t recent_flushed_wal_id = 0;
  };

  std::uint64_t estimate(const WalBuffer& buffer) const;
  // REQUIRES: mutex_ held.
  std::uint64_t estimated_bytes_locked() const;

  // Constant after construction.
  const std::shared_ptr<const DbStatusManager> status_;
  const std::shared_ptr<WalIdStore> wal_id_store_;
  const std::uint64_t max_wal_bytes_size_;
  const std::shared_ptr<const DbStats> stats_;
  const std::shared_ptr<const TableStore> table_store_;
  const std::optional<Duration> max_flush_interval_;
  const std::shared_ptr<DbOracle> oracle_;

  std::atomic<std::uint64_t> last_flush_requested_generation_{0};
  mutable std::shared_mutex mutex_;
  Inner inner_;  // guarded by mutex_
};

// The "wal_writer" task: one flush pass per request or tick.
class WalFlushHandler final : public MessageHandler<WalFlushWork> {
 public:
  explicit WalFlushHandler(std::shared_ptr<WalBufferManager> manager) : manager_(std::move(manager)) {}

  std::vector<MessageTickerDef<WalFlushWork>> tickers() override;
  std::expected<void, VorelDBError> handle(WalFlushWork work) override;
  std::expected<void, VorelDBError> cleanup(MessageStream<WalFlushWork>& messages,
                                            const ClosedResult& result) override;

 private:
  std::shared_ptr<WalBufferManager> manager_;
};

}  // namespace voreldb
