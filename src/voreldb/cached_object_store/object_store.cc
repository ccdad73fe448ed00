#include "voreldb/cached_object_store/object_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "base/logging.h"
#include "voreldb/cached_object_store/head.h"
#include "voreldb/cached_object_store/storage_fs.h"
#include "voreldb/objstore/call_tag.h"
#include "voreldb/objstore/store_error.h"

namespace voreldb {

namespace os = quarn::objstore;

namespace {

constexpr std::string_view kLogTarget = "voreldb::cached_object_store::object_store";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

os::Error stopped_error() { return os::Error::generic(std::string(kCachedObjectStoreName), "stopped"); }

os::GetResult head_result(const CachedHead& head) {
  os::GetResult result;
  result.meta = head.meta;
  result.attributes = head.attributes;
  result.range = {0, 0};
  return result;
}

os::Error invalid_get_range(const std::string& message, const os::Path& location) {
  return os::Error::generic(std::string(kCachedObjectStoreName), message, location.str());
}

}  // namespace

GetRangeKey GetRangeKey::from(const os::GetRange& range) {
  switch (range.kind) {
    case os::GetRange::Kind::Bounded: return {Kind::Bounded, range.start, range.end};
    case os::GetRange::Kind::Offset: return {Kind::Offset, range.start, 0};
    case os::GetRange::Kind::Suffix: return {Kind::Suffix, range.length, 0};
  }
  return {};
}

std::size_t PrefetchKeyHash::operator()(const PrefetchKey& key) const {
  std::size_t seed = std::hash<std::string>{}(key.location);
  if (!key.range) return mix(seed, 0);
  seed = mix(seed, static_cast<std::size_t>(key.range->kind) + 1);
  seed = mix(seed, std::hash<std::uint64_t>{}(key.range->first));
  return mix(seed, std::hash<std::uint64_t>{}(key.range->second));
}

std::size_t PartKeyHash::operator()(const PartKey& key) const {
  return mix(std::hash<std::string>{}(key.location), std::hash<std::uint64_t>{}(key.part_number));
}

// ---- Construction -----------------------------------------------------------

CachedObjectStore::CachedObjectStore(std::shared_ptr<os::ObjectStore> object_store, std::uint64_t part_size_bytes,
                                     std::shared_ptr<LocalCacheStorage> cache_storage,
                                     std::shared_ptr<const GetPolicy> get_policy,
                                     std::shared_ptr<const PutPolicy> put_policy,
                                     std::shared_ptr<const CachedObjectStoreStats> stats)
    : object_store_(std::move(object_store)),
      part_size_bytes_(part_size_bytes),
      cache_storage_(std::move(cache_storage)),
      get_policy_(std::move(get_policy)),
      put_policy_(std::move(put_policy)),
      stats_(std::move(stats)) {}

std::expected<std::shared_ptr<CachedObjectStore>, VorelDBError> CachedObjectStore::create(
    std::shared_ptr<os::ObjectStore> object_store, std::shared_ptr<LocalCacheStorage> cache_storage,
    std::uint64_t part_size_bytes, bool cache_puts, std::shared_ptr<const CachedObjectStoreStats> stats) {
  if (part_size_bytes == 0 || part_size_bytes % 1024 != 0) {
    return std::unexpected(VorelDBError(VorelDBError::Code::InvalidCachePartSize));
  }
  return std::make_shared<CachedObjectStore>(std::move(object_store), part_size_bytes, std::move(cache_storage),
                                             std::make_shared<DefaultGetPolicy>(),
                                             std::make_shared<DefaultPutPolicy>(CachePutConfig{cache_puts}),
                                             std::move(stats));
}

std::expected<std::shared_ptr<CachedObjectStore>, VorelDBError> CachedObjectStore::from_config(
    std::shared_ptr<os::ObjectStore> object_store, std::shared_ptr<const SystemClock> system_clock,
    const ObjectStoreCacheOptions& options, const MetricsRecorderHelper& metrics_recorder,
    std::shared_ptr<const DbRand> rand) {
  if (!options.root_folder) return std::shared_ptr<CachedObjectStore>();
  auto stats = std::make_shared<const CachedObjectStoreStats>(metrics_recorder);
  auto storage = FsCacheStorage::create(*options.root_folder, options.max_cache_size_bytes,
                                        to_clock(options.scan_interval), stats, std::move(system_clock), std::move(rand),
                                        options.max_open_file_handles);
  if (!storage) return std::unexpected(object_store_error(std::move(storage).error()));
  auto layer = create(std::move(object_store), *storage, options.part_size_bytes, options.cache_puts, stats);
  if (!layer) return layer;
  (*layer)->cache_storage()->start_evictor();
  return layer;
}

std::string CachedObjectStore::display_name() const {
  return "CachedObjectStore(" + object_store_->display_name() + ", " + cache_storage_->display_string() + ")";
}

std::string CachedObjectStore::debug_string() const {
  return fmt::format(
      "CachedObjectStore {{ object_store: {}, part_size_bytes: {}, cache_storage: {}, get_policy: {}, "
      "put_policy: {}, stats: {}, head_flights: {}, prefetch_flights: {}, part_flights: {} }}",
      object_store_->display_name(), part_size_bytes_, cache_storage_->debug_string(), get_policy_->debug_string(),
      put_policy_->debug_string(), stats_->debug_string(), head_flights_.debug_string(),
      prefetch_flights_.debug_string(), part_flights_.debug_string());
}

// ---- Range arithmetic -------------------------------------------------------

std::optional<os::GetRange> CachedObjectStore::align_get_range(const std::optional<os::GetRange>& range) const {
  if (!range) return std::nullopt;
  const std::uint64_t p = part_size_bytes_;
  // Rounding up saturates: an end past every object needs no exact multiple.
  const auto round_up = [p](std::uint64_t x) { return x / p >= kMax / p ? kMax : (x + p - 1) / p * p; };
  switch (range->kind) {
    case os::GetRange::Kind::Bounded: return os::GetRange::bounded(range->start / p * p, round_up(range->end));
    case os::GetRange::Kind::Offset: return os::GetRange::offset(range->start / p * p);
    case os::GetRange::Kind::Suffix: return os::GetRange::suffix(round_up(range->length));
  }
  return range;
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, os::Error> CachedObjectStore::canonicalize_range(
    const std::optional<os::GetRange>& range, std::uint64_t object_size) const {
  if (!range) return std::pair<std::uint64_t, std::uint64_t>{0, object_size};
  const auto start_too_large = [&](std::uint64_t requested) {
    return os::Error::generic(std::string(kCachedObjectStoreName),
                              fmt::format("Range start too large, requested: {}, length: {}", requested, object_size));
  };
  switch (range->kind) {
    case os::GetRange::Kind::Bounded:
      if (range->start >= object_size) return std::unexpected(start_too_large(range->start));
      if (range->start >= range->end) {
        return std::unexpected(os::Error::generic(
            std::string(kCachedObjectStoreName),
            fmt::format("Range started at {} and ended at {}", range->start, range->end)));
      }
      return std::pair<std::uint64_t, std::uint64_t>{range->start, std::min(range->end, object_size)};
    case os::GetRange::Kind::Offset:
      if (range->start < object_size) return std::pair<std::uint64_t, std::uint64_t>{range->start, object_size};
      return std::unexpected(start_too_large(range->start));
    case os::GetRange::Kind::Suffix:
      return std::pair<std::uint64_t, std::uint64_t>{object_size > range->length ? object_size - range->length : 0,
                                                     object_size};
  }
  return std::pair<std::uint64_t, std::uint64_t>{0, object_size};
}

std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>
CachedObjectStore::split_range_into_parts(std::pair<std::uint64_t, std::uint64_t> range) const {
  const std::uint64_t p = part_size_bytes_;
  const auto [start, end] = range;
  const std::uint64_t first = start / p;
  const std::uint64_t last_excl = end / p + (end % p != 0 ? 1 : 0);
  std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> parts;
  // An empty range inside a part still names that part, with an empty range.
  if (first >= last_excl) {
    if (start == end && start % p != 0) parts.push_back({first, {start % p, start % p}});
    return parts;
  }
  for (std::uint64_t id = first; id < last_excl; ++id) parts.push_back({id, {0, p}});
  parts.front().second.first = start - first * p;
  if (end % p != 0) parts.back().second.second = end % p;
  return parts;
}

os::ObjectMeta CachedObjectStore::build_head(const os::Path& location, std::uint64_t size,
                                             const os::PutResult& put_result) {
  os::ObjectMeta meta;
  meta.location = location;
  meta.last_modified = quarn::base::SystemTime{};
  meta.size = size;
  meta.e_tag = put_result.e_tag;
  meta.version = put_result.version;
  return meta;
}

// ---- Reads ------------------------------------------------------------------

std::expected<os::GetResult, os::Error> CachedObjectStore::get(const os::Path& location,
                                                               const os::GetOptions& options) {
  const ObjectStoreCallTag* tag = ObjectStoreCallTag::find(options.extensions);
  if (options.head) {
    switch (get_policy_->head_action(tag)) {
      case HeadAction::Bypass: return object_store_->get(location, options);
      case HeadAction::ReadOnly: return cached_head(location, false);
      case HeadAction::ReadThrough: return cached_head(location, true);
    }
  }
  switch (get_policy_->get_action(tag)) {
    case GetAction::Bypass: return object_store_->get(location, options);
    case GetAction::ReadThrough: return cached_get_opts(location, options, false);
    case GetAction::Fill: return cached_get_opts(location, options, true);
  }
  return object_store_->get(location, options);
}

std::expected<CachedHead, os::Error> CachedObjectStore::fetch_head(const os::Path& location, bool save_fetched_head) {
  return head_flights_.call(
      location.str(),
      [&]() -> std::expected<CachedHead, os::Error> {
        os::GetOptions options;
        options.head = true;
        auto answer = object_store_->get(location, options);
        if (!answer) return std::unexpected(std::move(answer).error());
        CachedHead head{answer->meta, answer->attributes};
        if (save_fetched_head) (void)save_get_result(location, *answer);
        return head;
      },
      std::stop_token{}, stopped_error);
}

std::expected<os::GetResult, os::Error> CachedObjectStore::cached_head(const os::Path& location,
                                                                       bool save_fetched_head) {
  auto entry = cache_storage_->entry(location, part_size_bytes_);
  auto local = entry->read_head();
  if (local && *local) return head_result(CachedHead{(*local)->first, (*local)->second});
  auto head = fetch_head(location, save_fetched_head);
  if (!head) return std::unexpected(std::move(head).error());
  return head_result(*head);
}

std::expected<PrefetchedHead, os::Error> CachedObjectStore::maybe_prefetch_range(const os::Path& location,
                                                                                 const os::GetOptions& options) {
  auto entry = cache_storage_->entry(location, part_size_bytes_);
  auto local = entry->read_head();
  if (local && *local) return PrefetchedHead{CachedHead{(*local)->first, (*local)->second}, false};
  if (!local) {
    quarn::base::logger(kLogTarget)
        .warn("failed to read head from disk cache, will fallback to object store [location={}, error={}]",
              location.str(), local.error().to_string());
  }
  std::optional<os::GetRange> range = options.range;
  if (range && range->kind == os::GetRange::Kind::Suffix) {
    // A suffix widened by its length would start off a part boundary: take
    // the size first and fetch the parts that hold the suffix.
    auto head = fetch_head(location, false);
    if (!head) return std::unexpected(std::move(head).error());
    const std::uint64_t size = head->meta.size;
    const std::uint64_t start = size > range->length ? size - range->length : 0;
    if (start == size) return PrefetchedHead{*head, true};
    range = os::GetRange::bounded(start, size);
  }
  const std::optional<os::GetRange> aligned = align_get_range(range);
  PrefetchKey key{location.str(), aligned ? std::optional(GetRangeKey::from(*aligned)) : std::nullopt};
  auto head = prefetch_flights_.call(
      key,
      [&]() -> std::expected<CachedHead, os::Error> {
        os::GetOptions fetch = options;
        fetch.range = aligned;
        auto answer = object_store_->get(location, fetch);
        if (!answer) return std::unexpected(std::move(answer).error());
        CachedHead fetched{answer->meta, answer->attributes};
        (void)save_get_result(location, *answer);
        return fetched;
      },
      std::stop_token{}, stopped_error);
  if (!head) return std::unexpected(std::move(head).error());
  return PrefetchedHead{*head, true};
}

std::expected<os::GetResult, os::Error> CachedObjectStore::cached_get_opts(const os::Path& location,
                                                                           const os::GetOptions& options,
                                                                           bool skip_part_lookup) {
  auto prefetched = maybe_prefetch_range(location, options);
  if (!prefetched) return std::unexpected(std::move(prefetched).error());
  auto range = canonicalize_range(options.range, prefetched->head.meta.size);
  if (!range) {
    os::Error error = std::move(range).error();
    return std::unexpected(invalid_get_range(error.message(), location));
  }
  const auto parts = split_range_into_parts(*range);
  os::GetResult result;
  result.meta = prefetched->head.meta;
  result.attributes = prefetched->head.attributes;
  result.range = *range;
  std::vector<std::uint8_t> body;
  for (const auto& [part_number, range_in_part] : parts) {
    stats_->object_store_cache_part_access->increment(1);
    auto read = read_part(location, part_number, range_in_part, skip_part_lookup);
    if (!read) return std::unexpected(std::move(read).error());
    if (!prefetched->fetched && !read->part_fetched) stats_->object_store_cache_part_hits->increment(1);
    // One part needs no copy: its bytes are the body.
    if (parts.size() == 1) {
      result.body = std::move(read->bytes);
      return result;
    }
    if (body.empty()) body.reserve(range->second - range->first);
    body.insert(body.end(), read->bytes.begin(), read->bytes.end());
  }
  result.body = os::Bytes(std::move(body));
  return result;
}

std::expected<PartRead, os::Error> CachedObjectStore::read_part(const os::Path& location, std::uint64_t part_number,
                                                               std::pair<std::uint64_t, std::uint64_t> range_in_part,
                                                               bool skip_part_lookup) {
  auto entry = cache_storage_->entry(location, part_size_bytes_);
  const std::uint64_t wanted = range_in_part.second - range_in_part.first;
  if (!skip_part_lookup) {
    auto local = entry->read_part(part_number, range_in_part);
    // A local part shorter than asked is a stale or cut file: fetch instead.
    if (local && *local && (*local)->size() == wanted) return PartRead{**local, false};
  }
  auto part = part_flights_.call(
      PartKey{location.str(), part_number},
      [&]() -> std::expected<os::Bytes, os::Error> {
        os::GetOptions options;
        const std::uint64_t start = part_number * part_size_bytes_;
        options.range = os::GetRange::bounded(start, start + part_size_bytes_);
        auto answer = object_store_->get(location, options);
        if (!answer) return std::unexpected(std::move(answer).error());
        auto fetch_entry = cache_storage_->entry(location, part_size_bytes_);
        (void)fetch_entry->save_head(answer->meta, answer->attributes);
        (void)fetch_entry->save_part(part_number, answer->body);
        return answer->body;
      },
      std::stop_token{}, stopped_error);
  if (!part) return std::unexpected(std::move(part).error());
  if (range_in_part.second > part->size()) {
    // The object changed behind its cached head: drop the entry so that the
    // next read starts over from the inner store.
    entry->delete_entry();
    return std::unexpected(os::Error::generic(
        std::string(kCachedObjectStoreName),
        fmt::format("part {} holds {} bytes, fewer than the requested range {}..{}; the object changed after "
                    "its head was cached",
                    part_number, part->size(), range_in_part.first, range_in_part.second),
        location.str()));
  }
  return PartRead{part->slice(range_in_part.first, wanted), true};
}

std::expected<std::uint64_t, os::Error> CachedObjectStore::save_get_result(const os::Path& location,
                                                                           const os::GetResult& result) {
  if (result.range.first % part_size_bytes_ != 0) {
    return std::unexpected(os::Error::generic(
        std::string(kCachedObjectStoreName),
        fmt::format("fetched range starts at {}, not on a part boundary", result.range.first), location.str()));
  }
  auto entry = cache_storage_->entry(location, part_size_bytes_);
  if (auto saved = entry->save_head(result.meta, result.attributes); !saved) {
    return std::unexpected(std::move(saved).error());
  }
  std::uint64_t part_number = result.range.first / part_size_bytes_;
  for (std::size_t offset = 0; offset < result.body.size(); offset += part_size_bytes_, ++part_number) {
    const std::size_t length = std::min<std::size_t>(part_size_bytes_, result.body.size() - offset);
    if (auto saved = entry->save_part(part_number, result.body.slice(offset, length)); !saved) {
      return std::unexpected(std::move(saved).error());
    }
  }
  return result.body.size();
}

// ---- Writes, listings and deletes -------------------------------------------

std::expected<os::PutResult, os::Error> CachedObjectStore::put(const os::Path& location, os::Bytes payload,
                                                               const os::PutOptions& options) {
  const ObjectStoreCallTag* tag = ObjectStoreCallTag::find(options.extensions);
  if (put_policy_->put_action(tag) != PutAction::Cache) return object_store_->put(location, payload, options);
  const std::uint64_t size = payload.size();
  auto put_result = object_store_->put(location, payload, options);
  if (!put_result) return put_result;
  auto entry = cache_storage_->entry(location, part_size_bytes_);
  // Parts first, then the head; a failed save ends the parts and is dropped.
  std::uint64_t part_number = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += part_size_bytes_, ++part_number) {
    const std::size_t length = std::min<std::size_t>(part_size_bytes_, payload.size() - offset);
    if (!entry->save_part(part_number, payload.slice(offset, length))) break;
  }
  (void)entry->save_head(build_head(location, size, *put_result), options.attributes);
  return put_result;
}

std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> CachedObjectStore::put_multipart(
    const os::Path& location, const os::MultipartOptions& options) {
  auto inner = object_store_->put_multipart(location, options);
  if (!inner) return inner;
  if (put_policy_->put_action(ObjectStoreCallTag::find(options.extensions)) != PutAction::Cache) return inner;
  return std::make_unique<CachingMultipartUpload>(location, std::move(*inner), cache_storage_, options.attributes,
                                                  part_size_bytes_);
}

std::unique_ptr<os::ListStream> CachedObjectStore::list(const os::Path& prefix, const std::optional<os::Path>& offset) {
  return object_store_->list(prefix, offset);
}

std::expected<os::ListResult, os::Error> CachedObjectStore::list_with_delimiter(const os::Path& prefix) {
  return object_store_->list_with_delimiter(prefix);
}

std::expected<void, os::Error> CachedObjectStore::delete_object(const os::Path& location) {
  auto deleted = object_store_->delete_object(location);
  if (!deleted) return deleted;
  cache_storage_->entry(location, part_size_bytes_)->delete_entry();
  return deleted;
}

// ---- Preloading -------------------------------------------------------------

std::expected<void, VorelDBError> CachedObjectStore::load_files_to_cache(const std::vector<os::Path>& paths,
                                                                         std::uint64_t budget_bytes) {
  if (budget_bytes == 0 || paths.empty()) return {};
  auto& log = quarn::base::logger(kLogTarget);
  std::vector<os::Path> selected;
  std::uint64_t remaining = budget_bytes;
  for (const os::Path& path : paths) {
    auto head = object_store_->head(path);
    if (!head) {
      log.warn("Failed to preload all SSTs to cache: {}", head.error().to_string());
      break;
    }
    if (head->size > remaining) break;
    remaining -= head->size;
    selected.push_back(path);
  }
  // A fixed set of loaders pulls the selected paths in order, so no more
  // than kMaxConcurrentPrefetches whole-object gets run at once.
  std::atomic<std::size_t> next{0};
  const auto load = [&] {
    for (std::size_t i = next++; i < selected.size(); i = next++) {
      auto prefetched = maybe_prefetch_range(selected[i], os::GetOptions{});
      if (!prefetched) {
        log.warn("Failed to prefetch file into cache [path={}, error={}]", selected[i].str(),
                 prefetched.error().to_string());
      }
    }
  };
  {
    std::vector<std::jthread> loaders;
    const std::size_t count = std::min(selected.size(), kMaxConcurrentPrefetches);
    for (std::size_t i = 1; i < count; ++i) loaders.emplace_back(load);
    if (count > 0) load();
  }
  return {};
}

// ---- Caching multipart upload -----------------------------------------------

CachingMultipartUpload::CachingMultipartUpload(os::Path location, std::unique_ptr<os::MultipartUpload> inner,
                                               std::shared_ptr<LocalCacheStorage> cache_storage,
                                               os::Attributes attributes, std::uint64_t part_size_bytes)
    : location_(std::move(location)),
      inner_(std::move(inner)),
      cache_storage_(std::move(cache_storage)),
      attributes_(std::move(attributes)),
      part_size_bytes_(part_size_bytes) {}

std::string CachingMultipartUpload::debug_string() const {
  return "CachingMultipartUpload { cache_location: \"" + location_.str() + "\", .. }";
}

std::expected<void, os::Error> CachingMultipartUpload::put_part(os::Bytes data) {
  std::vector<std::pair<std::uint64_t, os::Bytes>> to_save;
  {
    std::lock_guard lock(mutex_);
    total_size_ += data.size();
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    std::size_t cut = 0;
    while (buffer_.size() - cut >= part_size_bytes_) {
      to_save.emplace_back(next_part_number_++,
                           os::Bytes::copy_from(quarn::base::ByteView(buffer_.data() + cut, part_size_bytes_)));
      cut += part_size_bytes_;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  auto result = inner_->put_part(std::move(data));
  if (!to_save.empty()) {
    auto entry = cache_storage_->entry(location_, part_size_bytes_);
    for (auto& [number, bytes] : to_save) (void)entry->save_part(number, std::move(bytes));
  }
  return result;
}

std::expected<os::PutResult, os::Error> CachingMultipartUpload::complete() {
  auto put_result = inner_->complete();
  if (!put_result) return put_result;
  auto entry = cache_storage_->entry(location_, part_size_bytes_);
  std::lock_guard lock(mutex_);
  if (!buffer_.empty()) {
    (void)entry->save_part(next_part_number_, os::Bytes(std::exchange(buffer_, {})));
    ++next_part_number_;
  }
  (void)entry->save_head(CachedObjectStore::build_head(location_, total_size_, *put_result), attributes_);
  return put_result;
}

std::expected<void, os::Error> CachingMultipartUpload::abort() {
  auto aborted = inner_->abort();
  cache_storage_->entry(location_, part_size_bytes_)->delete_entry();
  return aborted;
}

}  // namespace voreldb
