#include "orvane/indexer/segment_updater.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "base/failpoint.h"
#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/indexer/delete_application.h"
#include "orvane/indexer/index_merger.h"
#include "orvane/indexer/segment_manager.h"
#include "orvane/indexer/segment_serializer.h"
#include "orvane/indexer/task_threads.h"

namespace orvane {
namespace {

spdlog::logger& log() { return quarn::base::logger("orvane::indexer::segment_updater"); }

std::string debug_ids(std::span<const SegmentId> ids) {
  std::vector<std::string> parts;
  parts.reserve(ids.size());
  for (const SegmentId& id : ids) parts.push_back(id.debug());
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::string debug_meta(const std::optional<SegmentMeta>& meta) {
  if (!meta) return "None";
  return fmt::format("Some(SegmentMeta {{ segment_id: {}, max_doc: {}, num_deleted_docs: {} }})",
                     meta->id().debug(), meta->max_doc(), meta->num_deleted_docs());
}

}  // namespace

struct SegmentUpdater::State : std::enable_shared_from_this<State> {
  State(Index index, std::span<const SegmentMeta> committed, const DeleteCursor& delete_cursor, Stamper stamper,
        IndexMeta meta)
      : index(std::move(index)),
        segment_manager(SegmentManager::from_segments(committed, delete_cursor)),
        stamper(std::move(stamper)),
        active_meta(std::make_shared<const IndexMeta>(std::move(meta))),
        merge_policy(std::make_shared<LogMergePolicy>()) {}

  template <typename T, typename F>
  FutureResult<T> schedule_task(F task);
  Result<std::uint64_t> commit(std::uint64_t opstamp, std::optional<std::string> payload);
  Result<void> save_metas(std::uint64_t opstamp, std::optional<std::string> payload);
  Result<GarbageCollectionResult> garbage_collect_files() const;
  std::unordered_set<std::string> list_files() const;
  void consider_merge_options();
  FutureResult<std::optional<SegmentMeta>> start_merge(MergeOperation merge_operation);
  Result<std::optional<SegmentEntry>> merge(std::vector<SegmentEntry> entries, std::uint64_t cutoff_opstamp) const;
  Result<std::optional<SegmentMeta>> end_merge(MergeOperation merge_operation, std::optional<SegmentEntry> result);
  Result<std::optional<SegmentMeta>> end_merge_task(const MergeOperation& merge_operation,
                                                    std::optional<SegmentEntry> result,
                                                    std::optional<SegmentMeta> result_meta);

  std::shared_ptr<const IndexMeta> load_meta() const {
    std::shared_lock lock(active_meta_lock);
    return active_meta;
  }
  std::shared_ptr<const MergePolicy> get_merge_policy() const {
    std::shared_lock lock(merge_policy_lock);
    return merge_policy;
  }
  bool killed_flag() const { return killed.load(std::memory_order_seq_cst); }

