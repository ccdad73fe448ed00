#include "voreldb/reader/segment_iterator.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/program_fault.h"
#include "base/try.h"
#include "runtime/thread_pool.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/reader/sorted_run_iterator.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::compare_bytes;

namespace {

std::shared_ptr<const SstFilterStats> filter_stats(const std::shared_ptr<const DbStats>& stats) {
  return stats ? stats->sst_filter_stats : nullptr;
}

// One iterator build; a null iterator means the table shows nothing of the
// range.
using BuildResult = std::expected<BoxedRowEntryIterator, VorelDBError>;
using BuildJob = std::move_only_function<BuildResult()>;

// Runs builds on the pool with at most `bound` in flight, and collects them
// in job order. Without a pool the builds run one after another on the
// caller's thread.
class BoundedBuilds {
 public:
  BoundedBuilds(std::shared_ptr<quarn::runtime::ThreadPool> pool, std::size_t bound, std::vector<BuildJob> jobs)
      : pool_(std::move(pool)), bound_(std::max<std::size_t>(1, bound)), jobs_(std::move(jobs)) {}

  void start() {
    if (!pool_) return;
    while (submitted_ < jobs_.size() && in_flight_.size() < bound_) {
      in_flight_.push_back(pool_->submit(std::move(jobs_[submitted_++])));
    }
  }

  std::expected<std::vector<BoxedRowEntryIterator>, VorelDBError> finish() {
    std::vector<BoxedRowEntryIterator> out;
    if (!pool_) {
      for (auto& job : jobs_) {
        auto it = QUARN_TRY(job());
        if (it) out.push_back(std::move(it));
      }
      return out;
    }
    start();
    while (!in_flight_.empty()) {
      auto joined = in_flight_.front().get();
      in_flight_.pop_front();
      if (!joined) quarn::base::program_fault("iterator build task failed: " + joined.error().message);
      auto it = QUARN_TRY(std::move(*joined));
      if (it) out.push_back(std::move(it));
      start();
    }
    return out;
  }

 private:
  std::shared_ptr<quarn::runtime::ThreadPool> pool_;
  std::size_t bound_;
  std::vector<BuildJob> jobs_;
  std::size_t submitted_ = 0;
  std::deque<quarn::runtime::Future<BuildResult>> in_flight_;
};

std::vector<BuildJob> l0_range_jobs(const std::deque<SsTableView>& l0, const SegmentScanContext& context) {
  std::vector<BuildJob> jobs;
  for (const SsTableView& view : l0) {
    jobs.emplace_back([range = context.range, view, store = context.table_store, options = context.sst_iter_options,
                       stats = filter_stats(context.stats)]() mutable -> BuildResult {
      auto it = QUARN_TRY(SstIterator::new_owned_initialized_with_stats(range, std::move(view), std::move(store),
                                                                         std::move(options), std::move(stats)));
      if (!it) return BoxedRowEntryIterator();
      return std::make_unique<SstIterator>(std::move(*it));
    });
  }
  return jobs;
}

std::vector<BuildJob> sr_range_jobs(const std::vector<SortedRun>& runs, const SegmentScanContext& context) {
  std::vector<BuildJob> jobs;
  for (const SortedRun& run : runs) {
    if (!run.overlaps_range(context.range)) continue;
    jobs.emplace_back([range = context.range, run, store = context.table_store, options = context.sst_iter_options,
                       stats = filter_stats(context.stats)]() mutable -> BuildResult {
      auto it = QUARN_TRY(SortedRunIterator::new_owned_initialized_with_stats(
          std::move(range), std::move(run), std::move(store), std::move(options), std::move(stats)));
      return std::make_unique<SortedRunIterator>(std::move(it));
    });
  }
  return jobs;
}

}  // namespace

// ---- Builders ----------------------------------------------------------------------

std::vector<BoxedRowEntryIterator> build_l0_point_iters(const std::deque<SsTableView>& l0,
                                                        const SegmentScanContext& context) {
  std::vector<BoxedRowEntryIterator> out;
  for (const SsTableView& view : l0) {
    auto it = SstIterator::new_owned_with_stats(context.range, view, context.table_store, context.sst_iter_options,
                                                filter_stats(context.point_stats));
    if (it) out.push_back(std::make_unique<SstIterator>(std::move(*it)));
  }
  return out;
}

std::vector<BoxedRowEntryIterator> build_sr_point_iters(ByteView key, const std::vector<SortedRun>& runs,
                                                        const SegmentScanContext& context) {
  std::vector<BoxedRowEntryIterator> out;
  for (const SortedRun& run : runs) {
    for (const SsTableView& view : run.tables_covering_point_key(key)) {
      auto it = SstIterator::new_owned_with_stats(context.range, view, context.table_store, context.sst_iter_options,
                                                  filter_stats(context.point_stats));
      if (it) out.push_back(std::make_unique<SstIterator>(std::move(*it)));
    }
  }
  return out;
}

std::expected<std::vector<BoxedRowEntryIterator>, VorelDBError> build_l0_range_iters(
    const std::deque<SsTableView>& l0, const SegmentScanContext& context) {
  BoundedBuilds builds(context.sst_iter_options.pool, context.build_parallelism, l0_range_jobs(l0, context));
  return builds.finish();
}

