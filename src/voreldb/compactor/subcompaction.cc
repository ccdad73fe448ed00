#include "voreldb/compactor/subcompaction.h"

#include <algorithm>
#include <deque>
#include <string>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "base/waker.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/iter/retention_iterator.h"
#include "voreldb/reader/sorted_run_iterator.h"
#include "voreldb/tablestore/last_written_key.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;
using Bound = BytesRange::Bound;
using Kind = Bound::Kind;

namespace {

constexpr std::size_t kMaxIteratorBuilds = 4;
constexpr std::string_view kCloseTaskName = "compactor_sst_close";

// What a pool job that gave no result means for its caller: a fault inside
// the job is rethrown (the enclosing task turns it into its panic), a job
// dropped by a shut-down pool is a cancellation.
VorelDBError job_failure(const quarn::runtime::TaskError& error, std::string_view name) {
  if (error.kind == quarn::runtime::TaskError::Kind::Panicked && error.exception) {
    std::rethrow_exception(error.exception);
  }
  if (error.kind == quarn::runtime::TaskError::Kind::Panicked) {
    return VorelDBError(error_data::BackgroundTaskPanic{std::string(name)});
  }
  return VorelDBError(error_data::BackgroundTaskCancelled{std::string(name)});
}

// Runs `count` jobs, at most `limit` at a time, on `pool` (one after another
// on the caller's thread without one) and hands each result to `take` in the
// order the jobs end. The first error, from a job or from `take`, stops the
// submission; jobs already running finish on their own and their results
// are dropped. A job still queued when the caller waits runs inline.
template <class R>
VoidResult run_bounded(const std::shared_ptr<quarn::runtime::ThreadPool>& pool, std::size_t count, std::size_t limit,
                       const std::function<std::move_only_function<std::expected<R, VorelDBError>()>(std::size_t)>& job,
                       const std::function<VoidResult(R)>& take, std::string_view name) {
  if (!pool) {
    for (std::size_t i = 0; i < count; ++i) {
      R value = QUARN_TRY(job(i)());
      QUARN_TRY(take(std::move(value)));
    }
    return {};
  }
  using Future = quarn::runtime::Future<std::expected<R, VorelDBError>>;
  const auto waker = quarn::base::Waker::create();
  std::deque<std::pair<Future, quarn::runtime::Subscription>> in_flight;
  std::size_t next = 0;
  auto finish = [&](Future& future) -> VoidResult {
    auto result = future.get();
    if (!result) return std::unexpected(job_failure(result.error(), name));
    if (!*result) return std::unexpected(std::move(*result).error());
    return take(std::move(**result));
  };
  while (next < count || !in_flight.empty()) {
    while (next < count && in_flight.size() < std::max<std::size_t>(limit, 1)) {
      Future future = pool->submit(job(next++));
      auto subscription = future.subscribe(waker);
      in_flight.emplace_back(std::move(future), std::move(subscription));
    }
    bool took = false;
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      if (!it->first.is_ready()) {
        ++it;
        continue;
      }
      Future done = std::move(it->first);
      it = in_flight.erase(it);
      QUARN_TRY(finish(done));
      took = true;
    }
    if (took) continue;
    // Nothing ended yet: the oldest job runs here if it is still queued,
    // else its end is awaited (a later job may end first; it is taken on
    // the next pass).
    Future oldest = std::move(in_flight.front().first);
    in_flight.pop_front();
    QUARN_TRY(finish(oldest));
  }
  return {};
}

ByteView key_of(const Bound& bound) { return ByteView(bound.key.data(), bound.key.size()); }

}  // namespace

// ---- Planning ----

