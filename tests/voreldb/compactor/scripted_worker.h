// A compaction worker in another process, played by a test: it meets the
// compactor only through the compactions file. It claims Scheduled records,
// refreshes the heartbeat of its claims and finishes them as Compacted with
// the output tables a callback makes from the newest stored manifest.
//
// Thread-compatible: one test thread drives it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voreldb/compactions/compactions_store.h"
#include "voreldb/manifest/manifest_store.h"

namespace voreldb::compactor_testing {

class ScriptedWorker {
 public:
  // The output tables of a record, made from the sources it reads in
  // `core` (the newest stored manifest).
  using Compact = std::function<std::expected<std::vector<SsTableHandle>, VorelDBError>(const Compaction& record,
                                                                                         const ManifestCore& core)>;

  ScriptedWorker(std::string id, std::shared_ptr<ManifestStore> manifests,
                 std::shared_ptr<CompactionsStore> compactions, std::shared_ptr<const quarn::base::Clock> clock,
                 Compact compact)
      : id_(std::move(id)),
        manifests_(std::move(manifests)),
        compactions_(std::move(compactions)),
        clock_(std::move(clock)),
        compact_(std::move(compact)) {}

  // One pass over the stored file: a Scheduled record is claimed (Running,
  // heartbeat now); a Running record of this worker, claimed in an earlier
  // pass, is finished (Compacted with its outputs). One write when anything
  // changed; the number of records changed.
  std::expected<std::size_t, VorelDBError> step() {
    return change([&](Compaction& record, const ManifestCore& core) -> std::expected<bool, VorelDBError> {
      if (record.status == CompactionStatus::Scheduled) {
        record.status = CompactionStatus::Running;
        record.worker = WorkerSpec{id_, now_ms()};
        return true;
      }
      if (record.status != CompactionStatus::Running || !record.worker || record.worker->worker_id != id_) {
        return false;
      }
      record.output_ssts = QUARN_TRY(compact_(record, core));
      record.status = CompactionStatus::Compacted;
      return true;
    });
  }

  // Refreshes the heartbeat of every Running claim of this worker.
  std::expected<std::size_t, VorelDBError> heartbeat() {
    return change([&](Compaction& record, const ManifestCore&) -> std::expected<bool, VorelDBError> {
      if (record.status != CompactionStatus::Running || !record.worker || record.worker->worker_id != id_) {
        return false;
      }
      record.worker->last_heartbeat_ms = now_ms();
      return true;
    });
  }

 private:
  std::uint64_t now_ms() const { return quarn::base::unix_millis(clock_->now()).value_or(0); }

  std::expected<std::size_t, VorelDBError> change(
      const std::function<std::expected<bool, VorelDBError>(Compaction&, const ManifestCore&)>& edit) {
    std::optional<StoredCompactions> stored = QUARN_TRY(StoredCompactions::try_load(compactions_));
    if (!stored) return 0;
    const auto latest = QUARN_TRY(manifests_->read_latest_manifest());
    auto dirty = stored->prepare_dirty();
    std::size_t changed = 0;
    for (auto& [id, record] : dirty.value.recent_compactions) {
      const bool edited = QUARN_TRY(edit(record, latest.second.core));
      if (edited) ++changed;
    }
    if (changed == 0) return 0;
    QUARN_TRY(stored->update(std::move(dirty)));
    return changed;
  }

  std::string id_;
  std::shared_ptr<ManifestStore> manifests_;
  std::shared_ptr<CompactionsStore> compactions_;
  std::shared_ptr<const quarn::base::Clock> clock_;
  Compact compact_;
};

}  // namespace voreldb::compactor_testing
