// The writer's node and edge id allocators.
//
// Ids are handed out in ascending order, never twice, also across restarts of
// the writer, without a storage write per id. The allocator keeps the next
// free id and a leased ceiling in memory and records the ceiling in a
// watermark row (0xFF then "next_node_id" or "next_edge_id", 8 bytes
// big-endian) before any id below it is returned. A claim is one
// compare-and-swap on `next_id`; only a claim that crosses the ceiling takes
// the lease mutex and persists a higher ceiling, rounded up to a multiple of
// the lease size. After a restart the allocator continues at the persisted
// ceiling, skipping the unused rest of the last lease.
//
// The id space ends below 2^64 - 1: a claim whose exclusive end would pass
// 2^64 - 1 fails with "Identifier exhausted: node ID" (or "edge ID") and
// claims nothing, and a rounded ceiling saturates at 2^64 - 1.
//
// Thread-safety: safe for concurrent access. Callers wait on the lease mutex
// only when their claim crosses the ceiling or before the first load.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/failpoint.h"
#include "db/error.h"
#include "db/execution/id_allocator.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db {

using execution::IdRange;

// Evaluated before every watermark put; an error there fails the put as a
// storage error (tests use it to fail extensions).
inline constexpr std::string_view kPersistWatermarkFailPoint = "id_allocator_persist_watermark";

class IdAllocator {
 public:
  // REQUIRES: lease_size >= 1. `identifier` names the ids in the exhausted
  // error ("node ID"). No storage access.
  IdAllocator(voreldb::Db db, base::Bytes metadata_key, std::uint64_t lease_size,
              std::string identifier,
              std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);
  IdAllocator(const IdAllocator&) = delete;
  IdAllocator& operator=(const IdAllocator&) = delete;

  std::expected<std::uint64_t, QuarnDbError> allocate();
  // `count` consecutive ids start..start+count; 0..0 for a count of 0,
  // without any lock or storage access.
  std::expected<IdRange, QuarnDbError> allocate_batch(std::uint64_t count);

  // The slow path: the first load, or a claim after waiting for the lease
  // mutex. REQUIRES: count >= 1.
  std::expected<IdRange, QuarnDbError> initialize_and_allocate(std::uint64_t count);
  // The persisted ceiling; 0 when the row is absent.
  std::expected<std::uint64_t, QuarnDbError> load_persisted_watermark() const;
  // Writes `next_id` rounded up to the lease size as the new ceiling and
  // publishes it only once the write succeeded.
  // REQUIRES: lease_mutex_ held.
  std::expected<void, QuarnDbError> persist_lease_extension();
  // Extends the lease unless an extension already covers every claim.
  std::expected<void, QuarnDbError> ensure_lease_covers_claimed_ids();

  // The in-memory state, for tests and diagnostics.
  std::uint64_t next_id() const { return next_id_.load(std::memory_order_acquire); }
  std::uint64_t leased_ceiling() const { return leased_ceiling_.load(std::memory_order_acquire); }
  const base::Bytes& metadata_key() const { return metadata_key_; }

 private:
  // Moves `next_id` by `count` unless the end would pass 2^64 - 1.
  std::expected<IdRange, QuarnDbError> claim(std::uint64_t count);
  // A claim followed by an extension when it ends above the ceiling.
  std::expected<IdRange, QuarnDbError> claim_and_cover(std::uint64_t count);

  // Constant after construction.
  voreldb::Db db_;
  const base::Bytes metadata_key_;
  const std::uint64_t lease_size_;
  const std::string identifier_;
  const std::shared_ptr<base::FailPointRegistry> failpoints_;

  std::atomic<std::uint64_t> next_id_{0};
  // Exclusive bound covered by the watermark row; 0 until the first load.
  std::atomic<std::uint64_t> leased_ceiling_{0};
  // Serialises the first load and every lease extension.
  std::mutex lease_mutex_;
};

class NodeIdAllocator final : public execution::NodeIdSource {
 public:
  NodeIdAllocator(voreldb::Db db, std::uint64_t lease_size,
                  std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);
  std::expected<std::uint64_t, QuarnDbError> allocate() override { return inner_.allocate(); }
  IdAllocator& inner() { return inner_; }

 private:
  IdAllocator inner_;
};

class EdgeIdAllocator final : public execution::EdgeIdSource {
 public:
  EdgeIdAllocator(voreldb::Db db, std::uint64_t lease_size,
                  std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);
  std::expected<IdRange, QuarnDbError> allocate_batch(std::uint64_t count) override {
    return inner_.allocate_batch(count);
  }
  IdAllocator& inner() { return inner_; }

 private:
  IdAllocator inner_;
};

}  // namespace quarn::db
