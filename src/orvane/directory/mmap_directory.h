// The directory over a folder of the local file system.
//
// Files are read through read-only memory maps shared by every reader of a
// file: a cache of weak references finds the live map of a file, and a map
// is released when its last view goes (empty files are never mapped). New
// files are written through plain descriptors and synced when terminated;
// metadata files are replaced through an exclusive ".tmp" file, a data sync
// and a rename. Locks are `flock` locks on lock files, so two acquisitions
// exclude each other whether they come from two processes or from two
// copies in one process. `watch` polls "meta.json" (FileWatcher).
//
// Every path must be one plain file name, and every file is opened beneath
// the root's descriptor (openat2 RESOLVE_BENEATH), so neither ".." nor a
// symbolic link leads an operation out of the folder. Errors carry the
// relative path, except those of opening, examining or mapping a file in
// `get_file_handle`, which carry the full path.
//
// Thread-safety: safe for concurrent use, on one directory and its copies.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "orvane/directory/directory.h"

namespace orvane {

class MmapDirectory final : public Directory {
 public:
  // Opens an existing folder: DoesNotExist, NotADirectory or IoError, each
  // carrying the caller's path. `clock` drives the meta-file watcher.
  static std::expected<MmapDirectory, OpenDirectoryError> open_folder(
      const std::string& path,
      std::shared_ptr<const quarn::base::Clock> clock = std::make_shared<quarn::base::SystemClock>());

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<MmapDirectory>(*this); }
  // "MmapDirectory(\"/abs/root\")".
  std::string debug() const override;

  std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const override;
  std::expected<void, DeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override;
  std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const override;
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const override;
  IoResult<void> atomic_write(std::string_view path, ByteView data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;

  const std::string& root_path() const;
  // Live entries of the map cache (test and benchmark use).
  std::size_t num_cached_maps() const;

  struct Inner;

 private:
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::string full_path(std::string_view path) const;

  std::shared_ptr<Inner> inner_;
};

// Failpoints of atomic_write (process_failpoints()), for crash-path tests.
inline constexpr std::string_view kAtomicWriteBeforeSyncFailPoint = "orvane.atomic_write.before_sync";
inline constexpr std::string_view kAtomicWriteBeforeRenameFailPoint = "orvane.atomic_write.before_rename";

}  // namespace orvane
