// A reader-lease coordinator for tests, on a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/uuid.h"
#include "db/index_v2/worker/lease_coordinator.h"

namespace quarn::db::execution::testing {

using index_v2::worker::IndexLeaseCoordinator;
using index_v2::worker::IndexLeaseError;
using index_v2::worker::IndexReaderLease;
using index_v2::worker::LeaseCredentials;
using index_v2::worker::LeaseGenerationKey;
using namespace std::chrono_literals;

// Leases valid for 30 s from their grant or renewal, as the installed
// coordinator grants them; failures can be queued per operation.
class FakeCoordinator : public IndexLeaseCoordinator {
 public:
  explicit FakeCoordinator(const base::ManualClock& clock) : clock_(clock) {}

  std::expected<IndexReaderLease, IndexLeaseError> acquire(const LeaseGenerationKey& key,
                                                           const LeaseCredentials& credentials) override {
    ++acquires;
    if (acquire_error) return std::unexpected(IndexLeaseError{*acquire_error});
    expiry_ = clock_.monotonic_now() + 30s;
    return IndexReaderLease{key, credentials, base::Uuid(), acquires};
  }
  std::expected<void, IndexLeaseError> renew(const IndexReaderLease&) override {
    ++renews;
    if (failing_renews > 0) {
      --failing_renews;
      return std::unexpected(IndexLeaseError{"index generation is draining"});
    }
    if (clock_.monotonic_now() >= expiry_) return std::unexpected(IndexLeaseError{"index reader lease is not current"});
    expiry_ = clock_.monotonic_now() + 30s;
    return {};
  }
  std::expected<void, IndexLeaseError> validate_for(const IndexReaderLease&, base::Duration minimum) override {
    if (validate_error) return std::unexpected(IndexLeaseError{*validate_error});
    if (clock_.monotonic_now() >= expiry_) return std::unexpected(IndexLeaseError{"index reader lease is not current"});
    if (clock_.monotonic_now() + minimum > expiry_) {
      return std::unexpected(IndexLeaseError{"index reader lease cannot cover the requested minimum validity"});
    }
    return {};
  }
  std::expected<void, IndexLeaseError> release(const IndexReaderLease&) override {
    ++releases;
    if (release_error) return std::unexpected(IndexLeaseError{*release_error});
    return {};
  }

  std::uint64_t acquires = 0;
  int renews = 0;
  int releases = 0;
  int failing_renews = 0;
  std::optional<std::string> acquire_error;
  std::optional<std::string> release_error;
  std::optional<std::string> validate_error;

 private:
  const base::ManualClock& clock_;
  base::Instant expiry_{};
};

}  // namespace quarn::db::execution::testing
