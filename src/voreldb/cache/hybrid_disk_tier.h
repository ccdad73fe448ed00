// The disk tier of the hybrid block cache: entries in region files of one
// local directory (format in disk_region.h), an in-memory index from key to
// place, and one writer thread fed by a bounded queue.
//
// The directory holds at most capacity / region size regions; when the writer
// needs a new one, the oldest region is deleted whole with its entries.
// Entries still queued for the writer are answered from the queue. At open
// the index is rebuilt by scanning every region; a region that is not ours or
// of another region size is deleted, and a torn tail is cut off. One cache
// instance holds the directory at a time, through an exclusive `flock` of its
// "LOCK" file. Files are only opened by the names this tier builds, relative
// to the directory and without following links.
//
// A frame that fails its checksum, or whose bytes do not decode, is logged,
// dropped from the index and answered as a miss; only a failed read of the
// device is an error.
//
// Thread-safety: safe for concurrent access. No lock is held during file
// input or output, except the writer's creation and deletion of regions.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "voreldb/cache/db_cache.h"
#include "voreldb/error_source.h"

namespace voreldb {

// Why a hybrid cache could not be built: its directory device (the
// directory, its lock, the disk capacity) or the cache itself (reading back
// its regions, starting its writer).
struct [[nodiscard]] HybridCacheOpenError {
  enum class Kind : std::uint8_t { Device, Cache };
  Kind kind;
  std::string message;
};

class HybridDiskTier {
 public:
  static std::expected<std::unique_ptr<HybridDiskTier>, HybridCacheOpenError> open(
      const std::filesystem::path& directory, std::uint64_t capacity);
  // Stops the writer; what is still queued is not written.
  ~HybridDiskTier();
  HybridDiskTier(const HybridDiskTier&) = delete;
  HybridDiskTier& operator=(const HybridDiskTier&) = delete;

  std::uint64_t region_size() const { return region_size_; }
  std::uint64_t region_slots() const { return slots_; }

  // The entry stored or queued under the key; none after close.
  std::expected<std::optional<CachedEntry>, SharedErrorSource> get(const CachedKey& key);
  // Whether the key is stored or queued.
  bool holds(const CachedKey& key) const;
  // Queues the entry for the writer. When the queue is full the entry is
  // dropped, or with `wait` the call waits for room. Ignored after close.
  void put(CachedKey key, CachedEntry entry, bool wait);
  // Forgets the key's stored or queued entry.
  void remove(const CachedKey& key);
  // Waits until the writer has written everything queued (for tests).
  void wait_idle() const;
  // Writes what is queued and stops the writer; answers the first write that
  // failed meanwhile. A second close does nothing.
  std::expected<void, SharedErrorSource> close();

 private:
  struct Region;
  struct Location {
    std::uint64_t sequence;
    std::uint64_t offset;
    std::uint64_t size;
  };
  struct Pending {
    std::uint64_t ticket;
    CachedEntry entry;
  };
  struct Item {
    CachedKey key;
    CachedEntry entry;
    std::uint64_t ticket;
  };
  struct Placed {
    CachedKey key;
    std::uint64_t ticket;
    Location location;
  };

  HybridDiskTier(int directory_fd, int lock_fd, std::uint64_t region_size, std::uint64_t slots);
  std::expected<void, HybridCacheOpenError> recover(const std::filesystem::path& directory);
  void run(std::stop_token stop);
  void write_batch(std::vector<Item> batch);
  // Writes `buffer` at the current region's end and indexes what it holds.
  void flush(std::vector<std::uint8_t>& buffer, std::vector<Placed>& placed);
  // Starts a new region, deleting the oldest ones beyond the slot count.
  std::expected<void, SharedErrorSource> roll_region();
  // REQUIRES: mutex_ held. Answers the deleted region's file name.
  std::string drop_oldest_region_locked();
  void drop_pending_locked(const CachedKey& key, std::uint64_t ticket);
  void note_write_failure(const SharedErrorSource& error);

  // Constant after construction.
  const int directory_fd_;
  const int lock_fd_;
  const std::uint64_t region_size_;
  const std::uint64_t slots_;
  const std::uint64_t queue_budget_;

  // State below is guarded by mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable_any work_cv_;  // queue gained an item, or closing
  mutable std::condition_variable_any room_cv_;  // writer finished a batch
  std::map<std::uint64_t, std::shared_ptr<Region>> regions_;
  std::unordered_map<CachedKey, Location, CachedKeyHash> index_;
  std::unordered_map<CachedKey, Pending, CachedKeyHash> pending_;
  std::deque<Item> queue_;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_sequence_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  SharedErrorSource close_error_;

  // The writer's own state: the region it appends to and where.
  std::shared_ptr<Region> current_;
  std::uint64_t write_offset_ = 0;

  // Last, so that it stops before the state it uses goes.
  std::jthread writer_;
};

}  // namespace voreldb
