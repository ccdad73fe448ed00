// The iterator a read hands back, and its two strategies.
//
// `DbIterator` stacks the read's sources (a transaction's own writes, the
// memtables newest first, one table source) behind the read's sequence
// bound. A single-key range takes the point strategy, `GetIterator`, which
// reads the sources one after another in priority order and stops at the
// key's deciding row; any other range merges the sources (`ScanIterator`).
// The merge-operand stage sits on top; tombstones are dropped and the first
// failure is kept for good.
//
// Thread-safety: thread-compatible; one owner drives an iterator, which may
// move between threads between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "voreldb/batch/write_batch.h"
#include "voreldb/bytes_range.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/public_error.h"

namespace voreldb {

struct LsmTreeState;
struct SegmentScanContext;

// Each iterator behind the sequence filter of `max_seq`; unchanged without a
// bound.
std::vector<BoxedRowEntryIterator> apply_filters(std::vector<BoxedRowEntryIterator> iters,
                                                 std::optional<std::uint64_t> max_seq);

// True for a range whose two bounds include the same key.
bool is_point_range(const BytesRange& range);

// The point strategy: the sources of one key in priority order, newest
// first. A source is initialised only when the read reaches it. The read
// ends after a value or a tombstone; only merge operands let it go on to
// older rows.
class GetIterator final : public RowEntryIterator {
 public:
  GetIterator(quarn::base::Bytes key, std::vector<BoxedRowEntryIterator> iters)
      : iters_(std::move(iters)), key_(std::move(key)) {}
  GetIterator(quarn::base::Bytes key, BoxedRowEntryIterator write_batch_iter,
              std::vector<BoxedRowEntryIterator> mem_iters, BoxedRowEntryIterator table_iter);

  // The table source of a point read in one segment's tree: its level-0
  // tables then its sorted runs, each behind the sequence filter.
  static GetIterator from_lsm_tree(quarn::base::Bytes key, const LsmTreeState& tree,
                                   const SegmentScanContext& context, std::optional<std::uint64_t> max_seq);

  VoidResult init() override { return {}; }
  RowResult next() override;
  // Only to its own key, which changes nothing; SeekKeyOutOfRange otherwise.
  VoidResult seek(quarn::base::ByteView next_key) override;

  std::size_t source_index() const { return idx_; }

 private:
  std::vector<BoxedRowEntryIterator> iters_;
  quarn::base::Bytes key_;
  std::size_t idx_ = 0;
  bool ended_ = false;
};

// The range strategy: the memtables merged, then merged with the write
// batch and the table source.
class ScanIterator final : public RowEntryIterator {
 public:
  ScanIterator(BoxedRowEntryIterator write_batch_iter, std::vector<BoxedRowEntryIterator> mem_iters,
               BoxedRowEntryIterator table_iter, IterationOrder order);

  VoidResult init() override { return inner_->init(); }
  RowResult next() override { return inner_->next(); }
  VoidResult seek(quarn::base::ByteView next_key) override { return inner_->seek(next_key); }

 private:
  BoxedRowEntryIterator inner_;
};

class DbIterator {
 public:
  // Builds and initialises the stack; the error of its `init` otherwise.
  static std::expected<DbIterator, VorelDBError> create(const BytesRange& range,
                                                        std::optional<WriteBatchIterator> write_batch_iter,
                                                        std::vector<BoxedRowEntryIterator> mem_iters,
                                                        BoxedRowEntryIterator table_iter,
                                                        std::optional<std::uint64_t> max_seq,
                                                        SharedMergeOperator merge_operator, IterationOrder order);

  DbIterator(DbIterator&&) noexcept = default;
  DbIterator& operator=(DbIterator&&) noexcept = default;

  // The next visible row (never a tombstone), none at the end.
  RowResult next_entry();
  // The next visible key and value, none at the end.
  std::expected<std::optional<KeyValue>, Error> next();

 private:
  explicit DbIterator(BoxedRowEntryIterator iter) : iter_(std::move(iter)) {}

  BoxedRowEntryIterator iter_;
  std::optional<VorelDBError> error_;
};

// The key range of one scan a transaction made, for its conflict check.
class DbIteratorRangeTracker {
 public:
  explicit DbIteratorRangeTracker(const BytesRange& range) : range_(range) {}
  BytesRange get_range() const { return range_; }

 private:
  BytesRange range_;
};

}  // namespace voreldb
