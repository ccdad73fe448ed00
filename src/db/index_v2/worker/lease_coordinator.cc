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

std::expected<void, IndexLeaseError> IndexLeaseCoordinator::register_generation(const LeaseGenerationKey&) {
  return std::unexpected(IndexLeaseError{"reader coordination is not installed or unavailable"});
}

}  // namespace quarn::db::index_v2::worker
