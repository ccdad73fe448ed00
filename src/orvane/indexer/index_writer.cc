#include "orvane/indexer/index_writer.h"

#include <fmt/format.h>

#include <mutex>

#include "base/failpoint.h"
#include "base/logging.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "base/try.h"
#include "orvane/indexer/delete_application.h"
#include "orvane/indexer/segment_writer.h"
#include "orvane/indexer/task_threads.h"

namespace orvane {
namespace {

spdlog::logger& log() { return quarn::base::logger("orvane::indexer::index_writer"); }

// How a worker ended: success, an error result, or a fault that escaped it.
struct WorkerOutcome {
  std::optional<OrvaneError> error;
  std::optional<std::string> fault;
};

struct WorkerHandle {
  std::string name;
  std::thread thread;
  std::shared_ptr<WorkerOutcome> outcome;
};

// The batches of a receiving end, empty ones skipped, with one batch of
// look-ahead.
class BatchStream {
 public:
  explicit BatchStream(OperationReceiver receiver) : receiver_(std::move(receiver)) {}

  AddOperationBatch* peek() {
    while (!lookahead_) {
      auto batch = receiver_.recv();
      if (!batch) return nullptr;
      if (!batch->empty()) lookahead_ = std::move(*batch);
    }
    return &*lookahead_;
  }
  std::optional<AddOperationBatch> next() {
    if (peek() == nullptr) return std::nullopt;
    std::optional<AddOperationBatch> batch = std::move(lookahead_);
    lookahead_.reset();
    return batch;
  }

 private:
  OperationReceiver receiver_;
  std::optional<AddOperationBatch> lookahead_;
};

struct WorkerContext {
  Index index;
  SegmentUpdater segment_updater;
  std::size_t memory_budget = 0;
  DeleteCursor delete_cursor;
};

// Builds and hands over segments until the channel is disconnected and
// drained.
Result<void> index_documents(WorkerContext& ctx, BatchStream& batches) {
  const std::size_t flush_at = ctx.memory_budget - kMarginInBytes;
  while (AddOperationBatch* first = batches.peek()) {
    // Deletes older than the segment's first document cannot concern it.
    ctx.delete_cursor.skip_to((*first)[0].opstamp);
    SegmentWriter segment_writer = QUARN_TRY(SegmentWriter::for_segment(ctx.memory_budget, ctx.index.new_segment()));
    while (std::optional<AddOperationBatch> batch = batches.next()) {
      if (auto point = quarn::base::process_failpoints().eval(kIndexWorkerFailPoint); !point) {
        quarn::base::program_fault(point.error().message);
      }
      for (std::size_t i = 0; i < batch->size(); ++i) QUARN_TRY(segment_writer.add_document(std::move((*batch)[i])));
      if (segment_writer.mem_usage() >= flush_at) {
        log().info("Buffer limit reached, flushing segment with maxdoc={}.", segment_writer.max_doc());
        break;
      }
    }
    if (!ctx.segment_updater.is_alive()) continue;
    const Segment segment = segment_writer.segment().with_max_doc(segment_writer.max_doc());
    const std::vector<std::uint64_t> doc_opstamps = QUARN_TRY(std::move(segment_writer).finalize());
    DeleteCursor cursor = ctx.delete_cursor;
    std::optional<BitSet> alive = QUARN_TRY(apply_deletes(segment, cursor, doc_opstamps));
    SegmentEntry entry(segment.meta(), std::move(cursor), std::move(alive));
    QUARN_TRY(ctx.segment_updater.schedule_add_segment(std::move(entry)).wait());
  }
  return {};
}

}  // namespace

OrvaneError error_in_index_worker_thread(std::string_view context) {
  return OrvaneError::error_in_thread(
      fmt::format("{}. A worker thread encountered an error (io::Error most likely) or panicked.", context));
}

std::optional<OperationReceiver> IndexWriterStatus::operation_receiver() const {
  std::shared_lock lock(lock_);
  return receiver_;
}

IndexWriterBomb IndexWriterStatus::create_bomb() { return IndexWriterBomb(shared_from_this()); }

void IndexWriterStatus::kill() {
  alive_.store(false, std::memory_order_relaxed);
  std::optional<OperationReceiver> dropped;
  std::unique_lock lock(lock_);
  dropped.swap(receiver_);
}

struct IndexWriter::State {
  State(DirectoryLock lock, Index index, std::size_t budget, std::size_t num_threads, Stamper stamper,
        DeleteQueue delete_queue, SegmentUpdater updater)
      : lock(std::move(lock)),
        index(std::move(index)),
        memory_budget_per_thread(budget),
        num_threads(num_threads),
        stamper(std::move(stamper)),
        delete_queue(std::move(delete_queue)),
        segment_updater(std::move(updater)) {}