std::vector<Anchor> sample_anchors(const SsTableIndexOwned& index, std::uint64_t data_end, std::size_t max_anchors,
                                   const BytesRange& range) {
  const std::size_t n = index.partitions();
  std::vector<Anchor> anchors;
  if (n == 0) return anchors;
  const std::size_t k = std::max<std::size_t>(max_anchors, 1);
  const std::size_t stride = (n + k - 1) / k;
  for (std::size_t i = 0; i < n; i += stride) {
    const ByteView key = index.partition_first_key(i);
    if (!range.contains(key)) continue;
    const std::uint64_t start = index.block_offset(i);
    const std::uint64_t end = i + stride < n ? index.block_offset(i + stride) : data_end;
    anchors.emplace_back(Bytes::copy_from(key), end > start ? end - start : 0);
  }
  return anchors;
}

std::vector<BytesRange> select_boundaries(std::vector<Anchor> anchors, std::size_t max_subcompactions,
                                          std::uint64_t min_bytes) {
  const std::vector<BytesRange> whole{BytesRange::unbounded()};
  if (max_subcompactions < 2 || anchors.empty()) return whole;
  std::uint64_t total = 0;
  for (const auto& anchor : anchors) total += anchor.second;
  const std::uint64_t target = std::max<std::uint64_t>(min_bytes, total / max_subcompactions);
  if (target == 0 || target >= total) return whole;

  std::stable_sort(anchors.begin(), anchors.end(),
                   [](const Anchor& a, const Anchor& b) { return a.first < b.first; });
  const Bytes& first = anchors.front().first;
  std::vector<Bytes> boundaries;
  std::uint64_t threshold = target;
  std::uint64_t cumulative = 0;
  for (const auto& [key, weight] : anchors) {
    const Bytes& last = boundaries.empty() ? first : boundaries.back();
    if (cumulative >= threshold && boundaries.size() < max_subcompactions - 1 && key > last) {
      boundaries.push_back(key);
      threshold += target;
    }
    cumulative += weight;
  }
  if (boundaries.empty()) return whole;

  std::vector<BytesRange> ranges;
  ranges.reserve(boundaries.size() + 1);
  Bound start = Bound::unbounded();
  for (const Bytes& boundary : boundaries) {
    ranges.push_back(BytesRange{std::move(start), Bound::excluded(boundary.to_vector())});
    start = Bound::included(boundary.to_vector());
  }
  ranges.push_back(BytesRange{std::move(start), Bound::unbounded()});
  return ranges;
}

std::expected<std::vector<BytesRange>, VorelDBError> plan_subcompaction_ranges(
    const std::shared_ptr<const TableStore>& table_store, const std::vector<SsTableView>& ssts,
    const std::vector<SortedRun>& sorted_runs, std::size_t max_subcompactions, std::size_t max_fetch_tasks,
    const std::shared_ptr<quarn::runtime::ThreadPool>& pool) {
  if (max_subcompactions < 2) return std::vector<BytesRange>{BytesRange::unbounded()};

  std::vector<const SsTableView*> views;
  for (const SsTableView& view : ssts) views.push_back(&view);
  for (const SortedRun& run : sorted_runs) {
    for (const SsTableView& view : run.sst_views) views.push_back(&view);
  }
  std::uint64_t min_bytes = 0;
  for (const SsTableView* view : views) min_bytes = std::max(min_bytes, view->estimate_size());

  const std::size_t limit = std::min<std::size_t>(
      kMaxPlanningReads,
      std::max<std::size_t>(1, ssts.size() + sorted_runs.size()) * std::max<std::size_t>(1, max_fetch_tasks));
  std::vector<Anchor> anchors;
  auto job = [&](std::size_t i) -> std::move_only_function<std::expected<std::vector<Anchor>, VorelDBError>()> {
    return [store = table_store, view = *views[i]]() -> std::expected<std::vector<Anchor>, VorelDBError> {
      SharedSsTableIndex index = QUARN_TRY(store->read_index(view.sst, true));
      return sample_anchors(*index, view.sst.info.filter_offset, kMaxAnchorsPerTable, view.effective_range);
    };
  };
  auto take = [&](std::vector<Anchor> sampled) -> VoidResult {
    anchors.insert(anchors.end(), std::make_move_iterator(sampled.begin()), std::make_move_iterator(sampled.end()));
    return {};
  };
  QUARN_TRY(run_bounded<std::vector<Anchor>>(pool, views.size(), limit, job, take, "compactor_executor"));
  return select_boundaries(std::move(anchors), max_subcompactions, min_bytes);
}

