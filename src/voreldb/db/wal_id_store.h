// WAL ids taken from the working manifest's `next_wal_sst_id` under the
// database state's write lock, so ids handed out in one process are
// consecutive and continue from where the open path left the manifest.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <memory>
#include <mutex>

#include "voreldb/db/db_state.h"
#include "voreldb/db/wal_buffer.h"

namespace voreldb {

class DbStateWalIdStore final : public WalIdStore {
 public:
  explicit DbStateWalIdStore(std::shared_ptr<GuardedDbState> state) : state_(std::move(state)) {}

  std::uint64_t next_wal_id() override {
    std::unique_lock lock(state_->mutex);
    return state_->state.modify([](StateModifier& modifier) {
      return modifier.state.manifest.value.core.next_wal_sst_id++;
    });
  }

 private:
  std::shared_ptr<GuardedDbState> state_;
};

}  // namespace voreldb
