// Subcompactions: how a compaction job cuts its key space into balanced
// slices, and the merge that one slice runs.
//
// Planning samples the block indexes of the job's sources: up to 128 block
// first keys per table ("anchors"), each weighted with the bytes from its
// block to the next sampled one. Boundaries are placed where the running
// weight reaches each multiple of the target share, so every slice gets
// about the same number of input bytes; the share is never below the size of
// the largest source table. Only indexes are read, never data blocks.
//
// The merge streams the sources' rows inside its slice through the merge,
// merge-operator and retention stages into compacted tables cut by size.
// Full tables are finished in the background while the next one fills, and
// each finished table is reported, so that an interrupted slice resumes
// right behind the last row it wrote.
//
// Thread-safety: free functions; the merge is driven by one task.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "runtime/thread_pool.h"
#include "voreldb/bytes_range.h"
#include "voreldb/compactor/stats.h"
#include "voreldb/format/sst_index.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/iter/sst_iterator.h"
#include "voreldb/manifest/sequence_tracker.h"
#include "voreldb/rand.h"
#include "voreldb/reader/peeking_iterator.h"
#include "voreldb/tablestore/sst_view.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

// ---- Planning ----

inline constexpr std::size_t kMaxAnchorsPerTable = 128;
inline constexpr std::size_t kMaxPlanningReads = 64;

// A sampled block's first key and the bytes up to the next sampled block.
using Anchor = std::pair<quarn::base::Bytes, std::uint64_t>;

// The anchors of one table in block order: every s-th block, s = ceil(n /
// max(max_anchors, 1)), weighted up to the next sampled block's offset (the
// last one up to `data_end`; 0 when `data_end` lies before it), keeping only
// those whose key lies inside `range`.
std::vector<Anchor> sample_anchors(const SsTableIndexOwned& index, std::uint64_t data_end, std::size_t max_anchors,
                                   const BytesRange& range);

// The ranges of the plan: one unbounded range, or m + 1 ranges cut at m
// strictly increasing boundary keys (excluded before, included after).
// Never empty.
std::vector<BytesRange> select_boundaries(std::vector<Anchor> anchors, std::size_t max_subcompactions,
                                          std::uint64_t min_bytes);

// The ranges of a new plan for these sources. With `max_subcompactions`
// below 2 no index is read. Otherwise every view's index is read on `pool`
// (inline without one), at most min(64, max(1, views + runs) * max(1,
// max_fetch_tasks)) at a time; the first read error ends the plan.
std::expected<std::vector<BytesRange>, VorelDBError> plan_subcompaction_ranges(
    const std::shared_ptr<const TableStore>& table_store, const std::vector<SsTableView>& ssts,
    const std::vector<SortedRun>& sorted_runs, std::size_t max_subcompactions, std::size_t max_fetch_tasks,
    const std::shared_ptr<quarn::runtime::ThreadPool>& pool);

// ---- Merge ----

// One slice of a job.
struct SubcompactionArgs {
  std::size_t index = 0;
  BytesRange range = BytesRange::unbounded();
  std::vector<SsTableView> ssts;
  std::vector<SortedRun> sorted_runs;
  std::vector<SsTableHandle> output_ssts;  // written earlier, in key order
  std::optional<std::uint64_t> retention_min_seq;
  std::int64_t compaction_clock_tick = 0;
  std::uint32_t destination = 0;
  bool is_dest_last_run = false;
};

// What a slice's merge needs from its executor.
struct SubcompactionEnv {
  std::shared_ptr<const TableStore> table_store;
  std::shared_ptr<quarn::runtime::ThreadPool> pool;  // optional
  std::uint64_t max_sst_size = 0;
  std::uint64_t max_fetch_tasks = 1;
  std::uint64_t bytes_to_fetch = 1;
  SharedMergeOperator merge_operator;  // optional, already instrumented
  std::shared_ptr<const CompactionStats> compaction_stats;
  std::shared_ptr<const WorkerStats> worker_stats;
  std::shared_ptr<const DbRand> rand;
  std::shared_ptr<const quarn::base::Clock> system_clock;
  std::shared_ptr<quarn::base::FailPointRegistry> failpoints;  // optional
};

// Failpoints of the merge, evaluated before each row and after each progress
// report that follows a cut; an armed error becomes a program fault.
inline constexpr std::string_view kSubcompactionRowFailPoint = "compactor.subcompaction_row";
inline constexpr std::string_view kSubcompactionTableFailPoint = "compactor.subcompaction_after_table";

// Input bytes processed so far and the output tables finished so far.
using SubcompactionProgress = std::function<void(std::uint64_t, const std::vector<SsTableHandle>&)>;

// Read options of compaction: fetch budgets below 1 are raised to 1.
SstIteratorOptions compaction_read_options(const SubcompactionEnv& env);

// The level-0 table iterators and the sorted-run iterators over `range`,
// each list in the order its iterators finished building; a source with
// nothing inside the range gives none.
std::expected<std::pair<std::vector<BoxedRowEntryIterator>, std::vector<BoxedRowEntryIterator>>, VorelDBError>
load_iterators(const BytesRange& range, const std::vector<SsTableView>& ssts, const std::vector<SortedRun>& sorted_runs,
               const SubcompactionEnv& env);

// The rows of a slice after a resume point: seeks to the last written key
// and skips the rows of exactly that key whose sequence is at or above the
// last written one.
class ResumingIterator {
 public:
  static std::expected<ResumingIterator, VorelDBError> create(
      std::unique_ptr<PeekingIterator> inner, std::optional<std::pair<quarn::base::Bytes, std::uint64_t>> resume);
  RowResult next() { return inner_->next(); }
  std::uint64_t bytes_processed() const { return inner_->bytes_processed(); }

 private:
  explicit ResumingIterator(std::unique_ptr<PeekingIterator> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<PeekingIterator> inner_;
};

// Input bytes of the sorted-run tables that lie wholly before the last
// written key and after the start of `range`: a resumed slice's progress
// starts there.
std::uint64_t resume_base_bytes(const std::vector<SortedRun>& sorted_runs, const BytesRange& range,
                                quarn::base::ByteView last_written_key);

// Runs one slice: all its output tables (the earlier ones first), or the
// first error. Stops with BackgroundTaskCancelled("subcompaction") when
// `stop` is requested between rows.
std::expected<std::vector<SsTableHandle>, VorelDBError> run_subcompaction_merge(
    const SubcompactionArgs& args, const SubcompactionEnv& env, std::shared_ptr<const SequenceTracker> tracker,
    const SubcompactionProgress& progress, std::stop_token stop);

}  // namespace voreldb