// ---- Merge ----

SstIteratorOptions compaction_read_options(const SubcompactionEnv& env) {
  SstIteratorOptions options;
  const std::uint64_t block_size = std::max<std::uint64_t>(env.table_store->format().block_size(), 1);
  const std::uint64_t bytes_to_fetch = std::max<std::uint64_t>(env.bytes_to_fetch, 1);
  options.max_fetch_tasks = std::max<std::uint64_t>(env.max_fetch_tasks, 1);
  options.blocks_to_fetch = (bytes_to_fetch + block_size - 1) / block_size;
  // Compaction reads every block once: caching them would only evict the
  // blocks that readers use.
  options.cache_blocks = false;
  options.eager_spawn = true;
  options.pool = env.pool;
  return options;
}

std::expected<std::pair<std::vector<BoxedRowEntryIterator>, std::vector<BoxedRowEntryIterator>>, VorelDBError>
load_iterators(const BytesRange& range, const std::vector<SsTableView>& ssts, const std::vector<SortedRun>& sorted_runs,
               const SubcompactionEnv& env) {
  std::size_t sources = ssts.size();
  for (const SortedRun& run : sorted_runs) sources += run.sst_views.size();
  const std::size_t concurrency = std::clamp<std::size_t>(sources, 1, kMaxIteratorBuilds);
  const SstIteratorOptions options = compaction_read_options(env);
  using Built = std::optional<BoxedRowEntryIterator>;
  using Job = std::move_only_function<std::expected<Built, VorelDBError>()>;

  std::vector<BoxedRowEntryIterator> l0;
  std::vector<BoxedRowEntryIterator> runs;
  auto l0_job = [&](std::size_t i) -> Job {
    return [range, view = ssts[i], store = env.table_store, options]() -> std::expected<Built, VorelDBError> {
      std::optional<SstIterator> it = QUARN_TRY(SstIterator::new_owned_initialized(range, view, store, options));
      if (!it) return std::nullopt;
      return Built(std::make_unique<SstIterator>(std::move(*it)));
    };
  };
  auto run_job = [&](std::size_t i) -> Job {
    return [range, run = sorted_runs[i], store = env.table_store, options]() -> std::expected<Built, VorelDBError> {
      if (!run.overlaps_range(range)) return std::nullopt;
      SortedRunIterator it = QUARN_TRY(SortedRunIterator::new_owned_initialized_with_stats(range, run, store,
                                                                                           options, nullptr));
      return Built(std::make_unique<SortedRunIterator>(std::move(it)));
    };
  };
  auto into = [](std::vector<BoxedRowEntryIterator>& list) {
    return [&list](Built built) -> VoidResult {
      if (built) list.push_back(std::move(*built));
      return {};
    };
  };
  // The two lists are built one after the other here; each one already
  // keeps `concurrency` constructions in flight on the pool.
  QUARN_TRY(run_bounded<Built>(env.pool, ssts.size(), concurrency, l0_job, into(l0), "compactor_executor"));
  QUARN_TRY(run_bounded<Built>(env.pool, sorted_runs.size(), concurrency, run_job, into(runs), "compactor_executor"));
  return std::make_pair(std::move(l0), std::move(runs));
}

std::expected<ResumingIterator, VorelDBError> ResumingIterator::create(
    std::unique_ptr<PeekingIterator> inner, std::optional<std::pair<Bytes, std::uint64_t>> resume) {
  if (resume) {
    const auto& [last_key, last_seq] = *resume;
    QUARN_TRY(inner->seek(last_key.view()));
    for (;;) {
      const RowEntry* row = QUARN_TRY(inner->peek());
      if (row == nullptr || row->key != last_key || row->seq < last_seq) break;
      QUARN_TRY(inner->next());
    }
  }
  return ResumingIterator(std::move(inner));
}

