// The local disk cache in a folder: `FsCacheStorage` and its entries.
//
// Layout under the root folder, for an object at location "a/b/c.sst":
//   a/b/c.sst/_head                    the head file (see head.h)
//   a/b/c.sst/_part4mb-000000007       part 7 of a 4 MiB part size: the
//                                      object's bytes from 7 × 4 MiB, the
//                                      last part of an object shorter
//   a/b/c.sst/_head._tmp<24 letters>   a temporary file of a write
// The size tag is the part size in MiB followed by "mb" when it is a whole
// number of MiB, else in KiB (rounded down) followed by "kb"; the part number
// is zero-padded to at least 9 digits.
//
// Every write goes to a temporary file that is synced and renamed onto its
// target, so a reader sees either no file or a complete one; a failed write
// leaves its temporary file, which the evictor's scans count and evict like
// any other file. Heads are written once: a second save keeps the first head
// until the entry is deleted or the head evicted. Reads go through the
// shared cache of open handles. All files are opened, created and removed
// beneath the root folder only. File input and output runs on the calling
// thread.
//
// With a maximum size the storage owns an evictor (evictor.h) that every
// write, successful read and deletion reports to; a write whose report is
// dropped (the evictor's queue is full) is skipped and reported as success.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "voreldb/cached_object_store/evictor.h"
#include "voreldb/cached_object_store/file_handle_cache.h"
#include "voreldb/cached_object_store/local_cache.h"
#include "voreldb/cached_object_store/stats.h"
#include "voreldb/clock.h"
#include "voreldb/rand.h"

namespace voreldb {

class FsCacheEntry final : public LocalCacheEntry {
 public:
  FsCacheEntry(std::filesystem::path root_folder, quarn::objstore::Path location, std::uint64_t part_size,
               std::shared_ptr<FsCacheEvictor> evictor, std::shared_ptr<const DbRand> rand,
               std::shared_ptr<FileHandleCache> file_handle_cache);

  std::string debug_string() const override;

  std::expected<void, quarn::objstore::Error> save_part(std::uint64_t part_number, quarn::base::Bytes bytes) override;
  std::expected<std::optional<quarn::base::Bytes>, quarn::objstore::Error> read_part(
      std::uint64_t part_number, std::pair<std::uint64_t, std::uint64_t> range_in_part) override;
  std::expected<void, quarn::objstore::Error> save_head(const quarn::objstore::ObjectMeta& meta,
                                                        const quarn::objstore::Attributes& attributes) override;
  std::expected<std::optional<std::pair<quarn::objstore::ObjectMeta, quarn::objstore::Attributes>>,
                quarn::objstore::Error>
  read_head() override;
  void delete_entry() override;

  std::filesystem::path make_head_path() const;
  std::filesystem::path make_part_path(std::uint64_t part_number) const;
  // 24 characters drawn uniformly from A-Z, a-z and 0-9.
  std::string make_rand_suffix() const;

 private:
  std::expected<void, quarn::objstore::Error> atomic_write(const std::filesystem::path& path,
                                                           quarn::base::Bytes bytes);
  // The root has no object, and so no cache entry.
  std::expected<void, quarn::objstore::Error> check_location() const;

  // Constant after construction.
  const std::filesystem::path root_folder_;
  const quarn::objstore::Path location_;
  const std::uint64_t part_size_;
  const std::shared_ptr<FsCacheEvictor> evictor_;
  const std::shared_ptr<const DbRand> rand_;
  const std::shared_ptr<FileHandleCache> file_handle_cache_;
};

class FsCacheStorage final : public LocalCacheStorage {
 public:
  // Builds the storage over `root_folder` (nothing is created yet) with a
  // cache of at most `max_handles` open files, and an evictor when
  // `max_cache_size_bytes` is given. Fails when max_handles is 0.
  static std::expected<std::shared_ptr<FsCacheStorage>, quarn::objstore::Error> create(
      std::filesystem::path root_folder, std::optional<std::uint64_t> max_cache_size_bytes,
      std::optional<Duration> scan_interval, std::shared_ptr<const CachedObjectStoreStats> stats,
      std::shared_ptr<const SystemClock> system_clock, std::shared_ptr<const DbRand> rand, std::size_t max_handles);
  // Stops the evictor's threads.
  ~FsCacheStorage() override;
  FsCacheStorage(const FsCacheStorage&) = delete;
  FsCacheStorage& operator=(const FsCacheStorage&) = delete;

  std::string debug_string() const override;
  // FsCacheStorage(<root folder>)
  std::string display_string() const override;

  std::unique_ptr<LocalCacheEntry> entry(const quarn::objstore::Path& location, std::uint64_t part_size) override;
  void start_evictor() override;

  const std::shared_ptr<FsCacheEvictor>& evictor() const { return evictor_; }
  const std::shared_ptr<FileHandleCache>& file_handle_cache() const { return file_handle_cache_; }

  // Private to construction through create().
  FsCacheStorage(std::filesystem::path root_folder, std::shared_ptr<FsCacheEvictor> evictor,
                 std::shared_ptr<const DbRand> rand, std::shared_ptr<FileHandleCache> file_handle_cache);

 private:
  const std::filesystem::path root_folder_;
  const std::shared_ptr<FsCacheEvictor> evictor_;
  const std::shared_ptr<const DbRand> rand_;
  const std::shared_ptr<FileHandleCache> file_handle_cache_;
};

}  // namespace voreldb
