// A reader-lease coordinator for tests, on a manual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The coordinator's error whose text is `text`.
inline IndexLeaseError lease_error(std::string_view text) {
  using Kind = IndexLeaseError::Kind;
  for (auto kind = static_cast<int>(Kind::InvalidTiming); kind <= static_cast<int>(Kind::CoordinatorFailure); ++kind) {
    IndexLeaseError error(static_cast<Kind>(kind));
    if (error.to_string() == text) return error;
  }
  return IndexLeaseError::coordinator_failure(std::string(text));
}

// Leases valid for 30 s from their grant or renewal, as the installed
// coordinator grants them; failures can be queued per operation.
class FakeCoordinator : public IndexLeaseCoordinator {
 public:
  explicit FakeCoordinator(const base::ManualClock& clock) : clock_(clock) {}

  std::expected<IndexReaderLease, IndexLeaseError> acquire(const LeaseGenerationKey& key,
                                                           const LeaseCredentials& credentials) override {
    ++acquires;
    if (acquire_error) return std::unexpected(lease_error(*acquire_error));
    expiry_ = clock_.monotonic_now() + 30s;
    return IndexReaderLease{key, credentials, base::Uuid(), acquires, base::Uuid()};
  }
  std::expected<void, IndexLeaseError> register_generation(const LeaseGenerationKey&) override { return {}; }
  std::expected<base::Instant, IndexLeaseError> renew(const IndexReaderLease&) override {
    ++renews;
    if (failing_renews > 0) {
      --failing_renews;
      return std::unexpected(IndexLeaseError(IndexLeaseError::Kind::GenerationDraining));
    }
    if (clock_.monotonic_now() >= expiry_) return std::unexpected(IndexLeaseError(IndexLeaseError::Kind::LeaseNotCurrent));
    expiry_ = clock_.monotonic_now() + 30s;
    return expiry_;
  }
  std::expected<void, IndexLeaseError> validate_for(const IndexReaderLease&, base::Duration minimum) override {
    if (validate_error) return std::unexpected(lease_error(*validate_error));
    if (clock_.monotonic_now() >= expiry_) return std::unexpected(IndexLeaseError(IndexLeaseError::Kind::LeaseNotCurrent));
    if (clock_.monotonic_now() + minimum > expiry_) {
      return std::unexpected(IndexLeaseError(IndexLeaseError::Kind::MinimumValidityNotCoverable));
    }
    return {};
  }
  std::expected<void, IndexLeaseError> release(const IndexReaderLease&) override {
    ++releases;
    if (release_error) return std::unexpected(lease_error(*release_error));
    return {};
  }

  // The worker's side is not exercised through this fake.
  std::expected<index_v2::worker::DrainFence, IndexLeaseError> begin_drain(
      const LeaseGenerationKey&, const std::optional<index_v2::worker::DrainFence>&) override {
    return std::unexpected(IndexLeaseError::coordinator_failure("not supported by the fake"));
  }
  std::expected<bool, IndexLeaseError> check_drained(const index_v2::worker::DrainFence&) override {
    return std::unexpected(IndexLeaseError::coordinator_failure("not supported by the fake"));
  }
  std::expected<void, IndexLeaseError> finish_drain(const index_v2::worker::DrainFence&) override {
    return std::unexpected(IndexLeaseError::coordinator_failure("not supported by the fake"));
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
