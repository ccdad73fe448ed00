// At writer open, the active generations of the loaded index catalog become
// leasable again: the coordinator keeps nothing across a restart.
#pragma once

#include <expected>
#include <memory>

#include "db/error.h"
#include "db/index_v2/catalog/scope_catalog.h"
#include "db/index_v2/worker/lease_coordinator.h"

namespace quarn::db::index_v2::reader_lease {

// Registers the generation of every active handle of `catalog` with
// `coordinator`; without a coordinator there is nothing to do. A refusal
// fails with "Index lifecycle unavailable for {family}: reader coordination
// is not installed or unavailable" for the generation's family.
std::expected<void, QuarnDbError> register_loaded_index_generations(
    const std::shared_ptr<worker::IndexLeaseCoordinator>& coordinator, const catalog::LoadedV2ScopeCatalog& catalog);

}  // namespace quarn::db::index_v2::reader_lease
