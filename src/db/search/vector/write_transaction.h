// The write-side storage view of the vector index: a borrowed storage
// transaction that records, per key, the final write staged through it.
//
// Writes stage in the storage transaction first and are recorded only when
// it accepted them. The record (shared by every copy of a
// `VectorWriteRecorder`, even across storage transactions) answers at any
// time how many distinct keys and how many key and value bytes the writes
// will put into the store at commit, in total or since a checkpoint. Reads
// forward to the transaction unchanged and are never recorded.
//
// Thread-safety: the recorder's state sits behind one mutex, held only for a
// record, a checkpoint or a measurement, never while the transaction works.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/reader/read_ops.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::search::vector {

struct VectorWriteMeasurement {
  std::uint64_t operations = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const VectorWriteMeasurement&, const VectorWriteMeasurement&) = default;
};

class [[nodiscard]] VectorWriteMeasurementError {
 public:
  enum class Kind : std::uint8_t { Overflow, ForeignCheckpoint };
  static VectorWriteMeasurementError overflow() { return VectorWriteMeasurementError(Kind::Overflow); }
  static VectorWriteMeasurementError foreign_checkpoint() {
    return VectorWriteMeasurementError(Kind::ForeignCheckpoint);
  }
  Kind kind() const { return kind_; }
  // "vector transaction write measurement overflowed u64", "vector write
  // checkpoint does not belong to the measured transaction state".
  std::string_view to_string() const;
  friend bool operator==(const VectorWriteMeasurementError&, const VectorWriteMeasurementError&) = default;

 private:
  explicit VectorWriteMeasurementError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The last write of one key: a value for a put, none for a delete, and the
// recorder's call count right after it was recorded.
struct FinalVectorWrite {
  std::optional<base::Bytes> value;
  std::uint64_t call = 0;
};

// A point in one recorder's history.
class VectorWriteCheckpoint {
 public:
  std::uint64_t calls() const { return calls_; }

 private:
  friend class VectorWriteRecorder;
  VectorWriteCheckpoint(std::shared_ptr<const void> token, std::uint64_t calls)
      : token_(std::move(token)), calls_(calls) {}
  std::shared_ptr<const void> token_;
  std::uint64_t calls_;
};

// A shared record of final writes; copies share one identity and one state.
class VectorWriteRecorder {
 public:
  VectorWriteRecorder();

  // Records a staged write. Reaching 2^64 - 1 calls is a program fault.
  void record(base::Bytes key, std::optional<base::Bytes> value) const;
  VectorWriteCheckpoint checkpoint() const;
  std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> measurement() const;
  // The keys whose final write came after `checkpoint`; a checkpoint of
  // another recorder, or from its future, is refused.
  std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> measurement_since(
      VectorWriteCheckpoint checkpoint) const;
  std::uint64_t calls() const;

 private:
  struct State {
    std::mutex mutex;
    std::map<base::Bytes, FinalVectorWrite> final_writes;  // guarded by mutex
    std::uint64_t calls = 0;                                // guarded by mutex
  };
  std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> measure_after(std::uint64_t threshold) const
      /* REQUIRES: state_->mutex held */;

  std::shared_ptr<const void> token_;
  std::shared_ptr<State> state_;
};

class MeasuredVectorTransaction final : public voreldb::DbReadOps<MeasuredVectorTransaction> {
 public:
  using Bound = voreldb::BytesRange::Bound;

  // A fresh recorder over `transaction`, which must outlive this view.
  explicit MeasuredVectorTransaction(const voreldb::DbTransaction& transaction)
      : MeasuredVectorTransaction(transaction, VectorWriteRecorder()) {}
  MeasuredVectorTransaction(const voreldb::DbTransaction& transaction, VectorWriteRecorder recorder)
      : transaction_(&transaction), recorder_(std::move(recorder)) {}
  static MeasuredVectorTransaction with_recorder(const voreldb::DbTransaction& transaction,
                                                 VectorWriteRecorder recorder) {
    return MeasuredVectorTransaction(transaction, std::move(recorder));
  }

  const voreldb::DbTransaction& transaction() const { return *transaction_; }
  const VectorWriteRecorder& recorder() const { return recorder_; }

  // ---- Writes: a refused write is returned unchanged and not recorded ----
  // Shares the caller's buffers with the transaction and the record.
  std::expected<void, voreldb::Error> put_bytes(base::Bytes key, base::Bytes value) const;
  // Copies key and value once.
  std::expected<void, voreldb::Error> put(base::ByteView key, base::ByteView value) const;
  // The transaction only refuses keys no vector row has (empty, or longer
  // than 65,535 bytes).
  std::expected<void, voreldb::Error> del(base::ByteView key) const;

  // ---- Reads, forwarded unchanged ----
  std::expected<std::optional<base::Bytes>, voreldb::Error> get_with_options(
      base::ByteView key, const voreldb::ReadOptions& options) const {
    return transaction_->get_with_options(key, options);
  }
  std::expected<std::vector<std::optional<base::Bytes>>, voreldb::Error> multi_get_with_options(
      std::span<const base::Bytes> keys, const voreldb::ReadOptions& options) const {
    return transaction_->multi_get_with_options(keys, options);
  }
  std::expected<voreldb::DbIterator, voreldb::Error> scan_prefix_with_options(
      base::ByteView prefix, const Bound& start, const Bound& end, const voreldb::ScanOptions& options) const {
    return transaction_->scan_prefix_with_options(prefix, start, end, options);
  }
  std::expected<voreldb::DbIterator, voreldb::Error> scan_with_options(const voreldb::BytesRange& range,
                                                                       const voreldb::ScanOptions& options) const {
    return transaction_->scan_with_options(range, options);
  }

  // ---- Measurement ----
  VectorWriteCheckpoint checkpoint() const { return recorder_.checkpoint(); }
  std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> measurement() const {
    return recorder_.measurement();
  }
  std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> measurement_since(
      VectorWriteCheckpoint checkpoint) const {
    return recorder_.measurement_since(std::move(checkpoint));
  }

 private:
  const voreldb::DbTransaction* transaction_;
  VectorWriteRecorder recorder_;
};

}  // namespace quarn::db::search::vector