  Result<void> add_indexing_worker();
  // Replaces the channel and the status; the old sender is dropped.
  void new_channel();
  void join_workers(std::vector<WorkerHandle>& handles, std::size_t from);
  // After a commit that left no worker, nothing would take new batches.
  void refuse_documents_without_workers() {
    if (workers.empty()) status->kill();
  }

  // Released last, after every thread of the writer has ended.
  DirectoryLock lock;
  Index index;
  std::size_t memory_budget_per_thread;
  std::size_t num_threads;
  Stamper stamper;
  DeleteQueue delete_queue;
  SegmentUpdater segment_updater;
  // Shared by add_document, delete_matching and merge; commit and drop hold
  // it alone, so a commit never races a send.
  quarn::runtime::Gate gate;
  std::optional<OperationSender> sender;
  std::shared_ptr<IndexWriterStatus> status;
  std::vector<WorkerHandle> workers;
  std::size_t worker_id = 0;
};

void IndexWriter::State::new_channel() {
  auto [new_sender, new_receiver] = quarn::runtime::bounded_channel<AddOperationBatch>(kPipelineMaxSizeInDocs);
  sender = std::move(new_sender);
  status = std::make_shared<IndexWriterStatus>(std::move(new_receiver));
}

Result<void> IndexWriter::State::add_indexing_worker() {
  std::optional<OperationReceiver> receiver = status->operation_receiver();
  if (!receiver) return std::unexpected(OrvaneError::error_in_thread(std::string(kWriterKilled)));
  auto outcome = std::make_shared<WorkerOutcome>();
  std::string name = fmt::format("thrd-orvane-index{}", worker_id);
  auto thread = quarn::base::start_thread<std::thread>(
      [name, outcome, bomb = status->create_bomb(), receiver = std::move(*receiver),
       ctx = WorkerContext{index, segment_updater, memory_budget_per_thread, delete_queue.cursor()}]() mutable {
        set_task_thread_name(name);
        try {
          BatchStream batches(std::move(receiver));
          auto result = index_documents(ctx, batches);
          if (result) {
            bomb.defuse();
          } else {
            outcome->error = std::move(result).error();
          }
        } catch (const quarn::base::ProgramFault& fault) {
          outcome->fault = fault.what();
        } catch (const std::exception& error) {
          outcome->fault = error.what();
        } catch (...) {
          outcome->fault = "an indexing worker ended with an unknown fault";
        }
        // The bomb, still armed after an error or a fault, kills the status
        // when the closure is destroyed with the thread.
      });
  if (!thread) {
    return std::unexpected(OrvaneError(IoError(IoErrorKind::Other, std::move(thread).error().message)));
  }
  ++worker_id;
  workers.push_back(WorkerHandle{std::move(name), std::move(*thread), std::move(outcome)});
  return {};
}

void IndexWriter::State::join_workers(std::vector<WorkerHandle>& handles, std::size_t from) {
  for (std::size_t i = from; i < handles.size(); ++i) {
    if (handles[i].thread.joinable()) handles[i].thread.join();
  }
}

Result<IndexWriter> IndexWriter::create(const Index& index, std::size_t num_threads,
                                        std::size_t overall_memory_budget_in_bytes) {
  IndexWriterStart start = QUARN_TRY(index.start_writer(num_threads, overall_memory_budget_in_bytes));
  DeleteQueue delete_queue;
  const IndexMeta meta = QUARN_TRY(index.load_metas());
  Stamper stamper(meta.opstamp);
  SegmentUpdater updater = QUARN_TRY(SegmentUpdater::create(index, stamper, delete_queue.cursor(), kNumMergeThreads));
  auto state = std::make_unique<State>(std::move(start.lock), index, start.memory_budget_per_thread, num_threads,
                                       std::move(stamper), std::move(delete_queue), std::move(updater));
  state->new_channel();
  IndexWriter writer(std::move(state));
  for (std::size_t i = 0; i < num_threads; ++i) QUARN_TRY(writer.state_->add_indexing_worker());
  return writer;
}

IndexWriter::IndexWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;

IndexWriter::~IndexWriter() {
  if (!state_) return;
  auto exclusive = state_->gate.lock();
  state_->segment_updater.kill();
  state_->new_channel();
  state_->status->kill();
  state_->sender.reset();
  std::vector<WorkerHandle> workers = std::move(state_->workers);
  state_->join_workers(workers, 0);
  state_->segment_updater.shutdown();
}

Result<std::uint64_t> IndexWriter::add_document(CompactDoc document) {
  auto shared = state_->gate.lock_shared();
  const std::uint64_t opstamp = state_->stamper.next_opstamp();
  if (state_->status->is_alive()) {
    AddOperationBatch batch;
    batch.push(AddOperation{opstamp, std::move(document)});
    if (state_->sender->send(std::move(batch))) return opstamp;
  }
  return std::unexpected(error_in_index_worker_thread("An index writer was killed"));
}

Result<std::uint64_t> IndexWriter::delete_matching(const Query& query) {
  auto shared = state_->gate.lock_shared();
  std::unique_ptr<Weight> weight = QUARN_TRY(query.weight(ScoringMode::without_scores(state_->index.schema())));
  const std::uint64_t opstamp = state_->stamper.next_opstamp();
  state_->delete_queue.push(DeleteOperation{opstamp, std::move(weight)});
  return opstamp;
}

Result<std::uint64_t> IndexWriter::commit() {
  auto exclusive = state_->gate.lock();
  State& state = *state_;
  log().info("Preparing commit");
  state.new_channel();
  std::vector<WorkerHandle> old_workers = std::move(state.workers);
  state.workers.clear();
  for (std::size_t i = 0; i < old_workers.size(); ++i) {
    old_workers[i].thread.join();
    const WorkerOutcome& outcome = *old_workers[i].outcome;
    std::optional<OrvaneError> failure;
    if (outcome.fault) {
      failure = OrvaneError::error_in_thread(*outcome.fault);
    } else if (outcome.error) {
      failure = *outcome.error;
    } else if (auto started = state.add_indexing_worker(); !started) {
      failure = std::move(started).error();
    }
    if (failure) {
      // The others drain the old, now disconnected channel and end.
      state.join_workers(old_workers, i + 1);
      state.refuse_documents_without_workers();
      return std::unexpected(std::move(*failure));
    }
  }
  state.refuse_documents_without_workers();
  const std::uint64_t commit_opstamp = state.stamper.next_opstamp();
  log().info("Prepared commit {}", commit_opstamp);
  quarn::base::logger("orvane::indexer::prepared_commit").info("committing {}", commit_opstamp);
  return state.segment_updater.schedule_commit(commit_opstamp, std::nullopt).wait();
}

FutureResult<std::optional<SegmentMeta>> IndexWriter::merge(std::span<const SegmentId> segment_ids) {
  auto shared = state_->gate.lock_shared();
  const SegmentUpdater& updater = state_->segment_updater;
  return updater.start_merge(updater.make_merge_operation(segment_ids));
}

std::shared_ptr<const MergePolicy> IndexWriter::get_merge_policy() const {
  return state_->segment_updater.get_merge_policy();
}

void IndexWriter::set_merge_policy(std::shared_ptr<const MergePolicy> merge_policy) {
  state_->segment_updater.set_merge_policy(std::move(merge_policy));
}

const Index& IndexWriter::index() const { return state_->index; }
const SegmentUpdater& IndexWriter::segment_updater() const { return state_->segment_updater; }
std::size_t IndexWriter::memory_budget_per_thread() const { return state_->memory_budget_per_thread; }

std::vector<std::string> IndexWriter::worker_thread_names() const {
  std::vector<std::string> names;
  for (const WorkerHandle& worker : state_->workers) names.push_back(worker.name);
  return names;
}

Result<IndexWriter> Index::writer_with_num_threads(std::size_t num_threads,
                                                   std::size_t overall_memory_budget_in_bytes) const {
  return IndexWriter::create(*this, num_threads, overall_memory_budget_in_bytes);
}

}  // namespace orvane
