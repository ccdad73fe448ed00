// Fencing the previous writer when a writer opens.
//
// Two fences: the writer epoch in the manifest (a new manifest version with
// the stored epoch + 1), which stops an older writer's manifest updates, and
// an empty object written only if absent at the first free WAL id, which
// makes an older writer's next WAL table write find its id taken.
//
// Thread-safety: thread-compatible; used once by the opening thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>

#include "voreldb/clock.h"
#include "voreldb/config/settings.h"
#include "voreldb/error.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

struct FencedWriter {
  FenceableManifest manifest;
  // The working copy taken after the fence.
  DirtyObject<Manifest> dirty;
  // The first WAL id to replay: the dirty copy's replay_after_wal_id + 1.
  std::uint64_t replay_from_wal_id = 0;
  // The first WAL id this writer may write: the fence id + 1.
  std::uint64_t next_wal_id = 0;
};

class WriterFencer {
 public:
  WriterFencer(std::shared_ptr<const TableStore> table_store, const Settings& settings,
               std::shared_ptr<const SystemClock> clock);

  // Claims the next writer epoch and puts the WAL fence. Fenced when a newer
  // writer's epoch shows up; BackgroundTaskCancelled when `stop` is
  // requested before the fence lands (a store that answers "already exists"
  // to every put would otherwise keep the loop going).
  std::expected<FencedWriter, VorelDBError> fence(StoredManifest stored, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<const TableStore> table_store_;
  std::shared_ptr<const SystemClock> clock_;
  Duration manifest_update_timeout_;
};

}  // namespace voreldb
