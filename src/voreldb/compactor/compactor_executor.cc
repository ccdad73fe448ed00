#include "voreldb/compactor/compactor_executor.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "voreldb/manifest/manifest_store.h"

namespace voreldb {

using quarn::base::Ulid;

namespace {

constexpr std::string_view kLogTarget = "voreldb::compactor_executor";
spdlog::logger& log() { return quarn::base::logger(kLogTarget); }

// From a subcompaction task to its job.
struct SubcompactionProgressEvent {
  std::size_t index = 0;
  std::uint64_t bytes_processed = 0;
  std::vector<SsTableHandle> output_ssts;
};
struct SubcompactionFinishedEvent {
  std::size_t index = 0;
  std::expected<std::vector<SsTableHandle>, VorelDBError> result;
};
using SubcompactionEvent = std::variant<SubcompactionProgressEvent, SubcompactionFinishedEvent>;

template <class T>
std::string list_debug(const std::vector<T>& items) {
  std::vector<std::string> parts;
  for (const T& item : items) parts.push_back(item.debug_string());
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// Whether the tables, in order, ascend without overlap; a shared boundary
// key (versions of one key cut over two tables) passes.
bool outputs_in_order(const std::vector<SsTableHandle>& tables) {
  for (std::size_t i = 1; i < tables.size(); ++i) {
    const auto& last = tables[i - 1].info.last_entry;
    const auto& first = tables[i].info.first_entry;
    if (last && first && *last > *first) return false;
  }
  return true;
}

}  // namespace

std::string StartCompactionJobArgs::debug_string() const {
  return fmt::format(
      "StartCompactionJobArgs {{ id: {}, job_id: {}, destination: {}, ssts: {}, sorted_runs: {}, "
      "compaction_clock_tick: {}, is_dest_last_run: {}, ctx: {} }}",
      id.to_string(), job_id.to_string(), destination, list_debug(ssts), list_debug(sorted_runs),
      compaction_clock_tick, is_dest_last_run, voreldb::debug_string(ctx));
}

InProcessCompactionExecutorInner::InProcessCompactionExecutorInner(CompactionExecutorParts parts,
                                                                   quarn::runtime::Sender<WorkerMessage> worker_tx)
    : parts_(std::move(parts)), worker_tx_(std::move(worker_tx)) {
  if (parts_.merge_operator && parts_.compaction_stats) {
    parts_.merge_operator =
        instrument_merge_operator(parts_.merge_operator, parts_.compaction_stats->merge_operator_operands);
  }
}

InProcessCompactionExecutor::InProcessCompactionExecutor(CompactionExecutorParts parts,
                                                         quarn::runtime::Sender<WorkerMessage> worker_tx)
    : inner_(std::make_shared<InProcessCompactionExecutorInner>(std::move(parts), std::move(worker_tx))) {}

void InProcessCompactionExecutorInner::start_compaction_job(StartCompactionJobArgs args) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  const Ulid id = args.id;
  const std::uint32_t destination = args.destination;
  quarn::base::check_invariant(!tasks_.contains(id), "assertion failed: !tasks.contains_key(&id)");
  for (const auto& [other, task] : tasks_) {
    quarn::base::check_invariant(task.destination != destination,
                                 "assertion failed: !tasks.values().any(|task| task.destination == dst)");
  }
  parts_.worker_stats->running_compactions->increment(1);
  // The task holds the inner state; its completion step waits for this lock,
  // so it always finds the entry inserted below (unless a stop removed it).
  auto self = shared_from_this();
  auto job_args = std::make_shared<const StartCompactionJobArgs>(std::move(args));
  BgTaskHandle<SortedRun> handle = spawn_bg_task<SortedRun>(
      std::string(kCompactorExecutorTaskName),
      [self, job_args](std::stop_token stop) { return self->plan_and_execute_compaction_job(*job_args, stop); },
      [self, id](const TaskResult<SortedRun>& result) { self->finish_job(id, result); });
  tasks_.emplace(id, Task{std::move(handle), destination});
}

void InProcessCompactionExecutorInner::finish_job(const Ulid& id, const TaskResult<SortedRun>& result) {
  std::optional<Task> task;
  {
    std::lock_guard lock(mutex_);
    if (auto node = tasks_.extract(id)) task.emplace(std::move(node.mapped()));
  }
  if (!task) return;  // stopped: the stop lowered the counter and nothing is reported
  task.reset();
  // Lowered first, so that a worker that sees the end sees the count too.
  parts_.worker_stats->running_compactions->increment(-1);
  if (auto sent = worker_tx_.try_send(CompactionJobFinished{id, result}); !sent) {
    log().debug("failed to send compaction finished msg (likely DB shutdown) [error={}]",
                quarn::runtime::to_string(sent.error().kind));
  }
}

bool InProcessCompactionExecutorInner::stop_compaction_job(const Ulid& id) {
  std::optional<Task> task;
  {
    std::lock_guard lock(mutex_);
    if (auto node = tasks_.extract(id)) task.emplace(std::move(node.mapped()));
  }
  if (!task) return false;
  task->handle.abort();
  parts_.worker_stats->running_compactions->increment(-1);
  std::vector<std::pair<Ulid, BgTaskHandle<SortedRun>>> stopped;
  stopped.emplace_back(id, std::move(task->handle));
  spawn_task_termination_logger(std::move(stopped));
  return true;
}

void InProcessCompactionExecutorInner::stop() {
  std::vector<std::pair<Ulid, BgTaskHandle<SortedRun>>> stopped;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, task] : tasks_) {
      task.handle.abort();
      parts_.worker_stats->running_compactions->increment(-1);
      stopped.emplace_back(id, std::move(task.handle));
    }
    tasks_.clear();
  }
  if (!stopped.empty()) spawn_task_termination_logger(std::move(stopped));
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void InProcessCompactionExecutorInner::join_stopped() {
  std::vector<BgTaskHandle<bool>> loggers;
  {
    std::lock_guard lock(mutex_);
    loggers.swap(loggers_);
  }
  for (const auto& logger : loggers) (void)logger.join();
}

