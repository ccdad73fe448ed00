#include "voreldb/db/wal_buffer.h"

#include <mutex>

#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/utils.h"

namespace voreldb {

std::uint64_t wal_row_size_estimate(const RowEntry& row) {
  return row.key.size() + row.value.len() + 8 + (row.create_ts ? 8 : 0) + (row.expire_ts ? 8 : 0);
}

std::uint64_t wal_table_size_estimate(std::uint64_t rows, std::uint64_t size, std::uint64_t block_size) {
  if (rows == 0) return 0;
  const std::uint64_t raw = size + 9 * rows;
  const std::uint64_t blocks = (raw + block_size - 1) / block_size;
  return raw + 2 * rows + 14 * blocks + 85;
}

WalBufferManager::WalBufferManager(std::shared_ptr<WalIdStore> wal_id_store,
                                   std::shared_ptr<const DbStatusManager> status,
                                   std::shared_ptr<const DbStats> stats, std::uint64_t recent_flushed_wal_id,
                                   std::shared_ptr<DbOracle> oracle, std::shared_ptr<const TableStore> table_store,
                                   std::uint64_t max_wal_bytes_size, std::optional<Duration> max_flush_interval)
    : status_(std::move(status)),
      wal_id_store_(std::move(wal_id_store)),
      max_wal_bytes_size_(max_wal_bytes_size),
      stats_(std::move(stats)),
      table_store_(std::move(table_store)),
      max_flush_interval_(max_flush_interval),
      oracle_(std::move(oracle)) {
  inner_.recent_flushed_wal_id = recent_flushed_wal_id;
}

std::expected<void, VorelDBError> WalBufferManager::init(MessageHandlerExecutor& executor) {
  auto [tx, rx] = SafeSender<WalFlushWork>::unbounded_channel(status_->result_reader());
  {
    std::unique_lock lock(mutex_);
    inner_.flush_tx.emplace(std::move(tx));
  }
  return executor.add_handler<WalFlushWork>(std::string(kWalWriterTaskName),
                                            std::make_unique<WalFlushHandler>(shared_from_this()), std::move(rx));
}

std::uint64_t WalBufferManager::estimate(const WalBuffer& buffer) const {
  return wal_table_size_estimate(buffer.entries.size(), buffer.estimated_size, table_store_->format().block_size());
}

DurableWatcher WalBufferManager::append(std::span<const RowEntry> rows) {
  std::unique_lock lock(mutex_);
  WalBuffer& current = *inner_.current_wal;
  for (const RowEntry& row : rows) {
    current.entries.push_back(row);
    current.last_seq = row.seq;
    current.estimated_size += wal_row_size_estimate(row);
  }
  return current.durable.reader();
}

void WalBufferManager::track_last_applied_seq(std::uint64_t seq) {
  {
    std::unique_lock lock(mutex_);
    inner_.last_applied_seq = seq;
  }
  maybe_release_immutable_wals();
}

std::expected<DurableWatcher, VorelDBError> WalBufferManager::maybe_trigger_flush() {
  std::uint64_t current_estimate = 0;
  std::uint64_t generation = 0;
  std::optional<DurableWatcher> watcher;
  {
    std::shared_lock lock(mutex_);
    current_estimate = estimate(*inner_.current_wal);
    auto& log = quarn::base::logger(kWalBufferLogTarget);
    if (log.should_log(spdlog::level::trace)) {
      log.trace("checking flush trigger [current_wal_size={}, max_wal_bytes_size={}]",
                format_bytes_si(current_estimate), format_bytes_si(max_wal_bytes_size_));
    }
    watcher.emplace(inner_.current_wal->durable.reader());
    generation = inner_.current_wal_generation;
  }
  std::uint64_t requested = last_flush_requested_generation_.load();
  if (current_estimate >= max_wal_bytes_size_ && requested < generation &&
      last_flush_requested_generation_.compare_exchange_strong(requested, generation)) {
    QUARN_TRY(send_flush_request(std::nullopt));
  }
  stats_->wal_buffer_estimated_bytes->set(static_cast<std::int64_t>(estimated_bytes()));
  return std::move(*watcher);
}

std::uint64_t WalBufferManager::estimated_bytes_locked() const {
  std::uint64_t total = estimate(*inner_.current_wal);
  for (const auto& [id, buffer] : inner_.immutable_wals) total += estimate(*buffer);
  return total;
}

std::uint64_t WalBufferManager::estimated_bytes() const {
  std::shared_lock lock(mutex_);
  return estimated_bytes_locked();
}

std::optional<DurableWatcher> WalBufferManager::watcher_for_oldest_unflushed_wal() const {
  std::shared_lock lock(mutex_);
  if (!inner_.immutable_wals.empty()) return inner_.immutable_wals.front().second->durable.reader();
  if (!inner_.current_wal->entries.empty()) return inner_.current_wal->durable.reader();
  return std::nullopt;
}

std::expected<quarn::runtime::OneshotReceiver<DurableResult>, VorelDBError> WalBufferManager::flush() {
  auto [tx, rx] = quarn::runtime::oneshot<DurableResult>();
  QUARN_TRY(send_flush_request(std::move(tx)));
  return std::move(rx);
}

std::expected<void, VorelDBError> WalBufferManager::send_flush_request(
    std::optional<quarn::runtime::OneshotSender<DurableResult>> reply) {
  stats_->wal_buffer_flush_requests->increment(1);
  std::optional<SafeSender<WalFlushWork>> tx;
  {
    std::shared_lock lock(mutex_);
    tx = inner_.flush_tx;
  }
  if (!tx) quarn::base::program_fault("flush_tx not initialized, please call init first.");
  return tx->send(WalFlushWork{std::move(reply)});
}

void WalBufferManager::freeze_current_wal() {
  {
    std::shared_lock lock(mutex_);
    if (inner_.current_wal->entries.empty()) return;
  }
  // The id store takes the database state's lock: never under ours.
  const std::uint64_t id = wal_id_store_->next_wal_id();
  std::unique_lock lock(mutex_);
  auto frozen = std::exchange(inner_.current_wal, std::make_shared<WalBuffer>());
  inner_.current_wal_generation += 1;
  inner_.immutable_wals.emplace_back(id, std::move(frozen));
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<WalBuffer>>> WalBufferManager::flushing_wals() const {
  std::shared_lock lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::shared_ptr<WalBuffer>>> result;
  for (const auto& entry : inner_.immutable_wals) {
    if (entry.first > inner_.recent_flushed_wal_id) result.push_back(entry);
  }
  return result;
}

void WalBufferManager::maybe_release_immutable_wals() {
  std::unique_lock lock(mutex_);
  if (!inner_.last_applied_seq) return;
  const std::uint64_t durable = oracle_->last_remote_persisted_seq();
  const std::uint64_t bound = std::min(*inner_.last_applied_seq, durable);
  std::size_t count = 0;
  for (const auto& [id, buffer] : inner_.immutable_wals) {
    if (buffer->last_seq > bound) break;
    ++count;
  }
  if (count == 0) return;
  auto& log = quarn::base::logger(kWalBufferLogTarget);
  if (log.should_log(spdlog::level::trace)) log.trace("draining immutable wals [releaseable_count={}]", count);
  inner_.immutable_wals.erase(inner_.immutable_wals.begin(),
                              inner_.immutable_wals.begin() + static_cast<std::ptrdiff_t>(count));
}

std::uint64_t WalBufferManager::recent_flushed_wal_id() const {
  std::shared_lock lock(mutex_);
  return inner_.recent_flushed_wal_id;
}

void WalBufferManager::raise_recent_flushed_wal_id(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  inner_.recent_flushed_wal_id = std::max(inner_.recent_flushed_wal_id, id);
}

DurableResult WalBufferManager::do_flush() {
  freeze_current_wal();
  for (const auto& [id, buffer] : flushing_wals()) {
    auto written = do_flush_one_wal(id, *buffer);
    if (!written) {
      quarn::base::logger(kWalBufferLogTarget).error("failed to flush WAL [wal_id={}]", id);
      quarn::base::logger(kWalBufferLogTarget).debug("do_flush failed [error={}]", written.error().to_string());
      return written;
    }
    {
      std::unique_lock lock(mutex_);
      inner_.recent_flushed_wal_id = id;
      oracle_->advance_durable_seq(buffer->last_seq);
    }
    buffer->durable.write(DurableResult{});
  }
  maybe_release_immutable_wals();
  return {};
}

DurableResult WalBufferManager::do_flush_one_wal(std::uint64_t wal_id, const WalBuffer& buffer) {
  stats_->wal_buffer_flushes->increment(1);
  EncodedWalSsTableBuilder builder = table_store_->format().wal_table_builder();
  for (const RowEntry& row : buffer.entries) QUARN_TRY(builder.add(row));
  EncodedSsTable table = QUARN_TRY(std::move(builder).build());
  QUARN_TRY(table_store_->write_sst(SsTableId::wal(wal_id), table, false));
  stats_->wal_flush_bytes->increment(table.encoded_size());
  return {};
}

void WalBufferManager::fail_unflushed(const VorelDBError& error) {
  freeze_current_wal();
  for (const auto& [id, buffer] : flushing_wals()) buffer->durable.write(DurableResult(std::unexpected(error)));
}

std::vector<MessageTickerDef<WalFlushWork>> WalFlushHandler::tickers() {
  std::vector<MessageTickerDef<WalFlushWork>> tickers;
  if (manager_->max_flush_interval()) {
    tickers.push_back(MessageTickerDef<WalFlushWork>{*manager_->max_flush_interval(), [] { return WalFlushWork{}; },
                                                     std::nullopt});
  }
  return tickers;
}

std::expected<void, VorelDBError> WalFlushHandler::handle(WalFlushWork work) {
  DurableResult result = manager_->do_flush();
  // A requester that gave up is no reason to stop.
  if (work.reply) (void)std::move(*work.reply).send(result);
  return result;
}

std::expected<void, VorelDBError> WalFlushHandler::cleanup(MessageStream<WalFlushWork>& messages,
                                                           const ClosedResult& result) {
  const VorelDBError error = result ? VorelDBError(VorelDBError::Code::Closed) : result.error();
  while (auto message = messages.next()) {
    if (message->reply) (void)std::move(*message->reply).send(std::unexpected(error));
  }
  manager_->fail_unflushed(error);
  return {};
}

}  // namespace voreldb