std::uint64_t resume_base_bytes(const std::vector<SortedRun>& sorted_runs, const BytesRange& range,
                                ByteView last_written_key) {
  auto bytes_before = [&](ByteView key) {
    std::uint64_t total = 0;
    for (const SortedRun& run : sorted_runs) {
      const std::optional<std::size_t> last = run.find_last_sst_with_range_covering_key(key);
      if (!last) continue;
      for (std::size_t i = 0; i < *last; ++i) total += run.sst_views[i].estimate_size();
    }
    return total;
  };
  const std::uint64_t a = bytes_before(last_written_key);
  const std::uint64_t b = range.start.kind == Kind::Unbounded ? 0 : bytes_before(key_of(range.start));
  return a > b ? a - b : 0;
}

namespace {

// A program fault when the failpoint is armed with an error.
void eval_fault_point(const SubcompactionEnv& env, std::string_view name) {
  if (!env.failpoints) return;
  if (auto point = env.failpoints->eval(name); !point) quarn::base::program_fault(point.error().message);
}

using CloseFuture = quarn::runtime::Future<std::expected<SsTableHandle, VorelDBError>>;

// One slice's writing state: the open writer, the table being finished in
// the background, and the tables finished so far.
class SliceWriter {
 public:
  SliceWriter(const SubcompactionEnv& env, std::vector<SsTableHandle> outputs)
      : env_(env), outputs_(std::move(outputs)) { writer_.emplace(new_writer()); }

  const std::vector<SsTableHandle>& outputs() const { return outputs_; }

  // Collects the pending close if it has already ended.
  VoidResult poll_close() {
    if (pending_ && pending_->is_ready()) return collect_close();
    return {};
  }

  // Adds a row; true when the writer was cut and its table handed over.
  std::expected<bool, VorelDBError> add(const RowEntry& row, const std::stop_token& stop) {
    const std::optional<std::uint64_t> block = QUARN_TRY(writer_->add(row));
    ++rows_in_writer_;
    if (block) current_size_ += *block;
    if (current_size_ <= env_.max_sst_size) return false;
    if (pending_) QUARN_TRY(collect_close());
    if (stop.stop_requested()) return std::unexpected(cancelled());
    EncodedSsTableWriter full = std::move(*writer_);
    writer_.emplace(new_writer());
    rows_in_writer_ = 0;
    current_size_ = 0;
    auto close = [full = std::make_shared<EncodedSsTableWriter>(std::move(full))]() {
      return std::move(*full).close();
    };
    if (!env_.pool) {
      // Without a pool the table is finished here, before the next fills.
      SsTableHandle handle = QUARN_TRY(close());
      record(std::move(handle));
      return true;
    }
    pending_ = env_.pool->submit(std::move(close));
    return true;
  }

  // Collects the pending close and finishes the open writer in place (no
  // table for a writer without rows).
  VoidResult finish(const std::stop_token& stop) {
    if (pending_) QUARN_TRY(collect_close());
    if (rows_in_writer_ == 0) return {};
    if (stop.stop_requested()) return std::unexpected(cancelled());
    SsTableHandle handle = QUARN_TRY(std::move(*writer_).close());
    record(std::move(handle));
    return {};
  }

  static VorelDBError cancelled() { return VorelDBError(error_data::BackgroundTaskCancelled{"subcompaction"}); }

 private:
  EncodedSsTableWriter new_writer() const {
    quarn::base::Ulid id;
    {
      auto rng = env_.rand->rng();
      id = gen_ulid(*rng, *env_.system_clock);
    }
    return env_.table_store->table_writer(SsTableId::compacted(id));
  }

