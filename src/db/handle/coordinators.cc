#include "db/handle/coordinators.h"

#include <utility>

namespace quarn::db {

std::shared_ptr<ProcessLocalIndexLeaseCoordinator> ProcessLocalIndexLeaseCoordinator::create(
    std::chrono::seconds lease_ttl, std::chrono::seconds renew_interval, std::chrono::seconds minimum_validity) {
  return std::make_shared<ProcessLocalIndexLeaseCoordinator>(lease_ttl, renew_interval, minimum_validity);
}

namespace {

using index_v2::blob_publication::BlobPublicationError;
using index_v2::worker::IndexLeaseError;

IndexLeaseError lease_refusal() {
  return IndexLeaseError{QuarnDbError::index_lifecycle_unavailable(
                             IndexFamily::Dynamic, IndexLifecycleUnavailableReason::ReaderCoordinationUnavailable)
                             .to_string()};
}

BlobPublicationError blob_refusal() {
  return BlobPublicationError{QuarnDbError::index_lifecycle_unavailable(
                                  IndexFamily::Text, IndexLifecycleUnavailableReason::BlobPublicationNotInstalled)
                                  .to_string()};
}

}  // namespace

std::expected<index_v2::worker::IndexReaderLease, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::acquire(
    const index_v2::worker::LeaseGenerationKey& /*key*/, const index_v2::worker::LeaseCredentials& /*credentials*/) {
  return std::unexpected(lease_refusal());
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::renew(
    const index_v2::worker::IndexReaderLease& /*lease*/) {
  return std::unexpected(lease_refusal());
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::validate_for(
    const index_v2::worker::IndexReaderLease& /*lease*/, base::Duration /*minimum_validity*/) {
  return std::unexpected(lease_refusal());
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::release(
    const index_v2::worker::IndexReaderLease& /*lease*/) {
  return std::unexpected(lease_refusal());
}

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> ProcessLocalBlobPublicationCoordinator::create(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
    std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms) {
  return std::make_shared<ProcessLocalBlobPublicationCoordinator>(std::move(store), std::move(prefix),
                                                                  reservation_ttl_ms, delete_fence_ttl_ms,
                                                                  wait_interval_ms);
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::publish(
    const index_v2::model::BlobPublicationPermitId& /*permit_id*/, std::shared_ptr<const base::Bytes> /*payload*/,
    std::stop_token /*stop*/) {
  return std::unexpected(blob_refusal());
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::release(
    const index_v2::model::BlobPublicationPermitId& /*permit_id*/,
    const index_v2::blob_publication::BlobReleaseAuthority& /*authority*/) {
  return std::unexpected(blob_refusal());
}

}  // namespace quarn::db
