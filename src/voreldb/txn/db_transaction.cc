#include "voreldb/txn/db_transaction.h"

#include <unordered_map>

#include "voreldb/reader/reader.h"
#include "voreldb/txn/pinned_reads.h"
#include "voreldb/txn/snapshot_manager.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::Uuid;

namespace {

BytesRange point_range(ByteView key) {
  const std::vector<std::uint8_t> bytes(key.begin(), key.end());
  return BytesRange{BytesRange::Bound::included(bytes), BytesRange::Bound::included(bytes)};
}

KeyValue own_put(Bytes key, Bytes value) {
  return KeyValue{std::move(key), std::move(value), kOwnWriteSeq, 0, std::nullopt};
}

}  // namespace

std::unique_ptr<DbTransaction> DbTransaction::create(std::shared_ptr<DbInner> db_inner,
                                                     std::shared_ptr<TransactionManager> txn_manager,
                                                     IsolationMode isolation) {
  for (;;) {
    const Uuid id = draw_v4_id(*txn_manager->db_rand());
    // An id that is already open is drawn again rather than replacing the
    // other transaction's registration.
    if (const std::optional<std::uint64_t> started = txn_manager->register_transaction(id)) {
      return std::unique_ptr<DbTransaction>(
          new DbTransaction(std::move(db_inner), std::move(txn_manager), id, *started, isolation));
    }
  }
}

DbTransaction::DbTransaction(std::shared_ptr<DbInner> db_inner, std::shared_ptr<TransactionManager> txn_manager,
                             Uuid txn_id, std::uint64_t started_seq, IsolationMode isolation)
    : txn_manager_(std::move(txn_manager)),
      db_inner_(std::move(db_inner)),
      txn_id_(txn_id),
      started_seq_(started_seq),
      isolation_(isolation) {}

DbTransaction::~DbTransaction() { txn_manager_->unregister_transaction(txn_id_); }

// ---- Buffered writes ----

std::expected<void, Error> DbTransaction::buffer(WriteBatchResult result) const {
  if (!result) return std::unexpected(Error(std::move(result).error(), ErrorKind::invalid()));
  return {};
}

std::expected<void, Error> DbTransaction::put(ByteView key, ByteView value) const {
  return put_with_options(key, value, PutOptions{});
}

std::expected<void, Error> DbTransaction::put_with_options(ByteView key, ByteView value,
                                                           const PutOptions& options) const {
  std::unique_lock lock(write_batch_mutex_);
  return buffer(write_batch_.put_with_options(key, value, options));
}

std::expected<void, Error> DbTransaction::put_bytes(Bytes key, Bytes value) const {
  return put_bytes_with_options(std::move(key), std::move(value), PutOptions{});
}

std::expected<void, Error> DbTransaction::put_bytes_with_options(Bytes key, Bytes value,
                                                                 const PutOptions& options) const {
  std::unique_lock lock(write_batch_mutex_);
  return buffer(write_batch_.put_bytes_with_options(std::move(key), std::move(value), options));
}

std::expected<void, Error> DbTransaction::del(ByteView key) const {
  std::unique_lock lock(write_batch_mutex_);
  return buffer(write_batch_.del(key));
}

// ---- End ----

DbTransaction::CommitResult DbTransaction::commit(std::unique_ptr<DbTransaction> txn) {
  return commit_with_options(std::move(txn), WriteOptions{0, true});
}

DbTransaction::CommitResult DbTransaction::commit_with_options(std::unique_ptr<DbTransaction> txn,
                                                               const WriteOptions& options) {
  WriteBatch batch;
  {
    std::shared_lock lock(txn->write_batch_mutex_);
    batch = txn->write_batch_;
  }
  if (txn->serializable()) {
    // The manager's lock is taken inside the trackers' mutex, never the
    // reverse.
    std::lock_guard lock(txn->range_trackers_mutex_);
    for (const DbIteratorRangeTracker& tracker : txn->range_trackers_) {
      txn->txn_manager_->track_read_range(txn->txn_id_, tracker.get_range());
    }
  }
  if (batch.is_empty()) {
    // Nothing to write: no sequence number, no closed check.
    const bool conflict = txn->txn_manager_->check_has_conflict(txn->txn_id_);
    txn.reset();
    if (conflict) return std::unexpected(Error(VorelDBError(VorelDBError::Code::TransactionConflict)));
    return std::nullopt;
  }
  txn->txn_manager_->track_write_keys(txn->txn_id_, batch.keys());
  const std::shared_ptr<DbInner> inner = txn->db_inner_;
  const Uuid id = txn->txn_id_;
  // The request owns the transaction from here: the batch writer releases it
  // after its reply, or the request when it fails before the writer.
  auto written = inner->write_with_options(std::move(batch), options,
                                           CommittingTxn{id, std::shared_ptr<const void>(std::move(txn))});
  if (!written) return std::unexpected(Error(written.error()));
  return *written;
}

