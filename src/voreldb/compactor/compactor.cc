#include "voreldb/compactor/compactor.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"
#include "voreldb/debug_format.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::Ulid;
using S = CompactionStatus;

namespace {

spdlog::logger& log() { return quarn::base::logger(kCompactorLogTarget); }

std::unexpected<VorelDBError> invalid() { return std::unexpected(VorelDBError(VorelDBError::Code::InvalidCompaction)); }

std::string segment_text(const quarn::base::Bytes& segment) { return debug_form::byte_string(segment.view()); }

std::string sources_text(const std::vector<SourceId>& sources) {
  std::vector<std::string> parts;
  parts.reserve(sources.size());
  for (const auto& source : sources) parts.push_back(source.debug_string());
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

std::uint64_t millis_of(const WideDuration& duration) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (duration.secs > kMax / 1000) return kMax;
  const std::uint64_t whole = duration.secs * 1000;
  const std::uint64_t part = duration.nanos / 1'000'000;
  return whole > kMax - part ? kMax : whole + part;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t clamp_to_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

bool is_l0_only(const CompactionSpec& spec) {
  const auto& sources = spec.sources();
  return !sources.empty() && std::all_of(sources.begin(), sources.end(), [](const SourceId& source) {
           return source.kind() == SourceId::Kind::SstView;
         });
}

bool has_l0_source(const CompactionSpec& spec) {
  const auto& sources = spec.sources();
  return std::any_of(sources.begin(), sources.end(),
                     [](const SourceId& source) { return source.kind() == SourceId::Kind::SstView; });
}

// Whether two specs of one tree read or write a common source: a source
// of one, or the run a merge writes, is used by the other.
bool overlaps(const CompactionSpec& a, const CompactionSpec& b) {
  const auto used = [](const CompactionSpec& spec) {
    std::vector<SourceId> ids(spec.sources().begin(), spec.sources().end());
    if (const auto destination = spec.destination())
      ids.push_back(SourceId::sorted_run(*destination));
    return ids;
  };
  const std::vector<SourceId> of_a = used(a);
  const std::vector<SourceId> of_b = used(b);
  return std::any_of(of_a.begin(), of_a.end(), [&](const SourceId& id) {
    return std::find(of_b.begin(), of_b.end(), id) != of_b.end();
  });
}

std::optional<std::uint32_t> highest_run_id(const std::vector<const LsmTreeState*>& trees) {
  std::optional<std::uint32_t> highest;
  for (const auto* tree : trees) {
    for (const auto& run : tree->compacted) {
      if (!highest || run.id > *highest) highest = run.id;
    }
  }
  return highest;
}

bool source_exists(const LsmTreeState& tree, const SourceId& source) {
  if (source.kind() == SourceId::Kind::SortedRun) {
    return std::any_of(tree.compacted.begin(), tree.compacted.end(),
                       [&](const SortedRun& run) { return run.id == source.run_id(); });
  }
  return std::any_of(tree.l0.begin(), tree.l0.end(),
                     [&](const SsTableView& view) { return view.id == source.view_id(); });
}

// The first level-0 view (newest first) that is older than a covered view
// and not covered itself: a compaction that leaves it behind would move the
// level-0 watermark past it, and the next manifest merge would drop it.
const SsTableView* view_below_watermark(const LsmTreeState& tree, const std::vector<SourceId>& sources) {
  std::set<Ulid> covered;
  for (const auto& source : sources) {
    if (source.kind() == SourceId::Kind::SstView) covered.insert(source.view_id());
  }
  bool seen_covered = false;
  for (const auto& view : tree.l0) {
    if (covered.contains(view.id)) {
      seen_covered = true;
    } else if (seen_covered) {
      return &view;
    }
  }
  return nullptr;
}

std::uint64_t now_millis_of(const SystemClock& clock) { return quarn::base::unix_millis(clock.now()).value_or(0); }

}  // namespace

CompactorEventHandler::CompactorEventHandler(CompactorStateWriter writer, std::shared_ptr<const CompactorOptions> options,
                                             std::shared_ptr<const CompactionScheduler> scheduler,
                                             std::shared_ptr<DbRand> rand, std::shared_ptr<const CompactionStats> stats,
                                             std::shared_ptr<const SystemClock> clock,
                                             MetricsRecorderHelper metrics_recorder)
    : writer_(std::move(writer)),
      metrics_recorder_(std::move(metrics_recorder)),
      options_(std::move(options)),
      scheduler_(std::move(scheduler)),
      rand_(std::move(rand)),
      stats_(std::move(stats)),
      clock_(std::move(clock)) {}

std::expected<std::unique_ptr<CompactorEventHandler>, VorelDBError> CompactorEventHandler::create(
    std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
    std::shared_ptr<const CompactorOptions> options, std::shared_ptr<const CompactionScheduler> scheduler,
    std::shared_ptr<DbRand> rand, std::shared_ptr<const CompactionStats> stats, std::shared_ptr<const SystemClock> clock,
    MetricsRecorderHelper metrics_recorder, std::stop_token stop) {
  auto writer = QUARN_TRY(CompactorStateWriter::create(std::move(manifest_store), std::move(compactions_store),
                                                       options->manifest_update_timeout.to_clock(), rand, clock,
                                                       std::move(stop)));
  stats->epoch->set(clamp_to_i64(writer.state().manifest().value.compactor_epoch));
  return std::unique_ptr<CompactorEventHandler>(new CompactorEventHandler(
      std::move(writer), std::move(options), std::move(scheduler), std::move(rand), std::move(stats),
      std::move(clock), std::move(metrics_recorder)));
}

std::vector<MessageTickerDef<CompactorMessage>> CompactorEventHandler::tickers() {
  std::vector<MessageTickerDef<CompactorMessage>> tickers;
  tickers.push_back({options_->poll_interval.to_clock(), [] { return CompactorMessage::PollTick; }, std::nullopt});
  tickers.push_back({kCompactorStatsInterval, [] { return CompactorMessage::StatsTick; }, std::nullopt});
  tickers.push_back(
      {options_->commit_compacted_interval.to_clock(), [] { return CompactorMessage::CommitTick; }, std::nullopt});
  return tickers;
}

std::expected<void, VorelDBError> CompactorEventHandler::handle(CompactorMessage message) {
  switch (message) {
    case CompactorMessage::PollTick: return handle_ticker();
    case CompactorMessage::CommitTick: return handle_commit_tick();
    case CompactorMessage::StatsTick: handle_stats_tick(); return {};
  }
  return {};
}

std::expected<void, VorelDBError> CompactorEventHandler::cleanup(MessageStream<CompactorMessage>& /*messages*/,
                                                                 const ClosedResult& /*result*/) {
  return {};
}

std::expected<void, VorelDBError> CompactorEventHandler::handle_ticker() {
  QUARN_TRY(writer_.refresh());
  QUARN_TRY(reclaim_stale_workers());
  update_distributed_compaction_metrics();
  QUARN_TRY(commit_compacted_entries());
  QUARN_TRY(maybe_schedule_compactions());
  return maybe_validate_submitted_compactions();
}

std::expected<void, VorelDBError> CompactorEventHandler::handle_commit_tick() {
  QUARN_TRY(writer_.load_compactions());
  update_distributed_compaction_metrics();
  return commit_compacted_entries();
}

Compaction& CompactorEventHandler::record(const Ulid& id) {
  auto& records = mutable_state().compactions_.value.recent_compactions;
  const auto found = records.find(id);
  if (found == records.end()) quarn::base::program_fault("compaction record vanished during a tick");
  return found->second;
}

std::uint64_t CompactorEventHandler::now_millis() const { return now_millis_of(*clock_); }

std::expected<void, VorelDBError> CompactorEventHandler::reclaim_stale_workers() {
  const std::uint64_t now = now_millis();
  const std::uint64_t timeout = millis_of(options_->worker_heartbeat_timeout);
  std::vector<Ulid> candidates;
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if (compaction.status != S::Running) continue;
    if (!compaction.worker) {
      candidates.push_back(id);
      continue;
    }
    const std::uint64_t heartbeat = compaction.worker->last_heartbeat_ms;
    const std::uint64_t age = now > heartbeat ? now - heartbeat : 0;
    if (timeout < age) candidates.push_back(id);
  }
  if (candidates.empty()) return {};
  for (const auto& id : candidates) {
    Compaction& compaction = record(id);
    if (!compaction.worker) {
      log().error("reclaiming Running compaction that has no worker; this should not happen. please open issue. [id={}]",
                  id.to_string());
    } else {
      log().info("reclaiming stale compaction whose worker's heartbeat timed out [worker_id={}, id={}]",
                 compaction.worker->worker_id, id.to_string());
    }
    compaction.set_worker(std::nullopt);
    compaction.set_status(S::Scheduled);
    mutable_state().compactions_.value.retain_active_and_last_finished();
  }
  QUARN_TRY(writer_.write_compactions_safely());
  stats_->jobs_reclaimed->increment(candidates.size());
  return {};
}

