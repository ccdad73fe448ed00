// Warming the local object cache with the tables a manifest names, after a
// database or a reader opened.
//
// Thread-safety: stateless; runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voreldb/cached_object_store/object_store.h"
#include "voreldb/cached_object_store/options.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/tablestore/path_resolver.h"

namespace voreldb {

// The table paths to preload, tree by tree (the root tree, then each
// segment's): the level-0 tables, and for AllSst then the tables of each
// sorted run in run order. A table named by several views is listed once per
// view.
std::vector<quarn::objstore::Path> preload_table_paths(const ManifestCore& manifest, const PathResolver& resolver,
                                                       PreloadLevel level);

// Loads those tables into the cache within `budget_bytes` (the cache's
// maximum size, or the largest u64 without one). Without a level it does
// nothing; a failure is only logged, so the open goes on with a cold cache.
void preload_cache_from_manifest(const ManifestCore& manifest, CachedObjectStore& cache, const PathResolver& resolver,
                                 std::optional<PreloadLevel> level, std::uint64_t budget_bytes);

}  // namespace voreldb
