// The evictor of the local disk cache: keeps the cache folder within
// `max_cache_size_bytes`.
//
// It learns which cache files exist by scanning the folder (once at start,
// then every scan interval) and from a bounded queue of 100 events that the
// cache sends on every write, successful read and entry deletion. It records
// each file's size and last access time; when a write or a scan takes the
// total above the maximum it removes files, each the older of two drawn at
// random, until the total is at most 90 % of the maximum. The accounting
// lives in memory; after a restart the first scan rebuilds it from disk.
//
// Two threads do the work once started: the event thread and the scan
// thread. Both end when stop is requested, which releasing the evictor does
// (it then joins them); a full or closed queue drops events, so a cache
// operation never waits for the evictor.
//
// Thread-safety: safe for concurrent access. The evict lock serialises all
// accounting work (tracking, eviction, deletion); the state lock is held for
// map and list updates and victim picking only, never across file removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "runtime/channel.h"
#include "voreldb/cached_object_store/file_handle_cache.h"
#include "voreldb/cached_object_store/stats.h"
#include "voreldb/clock.h"
#include "voreldb/rand.h"

namespace voreldb {

inline constexpr std::size_t kEvictorQueueCapacity = 100;

// What happened to a cache path.
struct EntryAccess {
  enum class Kind : std::uint8_t { Read, Write, Delete };
  Kind kind = Kind::Read;
  // Read: the head file's length or the part size; Write: the bytes written.
  std::uint64_t bytes = 0;

  static EntryAccess read(std::uint64_t bytes) { return {Kind::Read, bytes}; }
  static EntryAccess write(std::uint64_t bytes) { return {Kind::Write, bytes}; }
  // The path is an entry directory whose files are to be removed.
  static EntryAccess delete_entry() { return {Kind::Delete, 0}; }
};

struct CacheEntry {
  std::uint64_t size = 0;
  quarn::base::SystemTime last_access{};
  std::size_t position = 0;  // in CacheState::paths
};

// The known files: a list for drawing a random one in constant time and a
// map from path to its entry.
struct CacheState {
  std::vector<std::string> paths;
  std::unordered_map<std::string, CacheEntry> entries;

  // Removes `path`, moving the list's last path into its position.
  std::optional<CacheEntry> remove_entry(const std::string& path);
};

class FsCacheEvictorInner {
 public:
  FsCacheEvictorInner(std::filesystem::path root_folder, std::uint64_t max_cache_size_bytes,
                      std::shared_ptr<const CachedObjectStoreStats> stats, std::shared_ptr<const DbRand> rand,
                      std::shared_ptr<FileHandleCache> file_handle_cache);

  // Registers every file beneath the root folder with its size and last
  // access time; evicts after each one when `evict` is set.
  void scan_entries(bool evict, std::stop_token stop = {});
  // A known path gets its access time updated (its size stays); a new one
  // is registered with `bytes`. Evicts when `evict` is set and the total
  // exceeds the maximum.
  void track_entry_accessed(const std::filesystem::path& path, quarn::base::SystemTime accessed_at,
                            std::uint64_t bytes, bool evict);
  // Removes the files of an entry directory and forgets them.
  void delete_entry(const std::filesystem::path& directory);

  std::uint64_t cache_size_bytes() const { return cache_size_bytes_.load(); }
  std::size_t known_files() const;
  // Holds the evict lock, so that tests can keep the event thread waiting.
  std::unique_lock<std::mutex> TEST_hold_evict_lock() { return std::unique_lock(evict_mutex_); }

 private:
  // REQUIRES: evict_mutex_ held.
  void evict_to_target_size(std::uint64_t target);
  // REQUIRES: state_mutex_ held.
  std::vector<std::pair<std::string, std::uint64_t>> pick_evict_targets(std::uint64_t target);
  void set_gauges(std::size_t known_files);

  // Constant after construction.
  const std::filesystem::path root_folder_;
  const std::uint64_t max_cache_size_bytes_;
  const std::shared_ptr<const CachedObjectStoreStats> stats_;
  const std::shared_ptr<const DbRand> rand_;
  const std::shared_ptr<FileHandleCache> file_handle_cache_;

  std::mutex evict_mutex_;  // guards no data: one accounting step at a time
  mutable std::mutex state_mutex_;
  CacheState state_;  // guarded by state_mutex_
  std::atomic<std::uint64_t> cache_size_bytes_{0};
};

class FsCacheEvictor {
 public:
  FsCacheEvictor(std::filesystem::path root_folder, std::uint64_t max_cache_size_bytes,
                 std::optional<Duration> scan_interval, std::shared_ptr<const CachedObjectStoreStats> stats,
                 std::shared_ptr<const SystemClock> system_clock, std::shared_ptr<const DbRand> rand,
                 std::shared_ptr<FileHandleCache> file_handle_cache);
  // Stops and joins the threads.
  ~FsCacheEvictor();
  FsCacheEvictor(const FsCacheEvictor&) = delete;
  FsCacheEvictor& operator=(const FsCacheEvictor&) = delete;

  // Starts the scan and event threads. Starting twice is a program fault
  // ("evictor already started").
  void start();
  // Requests stop, closes the queue and joins the threads; later events
  // are dropped.
  void stop();

  // Queues an event without waiting. True when queued or when the evictor
  // has not started; false when the queue is full (counted and warned about
  // at most once every 30 s) or closed.
  bool track_entry_accessed(const std::filesystem::path& path, EntryAccess access);

  // The shared accounting; none before start.
  std::shared_ptr<FsCacheEvictorInner> inner() const;
  std::size_t pending_events() const;
  // Waits until the event thread has taken every queued event or the queue
  // is closed, so that tests know what the thread holds.
  void TEST_wait_until_taken() const;
  std::string debug_string() const;

 private:
  struct Event {
    std::filesystem::path path;
    EntryAccess access;
  };

  static void background_evict(std::stop_token stop, quarn::runtime::Receiver<Event> rx,
                               std::shared_ptr<FsCacheEvictorInner> inner,
                               std::shared_ptr<const SystemClock> clock);
  static void background_scan(std::stop_token stop, std::shared_ptr<FsCacheEvictorInner> inner,
                              std::optional<Duration> scan_interval, std::shared_ptr<const SystemClock> clock);

  // Constant after construction.
  const std::filesystem::path root_folder_;
  const std::uint64_t max_cache_size_bytes_;
  const std::optional<Duration> scan_interval_;
  const std::shared_ptr<const CachedObjectStoreStats> stats_;
  const std::shared_ptr<const SystemClock> system_clock_;
  const std::shared_ptr<const DbRand> rand_;
  const std::shared_ptr<FileHandleCache> file_handle_cache_;
  quarn::runtime::Sender<Event> tx_;
  quarn::runtime::Receiver<Event> pending_;  // a look at the queue's length

  mutable std::mutex start_mutex_;
  // State below is guarded by start_mutex_.
  std::optional<quarn::runtime::Receiver<Event>> rx_;  // taken by start()
  std::shared_ptr<FsCacheEvictorInner> inner_;
  std::jthread background_evict_handle_;
  std::jthread background_scan_handle_;

  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> queue_full_count_{0};
  std::atomic<std::int64_t> last_queue_full_log_ms_{INT64_MIN};
};

}  // namespace voreldb