void InProcessCompactionExecutorInner::spawn_task_termination_logger(
    std::vector<std::pair<Ulid, BgTaskHandle<SortedRun>>> tasks) {
  BgTaskHandle<bool> logger = spawn_bg_task<bool>(
      "compactor_executor_termination",
      [tasks = std::move(tasks)](std::stop_token) -> TaskResult<bool> {
        for (const auto& [id, handle] : tasks) {
          TaskResult<SortedRun> result = handle.join();
          if (handle.panicked()) {
            log().error("compaction job failed to stop cleanly [id={}, error={}]", id.to_string(),
                        result ? std::string("none") : result.error().debug_string());
          }
        }
        return true;
      },
      [](const TaskResult<bool>&) {});
  std::lock_guard lock(mutex_);
  loggers_.push_back(std::move(logger));
}

void InProcessCompactionExecutorInner::send_compaction_progress(const Ulid& id, std::uint64_t bytes_processed,
                                                                const CompactionContext& ctx) const {
  if (auto sent = worker_tx_.try_send(CompactionJobProgress{id, bytes_processed, ctx}); !sent) {
    log().debug("failed to send compaction progress (likely DB shutdown) [error={}]",
                quarn::runtime::to_string(sent.error().kind));
  }
}

SubcompactionEnv InProcessCompactionExecutorInner::subcompaction_env() const {
  SubcompactionEnv env;
  env.table_store = parts_.table_store;
  env.pool = parts_.pool;
  env.max_sst_size = parts_.options.max_sst_size;
  env.max_fetch_tasks = parts_.options.max_fetch_tasks;
  env.bytes_to_fetch = parts_.options.bytes_to_fetch;
  env.merge_operator = parts_.merge_operator;
  env.compaction_stats = parts_.compaction_stats;
  env.worker_stats = parts_.worker_stats;
  env.rand = parts_.rand;
  env.system_clock = parts_.system_clock;
  env.failpoints = parts_.failpoints;
  return env;
}

