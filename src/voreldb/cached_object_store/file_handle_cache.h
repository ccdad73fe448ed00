// The cache of open read handles of local cache files.
//
// A least-recently-used map from file path to a shared read-only descriptor,
// holding at most `max_handles` of them; an evicted handle's file closes
// when its last reader drops it. Files are opened beneath the cache's root
// folder only (openat2 RESOLVE_BENEATH), so a symbolic link planted in the
// folder cannot lead a read out of it. A cached handle is reused only while
// its file still has a link: a file removed or replaced behind the cache's
// back is opened anew (or answered missing), never read through a stale
// descriptor.
//
// Thread-safety: safe for concurrent access. The lock is held for the map
// operation, one status check and one open.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/bytes.h"
#include "objstore/beneath.h"
#include "objstore/error.h"

namespace voreldb {

// One open cache file, shared by its readers.
class CachedFileHandle {
 public:
  CachedFileHandle(quarn::objstore::Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // The file's current length.
  std::expected<std::uint64_t, quarn::objstore::Error> length() const;
  // Exactly `length` bytes at `offset` (positional, so readers sharing the
  // handle do not disturb each other); a file that ends first is an
  // end-of-file error.
  std::expected<quarn::base::Bytes, quarn::objstore::Error> read_exact_at(std::uint64_t offset,
                                                                         std::uint64_t length) const;

 private:
  quarn::objstore::Fd fd_;
  std::filesystem::path path_;
};

class FileHandleCache {
 public:
  // REQUIRES: max_handles >= 1 (the storage refuses 0 before building one).
  FileHandleCache(std::filesystem::path root_folder, std::size_t max_handles);

  // A shared read handle of `path`, none when the file does not exist, or
  // the error of the open. A path that is not beneath the root folder is an
  // error.
  std::expected<std::optional<std::shared_ptr<CachedFileHandle>>, quarn::objstore::Error> get_or_open(
      const std::filesystem::path& path);
  // Drops the cached handle of `path`, if any.
  void invalidate(const std::filesystem::path& path);

  const std::filesystem::path& root_folder() const { return root_folder_; }
  std::size_t len() const;
  std::size_t cap() const { return max_handles_; }
  // FileHandleCache { len: 3, cap: 1000 }
  std::string debug_string() const;

 private:
  using Lru = std::list<std::pair<std::string, std::shared_ptr<CachedFileHandle>>>;

  // Constant after construction.
  const std::filesystem::path root_folder_;
  const std::size_t max_handles_;

  mutable std::mutex mutex_;
  // State below is guarded by mutex_. Most recently used first.
  Lru lru_;
  std::unordered_map<std::string, Lru::iterator> by_path_;
};

}  // namespace voreldb