std::expected<void, VorelDBError> CompactorEventHandler::maybe_schedule_compactions() {
  std::uint64_t running = 0;
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if (compaction.status == S::Running) ++running;
  }
  const std::uint64_t limit = options_->max_concurrent_compactions;
  if (running >= limit) {
    log().debug(
        "skipping compaction scheduling since at capacity [running_compactions={}, max_concurrent_compactions={}]",
        running, limit);
    return {};
  }
  const std::uint64_t free = limit - running;
  std::vector<CompactionSpec> proposals = scheduler_->propose(CompactorStateView::from(state()));
  if (proposals.size() > free) proposals.erase(proposals.begin() + static_cast<std::ptrdiff_t>(free), proposals.end());
  for (auto& spec : proposals) {
    Ulid id;
    {
      auto rng = rand_->rng();
      id = gen_ulid(*rng, *clock_);
    }
    log().debug("scheduling new compaction [spec={}, id={}]", spec.debug_string(), id.to_string());
    // A proposal that conflicts with an active record is dropped.
    (void)mutable_state().add_compaction(Compaction::new_compaction(id, std::move(spec)));
  }
  if (proposals.empty()) return {};
  return writer_.write_compactions_safely();
}

std::expected<void, VorelDBError> CompactorEventHandler::maybe_validate_submitted_compactions() {
  std::vector<Compaction> submitted;
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if (compaction.status == S::Submitted) submitted.push_back(compaction);
  }
  if (submitted.empty()) return {};
  bool any_drain = false;
  for (const auto& compaction : submitted) {
    const bool drain = !compaction.spec.is_tiered();
    any_drain = any_drain || drain;
    auto valid = validate_compaction(compaction);
    if (!valid) {
      log().error("compaction validation failed [error={}, compaction={}]", valid.error().debug_string(),
                  compaction.debug_string());
      mutable_state().fail_compaction(record(compaction.id));
    } else if (drain) {
      mutable_state().finish_drain_compaction(compaction.id);
    } else {
      Compaction& stored = record(compaction.id);
      stored.set_ctx(std::nullopt);
      stored.set_status(S::Scheduled);
      mutable_state().compactions_.value.retain_active_and_last_finished();
    }
  }
  if (any_drain) return writer_.write_state_safely();
  return writer_.write_compactions_safely();
}

