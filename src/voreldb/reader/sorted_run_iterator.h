// Reads the rows of one sorted run inside a key range as one stream.
//
// A sorted run is a list of compacted tables with disjoint key ranges in key
// order. `SortedRunIterator` keeps exactly one table iterator open and opens
// the next table only when the current one is exhausted or a seek passes it,
// so memory and prefetch stay bounded by one table whatever the run's length.
//
// Ascending reads take tables from the front of the queue (lowest keys);
// descending reads from the back. The versions of one key may straddle two
// neighbouring tables, the lower table holding the newer ones; a descending
// read gathers such a key across the boundary and hands its rows out newest
// first, so the output is exactly the reverse key order of the ascending one.
//
// Thread-safety: thread-compatible; one owner drives an iterator.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "voreldb/bytes_range.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/tablestore/sst_view.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

// The tables of a run still to be read, with the read range. The owned form
// holds the views; the borrowed form refers to the views of a run that the
// caller keeps alive for the iterator's lifetime.
class SortedRunView {
 public:
  static SortedRunView owned(BytesRange range, std::deque<SsTableView> tables);
  static SortedRunView borrowed(BytesRange range, std::deque<const SsTableView*> tables);

  // The next table, from the front (ascending) or the back (descending),
  // whose view shows part of the range, with that part; none when the queue
  // holds no such table. Tables passed on the way are dropped.
  std::optional<SstView> pop_sst(IterationOrder order);
  // The start key of the table that `pop_sst` would examine next.
  std::optional<quarn::base::ByteView> peek_start_key(IterationOrder order) const;
  const BytesRange& range() const { return range_; }

 private:
  SortedRunView(BytesRange range, bool is_owned) : range_(std::move(range)), is_owned_(is_owned) {}

  const SsTableView& at(std::size_t i) const { return is_owned_ ? owned_[i] : *borrowed_[i]; }
  std::size_t size() const { return is_owned_ ? owned_.size() : borrowed_.size(); }

  BytesRange range_;
  bool is_owned_;
  std::deque<SsTableView> owned_;
  std::deque<const SsTableView*> borrowed_;
};

class SortedRunIterator final : public RowEntryIterator {
 public:
  // Over the run's tables that can hold keys of `range`.
  static std::expected<SortedRunIterator, VorelDBError> new_owned(BytesRange range, SortedRun run,
                                                                  std::shared_ptr<const TableStore> table_store,
                                                                  SstIteratorOptions options,
                                                                  std::shared_ptr<const SstFilterStats> stats);
  // The same, initialised (used by range reads).
  static std::expected<SortedRunIterator, VorelDBError> new_owned_initialized_with_stats(
      BytesRange range, SortedRun run, std::shared_ptr<const TableStore> table_store, SstIteratorOptions options,
      std::shared_ptr<const SstFilterStats> stats);
  // REQUIRES: `run` outlives the iterator.
  static std::expected<SortedRunIterator, VorelDBError> new_borrowed(const BytesRange& range, const SortedRun& run,
                                                                     std::shared_ptr<const TableStore> table_store,
                                                                     SstIteratorOptions options);
  static std::expected<SortedRunIterator, VorelDBError> new_borrowed_with_stats(
      const BytesRange& range, const SortedRun& run, std::shared_ptr<const TableStore> table_store,
      SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats);

  VoidResult init() override;
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView next_key) override;

  // True while a table iterator is open (for tests).
  bool has_current() const { return current_iter_.has_value(); }

 private:
  SortedRunIterator(SortedRunView view, std::shared_ptr<const TableStore> table_store, SstIteratorOptions options,
                    std::shared_ptr<const SstFilterStats> stats);
  static std::expected<SortedRunIterator, VorelDBError> make(SortedRunView view,
                                                             std::shared_ptr<const TableStore> table_store,
                                                             SstIteratorOptions options,
                                                             std::shared_ptr<const SstFilterStats> stats);

  VoidResult advance_table();
  // The next row of the open tables, ignoring the descending buffer.
  RowResult next_raw();
  RowResult next_descending();
  IterationOrder order() const { return options_.order; }

  SortedRunView view_;
  std::optional<SstIterator> current_iter_;
  // Start key of the open table's effective range.
  std::vector<std::uint8_t> current_start_;
  std::shared_ptr<const TableStore> table_store_;
  SstIteratorOptions options_;
  std::shared_ptr<const SstFilterStats> stats_;
  bool initialized_ = false;
  // Descending only: the rows of the key being handed out, newest first,
  // and the first row of the following key, read ahead.
  std::deque<RowEntry> descending_buffer_;
  std::optional<RowEntry> held_;
};

}  // namespace voreldb
