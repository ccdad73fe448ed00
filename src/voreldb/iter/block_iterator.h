// Iterators over the rows of one decoded data block, in either direction.
//
// Format 1 blocks (`BlockIterator`) keep one offset per row and compress
// every key against the block's first key; a seek is a binary search over
// all rows. Format 2 blocks (`BlockIteratorV2`, block_iterator_v2.h)
// compress each key against the row before it and keep offsets of restart
// rows only. `DataBlockIterator` picks the iterator by the table's format
// version.
//
// Blocks are stored bytes: a block that breaks the layout (a first key with a
// shared prefix, a restart row with shared bytes, a prefix longer than its
// reference key, a row cut short, an offset outside the rows) is a data
// error (EmptyBlock) of the operation that meets it; no read leaves the
// block.
//
// Rows of equal key come in stored order ascending and in reverse stored
// order descending. Thread-safety: thread-compatible; the block is shared
// read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "voreldb/format/block.h"
#include "voreldb/iter/block_iterator_v2.h"
#include "voreldb/iter/row_iterator.h"

namespace voreldb {

class BlockIterator final : public RowEntryIterator {
 public:
  // Copies the block's first key; EmptyBlock when the block holds no first
  // row or its first row shares a prefix.
  static std::expected<BlockIterator, VorelDBError> make(SharedBlock block, IterationOrder order);

  // The full key of row `i`. REQUIRES: i < number of rows.
  std::expected<quarn::base::Bytes, VorelDBError> decode_key_at_index(std::size_t i) const;

  VoidResult init() override { return {}; }
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override;
  // No row left at the current position.
  bool exhausted() const { return position_ >= block_->offsets().size(); }

 private:
  BlockIterator(SharedBlock block, quarn::base::Bytes first_key, IterationOrder order)
      : block_(std::move(block)), first_key_(std::move(first_key)), order_(order) {}

  SharedBlock block_;
  quarn::base::Bytes first_key_;
  std::size_t position_ = 0;  // rows already returned
  IterationOrder order_;
};

class DataBlockIterator final : public RowEntryIterator {
 public:
  // InvalidVersion ("SST", [1, 2]) for a format version other than 1 or 2.
  static std::expected<DataBlockIterator, VorelDBError> make(SharedBlock block, std::uint16_t version,
                                                             IterationOrder order);

  VoidResult init() override;
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override;
  // No row left at the current position.
  bool exhausted() const { return v1_ ? v1_->exhausted() : v2_->exhausted(); }

 private:
  explicit DataBlockIterator(std::unique_ptr<BlockIterator> it) : v1_(std::move(it)) {}
  explicit DataBlockIterator(std::unique_ptr<BlockIteratorV2> it) : v2_(std::move(it)) {}
  RowEntryIterator& held() { return v1_ ? static_cast<RowEntryIterator&>(*v1_) : *v2_; }

  std::unique_ptr<BlockIterator> v1_;
  std::unique_ptr<BlockIteratorV2> v2_;
};

}  // namespace voreldb
