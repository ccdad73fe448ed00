// The two coordinators that every handle of one database in one process
// shares: the index reader-lease coordinator and the blob publication
// coordinator.
//
// The interfaces are the index subsystem's own. Until the index outbox's
// coordination is installed, both process-local coordinators keep their
// construction values and refuse every operation with the lifecycle error text
// of their service, so a caller that depends on coordination fails closed
// instead of running uncoordinated.
//
// Thread-safety: safe for concurrent use; the values are constant after
// construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "db/error.h"
#include "db/index_v2/blob_publication/coordinator.h"
#include "db/index_v2/worker/lease_coordinator.h"
#include "objstore/object_store.h"

namespace quarn::db {

using index_v2::blob_publication::BlobPublicationCoordinator;
using index_v2::worker::IndexLeaseCoordinator;

class ProcessLocalIndexLeaseCoordinator final : public IndexLeaseCoordinator {
 public:
  // `lease_ttl`: acquire and renew extend a lease to now plus this;
  // `renew_interval` and `minimum_validity`: when a holder renews and how
  // long a lease must still be valid to be used.
  static std::shared_ptr<ProcessLocalIndexLeaseCoordinator> create(std::chrono::seconds lease_ttl,
                                                                    std::chrono::seconds renew_interval,
                                                                    std::chrono::seconds minimum_validity);

  // Each refused: "Index lifecycle unavailable for dynamic indexes: reader
  // coordination is not installed or unavailable".
  std::expected<index_v2::worker::IndexReaderLease, index_v2::worker::IndexLeaseError> acquire(
      const index_v2::worker::LeaseGenerationKey& key, const index_v2::worker::LeaseCredentials& credentials) override;
  std::expected<void, index_v2::worker::IndexLeaseError> renew(const index_v2::worker::IndexReaderLease& lease) override;
  std::expected<void, index_v2::worker::IndexLeaseError> validate_for(const index_v2::worker::IndexReaderLease& lease,
                                                                      base::Duration minimum_validity) override;
  std::expected<void, index_v2::worker::IndexLeaseError> release(const index_v2::worker::IndexReaderLease& lease) override;

  std::chrono::seconds lease_ttl() const { return lease_ttl_; }
  std::chrono::seconds renew_interval() const { return renew_interval_; }
  std::chrono::seconds minimum_validity() const { return minimum_validity_; }

  // Private to construction through create().
  ProcessLocalIndexLeaseCoordinator(std::chrono::seconds lease_ttl, std::chrono::seconds renew_interval,
                                    std::chrono::seconds minimum_validity)
      : lease_ttl_(lease_ttl), renew_interval_(renew_interval), minimum_validity_(minimum_validity) {}

 private:
  const std::chrono::seconds lease_ttl_;
  const std::chrono::seconds renew_interval_;
  const std::chrono::seconds minimum_validity_;
};

class ProcessLocalBlobPublicationCoordinator final : public BlobPublicationCoordinator {
 public:
  // Coordinates blobs of `store` under the object prefix `prefix` (the
  // database path); the three settings are milliseconds.
  static std::shared_ptr<ProcessLocalBlobPublicationCoordinator> create(
      std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
      std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms);

  // Each refused: "Index lifecycle unavailable for text: blob publication
  // coordination is not installed".
  std::expected<void, index_v2::blob_publication::BlobPublicationError> publish(
      const index_v2::model::BlobPublicationPermitId& permit_id, std::shared_ptr<const base::Bytes> payload,
      std::stop_token stop) override;
  std::expected<void, index_v2::blob_publication::BlobPublicationError> release(
      const index_v2::model::BlobPublicationPermitId& permit_id,
      const index_v2::blob_publication::BlobReleaseAuthority& authority) override;

  const std::shared_ptr<objstore::ObjectStore>& store() const { return store_; }
  const std::string& prefix() const { return prefix_; }
  std::uint64_t reservation_ttl_ms() const { return reservation_ttl_ms_; }
  std::uint64_t delete_fence_ttl_ms() const { return delete_fence_ttl_ms_; }
  std::uint64_t wait_interval_ms() const { return wait_interval_ms_; }

  // Private to construction through create().
  ProcessLocalBlobPublicationCoordinator(std::shared_ptr<objstore::ObjectStore> store, std::string prefix,
                                         std::uint64_t reservation_ttl_ms, std::uint64_t delete_fence_ttl_ms,
                                         std::uint64_t wait_interval_ms)
      : store_(std::move(store)),
        prefix_(std::move(prefix)),
        reservation_ttl_ms_(reservation_ttl_ms),
        delete_fence_ttl_ms_(delete_fence_ttl_ms),
        wait_interval_ms_(wait_interval_ms) {}

 private:
  const std::shared_ptr<objstore::ObjectStore> store_;
  const std::string prefix_;
  const std::uint64_t reservation_ttl_ms_;
  const std::uint64_t delete_fence_ttl_ms_;
  const std::uint64_t wait_interval_ms_;
};

}  // namespace quarn::db
