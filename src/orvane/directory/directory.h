// The storage of a full-text index: a flat set of files named by single
// relative file names.
//
// Data files are written once through `open_write` and finished by
// `terminate`; the small metadata files ("meta.json", ".managed.json") are
// replaced whole through `atomic_write` and read whole through
// `atomic_read`. `open_read` hands out a file as a lazily read `FileSlice`.
// Locks exclude other holders of the same lock file; `watch` subscribes to
// changes of "meta.json". The engine holds a directory boxed and copies it
// with `box_clone`; a copy shares the storage and all mutable state with its
// source.
//
// Thread-safety: every implementation is safe for concurrent use, from any
// thread, on one directory and on its copies.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/file_slice.h"
#include "orvane/common/writer.h"
#include "orvane/directory/watch.h"
#include "orvane/error.h"

namespace orvane {

// The write handle of a new file: an 8192-byte buffer over the directory's
// writer, finished by terminate().
using WritePtr = BufferedWriter;

struct Lock {
  // The lock file's path relative to the directory.
  std::string filepath;
  // Waits until the lock is free when set; fails at once with LockBusy
  // otherwise.
  bool is_blocking = false;
};

// Held by the single index writer for its whole life.
inline const Lock INDEX_WRITER_LOCK{".orvane-writer.lock", false};
// Orders garbage collection against readers that open segments.
inline const Lock META_LOCK{".orvane-meta.lock", true};

// Holding the guard is holding the lock; dropping it releases the lock. It
// may be moved to and dropped on any thread.
class DirectoryLock {
 public:
  // Keeps `holder` alive while the guard lives.
  explicit DirectoryLock(std::shared_ptr<void> holder) : holder_(std::move(holder)) {}
  // A guard that holds nothing (directories that never change).
  static DirectoryLock holding_nothing() { return DirectoryLock(nullptr); }
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

 private:
  std::shared_ptr<void> holder_;
};

class Directory {
 public:
  virtual ~Directory() = default;

  virtual std::unique_ptr<Directory> box_clone() const = 0;
  virtual std::string debug() const = 0;

  // A handle on the whole file that reads byte ranges on demand.
  // FileDoesNotExist for a missing file, IoError for other failures.
  virtual std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const = 0;
  // The whole file as a slice; by default over get_file_handle().
  virtual std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const;
  virtual std::expected<void, DeleteError> delete_file(std::string_view path) const = 0;
  virtual std::expected<bool, OpenReadError> exists(std::string_view path) const = 0;
  // Creates a new, empty file; FileAlreadyExists if it exists.
  virtual std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const = 0;
  // The whole content, never a partly written version.
  virtual std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const = 0;
  // Replaces the whole content; concurrent readers see the old or the new.
  virtual IoResult<void> atomic_write(std::string_view path, ByteView data) const = 0;
  virtual IoResult<void> sync_directory() const = 0;
  virtual std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const = 0;
  // Subscribes to changes of "meta.json"; the handle keeps the subscription.
  virtual Result<WatchHandle> watch(WatchCallback callback) const = 0;
};

// Checks that `path` is one plain file name: not empty, not "." or "..", no
// '/' and no NUL. Anything else is an InvalidInput I/O error.
IoResult<void> check_file_name(std::string_view path);

}  // namespace orvane