std::expected<void, VorelDBError> CompactorEventHandler::validate_compaction(const Compaction& compaction) const {
  const CompactionSpec& spec = compaction.spec;
  const auto& sources = spec.sources();
  // 1. Something to compact.
  if (sources.empty()) {
    log().warn("submitted compaction is empty: {}", sources_text(sources));
    return invalid();
  }
  // 2. The root tree is never drained.
  if (!spec.is_tiered() && spec.segment().empty()) {
    log().warn("rejected drain compaction targeting the empty-prefix segment");
    return invalid();
  }
  // 3. The target tree exists.
  const ManifestCore& core = state().manifest().value.core;
  const LsmTreeState* tree = core.tree_for_segment(spec.segment().view());
  if (tree == nullptr) {
    log().warn("submitted compaction targets unknown segment: {}", segment_text(spec.segment()));
    return invalid();
  }
  // 4. Every source is in it.
  for (const auto& source : sources) {
    if (!source_exists(*tree, source)) {
      log().debug("compaction source missing from db state: {}", source.debug_string());
      return invalid();
    }
  }
  // 5. A level-0 merge writes a run above every existing one.
  if (is_l0_only(spec)) {
    std::optional<std::uint32_t> highest;
    if (compaction.status == S::Submitted) {
      highest = highest_run_id(core.trees());
    } else if (compaction.status == S::Compacted) {
      highest = highest_run_id({tree});
    } else {
      log().warn("validate_compaction called with unexpected compaction status [id={}, status={}]",
                 compaction.id.to_string(), debug_name(compaction.status));
      return invalid();
    }
    const std::uint64_t expected = highest ? static_cast<std::uint64_t>(*highest) + 1 : 0;
    if (const auto destination = spec.destination(); destination && *destination < expected) {
      log().warn("compaction destination is lesser than the expected L0-only highest_id: {} {}", *destination,
                 expected);
      return invalid();
    }
  }
  // 6. Level-0 views may only be consumed oldest first; a tiered merge may
  // only overwrite a run it reads.
  if (has_l0_source(spec) && !tree->l0.empty()) {
    if (const SsTableView* surviving = view_below_watermark(*tree, sources)) {
      if (spec.is_tiered()) {
        log().warn("tiered compaction leaves L0 below the new watermark: segment={}, surviving_l0={}",
                   segment_text(spec.segment()), surviving->id.to_string());
      } else {
        log().warn("drain spec leaves L0 below the new watermark: segment={}, surviving_l0={}",
                   segment_text(spec.segment()), surviving->id.to_string());
      }
      return invalid();
    }
  }
  if (const auto* tiered = spec.tiered()) {
    bool destination_used = false;
    for (const auto* any_tree : core.trees()) {
      for (const auto& run : any_tree->compacted) destination_used = destination_used || run.id == tiered->destination;
    }
    const bool in_sources = std::find(sources.begin(), sources.end(), SourceId::sorted_run(tiered->destination)) !=
                            sources.end();
    if (destination_used && !in_sources) {
      log().warn("compaction destination overwrites committed SR not in sources: {}", tiered->destination);
      return invalid();
    }
  }
  // 7. One level-0 merge per segment at a time.
  if (has_l0_source(spec)) {
    for (const auto& [id, other] : state().compactions().value.recent_compactions) {
      if (other.status != S::Scheduled && other.status != S::Running) continue;
      if (has_l0_source(other.spec) && other.spec.segment() == spec.segment()) {
        log().warn("rejected compaction: parallel L0 compaction already active in segment {}",
                   segment_text(spec.segment()));
        return invalid();
      }
    }
  }
  // A submitted merge never shares a source or its destination with a
  // compaction of its segment that is already accepted: one of the two
  // could never run or commit, and its record would stay active.
  if (compaction.status == S::Submitted && spec.is_tiered()) {
    for (const auto& [id, other] : state().compactions().value.recent_compactions) {
      if (other.status != S::Scheduled && other.status != S::Running &&
          other.status != S::Compacted)
        continue;
      if (other.spec.segment() != spec.segment() || !overlaps(spec, other.spec)) continue;
      log().warn(
          "rejected compaction: sources or destination in use by active compaction {} in segment "
          "{}",
          id.to_string(), segment_text(spec.segment()));
      return invalid();
    }
  }
  // 8. The scheduler's own rules; it logs its reason.
  if (!scheduler_->validate(CompactorStateView::from(state()), spec)) return invalid();
  return {};
}

