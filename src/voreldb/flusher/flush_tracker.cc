#include "voreldb/flusher/flush_tracker.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/logging.h"
#include "base/overloaded.h"
#include "base/program_fault.h"
#include "voreldb/db/db_state.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::memtable_flusher::tracker";

enum class Stall : std::uint8_t { None, NumSsts, NumSstsPerKey };

Stall stall_for(std::uint64_t in_flight, std::uint64_t l0, std::uint64_t overlap, const Settings& settings) {
  if (in_flight + l0 >= settings.l0_max_ssts) return Stall::NumSsts;
  if (in_flight + overlap >= settings.l0_max_ssts_per_key) return Stall::NumSstsPerKey;
  return Stall::None;
}

}  // namespace

FlushTrackerStats FlushTrackerStats::create(const MetricsRecorderHelper& helper) {
  auto counter = [&](std::string_view name) { return helper.counter(name).register_metric(); };
  FlushTrackerStats stats;
  stats.memtable_freeze_count = counter("voreldb.memtable_flush.memtable_freeze_count");
  stats.checkpoint_request_count = counter("voreldb.memtable_flush.checkpoint_request_count");
  stats.flush_request_count = counter("voreldb.memtable_flush.flush_request_count");
  stats.l0_upload_count = counter("voreldb.memtable_flush.l0_upload_count");
  stats.l0_flush_count = counter("voreldb.memtable_flush.l0_flush_count");
  stats.manifest_refresh_count = counter("voreldb.memtable_flush.manifest_refresh_count");
  return stats;
}

FlushTracker::FlushTracker(std::shared_ptr<DbInner> inner, std::unique_ptr<UploadSink> uploader,
                           ManifestWriter manifest_writer, FlushTrackerStats stats)
    : inner_(std::move(inner)),
      uploader_(std::move(uploader)),
      manifest_writer_(std::move(manifest_writer)),
      stats_(std::move(stats)) {}

std::expected<void, VorelDBError> FlushTracker::handle(TrackerMessage message) {
  return std::visit(
      quarn::base::Overloaded{
          [&](TrackerMessage::MemtableFrozen&) {
            stats_.memtable_freeze_count->increment(1);
            return reconcile_and_dispatch();
          },
          [&](TrackerMessage::FlushRequest& request) {
            stats_.flush_request_count->increment(1);
            return handle_flush_request(std::move(request.reply), request.wait_for_tracked);
          },
          [&](TrackerMessage::Uploaded& uploaded) {
            stats_.l0_upload_count->increment(1);
            return handle_uploaded(std::move(uploaded.memtable));
          },
          [&](TrackerMessage::L0Flushed& flushed) {
            stats_.l0_flush_count->increment(1);
            while (!tracked_.empty() && tracked_.front().last_seq <= flushed.through_seq) tracked_.pop_front();
            return reconcile_and_dispatch();
          },
          [&](TrackerMessage::ManifestRefreshed&) {
            stats_.manifest_refresh_count->increment(1);
            return reconcile_and_dispatch();
          },
          [&](TrackerMessage::RefreshManifest& refresh) -> std::expected<void, VorelDBError> {
            auto sent = manifest_writer_.send_or_return(
                ManifestWriterCommand{ManifestWriterCommand::RefreshManifest{std::move(refresh.reply)}});
            if (sent) return {};
            auto& command = std::get<ManifestWriterCommand::RefreshManifest>(sent.error().message.command);
            (void)std::move(*command.reply).send(std::unexpected(sent.error().error));
            return std::unexpected(std::move(sent.error().error));
          },
      },
      message.message);
}

std::expected<void, VorelDBError> FlushTracker::reconcile_and_dispatch() {
  std::shared_ptr<const COWDbState> snapshot;
  {
    std::shared_lock lock(inner_->state->mutex);
    snapshot = inner_->state->state.state();
  }
  for (auto it = snapshot->imm_memtable.rbegin(); it != snapshot->imm_memtable.rend(); ++it) {
    const std::optional<std::uint64_t> first = (*it)->table()->first_seq();
    const std::optional<std::uint64_t> last = (*it)->table()->last_seq();
    if (!first || !last) quarn::base::program_fault("immutable memtable has no entries");
    const bool known =
        std::any_of(tracked_.begin(), tracked_.end(), [&](const TrackedImm& entry) { return entry.last_seq == *last; });
    if (known) continue;
    // The table ids are drawn now, oldest memtable first; uploads may run
    // in any order but keep these ids through their retries.
    if ((*it)->l0_table_ids().empty()) {
      const std::size_t tables = std::max<std::size_t>((*it)->touched_segments().size(), 1);
      std::vector<quarn::base::Ulid> ids;
      auto rng = inner_->rand->rng();
      for (std::size_t i = 0; i < tables; ++i) ids.push_back(gen_ulid(*rng, *inner_->system_clock));
      (*it)->assign_l0_table_ids(std::move(ids));
    }
    tracked_.push_back(TrackedImm{*it, *first, *last, TrackedImmState::Pending});
  }
  return dispatch_ready_memtables();
}

