// The in-process reader-lease coordinator: all lease state of one database
// lives in this process's memory, shared by every handle of the database.
// Nothing is persisted; after a restart a generation takes leases only once
// it is registered again.
//
// Every operation reads the clock once, before it takes the one mutex, and
// does its whole check-and-update under that mutex. Expired leases (expiry
// at or before now) are purged by every operation but register_generation
// and release.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "base/clock.h"
#include "base/uuid.h"
#include "db/index_v2/worker/lease_coordinator.h"

namespace quarn::db::index_v2::reader_lease {

using worker::DrainFence;
using worker::IndexLeaseError;
using worker::IndexReaderLease;
using worker::LeaseCredentials;
using worker::LeaseGenerationKey;

// The coordinator reads time through the base clock interface: monotonic in
// production, manual in tests.
using LeaseClock = base::Clock;
using MonotonicLeaseClock = base::MonotonicClock;

// Fixed by the creator. Only `lease_ttl` is read here; the request side
// keeps its own renewal interval and minimum validity.
struct ReaderLeaseTiming {
  base::Duration lease_ttl;
  base::Duration renew_interval;
  base::Duration minimum_validity;
};

class ProcessLocalIndexLeaseCoordinator final : public worker::IndexLeaseCoordinator {
 public:
  // Draws lease ids and tokens; random version-4 UUIDs unless a test seeds it.
  using UuidSource = std::function<base::Uuid()>;

  // With the process's monotonic clock and random ids. Durations too long
  // for the clock saturate, so an expiry built from them overflows as an
  // error, not silently.
  static std::shared_ptr<ProcessLocalIndexLeaseCoordinator> create(std::chrono::seconds lease_ttl,
                                                                    std::chrono::seconds renew_interval,
                                                                    std::chrono::seconds minimum_validity);
  static std::shared_ptr<ProcessLocalIndexLeaseCoordinator> create(ReaderLeaseTiming timing,
                                                                    std::shared_ptr<const LeaseClock> clock,
                                                                    UuidSource uuids = {});

  ProcessLocalIndexLeaseCoordinator(std::chrono::seconds lease_ttl, std::chrono::seconds renew_interval,
                                    std::chrono::seconds minimum_validity);
  ProcessLocalIndexLeaseCoordinator(ReaderLeaseTiming timing, std::shared_ptr<const LeaseClock> clock,
                                    UuidSource uuids);

  std::expected<void, IndexLeaseError> register_generation(const LeaseGenerationKey& key) override;
  std::expected<IndexReaderLease, IndexLeaseError> acquire(const LeaseGenerationKey& key,
                                                           const LeaseCredentials& credentials) override;
  std::expected<base::Instant, IndexLeaseError> renew(const IndexReaderLease& lease) override;
  std::expected<void, IndexLeaseError> release(const IndexReaderLease& lease) override;
  std::expected<DrainFence, IndexLeaseError> begin_drain(const LeaseGenerationKey& key,
                                                         const std::optional<DrainFence>& expected) override;
  std::expected<bool, IndexLeaseError> check_drained(const DrainFence& fence) override;
  std::expected<void, IndexLeaseError> validate_for(const IndexReaderLease& lease,
                                                    base::Duration minimum_validity) override;
  std::expected<void, IndexLeaseError> finish_drain(const DrainFence& fence) override;

  const ReaderLeaseTiming& timing() const { return timing_; }
  std::chrono::seconds lease_ttl() const { return std::chrono::duration_cast<std::chrono::seconds>(timing_.lease_ttl); }
  std::chrono::seconds renew_interval() const {
    return std::chrono::duration_cast<std::chrono::seconds>(timing_.renew_interval);
  }
  std::chrono::seconds minimum_validity() const {
    return std::chrono::duration_cast<std::chrono::seconds>(timing_.minimum_validity);
  }

 private:
  struct LeaseEntry {
    IndexReaderLease lease;
    base::Instant expires_at;
  };
  using LeaseTable = std::map<base::Uuid, LeaseEntry>;
  struct Open {
    LeaseTable leases;
    std::uint64_t epoch = 0;
  };
  struct Draining {
    DrainFence fence;
    LeaseTable leases;
  };
  struct Closed {
    DrainFence fence;
  };
  using GenerationState = std::variant<Open, Draining, Closed>;
  using Generations = std::unordered_map<LeaseGenerationKey, GenerationState, worker::LeaseGenerationKeyHash>;

  // now + lease_ttl, or ExpiryOverflow.
  std::expected<base::Instant, IndexLeaseError> expiry_from(base::Instant now) const;
  // The generation's state after the purge, or GenerationNotRegistered.
  // REQUIRES: mutex_ held.
  std::expected<GenerationState*, IndexLeaseError> purged_state(const LeaseGenerationKey& key, base::Instant now);
  // purged_state of the fence's generation, which `fence` must have drained
  // (StaleDrainFence otherwise). REQUIRES: mutex_ held.
  std::expected<GenerationState*, IndexLeaseError> fenced_state(const DrainFence& fence, base::Instant now);
  static LeaseTable* leases_of(GenerationState& state);
  static const DrainFence* fence_of(const GenerationState& state);

  // Constant after construction.
  const ReaderLeaseTiming timing_;
  const std::shared_ptr<const LeaseClock> clock_;

  std::mutex mutex_;
  // State below is guarded by mutex_.
  UuidSource uuids_;
  Generations generations_;
};

}  // namespace quarn::db::index_v2::reader_lease
