// Merges any number of row iterators into one stream: keys in the merge's
// direction, the rows of one key newest first. Rows of equal key and equal
// `seq` from two sources come out in input order (sources are given in
// priority order).
//
// With `dedup` (the default, used by reads) the rows of a key are handed out
// only down to its newest value or tombstone; older rows of that key are
// consumed and dropped. Compaction switches it off so that every version
// reaches the later stages.
//
// The entry whose row comes out next is kept outside the heap (`current`),
// so each row handed out costs one `next` on one source and at most one push
// and one pop.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voreldb/iter/row_iterator.h"

namespace voreldb {

class MergeIterator final : public TrackedRowEntryIterator {
 public:
  explicit MergeIterator(std::vector<BoxedRowEntryIterator> sources,
                         IterationOrder order = IterationOrder::Ascending);

  // Sets `dedup`; call before `init`.
  MergeIterator with_dedup(bool dedup) && {
    dedup_ = dedup;
    return std::move(*this);
  }
  void set_dedup(bool dedup) { dedup_ = dedup; }

  // Initialises the sources one after another, in input order, and reads the
  // first row of each; a source without rows takes no further part.
  VoidResult init() override;
  RowResult next() override;
  // Repositions every live source whose current row lies before the target;
  // the others keep their position.
  VoidResult seek(quarn::base::ByteView next_key) override;
  // Key plus payload bytes of every row handed out or dropped by dedup.
  std::uint64_t bytes_processed() const override { return bytes_processed_; }

 private:
  struct Entry {
    RowEntry row;
    BoxedRowEntryIterator source;
    std::size_t index = 0;  // position of the source in the input
  };

  // True when `a` comes after `b` (the heap's "less" for a min-heap).
  bool after(const Entry& a, const Entry& b) const;
  void push(Entry entry);
  std::optional<Entry> pop();
  RowResult advance();
  // The entry with the source moved to the target, or none when it ran out.
  std::expected<std::optional<Entry>, VorelDBError> seek_entry(Entry entry, quarn::base::ByteView next_key) const;

  std::optional<Entry> current_;
  std::vector<Entry> heap_;
  std::vector<BoxedRowEntryIterator> iterators_;
  std::uint64_t bytes_processed_ = 0;
  bool dedup_ = true;
  bool initialized_ = false;
  IterationOrder order_;
};

}  // namespace voreldb
