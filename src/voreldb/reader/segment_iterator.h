// The persisted tables of the key-prefix segments a read touches, as one row
// source.
//
// Segment prefixes form an antichain, so the segments, ordered by prefix,
// cover disjoint, ordered key spans. `SegmentMergeIterator` reads them one
// after another in iteration order and opens a segment only when the read
// reaches it: it then builds an iterator for every level-0 table and every
// sorted run of that segment touching the range, concurrently on the read's
// thread pool (at most max(1, build_parallelism) builds of each kind in
// flight), and merges them. A point read instead gets `GetIterator` over the
// key's tables in priority order (`GetIterator::from_lsm_tree`).
//
// Thread-safety: thread-compatible; one owner drives an iterator. Build jobs
// own what they use.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voreldb/bytes_range.h"
#include "voreldb/db_stats.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/reader/db_iterator.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

// What every table iterator of one read needs.
struct SegmentScanContext {
  BytesRange range;
  // Their `order` also orders the segments and each segment's merge.
  SstIteratorOptions sst_iter_options;
  std::shared_ptr<const TableStore> table_store;
  // Filter statistics of range builds.
  std::shared_ptr<const DbStats> stats;
  std::size_t build_parallelism = 1;
  // Filter statistics of point builds; none counts nothing.
  std::shared_ptr<const DbStats> point_stats;
};

// The point iterators of a tree's level-0 views (all whose range holds the
// key) and of its sorted runs (the views covering the key), uninitialised.
std::vector<BoxedRowEntryIterator> build_l0_point_iters(const std::deque<SsTableView>& l0,
                                                        const SegmentScanContext& context);
std::vector<BoxedRowEntryIterator> build_sr_point_iters(quarn::base::ByteView key, const std::vector<SortedRun>& runs,
                                                        const SegmentScanContext& context);

// The initialised range iterators of a tree's level-0 views and sorted runs.
std::expected<std::vector<BoxedRowEntryIterator>, VorelDBError> build_l0_range_iters(
    const std::deque<SsTableView>& l0, const SegmentScanContext& context);
std::expected<std::vector<BoxedRowEntryIterator>, VorelDBError> build_sr_range_iters(
    const std::vector<SortedRun>& runs, const SegmentScanContext& context);

class SegmentMergeIterator final : public RowEntryIterator {
 public:
  // Nothing is opened; segments come in prefix order. Each table iterator
  // of an opened segment hides the rows above `max_seq` before the merge:
  // the merge keeps only a key's newest row, which must be a visible one.
  SegmentMergeIterator(std::span<const Segment> segments, SegmentScanContext context,
                       std::optional<std::uint64_t> max_seq = std::nullopt);

  // Opens nothing.
  VoidResult init() override;
  RowResult next() override;
  // Moves forward only: segments passed are released; segments opened later
  // are positioned at the key too.
  VoidResult seek(quarn::base::ByteView key) override;

  // Segments at the front of the queue wholly before `key` in iteration order.
  std::size_t count_before(quarn::base::ByteView key) const;
  // Prefixes still queued, front first, and whether each is open (for tests).
  std::vector<std::pair<quarn::base::Bytes, bool>> queued() const;

 private:
  struct Entry {
    quarn::base::Bytes prefix;
    SharedLsmTree pending;        // set while not opened
    BoxedRowEntryIterator built;  // set once opened
  };

  // The front segment's iterator, opening it first; null when none is left.
  std::expected<RowEntryIterator*, VorelDBError> ensure_front_built();

  std::optional<SegmentScanContext> scan_context_;
  std::deque<Entry> segments_;
  std::optional<std::vector<std::uint8_t>> seek_key_;
  std::optional<std::uint64_t> max_seq_;
  IterationOrder order_;
  bool initialized_ = false;
};

// The table source of a read: the point iterator of the key's segment for
// a point range (empty without a segment), else a `SegmentMergeIterator`.
std::expected<BoxedRowEntryIterator, VorelDBError> build_segment_iter(std::span<const Segment> segments,
                                                                      SegmentScanContext context,
                                                                      std::optional<std::uint64_t> max_seq);

}  // namespace voreldb
