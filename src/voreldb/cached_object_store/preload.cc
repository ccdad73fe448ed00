#include "voreldb/cached_object_store/preload.h"

#include "base/logging.h"

namespace voreldb {

std::vector<quarn::objstore::Path> preload_table_paths(const ManifestCore& manifest, const PathResolver& resolver,
                                                       PreloadLevel level) {
  std::vector<quarn::objstore::Path> paths;
  for (const LsmTreeState* tree : manifest.trees()) {
    for (const SsTableView& view : tree->l0) paths.push_back(resolver.table_path(view.sst.id));
    if (level != PreloadLevel::AllSst) continue;
    for (const SortedRun& run : tree->compacted) {
      for (const SsTableView& view : run.sst_views) paths.push_back(resolver.table_path(view.sst.id));
    }
  }
  return paths;
}

void preload_cache_from_manifest(const ManifestCore& manifest, CachedObjectStore& cache, const PathResolver& resolver,
                                 std::optional<PreloadLevel> level, std::uint64_t budget_bytes) {
  if (!level) return;
  const std::vector<quarn::objstore::Path> paths = preload_table_paths(manifest, resolver, *level);
  if (paths.empty()) return;
  auto loaded = cache.load_files_to_cache(paths, budget_bytes);
  if (!loaded) {
    auto& log = quarn::base::logger("voreldb::utils");
    if (*level == PreloadLevel::L0Sst) {
      log.warn("Failed to preload L0 SSTs to cache: {}", loaded.error().debug_string());
    } else {
      log.warn("Failed to preload all SSTs to cache: {}", loaded.error().debug_string());
    }
  }
}

}  // namespace voreldb