std::expected<SortedRun, VorelDBError> InProcessCompactionExecutorInner::plan_and_execute_compaction_job(
    const StartCompactionJobArgs& args, std::stop_token stop) {
  log().debug("executing compaction [job_args={}]", args.debug_string());
  if (parts_.failpoints) {
    if (auto point = parts_.failpoints->eval(kCompactionJobFailPoint); !point) {
      quarn::base::program_fault(point.error().message);
    }
  }
  StoredManifest manifest = QUARN_TRY(StoredManifest::load(parts_.manifest_store, parts_.system_clock));
  auto tracker = std::make_shared<const SequenceTracker>(manifest.manifest().core.sequence_tracker);

  CompactionContext ctx;
  if (args.ctx) {
    ctx = *args.ctx;
  } else {
    std::vector<BytesRange> ranges = QUARN_TRY(plan_subcompaction_ranges(
        parts_.table_store, args.ssts, args.sorted_runs, parts_.options.max_subcompactions,
        parts_.options.max_fetch_tasks, parts_.pool));
    ctx.retention_min_seq = args.retention_min_seq;
    for (BytesRange& range : ranges) ctx.subcompactions.push_back(Subcompaction::new_subcompaction(std::move(range)));
  }
  quarn::base::check_invariant(!ctx.subcompactions.empty(), "assertion failed: !ctx.subcompactions().is_empty()");
  // A job stopped while it loaded or planned reports nothing.
  const auto cancelled = [] {
    return std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{std::string(kCompactorExecutorTaskName)}));
  };
  if (stop.stop_requested()) return cancelled();

  const std::size_t count = ctx.subcompactions.size();
  log().debug("executing compaction with subcompactions [id={}, subcompactions={}]", args.id.to_string(), count);
  std::vector<std::uint64_t> processed(count, 0);
  std::vector<bool> finished(count, false);
  bool any_output = false;
  for (const auto& sub : ctx.subcompactions) any_output = any_output || !sub.output_ssts.empty();
  if (!any_output) send_compaction_progress(args.id, 0, ctx);

  auto [sender, events_rx] = quarn::runtime::unbounded_channel<SubcompactionEvent>();
  // The job's own sender goes once every task holds a copy, so the channel
  // closes when the last task has ended.
  std::optional<quarn::runtime::Sender<SubcompactionEvent>> events_tx(std::move(sender));
  const SubcompactionEnv env = subcompaction_env();
  std::vector<BgTaskHandle<std::vector<SsTableHandle>>> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto sub_args = std::make_shared<SubcompactionArgs>();
    sub_args->index = i;
    sub_args->range = ctx.subcompactions[i].range;
    sub_args->ssts = args.ssts;
    sub_args->sorted_runs = args.sorted_runs;
    sub_args->output_ssts = ctx.subcompactions[i].output_ssts;
    sub_args->retention_min_seq = ctx.retention_min_seq;
    sub_args->compaction_clock_tick = args.compaction_clock_tick;
    sub_args->destination = args.destination;
    sub_args->is_dest_last_run = args.is_dest_last_run;
    auto progress = [tx = *events_tx, i](std::uint64_t bytes, const std::vector<SsTableHandle>& outputs) {
      (void)tx.try_send(SubcompactionProgressEvent{i, bytes, outputs});
    };
    tasks.push_back(spawn_bg_task<std::vector<SsTableHandle>>(
        fmt::format("subcompaction:{}:{}", args.id.to_string(), i),
        [sub_args, env, tracker, progress](std::stop_token task_stop) {
          return run_subcompaction_merge(*sub_args, env, tracker, progress, task_stop);
        },
        [tx = *events_tx, i](const TaskResult<std::vector<SsTableHandle>>& result) {
          (void)tx.try_send(SubcompactionFinishedEvent{i, result});
        }));
  }
  events_tx.reset();

  auto sum = [&processed] {
    std::uint64_t total = 0;
    for (std::uint64_t bytes : processed) total += bytes;
    return total;
  };
  std::optional<VorelDBError> failure;
  std::size_t remaining = count;
  while (remaining > 0) {
    auto event = events_rx.recv(stop);
    if (!event) {
      if (event.error() == quarn::runtime::RecvError::Stopped) failure.emplace(cancelled().error());
      break;
    }
    if (stop.stop_requested()) {
      failure.emplace(cancelled().error());
      break;
    }
    if (auto* step = std::get_if<SubcompactionProgressEvent>(&*event)) {
      if (step->index >= count) quarn::base::program_fault("subcompaction index out of bounds");
      processed[step->index] = step->bytes_processed;
      ctx.subcompactions[step->index].set_output_ssts(std::move(step->output_ssts));
      send_compaction_progress(args.id, sum(), ctx);
      continue;
    }
    auto& end = std::get<SubcompactionFinishedEvent>(*event);
    if (end.index >= count) quarn::base::program_fault("subcompaction index out of bounds");
    if (!end.result) {
      failure.emplace(std::move(end.result).error());
      break;
    }
    ctx.subcompactions[end.index].set_output_ssts(std::move(*end.result));
    if (!finished[end.index]) --remaining;
    finished[end.index] = true;
    send_compaction_progress(args.id, sum(), ctx);
  }
  for (const auto& task : tasks) task.abort();
  for (const auto& task : tasks) (void)task.join();

  if (failure) return std::unexpected(std::move(*failure));
  if (remaining > 0) return std::unexpected(VorelDBError(VorelDBError::Code::CompactorExecutorFailed));

  std::vector<SsTableHandle> outputs;
  for (const auto& sub : ctx.subcompactions) outputs.insert(outputs.end(), sub.output_ssts.begin(), sub.output_ssts.end());
  if (!outputs_in_order(outputs)) {
    log().error("subcompaction output SSTs are not in ascending, non-overlapping key order [id={}]",
                args.id.to_string());
    return std::unexpected(VorelDBError(VorelDBError::Code::CompactorExecutorFailed));
  }
  SortedRun run;
  run.id = args.destination;
  for (SsTableHandle& handle : outputs) {
    Ulid view_id;
    {
      auto rng = parts_.rand->rng();
      view_id = gen_ulid(*rng, *parts_.system_clock);
    }
    run.sst_views.push_back(SsTableView::new_view(view_id, std::move(handle)));
  }
  return run;
}

}  // namespace voreldb