std::expected<void, VorelDBError> FlushTracker::dispatch_ready_memtables() {
  for (;;) {
    auto candidate = std::find_if(tracked_.begin(), tracked_.end(),
                                  [](const TrackedImm& entry) { return entry.state == TrackedImmState::Pending; });
    if (candidate == tracked_.end()) return {};

    const DbStateView view = inner_->state->view();
    const ManifestCore& core = view.core();
    const SegmentSet touched = candidate->memtable->touched_segments();
    Stall stall = Stall::None;
    if (touched.empty()) {
      std::uint64_t l0 = 0;
      std::uint64_t overlap = 0;
      for (const LsmTreeState* tree : core.trees()) {
        l0 = std::max<std::uint64_t>(l0, tree->l0.size());
        overlap = std::max<std::uint64_t>(overlap, max_l0_overlap(tree->l0));
      }
      const auto in_flight = static_cast<std::uint64_t>(std::count_if(
          tracked_.begin(), tracked_.end(), [](const TrackedImm& e) { return e.state != TrackedImmState::Pending; }));
      stall = stall_for(in_flight, l0, overlap, inner_->settings);
    } else {
      for (const quarn::base::Bytes& prefix : touched) {
        const LsmTreeState* tree = core.tree_for_segment(prefix);
        const std::uint64_t l0 = tree ? tree->l0.size() : 0;
        const std::uint64_t overlap = tree ? max_l0_overlap(tree->l0) : 0;
        const auto in_flight =
            static_cast<std::uint64_t>(std::count_if(tracked_.begin(), tracked_.end(), [&](const TrackedImm& e) {
              if (e.state == TrackedImmState::Pending) return false;
              const SegmentSet other = e.memtable->touched_segments();
              return other.empty() || other.contains(prefix);
            }));
        stall = stall_for(in_flight, l0, overlap, inner_->settings);
        if (stall != Stall::None) break;
      }
    }
    if (stall == Stall::NumSsts) {
      inner_->stats->l0_stall_count_num_ssts->increment(1);
      return {};
    }
    if (stall == Stall::NumSstsPerKey) {
      inner_->stats->l0_stall_count_num_ssts_per_key->increment(1);
      return {};
    }
    candidate->state = TrackedImmState::Uploading;
    quarn::base::logger(kLogTarget)
        .debug("dispatching l0 upload [first_seq={}, last_seq={}]", candidate->first_seq, candidate->last_seq);
    QUARN_TRY(uploader_->submit(candidate->memtable));
  }
}

std::expected<void, VorelDBError> FlushTracker::handle_uploaded(UploadedMemtable uploaded) {
  auto& log = quarn::base::logger(kLogTarget);
  if (log.should_log(spdlog::level::debug)) {
    std::vector<std::string> ids;
    for (const SegmentedSstHandle& sst : uploaded.ssts) ids.push_back(sst.handle.id.debug_string());
    log.debug("l0 upload completed [first_seq={}, last_seq={}, sst_ids=[{}]]", uploaded.first_seq, uploaded.last_seq,
              fmt::join(ids, ", "));
  }
  auto entry = std::find_if(tracked_.begin(), tracked_.end(),
                            [&](const TrackedImm& e) { return e.last_seq == uploaded.last_seq; });
  if (entry == tracked_.end()) quarn::base::program_fault("tracked imm not found for last_seq");
  entry->state = TrackedImmState::Uploaded;
  return manifest_writer_.send(ManifestWriterCommand{ManifestWriterCommand::Uploaded{std::move(uploaded)}});
}

std::expected<void, VorelDBError> FlushTracker::handle_flush_request(FlushReplyTx reply, bool wait_for_tracked) {
  auto dispatched = reconcile_and_dispatch();
  if (!dispatched) {
    (void)std::move(reply).send(std::unexpected(dispatched.error()));
    return dispatched;
  }
  std::optional<std::uint64_t> bound;
  if (wait_for_tracked && !tracked_.empty()) bound = tracked_.back().last_seq;
  return manifest_writer_.send_flush(bound, std::move(reply));
}

std::expected<void, VorelDBError> FlushTracker::cleanup(MessageStream<TrackerMessage>& messages,
                                                        const ClosedResult& result) {
  const VorelDBError drain_error = result ? VorelDBError(VorelDBError::Code::Closed) : result.error();
  while (std::optional<TrackerMessage> message = messages.next()) {
    if (auto* flush = std::get_if<TrackerMessage::FlushRequest>(&message->message)) {
      (void)std::move(flush->reply).send(std::unexpected(drain_error));
    } else if (auto* refresh = std::get_if<TrackerMessage::RefreshManifest>(&message->message)) {
      (void)std::move(refresh->reply).send(std::unexpected(drain_error));
    } else {
      (void)handle(std::move(*message));
    }
  }
  return {};
}

}  // namespace voreldb
