#include "voreldb/flusher/uploader.h"

#include <future>
#include <shared_mutex>
#include <utility>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/waker.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/iter/retention_iterator.h"
#include "voreldb/memtable/memtable.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::memtable_flusher::uploader";

bool has_prefix(quarn::base::ByteView key, const quarn::base::Bytes& prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

std::expected<Uploader, VorelDBError> Uploader::start(std::shared_ptr<DbInner> inner,
                                                      SafeSender<TrackerMessage> tracker_tx,
                                                      MessageHandlerExecutor& executor, std::stop_token stop) {
  auto [tx, rx] = SafeSender<UploadJob>::unbounded_channel(inner->status_manager->result_reader());
  std::vector<std::unique_ptr<MessageHandler<UploadJob>>> handlers;
  for (std::uint64_t i = 0; i < inner->settings.l0_flush_parallelism; ++i) {
    handlers.push_back(std::make_unique<UploadHandler>(inner, tracker_tx, stop));
  }
  QUARN_TRY(executor.add_handlers<UploadJob>(std::string(kUploaderTaskName), std::move(handlers), std::move(rx)));
  return Uploader(std::move(tx));
}

std::expected<void, VorelDBError> Uploader::submit(std::shared_ptr<ImmutableMemtable> memtable) const {
  return tx_.send(UploadJob{std::move(memtable)});
}

UploadHandler::UploadHandler(std::shared_ptr<DbInner> inner, SafeSender<TrackerMessage> tracker_tx,
                             std::stop_token stop)
    : inner_(std::move(inner)),
      tracker_tx_(std::move(tracker_tx)),
      stop_(std::move(stop)),
      retry_delay_(inner_->settings.manifest_poll_interval.to_clock()) {}

std::expected<void, VorelDBError> UploadHandler::handle(UploadJob job) {
  UploadedMemtable uploaded = QUARN_TRY(upload_with_retry(job.memtable));
  return tracker_tx_.send(TrackerMessage{TrackerMessage::Uploaded{std::move(uploaded)}});
}

std::expected<void, VorelDBError> UploadHandler::cleanup(MessageStream<UploadJob>& jobs, const ClosedResult& result) {
  if (!result) return {};
  while (std::optional<UploadJob> job = jobs.next()) QUARN_TRY(handle(std::move(*job)));
  return {};
}

std::expected<UploadedMemtable, VorelDBError> UploadHandler::upload_with_retry(
    const std::shared_ptr<ImmutableMemtable>& memtable) {
  std::vector<EncodedSegmentSst> tables = QUARN_TRY(build_imm_ssts(*inner_, *memtable));
  const std::optional<std::uint64_t> first_seq = memtable->table()->first_seq();
  const std::optional<std::uint64_t> last_seq = memtable->table()->last_seq();
  if (!first_seq || !last_seq) quarn::base::program_fault("flush of l0 with no entries");

  UploadedMemtable uploaded{{}, memtable, *first_seq, *last_seq};
  // Each table keeps the id drawn for its segment at admission.
  const SegmentSet touched = memtable->touched_segments();
  const std::vector<quarn::base::Ulid>& drawn = memtable->l0_table_ids();
  auto id_for = [&](const EncodedSegmentSst& table) -> std::optional<quarn::base::Ulid> {
    std::size_t index = 0;
    if (!touched.empty()) {
      const auto found = touched.find(table.segment_prefix);
      if (found == touched.end()) return std::nullopt;
      index = static_cast<std::size_t>(std::distance(touched.begin(), found));
    }
    if (index >= drawn.size()) return std::nullopt;
    return drawn[index];
  };
  if (tables.size() == 1) {
    SegmentedSstHandle handle = QUARN_TRY(upload_segment_sst(tables.front(), id_for(tables.front())));
    uploaded.ssts.push_back(std::move(handle));
    return uploaded;
  }
  // Several segments are written at once; the first failure in table order
  // decides (the others still finish, as each owns what it writes).
  std::vector<std::future<std::expected<SegmentedSstHandle, VorelDBError>>> writes;
  for (const EncodedSegmentSst& table : tables) {
    writes.push_back(std::async(std::launch::async, [this, &table, id = id_for(table)] {
      return upload_segment_sst(table, id);
    }));
  }
  std::optional<VorelDBError> failure;
  for (auto& write : writes) {
    auto handle = write.get();
    if (!handle) {
      if (!failure) failure = std::move(handle).error();
      continue;
    }
    uploaded.ssts.push_back(std::move(*handle));
  }
  if (failure) return std::unexpected(std::move(*failure));
  return uploaded;
}

std::expected<SegmentedSstHandle, VorelDBError> UploadHandler::upload_segment_sst(
    const EncodedSegmentSst& table, std::optional<quarn::base::Ulid> drawn) const {
  const SsTableId id = [&] {
    if (drawn) return SsTableId::compacted(*drawn);
    auto rng = inner_->rand->rng();
    return SsTableId::compacted(gen_ulid(*rng, *inner_->system_clock));
  }();
  const std::uint64_t size = table.table.encoded_size();
  for (;;) {
    auto written = inner_->table_store->write_sst(id, table.table, true);
    if (written) {
      inner_->stats->l0_flush_bytes->increment(size);
      return SegmentedSstHandle{std::move(*written), table.segment_prefix};
    }
    if (inner_->wal_enabled && !inner_->check_closed()) {
      quarn::base::logger(kLogTarget)
          .info("skipping l0 upload retry during shutdown [sst_id={}, error={}]", id.debug_string(),
                written.error().debug_string());
      return std::unexpected(std::move(written).error());
    }
    // The wait ends early when the uploader is stopped, so a close never
    // hangs on a store that keeps failing.
    const auto waker = quarn::base::Waker::create();
    const std::stop_callback on_stop(stop_, [&waker] { waker->wake(); });
    if (stop_.stop_requested()) return std::unexpected(std::move(written).error());
    inner_->system_clock->park_until(waker, inner_->system_clock->monotonic_now() + retry_delay_);
    if (stop_.stop_requested()) return std::unexpected(std::move(written).error());
  }
}

std::expected<BoxedRowEntryIterator, VorelDBError> iter_imm_table(const DbInner& inner,
                                                                  const ImmutableMemtable& memtable) {
  const DbStateView view = inner.state->view();
  std::uint64_t retention_seq = inner.oracle->last_remote_persisted_seq();
  if (const std::optional<std::uint64_t> active = inner.min_active_seq()) {
    retention_seq = std::min(retention_seq, *active);
  }
  BoxedRowEntryIterator source = std::make_unique<MemTableIterator>(memtable.table()->iter());
  if (inner.merge_operator) {
    source = std::make_unique<MergeOperatorIterator>(inner.merge_operator, std::move(source), false, retention_seq);
  }
  RetentionIterator::Options options;
  options.retention_min_seq = retention_seq;
  options.expiry_now = inner.mono_clock->last_tick();
  options.system_clock = inner.system_clock;
  options.sequence_tracker = std::make_shared<const SequenceTracker>(view.core().sequence_tracker);
  BoxedRowEntryIterator rows = std::make_unique<RetentionIterator>(std::move(source), std::move(options));
  QUARN_TRY(rows->init());
  return rows;
}

std::expected<std::vector<EncodedSegmentSst>, VorelDBError> build_imm_ssts(const DbInner& inner,
                                                                           const ImmutableMemtable& memtable) {
  std::vector<EncodedSegmentSst> tables;
  BoxedRowEntryIterator rows = QUARN_TRY(iter_imm_table(inner, memtable));
  const SegmentSet segments = inner.prefix_extractor ? memtable.touched_segments() : SegmentSet{};
  if (inner.prefix_extractor && segments.empty() && !memtable.table()->is_empty()) {
    return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  }
  auto prefix = segments.begin();
  const quarn::base::Bytes no_prefix;
  EncodedSsTableBuilder builder = inner.table_store->format().table_builder();
  std::size_t rows_in_table = 0;
  auto close_table = [&]() -> std::expected<void, VorelDBError> {
    EncodedSsTableBuilder finished = std::exchange(builder, inner.table_store->format().table_builder());
    if (rows_in_table == 0) return {};
    rows_in_table = 0;
    EncodedSsTable table = QUARN_TRY(std::move(finished).build());
    tables.push_back(EncodedSegmentSst{std::move(table), inner.prefix_extractor ? *prefix : no_prefix});
    return {};
  };
  for (;;) {
    std::optional<RowEntry> row = QUARN_TRY(rows->next());
    if (!row) break;
    if (inner.prefix_extractor) {
      while (!has_prefix(row->key, *prefix)) {
        QUARN_TRY(close_table());
        if (++prefix == segments.end()) {
          quarn::base::program_fault(
              "entry key has no matching prefix in touched_segments — extractor output inconsistent with recorded "
              "set");
        }
      }
    }
    QUARN_TRY(builder.add(*row));
    ++rows_in_table;
  }
  if (!inner.prefix_extractor || prefix != segments.end()) QUARN_TRY(close_table());
  return tables;
}

}  // namespace voreldb