  Index index;
  SegmentManager segment_manager;
  Stamper stamper;
  mutable std::shared_mutex active_meta_lock;
  std::shared_ptr<const IndexMeta> active_meta;  // guarded by active_meta_lock
  mutable std::shared_mutex merge_policy_lock;
  std::shared_ptr<const MergePolicy> merge_policy;  // guarded by merge_policy_lock
  std::atomic<bool> killed{false};
  MergeOperationInventory running_merges;
  // Asked to stop when the writer closes; merges check it between steps.
  std::stop_source merge_stop;
  std::unique_ptr<TaskThreads> updater_threads;
  std::unique_ptr<TaskThreads> merge_threads;
};

// Owns the threads: the last handle closes and joins them.
struct SegmentUpdater::Owner {
  explicit Owner(std::shared_ptr<State> state) : state(std::move(state)) {}
  ~Owner() { shutdown(); }
  void shutdown() const {
    state->merge_stop.request_stop();
    state->merge_threads->close_and_join();
    state->updater_threads->close_and_join();
  }
  std::shared_ptr<State> state;
};

template <typename T, typename F>
FutureResult<T> SegmentUpdater::State::schedule_task(F task) {
  if (killed_flag()) return FutureResult<T>::failed(OrvaneError::system_error(std::string(kSegmentUpdaterKilled)));
  auto [future, sender] = FutureResult<T>::create(std::string(kSegmentUpdaterFutureFailed));
  const bool spawned = updater_threads->spawn([task = std::move(task), sender = std::move(sender)]() mutable {
    (void)std::move(sender).send(task());
  });
  if (!spawned) return FutureResult<T>::failed(OrvaneError::system_error(std::string(kSegmentUpdaterKilled)));
  return std::move(future);
}

Result<std::uint64_t> SegmentUpdater::State::commit(std::uint64_t opstamp, std::optional<std::string> payload) {
  std::vector<SegmentEntry> entries = segment_manager.segment_entries();
  for (SegmentEntry& entry : entries) {
    const Segment segment = index.segment(entry.meta());
    QUARN_TRY(advance_deletes(segment, entry, opstamp));
  }
  segment_manager.commit(std::move(entries));
  QUARN_TRY(save_metas(opstamp, std::move(payload)));
  (void)garbage_collect_files();
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::State::save_metas(std::uint64_t opstamp, std::optional<std::string> payload) {
  if (killed_flag()) return {};
  std::vector<SegmentMeta> committed = segment_manager.committed_segment_metas();
  std::stable_sort(committed.begin(), committed.end(),
                   [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  IndexMeta meta{index.settings(), std::move(committed), index.schema(), opstamp, std::move(payload)};
  const std::unique_ptr<Directory> directory = index.directory().box_clone();
  QUARN_TRY(orvane::save_metas(meta, *directory));
  auto saved = std::make_shared<const IndexMeta>(std::move(meta));
  std::unique_lock lock(active_meta_lock);
  active_meta = std::move(saved);
  return {};
}

Result<GarbageCollectionResult> SegmentUpdater::State::garbage_collect_files() const {
  log().info("Running garbage collection");
  const ManagedDirectory directory = index.directory();
  return directory.garbage_collect([this]() { return list_files(); });
}

std::unordered_set<std::string> SegmentUpdater::State::list_files() const {
  std::unordered_set<std::string> files;
  for (const SegmentMeta& meta : index.inventory().all()) {
    for (std::string& file : meta.list_files()) files.insert(std::move(file));
  }
  files.insert(std::string(META_FILEPATH));
  return files;
}

void SegmentUpdater::State::consider_merge_options() {
  std::unordered_set<SegmentId> in_merge;
  for (const auto& operation : running_merges.list()) in_merge.insert(operation->segment_ids.begin(), operation->segment_ids.end());
  auto [committed, uncommitted] = segment_manager.get_mergeable_segments(in_merge);
  // A lone segment without deletes has nothing to gain from a merge.
  for (std::vector<SegmentMeta>* list : {&committed, &uncommitted}) {
    if (list->size() == 1 && list->front().num_deleted_docs() == 0) list->clear();
  }
  const std::shared_ptr<const MergePolicy> policy = get_merge_policy();
  const std::uint64_t current_opstamp = stamper.next_opstamp();
  std::vector<MergeOperation> operations;
  for (const MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.emplace_back(running_merges, current_opstamp, candidate.segment_ids);
  }
  const std::uint64_t committed_opstamp = load_meta()->opstamp;
  for (const MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.emplace_back(running_merges, committed_opstamp, candidate.segment_ids);
  }
  for (MergeOperation& operation : operations) (void)start_merge(std::move(operation));
}

FutureResult<std::optional<SegmentMeta>> SegmentUpdater::State::start_merge(MergeOperation merge_operation) {
  using Future = FutureResult<std::optional<SegmentMeta>>;
  if (merge_operation.segment_ids().empty()) {
    return Future::failed(OrvaneError::invalid_argument("merge operation without segment ids"));
  }
  auto entries = segment_manager.start_merge(merge_operation.segment_ids());
  if (!entries) {
    log().warn("Starting the merge failed for the following reason. This is not fatal. {}", entries.error().to_string());
    return Future::failed(std::move(entries).error());
  }
  log().info("Starting merge  - {}", debug_ids(merge_operation.segment_ids()));
  auto [future, sender] = Future::create(std::string(kMergeOperationFailed));
  (void)merge_threads->spawn([self = shared_from_this(), merge_operation = std::move(merge_operation),
                              entries = std::move(*entries), sender = std::move(sender)]() mutable {
    // Tests hold a merge here, or make it end with a fault.
    if (auto point = quarn::base::process_failpoints().eval(kMergeJobFailPoint); !point) {
      quarn::base::program_fault(point.error().message);
    }
    auto merged = self->merge(std::move(entries), merge_operation.cutoff_opstamp());
    if (!merged) {
      log().warn("Merge of {} was cancelled: {}", debug_ids(merge_operation.segment_ids()),
                 merged.error().to_string());
      { MergeOperation released = std::move(merge_operation); }
      (void)std::move(sender).send(std::unexpected(std::move(merged).error()));
      return;
    }
    (void)std::move(sender).send(self->end_merge(std::move(merge_operation), std::move(*merged)));
  });
  return std::move(future);
}

Result<std::optional<SegmentEntry>> SegmentUpdater::State::merge(std::vector<SegmentEntry> entries,
                                                                 std::uint64_t cutoff_opstamp) const {
  const std::stop_token stop = merge_stop.get_token();
  std::uint64_t num_docs = 0;
  for (const SegmentEntry& entry : entries) num_docs += entry.meta().num_docs();
  if (num_docs == 0) return std::nullopt;
  const Segment merged_segment = index.new_segment();
  for (SegmentEntry& entry : entries) {
    if (stop.stop_requested()) return std::unexpected(OrvaneError::system_error(std::string(kMergeStopped)));
    const Segment segment = index.segment(entry.meta());
    QUARN_TRY(advance_deletes(segment, entry, cutoff_opstamp));
  }
  DeleteCursor delete_cursor = entries.front().delete_cursor();
  std::vector<Segment> segments;
  segments.reserve(entries.size());
  for (const SegmentEntry& entry : entries) segments.push_back(index.segment(entry.meta()));
  const IndexMerger merger = QUARN_TRY(IndexMerger::open(index.schema(), segments));
  SegmentSerializer serializer = QUARN_TRY(SegmentSerializer::for_segment(merged_segment));
  const std::uint32_t max_doc = QUARN_TRY(merger.write(std::move(serializer), stop));
  SegmentMeta meta = index.inventory().new_segment_meta(InnerSegmentMeta{merged_segment.id(), max_doc, std::nullopt});
  return SegmentEntry(std::move(meta), std::move(delete_cursor), std::nullopt);
}

Result<std::optional<SegmentMeta>> SegmentUpdater::State::end_merge(MergeOperation merge_operation,
                                                                     std::optional<SegmentEntry> result) {
  std::optional<SegmentMeta> result_meta;
  if (result) result_meta = result->meta();
  auto future = schedule_task<std::optional<SegmentMeta>>(
      [self = shared_from_this(), merge_operation = std::move(merge_operation), result = std::move(result),
       result_meta = std::move(result_meta)]() mutable {
        return self->end_merge_task(merge_operation, std::move(result), std::move(result_meta));
      });
  return std::move(future).wait();
}

Result<std::optional<SegmentMeta>> SegmentUpdater::State::end_merge_task(const MergeOperation& merge_operation,
                                                                         std::optional<SegmentEntry> result,
                                                                         std::optional<SegmentMeta> result_meta) {
  log().info("End merge {}", debug_meta(result_meta));
  if (result) {
    DeleteCursor cursor = result->delete_cursor();
    cursor.load_block_if_required();
    const DeleteOperation* pending = cursor.current_operation();
    const std::uint64_t committed_opstamp = load_meta()->opstamp;
    // Deletes committed while the merge ran reach the merged segment now.
    if (pending != nullptr && pending->opstamp < committed_opstamp) {
      const Segment segment = index.segment(result->meta());
      auto advanced = advance_deletes(segment, *result, committed_opstamp);
      if (!advanced) {
        log().error("Merge of {} was cancelled (advancing deletes failed): {}",
                    debug_ids(merge_operation.segment_ids()), advanced.error().to_string());
        return std::unexpected(std::move(advanced).error());
      }
    }
  }
  const std::shared_ptr<const IndexMeta> previous_meta = load_meta();
  const SegmentsStatus status = QUARN_TRY(segment_manager.end_merge(merge_operation.segment_ids(), std::move(result)));
  if (status == SegmentsStatus::Committed) {
    QUARN_TRY(save_metas(previous_meta->opstamp, previous_meta->payload));
  }
  consider_merge_options();
  (void)garbage_collect_files();
  return result_meta;
}

Result<SegmentUpdater> SegmentUpdater::create(Index index, Stamper stamper, const DeleteCursor& delete_cursor,
                                              std::size_t merge_thread_count) {
  const std::vector<SegmentMeta> committed = QUARN_TRY(index.searchable_segment_metas());
  auto updater_threads = TaskThreads::start({"segment_updater"}, [](std::optional<std::string_view>) {});
  if (!updater_threads) return std::unexpected(OrvaneError::system_error("Failed to spawn segment updater thread"));
  std::vector<std::string> merge_names;
  for (std::size_t i = 0; i < merge_thread_count; ++i) merge_names.push_back(fmt::format("merge_thread_{}", i));
  auto merge_threads = TaskThreads::start(std::move(merge_names), [](std::optional<std::string_view> message) {
    if (message && *message != kMergePanicMessage) log().error("uncaught merge panic");
  });
  if (!merge_threads) {
    (*updater_threads)->close_and_join();
    return std::unexpected(OrvaneError::system_error("Failed to spawn segment merging thread"));
  }
  auto meta = index.load_metas();
  if (!meta) {
    (*merge_threads)->close_and_join();
    (*updater_threads)->close_and_join();
    return std::unexpected(std::move(meta).error());
  }
  auto state = std::make_shared<State>(std::move(index), committed, delete_cursor, std::move(stamper), std::move(*meta));
  state->updater_threads = std::move(*updater_threads);
  state->merge_threads = std::move(*merge_threads);
  return SegmentUpdater(std::make_shared<Owner>(std::move(state)));
}

const SegmentUpdater::State& SegmentUpdater::state() const { return *owner_->state; }

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry segment_entry) const {
  State& state = *owner_->state;
  return state.schedule_task<void>([self = state.shared_from_this(), entry = std::move(segment_entry)]() mutable {
    self->segment_manager.add_segment(std::move(entry));
    self->consider_merge_options();
    return Result<void>();
  });
}

FutureResult<std::uint64_t> SegmentUpdater::schedule_commit(std::uint64_t opstamp,
                                                            std::optional<std::string> payload) const {
  State& state = *owner_->state;
  return state.schedule_task<std::uint64_t>(
      [self = state.shared_from_this(), opstamp, payload = std::move(payload)]() mutable {
        return self->commit(opstamp, std::move(payload));
      });
}

MergeOperation SegmentUpdater::make_merge_operation(std::span<const SegmentId> segment_ids) const {
  return MergeOperation(state().running_merges, state().load_meta()->opstamp, segment_ids);
}

FutureResult<std::optional<SegmentMeta>> SegmentUpdater::start_merge(MergeOperation merge_operation) const {
  return owner_->state->start_merge(std::move(merge_operation));
}

std::shared_ptr<const MergePolicy> SegmentUpdater::get_merge_policy() const { return state().get_merge_policy(); }

void SegmentUpdater::set_merge_policy(std::shared_ptr<const MergePolicy> merge_policy) const {
  std::unique_lock lock(state().merge_policy_lock);
  owner_->state->merge_policy = std::move(merge_policy);
}

void SegmentUpdater::kill() const { owner_->state->killed.store(true, std::memory_order_seq_cst); }

bool SegmentUpdater::is_alive() const { return !state().killed_flag(); }

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const { return state().load_meta(); }

std::unordered_set<std::string> SegmentUpdater::list_files() const { return state().list_files(); }

void SegmentUpdater::shutdown() const { owner_->shutdown(); }

std::vector<std::string> SegmentUpdater::thread_names() const {
  std::vector<std::string> names = state().updater_threads->names();
  const auto& merge_names = state().merge_threads->names();
  names.insert(names.end(), merge_names.begin(), merge_names.end());
  return names;
}

Result<GarbageCollectionResult> garbage_collect_files(SegmentUpdater segment_updater) {
  return segment_updater.state().garbage_collect_files();
}

}  // namespace orvane