  VoidResult collect_close() {
    CloseFuture future = std::move(*pending_);
    pending_.reset();
    auto result = future.get();
    if (!result) {
      if (result.error().kind == quarn::runtime::TaskError::Kind::Panicked) {
        quarn::base::logger("voreldb::utils")
            .error("spawned task panicked. [name={}, panic={}]", kCloseTaskName, result.error().message);
        return std::unexpected(VorelDBError(error_data::BackgroundTaskPanic{std::string(kCloseTaskName)}));
      }
      return std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{std::string(kCloseTaskName)}));
    }
    SsTableHandle handle = QUARN_TRY(std::move(*result));
    record(std::move(handle));
    return {};
  }

  void record(SsTableHandle handle) {
    if (env_.worker_stats) {
      env_.worker_stats->bytes_compacted->increment(handle.info.filter_offset);
      env_.worker_stats->ssts_written->increment(1);
    }
    outputs_.push_back(std::move(handle));
  }

  const SubcompactionEnv& env_;
  std::vector<SsTableHandle> outputs_;
  std::optional<EncodedSsTableWriter> writer_;  // always set; optional only to be replaced
  std::size_t rows_in_writer_ = 0;
  std::uint64_t current_size_ = 0;
  std::optional<CloseFuture> pending_;
};

}  // namespace

std::expected<std::vector<SsTableHandle>, VorelDBError> run_subcompaction_merge(
    const SubcompactionArgs& args, const SubcompactionEnv& env, std::shared_ptr<const SequenceTracker> tracker,
    const SubcompactionProgress& progress, std::stop_token stop) {
  std::optional<std::pair<Bytes, std::uint64_t>> resume;
  if (!args.output_ssts.empty()) {
    resume = QUARN_TRY(last_written_key_and_seq(*env.table_store, args.output_ssts.back()));
  }

  auto [l0, runs] = QUARN_TRY(load_iterators(args.range, args.ssts, args.sorted_runs, env));
  std::vector<BoxedRowEntryIterator> both;
  both.push_back(std::make_unique<MergeIterator>(MergeIterator(std::move(l0)).with_dedup(false)));
  both.push_back(std::make_unique<MergeIterator>(MergeIterator(std::move(runs)).with_dedup(false)));
  BoxedRowEntryIterator merged = std::make_unique<MergeIterator>(MergeIterator(std::move(both)).with_dedup(false));
  if (env.merge_operator) {
    merged = std::make_unique<MergeOperatorIterator>(env.merge_operator, std::move(merged), false,
                                                     args.retention_min_seq);
  }
  RetentionIterator::Options retention;
  retention.retention_min_seq = args.retention_min_seq;
  retention.expiry_now = args.compaction_clock_tick;
  retention.system_clock = env.system_clock;
  retention.sequence_tracker = std::move(tracker);
  if (env.compaction_stats) {
    retention.metrics =
        RetentionMetrics{env.compaction_stats->expired_values_purged, env.compaction_stats->expired_merges_purged};
  }
  retention.drop_trailing_tombstones = args.is_dest_last_run;
  auto retained = std::make_unique<RetentionIterator>(std::move(merged), std::move(retention));
  QUARN_TRY(retained->init());
  const std::uint64_t base =
      resume ? resume_base_bytes(args.sorted_runs, args.range, resume->first.view()) : std::uint64_t{0};
  ResumingIterator rows = QUARN_TRY(
      ResumingIterator::create(std::make_unique<PeekingIterator>(std::move(retained)), std::move(resume)));

  SliceWriter writer(env, args.output_ssts);
  progress(base, writer.outputs());
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(SliceWriter::cancelled());
    std::optional<RowEntry> row = QUARN_TRY(rows.next());
    if (!row) break;
    eval_fault_point(env, kSubcompactionRowFailPoint);
    QUARN_TRY(writer.poll_close());
    const bool cut = QUARN_TRY(writer.add(*row, stop));
    if (!cut) continue;
    progress(rows.bytes_processed() + base, writer.outputs());
    eval_fault_point(env, kSubcompactionTableFailPoint);
  }
  QUARN_TRY(writer.finish(stop));
  return writer.outputs();
}

}  // namespace voreldb