std::expected<void, VorelDBError> CompactorEventHandler::commit_compacted_entries() {
  std::vector<Compaction> compacted;
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if (compaction.status == S::Compacted) compacted.push_back(compaction);
  }
  if (compacted.empty()) return {};
  for (const auto& compaction : compacted) {
    const auto* tiered = compaction.spec.tiered();
    if (tiered == nullptr) {
      // Workers run only tiered compactions; a drain here came from a
      // foreign or damaged compactions file and has no run to commit.
      log().error("compacted drain compaction has no output run, marking Failed [id={}]", compaction.id.to_string());
      mutable_state().fail_compaction(record(compaction.id));
      continue;
    }
    if (!validate_compaction(compaction)) {
      log().info("compacted entry failed validation, marking Failed [id={}]", compaction.id.to_string());
      mutable_state().fail_compaction(record(compaction.id));
      continue;
    }
    SortedRun output{tiered->destination, {}};
    output.sst_views.reserve(compaction.output_ssts.size());
    for (const auto& table : compaction.output_ssts) {
      output.sst_views.push_back(SsTableView::new_view(table.id.ulid(), table));
    }
    mutable_state().finish_compaction(compaction.id, std::move(output));
    stats_->last_compaction_timestamp_sec->set(clamp_to_i64(now_millis() / 1000));
  }
  log_compaction_state();
  return writer_.write_state_safely();
}

void CompactorEventHandler::log_compaction_state() const {
  state().manifest().value.core.log_db_runs();
  const bool debug = log().should_log(spdlog::level::debug);
  const bool info = log().should_log(spdlog::level::info);
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if (!is_active(compaction.status)) continue;
    if (debug) {
      log().debug("in-flight compaction [compaction={}]", compaction.debug_string());
    } else if (info) {
      log().info("in-flight compaction [compaction={}]", compaction.display());
    }
  }
}