void DbTransaction::rollback(std::unique_ptr<DbTransaction> txn) { txn.reset(); }

// ---- Reads ----

std::expected<std::optional<KeyValue>, Error> DbTransaction::get_key_value_with_options(
    ByteView key, const ReadOptions& options) const {
  if (auto open = db_inner_->check_closed(); !open) return std::unexpected(Error(open.error()));
  // Recorded before the own writes are consulted and whatever the read
  // answers or fails with.
  if (serializable()) txn_manager_->track_read_keys(txn_id_, KeySet{Bytes::copy_from(key)});
  const DbStateView view = db_inner_->state->view();
  const BytesRange range = point_range(key);
  std::optional<WriteBatchIterator> own_rows;
  {
    std::shared_lock lock(write_batch_mutex_);
    own_rows.emplace(write_batch_, range, IterationOrder::Ascending, kOwnWriteSeq);
  }
  auto answer = db_inner_->reader->get_key_value_with_options(key, options, view, std::move(own_rows), started_seq_);
  if (!answer) return std::unexpected(Error(answer.error()));
  return std::move(*answer);
}

std::expected<std::vector<std::optional<KeyValue>>, Error> DbTransaction::multi_get_key_value_with_options(
    std::span<const Bytes> keys, const ReadOptions& options) const {
  if (auto open = db_inner_->check_closed(); !open) return std::unexpected(Error(open.error()));
  if (serializable()) {
    KeySet read(keys.size());
    for (const Bytes& key : keys) read.insert(Bytes::copy_from(key));
    txn_manager_->track_read_keys(txn_id_, std::move(read));
  }
  const DbStateView view = db_inner_->state->view();

  // Each key once, in order of first appearance, with every request
  // position that holds it.
  std::vector<Bytes> distinct;
  std::vector<std::vector<std::size_t>> positions;
  std::unordered_map<Bytes, std::size_t, BytesHash> index_of(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [it, inserted] = index_of.try_emplace(keys[i], distinct.size());
    if (inserted) {
      distinct.push_back(keys[i]);
      positions.emplace_back();
    }
    positions[it->second].push_back(i);
  }
  std::vector<bool> resolved(distinct.size(), false);
  std::vector<std::optional<KeyValue>> results(distinct.size());
  {
    std::shared_lock lock(write_batch_mutex_);
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      const std::optional<LatestWrite> own = write_batch_.lookup_latest_for_key(distinct[i]);
      if (!own) continue;
      resolved[i] = true;
      if (own->kind == LatestWrite::Kind::Value) results[i] = own_put(Bytes::copy_from(distinct[i]), own->value);
    }
  }

  std::vector<std::size_t> open_indexes;
  std::vector<Bytes> open_keys;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    if (resolved[i]) continue;
    open_indexes.push_back(i);
    open_keys.push_back(distinct[i]);
  }
  if (!open_keys.empty()) {
    auto stored = db_inner_->reader->multi_get_key_value_with_options(started_seq_, open_keys, options, view);
    if (!stored) return std::unexpected(Error(stored.error()));
    for (std::size_t j = 0; j < open_indexes.size(); ++j) results[open_indexes[j]] = std::move((*stored)[j]);
  }

  std::vector<std::optional<KeyValue>> answers(keys.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    for (const std::size_t position : positions[i]) answers[position] = results[i];
  }
  return answers;
}

std::expected<DbIterator, Error> DbTransaction::scan_inner(BytesRange range, const ScanOptions& options,
                                                           std::optional<Bytes> prefix) const {
  // Recorded before the closed check, so a failed scan still counts.
  if (serializable()) {
    std::lock_guard lock(range_trackers_mutex_);
    range_trackers_.emplace_back(range);
  }
  const DbStateView view = QUARN_TRY(open_state_view(*db_inner_));
  std::optional<WriteBatchIterator> own_rows;
  {
    std::shared_lock lock(write_batch_mutex_);
    own_rows.emplace(write_batch_, range, options.order, kOwnWriteSeq);
  }
  auto iterator = db_inner_->reader->scan_with_options(std::move(range), options, view, std::move(own_rows),
                                                       started_seq_, std::move(prefix));
  if (!iterator) return std::unexpected(Error(iterator.error()));
  return std::move(*iterator);
}

std::vector<BytesRange> DbTransaction::recorded_ranges() const {
  std::lock_guard lock(range_trackers_mutex_);
  std::vector<BytesRange> ranges;
  for (const DbIteratorRangeTracker& tracker : range_trackers_) ranges.push_back(tracker.get_range());
  return ranges;
}

// ---- The writer's handle ----

std::expected<std::unique_ptr<DbTransaction>, Error> Db::begin(IsolationMode isolation) const {
  QUARN_TRY(check_closed());
  return DbTransaction::create(inner_, inner_->txn_manager, isolation);
}

}  // namespace voreldb
