// Object paths of stored tables under the database root:
//   <root>/wal/<id as 20 zero-padded digits>.sst
//   <root>/compacted/<ULID text>.sst
// A table listed as belonging to an external database lives under that
// database's root instead.
#pragma once

#include <unordered_map>

#include "objstore/path.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

class PathResolver {
 public:
  explicit PathResolver(quarn::objstore::Path root) : root_(std::move(root)) {}
  PathResolver(quarn::objstore::Path root, std::unordered_map<SsTableId, quarn::objstore::Path> external_roots)
      : root_(std::move(root)), external_roots_(std::move(external_roots)) {}

  quarn::objstore::Path table_path(const SsTableId& id) const;
  const quarn::objstore::Path& root() const { return root_; }

 private:
  quarn::objstore::Path root_;
  std::unordered_map<SsTableId, quarn::objstore::Path> external_roots_;
};

}  // namespace voreldb
