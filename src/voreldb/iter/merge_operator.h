// The application's merge operator and the iterators that resolve merge
// operands with it.
//
// A merge operand is a partial update of a key. `MergeOperatorIterator`
// folds a key's run of operands (newest first in the stream), together with
// the value or tombstone directly below them, into one row: operands are
// handed to `merge_batch` oldest first, at most 100 at a time, and the
// partial results are folded onto the base value in one final call.
// `MergeOperatorRequiredIterator` stands in when no merge operator is
// configured and fails on the first operand.
//
// Thread-safety: merge operators must be safe for concurrent calls; the
// iterators are thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/merge_operator_error.h"
#include "voreldb/metrics.h"

namespace voreldb {

class MergeOperator {
 public:
  virtual ~MergeOperator() = default;
  // Folds one operand onto the optional existing value.
  virtual std::expected<quarn::base::Bytes, MergeOperatorError> merge(
      quarn::base::ByteView key, const std::optional<quarn::base::Bytes>& existing_value,
      const quarn::base::Bytes& operand) const = 0;
  // Folds operands, oldest first, onto the optional existing value. The
  // default applies `merge` operand by operand; EmptyBatch when there is
  // neither an operand nor an existing value.
  virtual std::expected<quarn::base::Bytes, MergeOperatorError> merge_batch(
      quarn::base::ByteView key, const std::optional<quarn::base::Bytes>& existing_value,
      std::span<const quarn::base::Bytes> operands) const;
};

using SharedMergeOperator = std::shared_ptr<const MergeOperator>;

// Forwards to a merge operator and counts the operands of each successful
// `merge_batch`.
class InstrumentedMergeOperator final : public MergeOperator {
 public:
  InstrumentedMergeOperator(SharedMergeOperator inner, std::shared_ptr<CounterFn> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}

  std::expected<quarn::base::Bytes, MergeOperatorError> merge(quarn::base::ByteView key,
                                                              const std::optional<quarn::base::Bytes>& existing_value,
                                                              const quarn::base::Bytes& operand) const override {
    return inner_->merge(key, existing_value, operand);
  }
  std::expected<quarn::base::Bytes, MergeOperatorError> merge_batch(
      quarn::base::ByteView key, const std::optional<quarn::base::Bytes>& existing_value,
      std::span<const quarn::base::Bytes> operands) const override;

 private:
  SharedMergeOperator inner_;
  std::shared_ptr<CounterFn> counter_;
};

SharedMergeOperator instrument_merge_operator(SharedMergeOperator merge_operator, std::shared_ptr<CounterFn> counter);

// The sequence number and timestamps of a folded row.
struct MergeTracker {
  std::optional<std::int64_t> max_create_ts;
  std::optional<std::int64_t> min_expire_ts;
  std::uint64_t seq = 0;  // of the operand that started the fold

  // InvalidSequenceOrder when the row is newer than the fold's first operand.
  VoidResult update(const RowEntry& row);
};

class MergeOperatorIterator final : public TrackedRowEntryIterator {
 public:
  static constexpr std::size_t kBatchSize = 100;

  // `max_merge_seq`: operands above it pass unmerged. Without
  // `merge_across_expire_ts` a row whose expire_ts differs from the first
  // operand's ends the fold.
  MergeOperatorIterator(SharedMergeOperator merge_operator, BoxedRowEntryIterator iterator,
                        bool merge_across_expire_ts, std::optional<std::uint64_t> max_merge_seq = std::nullopt);

  VoidResult init() override { return iterator_->init(); }
  RowResult next() override;
  // Discards the row read ahead by the last fold, then seeks.
  VoidResult seek(quarn::base::ByteView next_key) override;
  // The source's count when it tracks one, else 0.
  std::uint64_t bytes_processed() const override;

 private:
  RowResult merge_with_older_entries(RowEntry first);
  std::expected<quarn::base::Bytes, VorelDBError> process_batch(quarn::base::ByteView key, std::vector<RowEntry>& batch,
                                                                MergeTracker& tracker) const;

  std::optional<std::uint64_t> max_merge_seq_;
  std::optional<RowEntry> pending_entry_;
  SharedMergeOperator merge_operator_;
  BoxedRowEntryIterator iterator_;
  const TrackedRowEntryIterator* tracked_;
  bool merge_across_expire_ts_;
};

// Fails with MergeOperatorMissing on the first merge operand.
class MergeOperatorRequiredIterator final : public TrackedRowEntryIterator {
 public:
  explicit MergeOperatorRequiredIterator(BoxedRowEntryIterator iterator);

  VoidResult init() override { return iterator_->init(); }
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView next_key) override { return iterator_->seek(next_key); }
  std::uint64_t bytes_processed() const override;

 private:
  BoxedRowEntryIterator iterator_;
  const TrackedRowEntryIterator* tracked_;
};

}  // namespace voreldb