std::expected<std::vector<BoxedRowEntryIterator>, VorelDBError> build_sr_range_iters(
    const std::vector<SortedRun>& runs, const SegmentScanContext& context) {
  BoundedBuilds builds(context.sst_iter_options.pool, context.build_parallelism, sr_range_jobs(runs, context));
  return builds.finish();
}

GetIterator GetIterator::from_lsm_tree(quarn::base::Bytes key, const LsmTreeState& tree,
                                       const SegmentScanContext& context, std::optional<std::uint64_t> max_seq) {
  std::vector<BoxedRowEntryIterator> iters = build_l0_point_iters(tree.l0, context);
  for (auto& it : build_sr_point_iters(key, tree.compacted, context)) iters.push_back(std::move(it));
  return GetIterator(std::move(key), apply_filters(std::move(iters), max_seq));
}

// ---- SegmentMergeIterator ----------------------------------------------------------------

SegmentMergeIterator::SegmentMergeIterator(std::span<const Segment> segments, SegmentScanContext context,
                                           std::optional<std::uint64_t> max_seq)
    : max_seq_(max_seq), order_(context.sst_iter_options.order) {
  for (const Segment& segment : segments) segments_.push_back(Entry{segment.prefix, segment.tree, nullptr});
  if (order_ == IterationOrder::Descending) std::reverse(segments_.begin(), segments_.end());
  scan_context_ = std::move(context);
}

VoidResult SegmentMergeIterator::init() {
  initialized_ = true;
  return {};
}

std::expected<RowEntryIterator*, VorelDBError> SegmentMergeIterator::ensure_front_built() {
  if (segments_.empty()) return nullptr;
  if (segments_.front().built) return segments_.front().built.get();
  Entry entry = std::move(segments_.front());
  segments_.pop_front();
  quarn::base::check_invariant(entry.pending != nullptr, "matched Pending above");
  quarn::base::check_invariant(scan_context_.has_value(), "Pending children require a SegmentScanContext");
  const SegmentScanContext& context = *scan_context_;
  const LsmTreeState& tree = *entry.pending;

  // Both kinds build at once, each under its own bound.
  BoundedBuilds l0(context.sst_iter_options.pool, context.build_parallelism, l0_range_jobs(tree.l0, context));
  BoundedBuilds runs(context.sst_iter_options.pool, context.build_parallelism,
                     sr_range_jobs(tree.compacted, context));
  l0.start();
  runs.start();
  auto l0_iters = QUARN_TRY(l0.finish());
  auto sr_iters = QUARN_TRY(runs.finish());
  for (auto& it : sr_iters) l0_iters.push_back(std::move(it));

  auto merged = std::make_unique<MergeIterator>(apply_filters(std::move(l0_iters), max_seq_), order_);
  QUARN_TRY(merged->init());
  if (seek_key_) QUARN_TRY(merged->seek(*seek_key_));
  entry.built = std::move(merged);
  entry.pending.reset();
  segments_.push_front(std::move(entry));
  return segments_.front().built.get();
}

RowResult SegmentMergeIterator::next() {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  while (true) {
    RowEntryIterator* front = QUARN_TRY(ensure_front_built());
    if (!front) return std::nullopt;
    auto row = QUARN_TRY(front->next());
    if (row) return row;
    segments_.pop_front();
  }
}

std::size_t SegmentMergeIterator::count_before(ByteView key) const {
  std::size_t count = 0;
  if (order_ == IterationOrder::Ascending) {
    while (count < segments_.size() && compare_bytes(segments_[count].prefix, key) <= 0) ++count;
    if (count > 0) {
      const ByteView last = segments_[count - 1].prefix;
      if (last.size() <= key.size() && std::equal(last.begin(), last.end(), key.begin())) --count;
    }
  } else {
    while (count < segments_.size() && compare_bytes(segments_[count].prefix, key) > 0) ++count;
  }
  return count;
}

VoidResult SegmentMergeIterator::seek(ByteView key) {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  seek_key_ = std::vector<std::uint8_t>(key.begin(), key.end());
  const std::size_t passed = count_before(key);
  segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(passed));
  const bool was_pending = !segments_.empty() && !segments_.front().built;
  RowEntryIterator* front = QUARN_TRY(ensure_front_built());
  if (!front || was_pending) return {};
  return front->seek(key);
}

std::vector<std::pair<quarn::base::Bytes, bool>> SegmentMergeIterator::queued() const {
  std::vector<std::pair<quarn::base::Bytes, bool>> out;
  for (const Entry& entry : segments_) out.emplace_back(entry.prefix, entry.built != nullptr);
  return out;
}

// ---- Entry point -----------------------------------------------------------------------

std::expected<BoxedRowEntryIterator, VorelDBError> build_segment_iter(std::span<const Segment> segments,
                                                                      SegmentScanContext context,
                                                                      std::optional<std::uint64_t> max_seq) {
  if (is_point_range(context.range)) {
    if (segments.empty()) return std::make_unique<EmptyIterator>();
    auto key = quarn::base::Bytes::copy_from(context.range.start.key);
    return std::make_unique<GetIterator>(GetIterator::from_lsm_tree(std::move(key), *segments.back().tree, context,
                                                                    max_seq));
  }
  return std::make_unique<SegmentMergeIterator>(segments, std::move(context), max_seq);
}

}  // namespace voreldb
