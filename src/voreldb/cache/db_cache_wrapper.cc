#include "voreldb/cache/db_cache_wrapper.h"

#include "base/logging.h"
#include "voreldb/cache/memory_db_cache.h"

namespace voreldb {

namespace {

constexpr std::string_view kLogTarget = "voreldb::db_cache";
std::atomic<std::uint64_t> next_cache_scope_id{0};

std::shared_ptr<CounterFn> access_counter(const MetricsRecorderHelper& recorder, const char* kind, const char* result) {
  return recorder.counter("voreldb.db_cache.access_count")
      .labels({{"entry_kind", kind}, {"result", result}})
      .register_metric();
}

}  // namespace

DbCacheStats::DbCacheStats(const MetricsRecorderHelper& recorder)
    : filter_hit(access_counter(recorder, "filter", "hit")),
      filter_miss(access_counter(recorder, "filter", "miss")),
      index_hit(access_counter(recorder, "index", "hit")),
      index_miss(access_counter(recorder, "index", "miss")),
      data_block_hit(access_counter(recorder, "data_block", "hit")),
      data_block_miss(access_counter(recorder, "data_block", "miss")),
      stats_hit(access_counter(recorder, "stats", "hit")),
      stats_miss(access_counter(recorder, "stats", "miss")),
      error_count(recorder.counter("voreldb.db_cache.error_count").register_metric()) {}

DbCacheWrapper::DbCacheWrapper(SharedDbCache cache, const MetricsRecorderHelper& recorder,
                               std::shared_ptr<const SystemClock> clock)
    : stats_(recorder),
      clock_(std::move(clock)),
      cache_(std::move(cache)),
      scope_id_(next_cache_scope_id.fetch_add(1, std::memory_order_relaxed)) {}

CachedKey DbCacheWrapper::scoped(const CachedKey& key) const { return CachedKey{scope_id_, key.sst_id, key.block_id}; }

void DbCacheWrapper::record_get_err(const char* kind, const Error& error) const {
  bool error_level;
  {
    std::lock_guard lock(err_log_mutex_);
    const auto now = clock_->now();
    error_level = !last_err_log_time_ || now - *last_err_log_time_ > std::chrono::seconds(1);
    if (error_level) last_err_log_time_ = now;
  }
  quarn::base::logger(kLogTarget)
      .log(error_level ? spdlog::level::err : spdlog::level::debug, "error getting block from cache [block_type={} error={}]",
           kind, error.debug_string());
  stats_.error_count->increment(1);
}

CacheLookup DbCacheWrapper::record_lookup(const KindCounters& kind, CacheLookup result) const {
  if (!result) {
    record_get_err(kind.text, result.error());
  } else if (*result) {
    kind.hit->increment(1);
  } else {
    kind.miss->increment(1);
  }
  return result;
}

CacheFetch DbCacheWrapper::instrumented_fetch(const KindCounters& kind, CachedKey key, CacheLoader loader,
                                              std::stop_token stop,
                                              CacheFetch (DbCache::*op)(CachedKey, CacheLoader, std::stop_token) const) const {
  auto called = std::make_shared<std::atomic<bool>>(false);
  CacheLoader wrapped = [called, inner = std::move(loader)]() mutable {
    called->store(true);
    return inner();
  };
  CacheFetch result = ((*cache_).*op)(scoped(key), std::move(wrapped), std::move(stop));
  if (!result) {
    record_get_err(kind.text, result.error());
  } else if (called->load()) {
    kind.miss->increment(1);
  } else {
    kind.hit->increment(1);
  }
  return result;
}

CacheLookup DbCacheWrapper::get_block(const CachedKey& key) const {
  return record_lookup({"block", stats_.data_block_hit.get(), stats_.data_block_miss.get()}, cache_->get_block(scoped(key)));
}
CacheLookup DbCacheWrapper::get_index(const CachedKey& key) const {
  return record_lookup({"index", stats_.index_hit.get(), stats_.index_miss.get()}, cache_->get_index(scoped(key)));
}
CacheLookup DbCacheWrapper::get_filter(const CachedKey& key) const {
  return record_lookup({"filter", stats_.filter_hit.get(), stats_.filter_miss.get()}, cache_->get_filter(scoped(key)));
}
CacheLookup DbCacheWrapper::get_stats(const CachedKey& key) const {
  return record_lookup({"stats", stats_.stats_hit.get(), stats_.stats_miss.get()}, cache_->get_stats(scoped(key)));
}
void DbCacheWrapper::insert(CachedKey key, CachedEntry entry) const { cache_->insert(scoped(key), std::move(entry)); }
void DbCacheWrapper::remove(const CachedKey& key) const { cache_->remove(scoped(key)); }
CacheFetch DbCacheWrapper::fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  return instrumented_fetch({"block", stats_.data_block_hit.get(), stats_.data_block_miss.get()}, std::move(key),
                            std::move(loader), std::move(stop), &DbCache::fetch_block);
}
CacheFetch DbCacheWrapper::fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  return instrumented_fetch({"index", stats_.index_hit.get(), stats_.index_miss.get()}, std::move(key),
                            std::move(loader), std::move(stop), &DbCache::fetch_index);
}
CacheFetch DbCacheWrapper::fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  return instrumented_fetch({"filter", stats_.filter_hit.get(), stats_.filter_miss.get()}, std::move(key),
                            std::move(loader), std::move(stop), &DbCache::fetch_filter);
}
CacheFetch DbCacheWrapper::fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  return instrumented_fetch({"stats", stats_.stats_hit.get(), stats_.stats_miss.get()}, std::move(key),
                            std::move(loader), std::move(stop), &DbCache::fetch_stats);
}

