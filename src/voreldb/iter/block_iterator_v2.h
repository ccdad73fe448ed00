// Iterators over format-2 data blocks: rows compressed against the previous
// row's key, with a restart row (full key) at the start of each region.
// Ascending reads go forward with a cursor; descending reads decode one
// restart region at a time and hand its rows out backwards. See
// block_iterator.h for the shared rules.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include "voreldb/format/block.h"
#include "voreldb/iter/row_iterator.h"

namespace voreldb {

using SharedBlock = std::shared_ptr<const Block>;

// The full key of restart row `r`; EmptyBlock when the row is malformed or
// shares bytes with a previous row. REQUIRES: r < number of restarts.
std::expected<quarn::base::Bytes, VorelDBError> decode_first_key_at_restart(const Block& block, std::size_t r);

// A forward cursor over a format-2 block.
struct AscendingState {
  SharedBlock block;
  quarn::base::Bytes prev_key;  // full key of the row before `offset`
  std::size_t offset = 0;
  bool exhausted = false;

  static std::expected<AscendingState, VorelDBError> make(SharedBlock block);
  // The row at `offset` and the offset past it; the state is unchanged.
  std::expected<std::pair<RowEntry, std::size_t>, VorelDBError> decode_entry_at_current_offset() const;
  RowResult next();
  VoidResult seek(quarn::base::ByteView key);
  bool is_exhausted() const { return exhausted || offset >= block->data().size(); }
  // Positions the cursor on restart row r.
  VoidResult reset_to_restart(std::size_t r);
  // Offset where region r ends.
  std::size_t region_end(std::size_t r) const;
};

// The first restart whose key is at or above `key` (the count when none).
std::expected<std::size_t, VorelDBError> first_restart_at_or_above(const Block& block, quarn::base::ByteView key);

class DescendingBlockIteratorV2 final : public RowEntryIterator {
 public:
  static std::expected<DescendingBlockIteratorV2, VorelDBError> make(SharedBlock block);

  // Loads the last region; the first `next` does it when `init` was skipped.
  VoidResult init() override;
  RowResult next() override;
  // The following `next` returns the last row whose key is at or below `key`.
  VoidResult seek(quarn::base::ByteView key) override;
  bool exhausted() const { return exhausted_; }

 private:
  explicit DescendingBlockIteratorV2(AscendingState cursor);
  VoidResult load_restart_region(std::size_t r);

  std::vector<RowEntry> region_rows_;
  AscendingState cursor_;
  std::ptrdiff_t region_ = -1;
  std::ptrdiff_t row_index_ = -1;
  bool exhausted_ = false;
  bool initialized_ = false;
};

class BlockIteratorV2 final : public RowEntryIterator {
 public:
  static std::expected<BlockIteratorV2, VorelDBError> make(SharedBlock block, IterationOrder order);

  VoidResult init() override;
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override;
  // No row left at the current position.
  bool exhausted() const;

 private:
  explicit BlockIteratorV2(std::variant<AscendingState, DescendingBlockIteratorV2> state)
      : state_(std::move(state)) {}
  std::variant<AscendingState, DescendingBlockIteratorV2> state_;
};

}  // namespace voreldb
