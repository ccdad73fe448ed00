#include "db/index_v2/reader_lease/registration.h"

#include "db/execution/index_read_leases.h"

namespace quarn::db::index_v2::reader_lease {

std::expected<void, QuarnDbError> register_loaded_index_generations(
    const std::shared_ptr<worker::IndexLeaseCoordinator>& coordinator, const catalog::LoadedV2ScopeCatalog& catalog) {
  if (!coordinator) return {};
  for (const catalog::ActiveIndexHandle& handle : catalog.active_handles()) {
    const worker::LeaseGenerationKey key{handle.scope(), handle.index_id(), handle.generation()};
    if (auto registered = coordinator->register_generation(key); !registered) {
      return std::unexpected(QuarnDbError::index_lifecycle_unavailable(
          execution::lease_family(handle), IndexLifecycleUnavailableReason::ReaderCoordinationUnavailable));
    }
  }
  return {};
}

}  // namespace quarn::db::index_v2::reader_lease
