#include "voreldb/iter/merge_operator.h"

#include <algorithm>

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;

std::expected<Bytes, MergeOperatorError> MergeOperator::merge_batch(ByteView key,
                                                                    const std::optional<Bytes>& existing_value,
                                                                    std::span<const Bytes> operands) const {
  if (operands.empty()) {
    if (!existing_value) return std::unexpected(MergeOperatorError::empty_batch());
    return *existing_value;
  }
  std::optional<Bytes> acc = existing_value;
  for (const Bytes& operand : operands) {
    auto merged = merge(key, acc, operand);
    if (!merged) return std::unexpected(std::move(merged).error());
    acc = std::move(*merged);
  }
  return std::move(*acc);
}

std::expected<Bytes, MergeOperatorError> InstrumentedMergeOperator::merge_batch(
    ByteView key, const std::optional<Bytes>& existing_value, std::span<const Bytes> operands) const {
  auto merged = inner_->merge_batch(key, existing_value, operands);
  if (merged && counter_) counter_->increment(operands.size());
  return merged;
}

SharedMergeOperator instrument_merge_operator(SharedMergeOperator merge_operator, std::shared_ptr<CounterFn> counter) {
  return std::make_shared<InstrumentedMergeOperator>(std::move(merge_operator), std::move(counter));
}

VoidResult MergeTracker::update(const RowEntry& row) {
  if (row.create_ts) max_create_ts = max_create_ts ? std::max(*max_create_ts, *row.create_ts) : *row.create_ts;
  if (row.expire_ts) min_expire_ts = min_expire_ts ? std::min(*min_expire_ts, *row.expire_ts) : *row.expire_ts;
  if (seq < row.seq) return std::unexpected(VorelDBError(error_data::InvalidSequenceOrder{seq, row.seq}));
  return {};
}

namespace {

VorelDBError operator_error(MergeOperatorError error) {
  return VorelDBError(error_data::MergeOperatorError{std::move(error)});
}

const TrackedRowEntryIterator* as_tracked(const BoxedRowEntryIterator& iterator) {
  return dynamic_cast<const TrackedRowEntryIterator*>(iterator.get());
}

}  // namespace

MergeOperatorIterator::MergeOperatorIterator(SharedMergeOperator merge_operator, BoxedRowEntryIterator iterator,
                                             bool merge_across_expire_ts, std::optional<std::uint64_t> max_merge_seq)
    : max_merge_seq_(max_merge_seq),
      merge_operator_(std::move(merge_operator)),
      iterator_(std::move(iterator)),
      tracked_(as_tracked(iterator_)),
      merge_across_expire_ts_(merge_across_expire_ts) {}

std::uint64_t MergeOperatorIterator::bytes_processed() const { return tracked_ ? tracked_->bytes_processed() : 0; }

VoidResult MergeOperatorIterator::seek(ByteView next_key) {
  pending_entry_.reset();
  return iterator_->seek(next_key);
}

RowResult MergeOperatorIterator::next() {
  std::optional<RowEntry> row = std::move(pending_entry_);
  pending_entry_.reset();
  if (!row) {
    row = QUARN_TRY(iterator_->next());
    if (!row) return std::nullopt;
  }
  if (row->value.kind() != ValueDeletable::Kind::Merge) return row;
  if (max_merge_seq_ && row->seq > *max_merge_seq_) return row;
  return merge_with_older_entries(std::move(*row));
}

std::expected<Bytes, VorelDBError> MergeOperatorIterator::process_batch(ByteView key, std::vector<RowEntry>& batch,
                                                                         MergeTracker& tracker) const {
  // Collected newest first, folded oldest first.
  std::reverse(batch.begin(), batch.end());
  std::vector<Bytes> operands;
  operands.reserve(batch.size());
  for (const RowEntry& row : batch) {
    QUARN_TRY(tracker.update(row));
    operands.push_back(row.value.bytes());
  }
  auto merged = merge_operator_->merge_batch(key, std::nullopt, operands);
  if (!merged) return std::unexpected(operator_error(std::move(merged).error()));
  batch.clear();
  return std::move(*merged);
}

RowResult MergeOperatorIterator::merge_with_older_entries(RowEntry first) {
  const Bytes key = first.key;
  const std::optional<std::int64_t> first_expire_ts = first.expire_ts;
  MergeTracker tracker{std::nullopt, std::nullopt, first.seq};
  std::vector<Bytes> partials;
  std::vector<RowEntry> batch;
  batch.reserve(kBatchSize);
  std::optional<RowEntry> base;
  std::optional<RowEntry> current = std::move(first);

  while (current) {
    RowEntry row = std::move(*current);
    current.reset();
    if (row.key != key || (!merge_across_expire_ts_ && row.expire_ts != first_expire_ts)) {
      pending_entry_ = std::move(row);
      break;
    }
    if (row.value.kind() != ValueDeletable::Kind::Merge) {
      base = std::move(row);
      break;
    }
    batch.push_back(std::move(row));
    if (batch.size() == kBatchSize) {
      auto merged = QUARN_TRY(process_batch(key, batch, tracker));
      partials.push_back(std::move(merged));
    }
    current = QUARN_TRY(iterator_->next());
  }
  if (!batch.empty()) {
    auto merged = QUARN_TRY(process_batch(key, batch, tracker));
    partials.push_back(std::move(merged));
  }
  std::optional<Bytes> existing;
  if (base) {
    existing = base->value.as_bytes();
    QUARN_TRY(tracker.update(*base));
  }
  std::reverse(partials.begin(), partials.end());
  auto merged = merge_operator_->merge_batch(key, existing, partials);
  if (!merged) return std::unexpected(operator_error(std::move(merged).error()));
  ValueDeletable value = base ? ValueDeletable::value(std::move(*merged)) : ValueDeletable::merge(std::move(*merged));
  return RowEntry{key, std::move(value), tracker.seq, tracker.max_create_ts, tracker.min_expire_ts};
}

MergeOperatorRequiredIterator::MergeOperatorRequiredIterator(BoxedRowEntryIterator iterator)
    : iterator_(std::move(iterator)), tracked_(as_tracked(iterator_)) {}

std::uint64_t MergeOperatorRequiredIterator::bytes_processed() const {
  return tracked_ ? tracked_->bytes_processed() : 0;
}

RowResult MergeOperatorRequiredIterator::next() {
  auto row = QUARN_TRY(iterator_->next());
  if (row && row->value.kind() == ValueDeletable::Kind::Merge) {
    return std::unexpected(VorelDBError(VorelDBError::Code::MergeOperatorMissing));
  }
  return row;
}

}  // namespace voreldb
