// The database status manager of a writer or reader, publishing manifests.
#pragma once

#include "voreldb/db_status.h"
#include "voreldb/manifest/manifest.h"

namespace voreldb {

using DbStatus = BasicDbStatus<VersionedManifest>;
using DbStatusManager = BasicDbStatusManager<VersionedManifest>;

}  // namespace voreldb
