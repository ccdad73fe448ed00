// The sequence oracle: how far the sequence numbers of write batches have
// got: handed out (`last_seq`), visible to reads (`last_committed_seq`) and
// durable in the object store (`last_remote_persisted_seq`).
//
// The counters never decrease: apart from the batch writer's add-one on
// `last_seq`, every change is an atomic maximum.
//
// Thread-safety: safe for concurrent access; the counters are lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voreldb/manifest/db_status_manager.h"

namespace voreldb {

// The two bounds a reader needs.
class Oracle {
 public:
  virtual ~Oracle() = default;
  virtual std::uint64_t last_committed_seq() const = 0;
  virtual std::uint64_t last_remote_persisted_seq() const = 0;
};

class DbOracle final : public Oracle {
 public:
  // All three counters start at `initial_seq`, the manifest's last level-0
  // sequence number.
  DbOracle(std::uint64_t initial_seq, std::shared_ptr<const DbStatusManager> status_manager);

  std::uint64_t last_seq() const { return last_seq_.load(); }
  std::uint64_t last_committed_seq() const override { return last_committed_seq_.load(); }
  std::uint64_t last_remote_persisted_seq() const override { return last_remote_persisted_seq_.load(); }

  // Adds one to `last_seq` and returns the new value: the next batch's
  // sequence number.
  std::uint64_t next_seq() { return last_seq_.fetch_add(1) + 1; }
  void raise_last_seq(std::uint64_t seq);
  void raise_last_committed_seq(std::uint64_t seq);

  // Raises `last_remote_persisted_seq` and reports the durable sequence
  // number to the database status.
  void advance_durable_seq(std::uint64_t seq);

 private:
  std::shared_ptr<const DbStatusManager> status_manager_;
  std::atomic<std::uint64_t> last_seq_;
  std::atomic<std::uint64_t> last_committed_seq_;
  std::atomic<std::uint64_t> last_remote_persisted_seq_;
};

}  // namespace voreldb
