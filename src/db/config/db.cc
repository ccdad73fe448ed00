#include "db/config/db.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "voreldb/cache/hybrid_db_cache.h"

namespace quarn::db::config {

std::expected<std::optional<voreldb::SharedDbCache>, QuarnDbError> build_vorel_db_cache(const DbConfig& config) {
  const CacheMode::Hybrid* hybrid = config.cache.mode.hybrid();
  if (hybrid == nullptr) return std::nullopt;
  auto cache = voreldb::HybridDbCache::open(std::filesystem::path(hybrid->disk_cache_dir), hybrid->disk_cache_bytes,
                                            hybrid->memory_cache_bytes);
  if (!cache) {
    const bool device = cache.error().kind == voreldb::HybridCacheOpenError::Kind::Device;
    return std::unexpected(QuarnDbError::configuration(
        fmt::format("failed to build Vorel hybrid cache{}: {}", device ? " device" : "", cache.error().message)));
  }
  return voreldb::SharedDbCache(std::move(*cache));
}

}  // namespace quarn::db::config
