#include "voreldb/tablestore/path_resolver.h"

#include <fmt/format.h>

#include "base/program_fault.h"

namespace voreldb {

quarn::objstore::Path PathResolver::table_path(const SsTableId& id) const {
  const auto external = external_roots_.find(id);
  const quarn::objstore::Path& root = external == external_roots_.end() ? root_ : external->second;
  const std::string relative = id.is_wal() ? fmt::format("wal/{:020}.sst", id.wal_id())
                                           : fmt::format("compacted/{}.sst", id.ulid().to_string());
  auto path = root.join(relative);
  // Both segments are fixed ASCII text; joining them to a valid root cannot fail.
  if (!path) quarn::base::program_fault("table path could not be joined to the root");
  return std::move(*path);
}

}  // namespace voreldb