CompactionProgress measure_compaction_progress(const ManifestCore& core, const Compactions& compactions,
                                               std::uint64_t now_ms) {
  const double now = static_cast<double>(now_ms);
  CompactionProgress totals;
  double total_elapsed = 0;
  for (const auto& [id, compaction] : compactions.recent_compactions) {
    if (compaction.status != S::Submitted && compaction.status != S::Scheduled && compaction.status != S::Running) {
      continue;
    }
    // Records read from the file are counted before validation, so their
    // segment or sources may be missing: those count nothing.
    std::uint64_t source_bytes = 0;
    const LsmTreeState* tree = core.tree_for_segment(compaction.spec.segment().view());
    if (tree == nullptr) {
      log().debug("compaction target segment missing from manifest [id={}]", id.to_string());
    } else {
      for (const auto& source : compaction.spec.sources()) {
        if (source.kind() == SourceId::Kind::SstView) {
          const auto view = std::find_if(tree->l0.begin(), tree->l0.end(),
                                         [&](const SsTableView& v) { return v.id == source.view_id(); });
          if (view == tree->l0.end()) {
            log().debug("compaction source view not found in L0 [id={}, source={}]", id.to_string(),
                        source.debug_string());
          } else {
            source_bytes = saturating_add(source_bytes, view->estimate_size());
          }
          continue;
        }
        const auto run = std::find_if(tree->compacted.begin(), tree->compacted.end(),
                                      [&](const SortedRun& r) { return r.id == source.run_id(); });
        if (run == tree->compacted.end()) {
          log().debug("compaction source sorted run not found [id={}, source={}]", id.to_string(),
                      source.debug_string());
          continue;
        }
        for (const auto& view : run->sst_views) source_bytes = saturating_add(source_bytes, view.estimate_size());
      }
    }
    const std::uint64_t start = id.timestamp_ms();
    const double elapsed = start == 0 ? 0.0 : (now - static_cast<double>(start)) / 1000.0;
    const std::uint64_t processed = compaction.bytes_processed;
    const std::uint64_t throughput =
        elapsed > 0 ? static_cast<std::uint64_t>(static_cast<double>(processed) / elapsed) : 0;
    std::uint64_t progress = 0;
    if (source_bytes != 0) {
      const std::uint64_t scaled = processed > std::numeric_limits<std::uint64_t>::max() / 100
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : processed * 100;
      progress = scaled / source_bytes;
    }
    log().debug(
        "compaction progress [id={}, progress={}%, processed_bytes={}, estimated_source_bytes={}, elapsed={:.2f}s, "
        "throughput={}/s]",
        id.to_string(), progress, format_bytes_si(processed), format_bytes_si(source_bytes), elapsed,
        format_bytes_si(throughput));
    totals.total_bytes_being_compacted = saturating_add(totals.total_bytes_being_compacted, source_bytes);
    totals.bytes_processed = saturating_add(totals.bytes_processed, processed);
    total_elapsed += elapsed;
  }
  if (total_elapsed > 0) {
    totals.throughput_bytes_per_sec =
        static_cast<std::int64_t>(static_cast<double>(totals.bytes_processed) / total_elapsed);
  }
  return totals;
}

void CompactorEventHandler::handle_stats_tick() {
  log_compaction_state();
  const CompactionProgress totals =
      measure_compaction_progress(state().manifest().value.core, state().compactions().value, now_millis());
  stats_->total_bytes_being_compacted->set(clamp_to_i64(totals.total_bytes_being_compacted));
  stats_->total_throughput_bytes_per_sec->set(totals.throughput_bytes_per_sec);
}

void CompactorEventHandler::update_distributed_compaction_metrics() {
  std::set<Ulid> claimed;
  std::map<std::string, std::uint64_t> heartbeats;
  for (const auto& [id, compaction] : state().compactions().value.recent_compactions) {
    if ((compaction.status != S::Running && compaction.status != S::Compacted) || !compaction.worker) continue;
    claimed.insert(id);
    auto [slot, inserted] = heartbeats.try_emplace(compaction.worker->worker_id, compaction.worker->last_heartbeat_ms);
    if (!inserted) slot->second = std::max(slot->second, compaction.worker->last_heartbeat_ms);
  }
  const auto newly_claimed = static_cast<std::uint64_t>(std::count_if(
      claimed.begin(), claimed.end(), [&](const Ulid& id) { return !claimed_compaction_ids_.contains(id); }));
  if (newly_claimed > 0) stats_->jobs_claimed->increment(newly_claimed);
  claimed_compaction_ids_ = std::move(claimed);
  for (const auto& [worker_id, heartbeat] : heartbeats) {
    auto gauge = worker_heartbeat_gauges_.find(worker_id);
    if (gauge == worker_heartbeat_gauges_.end()) {
      gauge = worker_heartbeat_gauges_
                  .emplace(worker_id, metrics_recorder_.gauge(kWorkerLastHeartbeatMetric)
                                          .labels({{"worker_id", worker_id}})
                                          .register_metric())
                  .first;
    }
    gauge->second->set(clamp_to_i64(heartbeat));
  }
}

}  // namespace voreldb
