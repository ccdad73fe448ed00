// The two coordinators that every handle of one database in one process
// shares: the index reader-lease coordinator and the blob publication
// coordinator. Both are the index subsystem's own; the handle holds them
// behind their interfaces.
//
// Thread-safety: both are safe for concurrent use.
#pragma once

#include "db/index_v2/blob_publication/coordinator.h"
#include "db/index_v2/blob_publication/process_local.h"
#include "db/index_v2/reader_lease/coordinator.h"
#include "db/index_v2/worker/lease_coordinator.h"

namespace quarn::db {

using index_v2::blob_publication::BlobPublicationCoordinator;
using index_v2::blob_publication::ProcessLocalBlobPublicationCoordinator;
using index_v2::reader_lease::ProcessLocalIndexLeaseCoordinator;
using index_v2::worker::IndexLeaseCoordinator;

}  // namespace quarn::db
