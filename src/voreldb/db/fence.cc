#include "voreldb/db/fence.h"

#include <string>

#include "base/program_fault.h"

namespace voreldb {

namespace {

std::expected<void, VorelDBError> check_not_cancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{"writer fence"}));
  return {};
}

}  // namespace

WriterFencer::WriterFencer(std::shared_ptr<const TableStore> table_store, const Settings& settings,
                           std::shared_ptr<const SystemClock> clock)
    : table_store_(std::move(table_store)),
      clock_(std::move(clock)),
      manifest_update_timeout_(settings.manifest_update_timeout.to_clock()) {}

std::expected<FencedWriter, VorelDBError> WriterFencer::fence(StoredManifest stored, std::stop_token stop) const {
  QUARN_TRY(check_not_cancelled(stop));
  std::uint64_t empty_wal_id = QUARN_TRY(table_store_->next_wal_sst_id(stored.manifest().core.replay_after_wal_id));
  FenceableManifest manifest =
      QUARN_TRY(FenceableManifest::init_writer(std::move(stored), manifest_update_timeout_, clock_));
  DirtyObject<Manifest> dirty = QUARN_TRY(manifest.prepare_dirty());
  if (dirty.value.core.replay_after_wal_id >= empty_wal_id) {
    // A writer moved the manifest past the search meanwhile.
    QUARN_TRY(check_not_cancelled(stop));
    empty_wal_id = QUARN_TRY(table_store_->next_wal_sst_id(dirty.value.core.replay_after_wal_id));
    QUARN_TRY(manifest.refresh());
    dirty = QUARN_TRY(manifest.prepare_dirty());
    if (empty_wal_id <= dirty.value.core.replay_after_wal_id) {
      quarn::base::program_fault("WAL fence id at or below the manifest's replay_after_wal_id");
    }
  }
  for (;;) {
    QUARN_TRY(check_not_cancelled(stop));
    auto put = table_store_->write_wal_fence(empty_wal_id);
    if (!put && put.error().code() != VorelDBError::Code::Fenced) return std::unexpected(std::move(put).error());
    QUARN_TRY(manifest.refresh());
    dirty = QUARN_TRY(manifest.prepare_dirty());
    if (put) {
      if (empty_wal_id <= dirty.value.core.replay_after_wal_id) {
        quarn::base::program_fault("WAL fence id at or below the manifest's replay_after_wal_id");
      }
      const std::uint64_t replay_from = dirty.value.core.replay_after_wal_id + 1;
      return FencedWriter{std::move(manifest), std::move(dirty), replay_from, empty_wal_id + 1};
    }
    // Another writer took the id after the search: try the next one.
    ++empty_wal_id;
  }
}

}  // namespace voreldb
