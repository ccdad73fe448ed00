#include "db/handle/coordinators.h"

#include <utility>

namespace quarn::db {

std::shared_ptr<ProcessLocalIndexLeaseCoordinator> ProcessLocalIndexLeaseCoordinator::create(
    std::chrono::seconds lease_ttl, std::chrono::seconds renew_interval, std::chrono::seconds minimum_validity) {
  return std::make_shared<ProcessLocalIndexLeaseCoordinator>(lease_ttl, renew_interval, minimum_validity);
}

std::expected<void, QuarnDbError> ProcessLocalIndexLeaseCoordinator::register_generation(
    const LeaseGenerationKey& /*key*/) {
  return std::unexpected(QuarnDbError::index_lifecycle_unavailable(
      IndexFamily::Dynamic, IndexLifecycleUnavailableReason::ReaderCoordinationUnavailable));
}

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> ProcessLocalBlobPublicationCoordinator::create(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
    std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms) {
  return std::make_shared<ProcessLocalBlobPublicationCoordinator>(std::move(store), std::move(prefix),
                                                                  reservation_ttl_ms, delete_fence_ttl_ms,
                                                                  wait_interval_ms);
}

std::expected<void, QuarnDbError> ProcessLocalBlobPublicationCoordinator::check_available() const {
  return std::unexpected(QuarnDbError::index_lifecycle_unavailable(
      IndexFamily::Text, IndexLifecycleUnavailableReason::BlobPublicationNotInstalled));
}

}  // namespace quarn::db
