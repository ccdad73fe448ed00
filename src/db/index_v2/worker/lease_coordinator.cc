#include "db/index_v2/worker/lease_coordinator.h"

#include <functional>

namespace quarn::db::index_v2::worker {

std::size_t LeaseGenerationKeyHash::operator()(const LeaseGenerationKey& key) const {
  std::size_t seed = key.scope.tenant_id() ? 1 : 0;
  auto mix = [&seed](std::uint64_t value) {
    seed ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  if (const auto& tenant = key.scope.tenant_id()) {
    mix(tenant->high);
    mix(tenant->low);
  }
  mix(key.index_id.value());
  mix(key.generation.value());
  return seed;
}

std::string IndexLeaseError::to_string() const {
  switch (kind_) {
    case Kind::InvalidTiming:
      return "invalid reader-lease timing: " + detail_;
    case Kind::NilUuid:
      return detail_ + " must be a non-nil UUID";
    case Kind::MinimumValidityOverflow:
      return "reader-lease minimum-validity duration overflowed";
    case Kind::GenerationNotRegistered:
      return "index generation is not registered with the reader-lease coordinator";
    case Kind::GenerationDraining:
      return "index generation is draining";
    case Kind::GenerationClosed:
      return "index generation is closed";
    case Kind::LeaseNotCurrent:
      return "index reader lease is not current";
    case Kind::CredentialsMismatch:
      return "index reader lease credentials do not match";
    case Kind::MinimumValidityNotCoverable:
      return "index reader lease cannot cover the requested minimum validity";
    case Kind::StaleDrainFence:
      return "index reader drain fence is stale";
    case Kind::ActiveLeasesRemain:
      return "index generation still has active reader leases";
    case Kind::LeaseIdExhausted:
      return "index reader lease identifier allocation exhausted";
    case Kind::EpochExhausted:
      return "index reader-lease generation epoch exhausted";
    case Kind::ExpiryOverflow:
      return "index reader lease expiry overflowed the backend clock";
    case Kind::CoordinatorFailure:
      return "index reader-lease coordinator failure: " + detail_;
  }
  return "unknown index reader-lease error";
}

}  // namespace quarn::db::index_v2::worker
