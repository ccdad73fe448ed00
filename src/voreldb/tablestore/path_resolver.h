// Object paths under the database root.
//
// Tables:
//   <root>/wal/<id as 20 zero-padded digits>.sst     write-ahead-log tables
//   <root>/compacted/<ULID text>.sst                 level-0 and sorted-run tables
// A table listed as belonging to an external database (a database this one
// was cloned from) lives under that database's root instead.
//
// Versioned metadata (see txn_obj/ and manifest/):
//   <root>/manifest/<id as 20 digits>.manifest
//   <root>/compactions/<id as 20 digits>.compactions
//   <root>/gc/manifest.boundary, <root>/gc/compactions.boundary
//
// Thread-safety: immutable; copies are shared freely.
#pragma once

#include <expected>
#include <optional>
#include <unordered_map>

#include "objstore/path.h"
#include "voreldb/error.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

inline constexpr std::string_view kWalDirectory = "wal";
inline constexpr std::string_view kCompactedDirectory = "compacted";

class PathResolver {
 public:
  explicit PathResolver(quarn::objstore::Path root) : root_(std::move(root)) {}
  PathResolver(quarn::objstore::Path root, std::unordered_map<SsTableId, quarn::objstore::Path> external_roots)
      : root_(std::move(root)), external_roots_(std::move(external_roots)) {}

  // A resolver for a cloned database: `external_ssts` maps tables of its
  // source databases to their roots (Manifest::external_ssts()).
  static PathResolver new_with_external_ssts(quarn::objstore::Path root,
                                             std::unordered_map<SsTableId, quarn::objstore::Path> external_ssts) {
    return PathResolver(std::move(root), std::move(external_ssts));
  }

  quarn::objstore::Path table_path(const SsTableId& id) const;

  // The table a listed object path names: none for a path outside the root's
  // table directories, InvalidDBState for a file name in "wal" or
  // "compacted" that is no valid id. External roots play no part.
  std::expected<std::optional<SsTableId>, VorelDBError> parse_table_id(const quarn::objstore::Path& path) const;

  const quarn::objstore::Path& root() const { return root_; }

 private:
  quarn::objstore::Path root_;
  std::unordered_map<SsTableId, quarn::objstore::Path> external_roots_;
};

}  // namespace voreldb
