#include "voreldb/reader/db_iterator.h"

#include <utility>

#include "base/try.h"
#include "voreldb/iter/filter_iterator.h"
#include "voreldb/iter/merge_iterator.h"

namespace voreldb {

using quarn::base::ByteView;

std::vector<BoxedRowEntryIterator> apply_filters(std::vector<BoxedRowEntryIterator> iters,
                                                 std::optional<std::uint64_t> max_seq) {
  if (!max_seq) return iters;
  for (auto& it : iters) {
    it = std::make_unique<FilterIterator>(FilterIterator::new_with_max_seq(std::move(it), max_seq));
  }
  return iters;
}

bool is_point_range(const BytesRange& range) {
  using Kind = BytesRange::Bound::Kind;
  return range.start.kind == Kind::Included && range.end.kind == Kind::Included && range.start.key == range.end.key;
}

// ---- GetIterator ---------------------------------------------------------------

GetIterator::GetIterator(quarn::base::Bytes key, BoxedRowEntryIterator write_batch_iter,
                         std::vector<BoxedRowEntryIterator> mem_iters, BoxedRowEntryIterator table_iter)
    : key_(std::move(key)) {
  iters_.reserve(mem_iters.size() + 2);
  iters_.push_back(std::move(write_batch_iter));
  for (auto& it : mem_iters) iters_.push_back(std::move(it));
  iters_.push_back(std::move(table_iter));
}

RowResult GetIterator::next() {
  while (!ended_ && idx_ < iters_.size()) {
    RowEntryIterator& source = *iters_[idx_];
    QUARN_TRY(source.init());
    auto row = QUARN_TRY(source.next());
    if (!row) {
      ++idx_;
      continue;
    }
    switch (row->value.kind()) {
      case ValueDeletable::Kind::Tombstone:
        // The key's newest visible row: nothing older counts.
        ended_ = true;
        return std::nullopt;
      case ValueDeletable::Kind::Value:
        ended_ = true;
        return row;
      case ValueDeletable::Kind::Merge:
        return row;
    }
  }
  return std::nullopt;
}

VoidResult GetIterator::seek(ByteView next_key) {
  if (quarn::base::compare_bytes(next_key, key_) == 0) return {};
  const ByteView key = key_;
  std::vector<std::uint8_t> bound(key.begin(), key.end());
  return std::unexpected(VorelDBError(error_data::SeekKeyOutOfRange{
      std::vector<std::uint8_t>(next_key.begin(), next_key.end()),
      BytesRange{BytesRange::Bound::included(bound), BytesRange::Bound::included(bound)}}));
}

// ---- ScanIterator --------------------------------------------------------------

ScanIterator::ScanIterator(BoxedRowEntryIterator write_batch_iter, std::vector<BoxedRowEntryIterator> mem_iters,
                           BoxedRowEntryIterator table_iter, IterationOrder order) {
  std::vector<BoxedRowEntryIterator> outer;
  outer.reserve(3);
  outer.push_back(std::move(write_batch_iter));
  outer.push_back(std::make_unique<MergeIterator>(std::move(mem_iters), order));
  outer.push_back(std::move(table_iter));
  inner_ = std::make_unique<MergeIterator>(std::move(outer), order);
}

// ---- DbIterator ----------------------------------------------------------------

std::expected<DbIterator, VorelDBError> DbIterator::create(const BytesRange& range,
                                                           std::optional<WriteBatchIterator> write_batch_iter,
                                                           std::vector<BoxedRowEntryIterator> mem_iters,
                                                           BoxedRowEntryIterator table_iter,
                                                           std::optional<std::uint64_t> max_seq,
                                                           SharedMergeOperator merge_operator, IterationOrder order) {
  // A transaction's own writes are newer than every bound: never filtered.
  BoxedRowEntryIterator batch;
  if (write_batch_iter) {
    batch = std::make_unique<WriteBatchIterator>(std::move(*write_batch_iter));
  } else {
    batch = std::make_unique<EmptyIterator>();
  }
  mem_iters = apply_filters(std::move(mem_iters), max_seq);
  BoxedRowEntryIterator tables =
      std::make_unique<FilterIterator>(FilterIterator::new_with_max_seq(std::move(table_iter), max_seq));

  BoxedRowEntryIterator strategy;
  if (is_point_range(range)) {
    strategy = std::make_unique<GetIterator>(quarn::base::Bytes::copy_from(range.start.key), std::move(batch),
                                             std::move(mem_iters), std::move(tables));
  } else {
    strategy = std::make_unique<ScanIterator>(std::move(batch), std::move(mem_iters), std::move(tables), order);
  }
  BoxedRowEntryIterator stack;
  if (merge_operator) {
    stack = std::make_unique<MergeOperatorIterator>(std::move(merge_operator), std::move(strategy), true);
  } else {
    stack = std::make_unique<MergeOperatorRequiredIterator>(std::move(strategy));
  }
  QUARN_TRY(stack->init());
  return DbIterator(std::move(stack));
}

RowResult DbIterator::next_entry() {
  if (error_) return std::unexpected(*error_);
  while (true) {
    auto row = iter_->next();
    if (!row) {
      error_ = row.error();
      return row;
    }
    if (!*row) return std::nullopt;
    if ((*row)->value.kind() == ValueDeletable::Kind::Tombstone) continue;
    return row;
  }
}

std::expected<std::optional<KeyValue>, Error> DbIterator::next() {
  auto row = next_entry();
  if (!row) return std::unexpected(Error(row.error()));
  if (!*row) return std::nullopt;
  if ((*row)->value.kind() == ValueDeletable::Kind::Tombstone) {
    return std::unexpected(Error(VorelDBError(VorelDBError::Code::UnexpectedTombstone)));
  }
  return KeyValue::from(std::move(**row));
}

}  // namespace voreldb
