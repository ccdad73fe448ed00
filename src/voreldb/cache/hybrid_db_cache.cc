#include "voreldb/cache/hybrid_db_cache.h"

#include "base/logging.h"
#include "voreldb/utils.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::db_cache";

Error hybrid_error(SharedErrorSource cause) {
  return Error(VorelDBError(error_data::HybridCacheError{std::move(cause)}));
}

MemoryDbCacheOptions memory_options(std::uint64_t capacity) {
  MemoryDbCacheOptions options;
  options.max_capacity = capacity;
  options.shards = HybridDbCache::kMemoryShards;
  return options;
}

}  // namespace

std::expected<std::shared_ptr<HybridDbCache>, HybridCacheOpenError> HybridDbCache::open(
    const std::filesystem::path& directory, std::uint64_t disk_capacity, std::uint64_t memory_capacity) {
  auto disk = QUARN_TRY(HybridDiskTier::open(directory, disk_capacity));
  return std::make_shared<HybridDbCache>(std::move(disk), memory_capacity);
}

HybridDbCache::HybridDbCache(std::unique_ptr<HybridDiskTier> disk, std::uint64_t memory_capacity)
    : disk_(std::move(disk)),
      memory_(std::make_shared<MemoryDbCache>(memory_options(memory_capacity),
                                              [this](MemoryDbCache::Evicted evicted) { spill(std::move(evicted), false); })) {}

void HybridDbCache::spill(MemoryDbCache::Evicted evicted, bool wait) const {
  for (auto& [key, entry] : evicted) {
    // A copy promoted from disk is still there: nothing to write again.
    if (key.sst_id.is_wal() || disk_->holds(key)) continue;
    disk_->put(std::move(key), std::move(entry), wait);
  }
}

CacheLookup HybridDbCache::get(const CachedKey& key) const {
  if (closed_.load(std::memory_order_acquire)) return std::nullopt;
  if (auto hit = memory_->get_block(key); !hit || *hit) return hit;
  if (key.sst_id.is_wal()) return std::nullopt;
  auto stored = disk_->get(key);
  if (!stored) return std::unexpected(hybrid_error(std::move(stored).error()));
  if (*stored) memory_->insert(key, **stored);
  return std::move(*stored);
}

void HybridDbCache::insert(CachedKey key, CachedEntry entry) const {
  if (closed_.load(std::memory_order_acquire)) return;
  // A stored copy of the key would no longer match what memory holds.
  disk_->remove(key);
  memory_->insert(std::move(key), std::move(entry));
}

void HybridDbCache::remove(const CachedKey& key) const {
  memory_->remove(key);
  disk_->remove(key);
}

CacheFetch HybridDbCache::fetch(const CachedKey& key, CacheLoader loader, const std::stop_token& stop) const {
  if (closed_.load(std::memory_order_acquire)) return loader();
  // The disk read runs inside the memory tier's shared load, so concurrent
  // fetches of one key read the disk once, and its hit is kept in memory.
  CacheLoader from_disk_or_loader = [this, key, inner = std::move(loader)]() mutable -> CacheFetch {
    if (!key.sst_id.is_wal()) {
      auto stored = disk_->get(key);
      if (!stored) {
        return std::unexpected(
            Error("failed to read the hybrid cache disk tier", ErrorKind::unavailable(), std::move(stored).error()));
      }
      if (*stored) return std::move(**stored);
    }
    return inner();
  };
  return memory_->fetch_block(key, std::move(from_disk_or_loader), stop);
}

std::expected<void, VorelDBError> HybridDbCache::close() const {
  std::lock_guard lock(close_mutex_);
  closed_.store(true, std::memory_order_release);
  auto& log = quarn::base::logger(kLogTarget);
  log.info("closing hybrid cache {}, flushing {} from memory to disk", kName,
           format_bytes_si(memory_->weighted_size()));
  spill(memory_->drain(), /*wait=*/true);
  auto closed = disk_->close();
  if (closed) {
    log.info("hybrid cache {} closed successfully", kName);
    return {};
  }
  VorelDBError error(error_data::HybridCacheError{std::move(closed).error()});
  log.info("failed to close hybrid cache {} [error={}]", kName, error.debug_string());
  return std::unexpected(std::move(error));
}

}  // namespace voreldb
