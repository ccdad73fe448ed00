// A request's reader leases on index generations: at most one guard per
// generation, acquired on the first use and shared by every later use in
// the request (and by the private contexts of parallel steps).
//
// Every physical index read runs as a batch under its guard: the lease is
// renewed when due (10 s after the last renewal), must cover 15 s more, and
// the read is cut off after 10 s. At the successful end of a request each
// lease must still cover 5 s; every lease is released at the end either way.
//
// A failure of the coordinator (none installed, a refused acquire, renewal,
// check or release) is logged as "index reader coordination failed closed"
// and surfaces as "Index lifecycle unavailable for {family}: reader
// coordination is not installed or unavailable": no read runs without a
// confirmed lease.
//
// The map lock is never held across a storage read or a coordinator call:
// each generation gets a set-once entry; the first step acquires and
// revalidates, later steps wait for it and then revalidate. A failed first
// acquisition leaves no entry.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "db/error.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/worker/lease_coordinator.h"
#include "runtime/oneshot.h"
#include "runtime/thread_pool.h"

namespace quarn::db::execution {

using index_v2::worker::IndexLeaseCoordinator;
using index_v2::worker::LeaseGenerationKey;

// Logs the warning "index reader coordination failed closed" with the
// family and the lease error, and returns the reader-coordination error.
QuarnDbError coordination_unavailable(IndexFamily family, const index_v2::worker::IndexLeaseError& error);

// The family of a handle: secondary, vector or text.
IndexFamily lease_family(const index_v2::catalog::ActiveIndexHandle& handle);

// The lease of one generation, held by one request.
class IndexReadGuard {
 public:
  struct Durations {
    base::Duration batch_timeout;
    base::Duration renew_interval;
    base::Duration minimum_validity;
    base::Duration completion_validity;
  };

  IndexReadGuard(index_v2::worker::IndexReaderLease lease, base::Instant last_renewed_at, Durations durations,
                 std::shared_ptr<IndexLeaseCoordinator> coordinator, IndexFamily family)
      : lease_(std::move(lease)),
        last_renewed_at_(last_renewed_at),
        durations_(durations),
        coordinator_(std::move(coordinator)),
        family_(family) {}

  // Renews when at least the renew interval passed since the last renewal;
  // a failure leaves the last renewal as it was.
  std::expected<void, QuarnDbError> renew_if_due(const base::Clock& clock);
  // renew_if_due, then the lease must cover the minimum validity; yields the
  // batch timeout.
  std::expected<base::Duration, QuarnDbError> prepare_batch(const base::Clock& clock);
  // renew_if_due, then the lease must cover the completion validity.
  std::expected<void, QuarnDbError> check_completion(const base::Clock& clock);
  std::expected<void, QuarnDbError> release();

  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;  // serialises batch preparation and release
  index_v2::worker::IndexReaderLease lease_;
  base::Instant last_renewed_at_;  // guarded by mutex_
  Durations durations_;
  std::shared_ptr<IndexLeaseCoordinator> coordinator_;
  IndexFamily family_;
};

class RequestIndexReadLeases {
 public:
  static constexpr IndexReadGuard::Durations kDefaultDurations{
      .batch_timeout = std::chrono::seconds(10),
      .renew_interval = std::chrono::seconds(10),
      .minimum_validity = std::chrono::seconds(15),
      .completion_validity = std::chrono::seconds(5),
  };

  explicit RequestIndexReadLeases(IndexReadGuard::Durations durations = kDefaultDurations)
      : durations_(durations) {}

  // Makes sure the request holds a guard for the handle's generation and
  // returns its key. `revalidate` rereads the handle's record through the
  // request's own view; it runs after a first acquisition (whose lease is
  // released again if it fails) and on every later call.
  std::expected<LeaseGenerationKey, QuarnDbError> acquire(
      const std::shared_ptr<IndexLeaseCoordinator>& coordinator,
      const index_v2::worker::LeaseCredentials& credentials, const base::Clock& clock,
      const index_v2::catalog::ActiveIndexHandle& handle,
      const std::function<std::expected<void, QuarnDbError>()>& revalidate);

  // Runs `read` under the guard of `key` as a job of `pool`, waiting on
  // `clock` until the batch timeout. On a timeout the job ends on its own;
  // it must own what it uses.
  template <class T>
  std::expected<T, QuarnDbError> run_batch(const LeaseGenerationKey& key, const base::Clock& clock,
                                           runtime::ThreadPool& pool,
                                           std::move_only_function<std::expected<T, QuarnDbError>()> read);

  // At the successful end: each lease must still be renewable and cover the
  // completion validity; every lease is released. The first failure is the
  // result; later ones are only logged.
  std::expected<void, QuarnDbError> validate_and_release(const base::Clock& clock);
  // Releases every lease without a check (at a failed end, and after the
  // commit of a write request that checked before it); failures are only
  // logged.
  void release_all();
  // The completion check alone, leaving the leases held.
  std::expected<void, QuarnDbError> validate_all(const base::Clock& clock);

  std::size_t guard_count() const;

 private:
  // A set-once entry: pending while its first acquisition runs.
  struct Entry {
    std::mutex mutex;
    std::condition_variable settled;
    enum class State { Pending, Ready, Failed } state = State::Pending;  // guarded by mutex
    std::shared_ptr<IndexReadGuard> guard;                               // set once Ready
  };

  std::expected<std::shared_ptr<IndexReadGuard>, QuarnDbError> guard_of(const LeaseGenerationKey& key) const;
  std::vector<std::shared_ptr<IndexReadGuard>> take_all();

  IndexReadGuard::Durations durations_;
  mutable std::mutex mutex_;
  // guarded by mutex_; ordered by insertion for a stable release order
  std::unordered_map<LeaseGenerationKey, std::shared_ptr<Entry>, index_v2::worker::LeaseGenerationKeyHash> guards_;
  std::vector<LeaseGenerationKey> order_;  // guarded by mutex_
};

// "physical index read batch exceeded its monotonic timeout".
QuarnDbError batch_timeout_error();
// "physical index batch has no request-owned reader lease".
QuarnDbError batch_without_lease_error();

template <class T>
std::expected<T, QuarnDbError> RequestIndexReadLeases::run_batch(
    const LeaseGenerationKey& key, const base::Clock& clock, runtime::ThreadPool& pool,
    std::move_only_function<std::expected<T, QuarnDbError>()> read) {
  auto guard = guard_of(key);
  if (!guard) return std::unexpected(std::move(guard).error());
  base::Duration timeout;
  {
    std::lock_guard lock((*guard)->mutex());
    auto prepared = (*guard)->prepare_batch(clock);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    timeout = *prepared;
  }
  // Waited for through a channel, never run inline, so the timeout holds
  // even when the job is still queued.
  auto [sender, receiver] = runtime::oneshot<std::expected<T, QuarnDbError>>();
  (void)pool.submit([read = std::move(read), sender = std::move(sender)]() mutable {
    (void)std::move(sender).send(read());
  });
  auto result = receiver.recv_until(clock, clock.monotonic_now() + timeout);
  if (result) return std::move(*result);
  if (result.error() == runtime::RecvError::Timeout) return std::unexpected(batch_timeout_error());
  return std::unexpected(QuarnDbError::storage_invariant_violated("physical index read batch ended without a result"));
}

}  // namespace quarn::db::execution