// ---- SplitCache -------------------------------------------------------------

CacheLookup SplitCache::get_block(const CachedKey& key) const {
  if (!block_cache_) return std::nullopt;
  return block_cache_->get_block(key);
}
CacheLookup SplitCache::get_index(const CachedKey& key) const {
  if (!meta_cache_) return std::nullopt;
  return meta_cache_->get_index(key);
}
CacheLookup SplitCache::get_filter(const CachedKey& key) const {
  if (!meta_cache_) return std::nullopt;
  return meta_cache_->get_filter(key);
}
CacheLookup SplitCache::get_stats(const CachedKey& key) const {
  if (!meta_cache_) return std::nullopt;
  return meta_cache_->get_stats(key);
}

void SplitCache::insert(CachedKey key, CachedEntry entry) const {
  auto& log = quarn::base::logger(kLogTarget);
  switch (entry.kind()) {
    case CachedEntry::Kind::Block:
      if (!block_cache_) {
        log.trace("no block cache available for insertion");
        return;
      }
      block_cache_->insert(std::move(key), entry.clamp_allocated_size());
      return;
    case CachedEntry::Kind::EncodedFilters:
      log.error(
          "SplitCache::insert called with EncodedFilters; encoded entries exist only on the path that reads "
          "entries back from the disk cache");
      return;
    case CachedEntry::Kind::SsTableIndex:
    case CachedEntry::Kind::Filters:
    case CachedEntry::Kind::SstStats:
      if (!meta_cache_) {
        log.trace("no meta cache available for insertion");
        return;
      }
      meta_cache_->insert(std::move(key), entry.clamp_allocated_size());
      return;
  }
}

void SplitCache::remove(const CachedKey& key) const {
  if (block_cache_) block_cache_->remove(key);
  if (meta_cache_) meta_cache_->remove(key);
}

std::uint64_t SplitCache::entry_count() const {
  return (block_cache_ ? block_cache_->entry_count() : 0) + (meta_cache_ ? meta_cache_->entry_count() : 0);
}

std::expected<void, VorelDBError> SplitCache::close() const {
  if (block_cache_) QUARN_TRY(block_cache_->close());
  if (meta_cache_) return meta_cache_->close();
  return {};
}

CacheFetch SplitCache::fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  if (!block_cache_) return loader();
  return block_cache_->fetch_block(std::move(key), std::move(loader), std::move(stop));
}
CacheFetch SplitCache::fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  if (!meta_cache_) return loader();
  return meta_cache_->fetch_index(std::move(key), std::move(loader), std::move(stop));
}
CacheFetch SplitCache::fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  if (!meta_cache_) return loader();
  return meta_cache_->fetch_filter(std::move(key), std::move(loader), std::move(stop));
}
CacheFetch SplitCache::fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const {
  if (!meta_cache_) return loader();
  return meta_cache_->fetch_stats(std::move(key), std::move(loader), std::move(stop));
}

SharedDbCache default_db_cache() {
  MemoryDbCacheOptions blocks;
  blocks.max_capacity = 536'870'912;
  MemoryDbCacheOptions meta;
  meta.max_capacity = 134'217'728;
  return std::make_shared<SplitCache>(MemoryDbCache::new_with_opts(blocks), MemoryDbCache::new_with_opts(meta));
}

}  // namespace voreldb
