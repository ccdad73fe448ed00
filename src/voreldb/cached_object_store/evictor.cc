#include "voreldb/cached_object_store/evictor.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/waker.h"
#include "base/program_fault.h"
#include "base/random.h"
#include "voreldb/cached_object_store/cache_files.h"
#include "voreldb/debug_format.h"
#include "voreldb/utils.h"

namespace voreldb {
namespace {

constexpr std::int64_t kQueueFullLogIntervalMs = 30'000;

std::int64_t unix_ms(quarn::base::SystemTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::optional<CacheEntry> CacheState::remove_entry(const std::string& path) {
  auto found = entries.find(path);
  if (found == entries.end()) return std::nullopt;
  const CacheEntry removed = found->second;
  entries.erase(found);
  const std::size_t last = paths.size() - 1;
  if (removed.position != last) {
    paths[removed.position] = std::move(paths[last]);
    entries.at(paths[removed.position]).position = removed.position;
  }
  paths.pop_back();
  return removed;
}

FsCacheEvictorInner::FsCacheEvictorInner(std::filesystem::path root_folder, std::uint64_t max_cache_size_bytes,
                                         std::shared_ptr<const CachedObjectStoreStats> stats,
                                         std::shared_ptr<const DbRand> rand,
                                         std::shared_ptr<FileHandleCache> file_handle_cache)
    : root_folder_(std::move(root_folder)),
      max_cache_size_bytes_(max_cache_size_bytes),
      stats_(std::move(stats)),
      rand_(std::move(rand)),
      file_handle_cache_(std::move(file_handle_cache)) {}

std::size_t FsCacheEvictorInner::known_files() const {
  std::lock_guard lock(state_mutex_);
  return state_.paths.size();
}

void FsCacheEvictorInner::set_gauges(std::size_t known_files) {
  stats_->object_store_cache_keys->set(static_cast<std::int64_t>(known_files));
  stats_->object_store_cache_bytes->set(static_cast<std::int64_t>(cache_size_bytes_.load()));
}

void FsCacheEvictorInner::scan_entries(bool evict, std::stop_token stop) {
  for (const ScannedFile& file : scan_cache_files(root_folder_, stop)) {
    if (stop.stop_requested()) return;
    track_entry_accessed(file.path, file.accessed_at, file.size, evict);
  }
}

void FsCacheEvictorInner::track_entry_accessed(const std::filesystem::path& path,
                                               quarn::base::SystemTime accessed_at, std::uint64_t bytes,
                                               bool evict) {
  std::lock_guard evict_lock(evict_mutex_);
  std::size_t known = 0;
  {
    std::lock_guard lock(state_mutex_);
    std::string key = path.string();
    if (auto found = state_.entries.find(key); found != state_.entries.end()) {
      found->second.last_access = accessed_at;
    } else {
      const std::size_t position = state_.paths.size();
      state_.paths.push_back(key);
      state_.entries.emplace(std::move(key), CacheEntry{bytes, accessed_at, position});
      cache_size_bytes_.fetch_add(bytes);
    }
    known = state_.paths.size();
  }
  set_gauges(known);
  if (evict && cache_size_bytes_.load() > max_cache_size_bytes_) {
    evict_to_target_size(static_cast<std::uint64_t>(static_cast<double>(max_cache_size_bytes_) * 0.9));
  }
}

std::vector<std::pair<std::string, std::uint64_t>> FsCacheEvictorInner::pick_evict_targets(std::uint64_t target) {
  std::vector<std::pair<std::string, std::uint64_t>> victims;
  const std::size_t count = state_.paths.size();
  if (count < 2) return victims;
  std::uint64_t remaining = cache_size_bytes_.load();
  std::vector<bool> picked(count, false);
  std::size_t picked_count = 0;
  auto rng = rand_->rng();
  while (target < remaining && count - picked_count >= 2) {
    std::size_t i = 0;
    do {
      i = static_cast<std::size_t>(quarn::base::uniform_u64_below(*rng, count));
    } while (picked[i]);
    std::size_t j = 0;
    do {
      j = static_cast<std::size_t>(quarn::base::uniform_u64_below(*rng, count));
    } while (picked[j] || j == i);
    const CacheEntry& a = state_.entries.at(state_.paths[i]);
    const CacheEntry& b = state_.entries.at(state_.paths[j]);
    const std::size_t victim = b.last_access < a.last_access ? j : i;
    const CacheEntry& chosen = victim == i ? a : b;
    picked[victim] = true;
    ++picked_count;
    remaining = remaining > chosen.size ? remaining - chosen.size : 0;
    victims.emplace_back(state_.paths[victim], chosen.size);
  }
  return victims;
}

void FsCacheEvictorInner::evict_to_target_size(std::uint64_t target) {
  auto& log = quarn::base::logger(kStorageFsLogTarget);
  std::vector<std::pair<std::string, std::uint64_t>> victims;
  {
    std::lock_guard lock(state_mutex_);
    victims = pick_evict_targets(target);
  }
  if (victims.empty()) {
    if (cache_size_bytes_.load() > target) {
      log.warn(
          "cache_size_bytes still exceeds max_cache_size_bytes but no more entries can be "
          "evicted(cache_size_bytes={}, max_cache_size_bytes={})",
          format_bytes_si(cache_size_bytes_.load()), format_bytes_si(max_cache_size_bytes_));
    }
    return;
  }
  std::vector<std::string> evicted;
  for (const auto& [path, size] : victims) {
    const int error = remove_file_beneath(root_folder_, path);
    if (error == 0) {
      log.debug("evictor evicted cache file [path={}, bytes={}]", debug_form::quoted(path), format_bytes_si(size));
      evicted.push_back(path);
    } else if (error == ENOENT) {
      evicted.push_back(path);
    } else {
      log.warn("evictor failed to remove the cache file [error={}]",
               cache_io_error("remove", path, error).message());
    }
  }
  if (evicted.empty()) return;
  std::uint64_t evicted_bytes = 0;
  std::size_t known = 0;
  {
    std::lock_guard lock(state_mutex_);
    for (const std::string& path : evicted) {
      if (auto entry = state_.remove_entry(path)) {
        cache_size_bytes_.fetch_sub(entry->size);
        evicted_bytes += entry->size;
      }
    }
    known = state_.paths.size();
  }
  stats_->object_store_cache_evicted_bytes->increment(evicted_bytes);
  stats_->object_store_cache_evicted_keys->increment(evicted.size());
  set_gauges(known);
}

void FsCacheEvictorInner::delete_entry(const std::filesystem::path& directory) {
  const std::vector<std::filesystem::path> removed = delete_cache_entry(directory, *file_handle_cache_);
  if (removed.empty()) return;
  std::lock_guard evict_lock(evict_mutex_);
  std::size_t known = 0;
  {
    std::lock_guard lock(state_mutex_);
    for (const auto& path : removed) {
      if (auto entry = state_.remove_entry(path.string())) cache_size_bytes_.fetch_sub(entry->size);
    }
    known = state_.paths.size();
  }
  set_gauges(known);
}

FsCacheEvictor::FsCacheEvictor(std::filesystem::path root_folder, std::uint64_t max_cache_size_bytes,
                               std::optional<Duration> scan_interval,
                               std::shared_ptr<const CachedObjectStoreStats> stats,
                               std::shared_ptr<const SystemClock> system_clock, std::shared_ptr<const DbRand> rand,
                               std::shared_ptr<FileHandleCache> file_handle_cache)
    : root_folder_(std::move(root_folder)),
      max_cache_size_bytes_(max_cache_size_bytes),
      scan_interval_(scan_interval),
      stats_(std::move(stats)),
      system_clock_(std::move(system_clock)),
      rand_(std::move(rand)),
      file_handle_cache_(std::move(file_handle_cache)),
      tx_(nullptr),
      pending_(nullptr) {
  auto [tx, rx] = quarn::runtime::bounded_channel<Event>(kEvictorQueueCapacity);
  tx_ = std::move(tx);
  pending_ = rx;
  rx_.emplace(std::move(rx));
}

FsCacheEvictor::~FsCacheEvictor() { stop(); }

void FsCacheEvictor::start() {
  std::lock_guard lock(start_mutex_);
  if (!rx_) quarn::base::program_fault("evictor already started");
  quarn::runtime::Receiver<Event> rx = std::move(*rx_);
  rx_.reset();
  inner_ = std::make_shared<FsCacheEvictorInner>(root_folder_, max_cache_size_bytes_, stats_, rand_,
                                                 file_handle_cache_);
  started_.store(true);
  background_scan_handle_ = std::jthread(background_scan, inner_, scan_interval_, system_clock_);
  background_evict_handle_ = std::jthread(background_evict, std::move(rx), inner_, system_clock_);
}

void FsCacheEvictor::stop() {
  std::jthread evict_thread;
  std::jthread scan_thread;
  {
    std::lock_guard lock(start_mutex_);
    evict_thread = std::move(background_evict_handle_);
    scan_thread = std::move(background_scan_handle_);
  }
  tx_.close();
  evict_thread.request_stop();
  scan_thread.request_stop();
  // The jthreads join as they leave scope.
}

bool FsCacheEvictor::track_entry_accessed(const std::filesystem::path& path, EntryAccess access) {
  if (!started_.load()) return true;
  auto sent = tx_.try_send(Event{path, access});
  if (sent) return true;
  if (sent.error().kind != quarn::runtime::SendErrorKind::Full) return false;
  queue_full_count_.fetch_add(1);
  const std::int64_t now_ms = unix_ms(system_clock_->now());
  std::int64_t last = last_queue_full_log_ms_.load();
  if (saturating_sub(now_ms, last) >= kQueueFullLogIntervalMs &&
      last_queue_full_log_ms_.compare_exchange_strong(last, now_ms)) {
    const std::uint64_t count = queue_full_count_.exchange(0);
    quarn::base::logger(kStorageFsLogTarget)
        .warn("evictor queue skipped cache write/access event because it was full {} times in the last 30s", count);
  }
  return false;
}

std::shared_ptr<FsCacheEvictorInner> FsCacheEvictor::inner() const {
  std::lock_guard lock(start_mutex_);
  return inner_;
}

std::size_t FsCacheEvictor::pending_events() const { return pending_.size(); }

void FsCacheEvictor::TEST_wait_until_taken() const {
  auto waker = quarn::base::Waker::create();
  auto subscription = tx_.subscribe(waker);  // woken whenever an event is taken
  while (pending_.size() != 0 && !tx_.is_closed()) waker->park();
}

std::string FsCacheEvictor::debug_string() const {
  bool rx_present = false;
  {
    std::lock_guard lock(start_mutex_);
    rx_present = rx_.has_value();
  }
  return fmt::format(
      "FsCacheEvictor {{ root_folder: {}, max_cache_size_bytes: {}, scan_interval: {}, tx: Sender {{ capacity: {} }}, "
      "rx: {}, started: {}, queue_full_count: {}, last_queue_full_log_ms: {}, background_evict_handle: {}, "
      "background_scan_handle: {}, stats: {}, system_clock: SystemClock, rand: {}, file_handle_cache: {} }}",
      debug_form::quoted(root_folder_.string()), max_cache_size_bytes_,
      scan_interval_ ? "Some(" + debug_form::duration(*scan_interval_) + ")" : std::string("None"),
      kEvictorQueueCapacity, rx_present ? "Some(Receiver)" : "None", started_.load(), queue_full_count_.load(),
      last_queue_full_log_ms_.load(), started_.load() ? "Some(JoinHandle)" : "None",
      started_.load() ? "Some(JoinHandle)" : "None", stats_->debug_string(), rand_->debug_string(),
      file_handle_cache_->debug_string());
}

void FsCacheEvictor::background_evict(std::stop_token stop, quarn::runtime::Receiver<Event> rx,
                                      std::shared_ptr<FsCacheEvictorInner> inner,
                                      std::shared_ptr<const SystemClock> clock) {
  try {
    while (true) {
      auto event = rx.recv(stop);
      if (!event || stop.stop_requested()) break;
      switch (event->access.kind) {
        case EntryAccess::Kind::Read:
          inner->track_entry_accessed(event->path, clock->now(), event->access.bytes, false);
          break;
        case EntryAccess::Kind::Write:
          inner->track_entry_accessed(event->path, clock->now(), event->access.bytes, true);
          break;
        case EntryAccess::Kind::Delete:
          inner->delete_entry(event->path);
          break;
      }
    }
  } catch (const quarn::base::ProgramFault& fault) {
    quarn::base::logger(kStorageFsLogTarget).error("evictor event task failed: {}", fault.what());
  }
  rx.close();
}

void FsCacheEvictor::background_scan(std::stop_token stop, std::shared_ptr<FsCacheEvictorInner> inner,
                                     std::optional<Duration> scan_interval,
                                     std::shared_ptr<const SystemClock> clock) {
  try {
    inner->scan_entries(true, stop);
    if (!scan_interval) return;
    while (clock->sleep_for(*scan_interval, stop)) inner->scan_entries(true, stop);
  } catch (const quarn::base::ProgramFault& fault) {
    quarn::base::logger(kStorageFsLogTarget).error("evictor scan task failed: {}", fault.what());
  }
}

}  // namespace voreldb
