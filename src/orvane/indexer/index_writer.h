// The one writer of a text index.
//
// Documents and deletes each take an opstamp from one counter. Documents
// travel in batches over a channel bounded to 10,000 batches to a fixed
// number of indexing worker threads ("thrd-orvane-index{id}"); each fills a
// segment writer until its budget is nearly used or the channel runs dry,
// writes the segment, applies the deletes that concern its documents and
// hands it to the segment updater. `commit` drains every worker, starts new
// ones on a new channel and has the updater make every segment and delete up
// to the commit opstamp durable in "meta.json".
//
// `add_document`, `delete_matching` and `merge` may run on several threads
// at once; `commit` and dropping the writer wait until they are done and
// hold the writer alone. Dropping the writer kills the updater, lets the
// workers drain (discarding their segments), stops running merges and joins
// every thread before the writer lock is released. Uncommitted documents are
// lost.
//
// Thread-safety: safe for concurrent access, as above.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/error.h"
#include "orvane/index/index.h"
#include "orvane/indexer/add_operation.h"
#include "orvane/indexer/delete_queue.h"
#include "orvane/indexer/future_result.h"
#include "orvane/indexer/merge_policy.h"
#include "orvane/indexer/segment_updater.h"
#include "orvane/indexer/stamper.h"
#include "orvane/query/weight.h"
#include "runtime/channel.h"
#include "runtime/gate.h"

namespace orvane {

// Capacity of the operation channel, in batches.
inline constexpr std::size_t kPipelineMaxSizeInDocs = 10'000;
// A worker flushes once its segment writer uses the budget minus this.
inline constexpr std::size_t kMarginInBytes = 1'000'000;
inline constexpr std::size_t kNumMergeThreads = 4;
inline constexpr std::string_view kWriterKilled =
    "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance.";

// Evaluated by an indexing worker before each batch (base::process_failpoints):
// a pause holds the worker there, an error ends it with a program fault that
// carries the error's message.
inline constexpr std::string_view kIndexWorkerFailPoint = "orvane.indexer.index_worker";

using OperationSender = quarn::runtime::Sender<AddOperationBatch>;
using OperationReceiver = quarn::runtime::Receiver<AddOperationBatch>;

// ErrorInThread "{context}. A worker thread encountered an error (io::Error
// most likely) or panicked."
OrvaneError error_in_index_worker_thread(std::string_view context);

class IndexWriterBomb;

// Whether the writer still accepts documents, and the receiving end that new
// workers clone.
class IndexWriterStatus : public std::enable_shared_from_this<IndexWriterStatus> {
 public:
  explicit IndexWriterStatus(OperationReceiver receiver) : receiver_(std::move(receiver)) {}

  // A clone of the receiving end; none once killed.
  std::optional<OperationReceiver> operation_receiver() const;
  bool is_alive() const { return alive_.load(std::memory_order_relaxed); }
  IndexWriterBomb create_bomb();
  // Clears the alive flag, then drops the receiving end.
  void kill();

 private:
  std::atomic<bool> alive_{true};
  mutable std::shared_mutex lock_;
  std::optional<OperationReceiver> receiver_;  // guarded by lock_
};

// Kills its status when dropped, unless defused first.
class IndexWriterBomb {
 public:
  explicit IndexWriterBomb(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  IndexWriterBomb(IndexWriterBomb&&) noexcept = default;
  IndexWriterBomb& operator=(IndexWriterBomb&&) = delete;
  ~IndexWriterBomb() {
    if (status_) status_->kill();
  }
  void defuse() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

class IndexWriter {
 public:
  // What Index::writer_with_num_threads does: takes the writer lock, checks
  // the budget, loads the metas, creates the updater with 4 merge threads
  // and starts `num_threads` workers.
  static Result<IndexWriter> create(const Index& index, std::size_t num_threads,
                                    std::size_t overall_memory_budget_in_bytes);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) = delete;
  ~IndexWriter();

  // The document's opstamp; ErrorInThread once the writer was killed.
  Result<std::uint64_t> add_document(CompactDoc document);
  // Queues a delete of the documents `query` matches that were added before
  // it; its opstamp. A query without a weight takes no opstamp.
  Result<std::uint64_t> delete_matching(const Query& query);
  // Makes every document and delete so far durable; the commit opstamp.
  Result<std::uint64_t> commit();
  // Starts a merge of the segments; none when they hold no living document.
  FutureResult<std::optional<SegmentMeta>> merge(std::span<const SegmentId> segment_ids);

  std::shared_ptr<const MergePolicy> get_merge_policy() const;
  void set_merge_policy(std::shared_ptr<const MergePolicy> merge_policy);

  const Index& index() const;
  const SegmentUpdater& segment_updater() const;
  std::size_t memory_budget_per_thread() const;
  // The full names of the running workers, in start order.
  std::vector<std::string> worker_thread_names() const;

  struct State;

 private:
  explicit IndexWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace orvane
