#include "voreldb/cached_object_store/file_handle_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "base/program_fault.h"
#include "voreldb/cached_object_store/cache_files.h"
#include "voreldb/cached_object_store/head.h"

namespace voreldb {

using quarn::objstore::Error;
using quarn::objstore::Fd;

std::expected<std::uint64_t, Error> CachedFileHandle::length() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(cache_io_error("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<quarn::base::Bytes, Error> CachedFileHandle::read_exact_at(std::uint64_t offset,
                                                                        std::uint64_t length) const {
  std::vector<std::uint8_t> buffer(length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_.get(), buffer.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(cache_io_error("read", path_, errno));
    }
    if (n == 0) {
      return std::unexpected(Error::generic(
          std::string(kCachedObjectStoreName),
          fmt::format("read {}: failed to fill whole buffer: end of file after {} of {} bytes at offset {}",
                      path_.string(), done, length, offset),
          path_.string()));
    }
    done += static_cast<std::uint64_t>(n);
  }
  return quarn::base::Bytes(std::move(buffer));
}

FileHandleCache::FileHandleCache(std::filesystem::path root_folder, std::size_t max_handles)
    : root_folder_(std::move(root_folder)), max_handles_(max_handles) {
  quarn::base::check_invariant(max_handles_ >= 1, "max_handles must be > 0");
}

std::expected<std::optional<std::shared_ptr<CachedFileHandle>>, Error> FileHandleCache::get_or_open(
    const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = path.string();
  if (auto found = by_path_.find(key); found != by_path_.end()) {
    struct stat st {};
    if (::fstat(found->second->second->fd(), &st) == 0 && st.st_nlink >= 1) {
      lru_.splice(lru_.begin(), lru_, found->second);
      return lru_.front().second;
    }
    // Removed or replaced behind the cache's back: never read through it.
    lru_.erase(found->second);
    by_path_.erase(found);
  }
  auto relative = relative_to_root(root_folder_, path);
  if (!relative || relative->empty()) {
    return std::unexpected(Error::generic(std::string(kCachedObjectStoreName),
                                          "path " + key + " is not a file beneath the cache folder", key));
  }
  Fd root(::open(root_folder_.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (root.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(cache_io_error("open cache folder", root_folder_, errno));
  }
  Fd fd(quarn::objstore::open_beneath(root.get(), *relative, O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(cache_io_error("open", path, errno));
  }
  auto handle = std::make_shared<CachedFileHandle>(std::move(fd), path);
  lru_.emplace_front(key, handle);
  by_path_[key] = lru_.begin();
  if (lru_.size() > max_handles_) {
    by_path_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return handle;
}

void FileHandleCache::invalidate(const std::filesystem::path& path) {
  std::shared_ptr<CachedFileHandle> dropped;  // closed after the lock is released
  std::lock_guard lock(mutex_);
  if (auto found = by_path_.find(path.string()); found != by_path_.end()) {
    dropped = std::move(found->second->second);
    lru_.erase(found->second);
    by_path_.erase(found);
  }
}

std::size_t FileHandleCache::len() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

std::string FileHandleCache::debug_string() const {
  return fmt::format("FileHandleCache {{ len: {}, cap: {} }}", len(), max_handles_);
}

}  // namespace voreldb
