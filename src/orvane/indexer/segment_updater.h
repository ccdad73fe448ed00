// The single place where the segment lists of a text index change.
//
// Adding a freshly written segment, a commit and the end of a merge each run
// as a task on one dedicated thread ("segment_updater"), in the order they
// were scheduled, so these changes never interleave. A commit brings every
// segment's deletes up to its opstamp, writes "meta.json" and removes the
// files no living segment meta uses; after every change the merge policy is
// asked for merges, which run on a group of merge threads ("merge_thread_0",
// ...). Every task and merge answers through a `FutureResult`.
//
// The handle is cheap to copy; copies share one updater, whose threads are
// closed and joined when the last copy goes (or at `shutdown`). Tasks still
// queued then are run or, once the updater is killed, answered with
// "Segment updater killed".
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane/directory/managed_directory.h"
#include "orvane/error.h"
#include "orvane/index/index.h"
#include "orvane/indexer/delete_queue.h"
#include "orvane/indexer/future_result.h"
#include "orvane/indexer/merge_operation.h"
#include "orvane/indexer/merge_policy.h"
#include "orvane/indexer/segment_entry.h"
#include "orvane/indexer/stamper.h"

namespace orvane {

inline constexpr std::string_view kSegmentUpdaterKilled = "Segment updater killed";
inline constexpr std::string_view kSegmentUpdaterFutureFailed =
    "A segment_updater future did not succeed. This should never happen.";
inline constexpr std::string_view kMergeOperationFailed = "Merge operation failed.";
// A fault with this message escaping a merge is not logged.
inline constexpr std::string_view kMergePanicMessage = "Panic caught in merge thread";

// Evaluated on the merge thread before each merge (base::process_failpoints):
// a pause holds the merge there, an error ends it with a program fault that
// carries the error's message.
inline constexpr std::string_view kMergeJobFailPoint = "orvane.indexer.merge_job";

class SegmentUpdater {
 public:
  // Reads the committed segments and "meta.json", starts the updater thread
  // and `merge_thread_count` merge threads. The policy is LogMergePolicy's
  // default.
  static Result<SegmentUpdater> create(Index index, Stamper stamper, const DeleteCursor& delete_cursor,
                                       std::size_t merge_thread_count);

  // The entry joins the uncommitted segments.
  FutureResult<void> schedule_add_segment(SegmentEntry segment_entry) const;
  // Commits every segment with its deletes up to `opstamp`; gives `opstamp`.
  FutureResult<std::uint64_t> schedule_commit(std::uint64_t opstamp, std::optional<std::string> payload) const;
  // A merge of `segment_ids` with the last commit's opstamp as cutoff.
  MergeOperation make_merge_operation(std::span<const SegmentId> segment_ids) const;
  // Starts the merge on a merge thread; gives the merged segment's meta, or
  // none when the sources hold no living document.
  FutureResult<std::optional<SegmentMeta>> start_merge(MergeOperation merge_operation) const;

  std::shared_ptr<const MergePolicy> get_merge_policy() const;
  void set_merge_policy(std::shared_ptr<const MergePolicy> merge_policy) const;

  // From now on nothing is scheduled and "meta.json" is never written.
  void kill() const;
  bool is_alive() const;
  // The meta of the last successful save of "meta.json".
  std::shared_ptr<const IndexMeta> load_meta() const;
  // Every file of a segment meta still held anywhere, and "meta.json".
  std::unordered_set<std::string> list_files() const;

  // Asks running merges to stop at their next check, then closes and joins
  // the merge threads and the updater thread (never the calling one).
  void shutdown() const;
  // The full names of the updater thread, then of the merge threads.
  std::vector<std::string> thread_names() const;

  struct State;

 private:
  friend Result<GarbageCollectionResult> garbage_collect_files(SegmentUpdater segment_updater);
  struct Owner;
  explicit SegmentUpdater(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  const State& state() const;

  std::shared_ptr<Owner> owner_;
};

// Deletes every managed file that no living segment meta uses.
Result<GarbageCollectionResult> garbage_collect_files(SegmentUpdater segment_updater);

}  // namespace orvane
