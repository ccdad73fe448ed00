// The directory an open index works through.
//
// `ManagedDirectory` wraps the index's storage directory and
//   - records every file the engine creates in ".managed.json" before the
//     file exists, so garbage collection can later find files no longer in
//     use (names beginning with "." - lock files, temporary files,
//     ".managed.json" itself - are never recorded);
//   - puts a `FooterProxy` around every write handle, so data files end with
//     the component footer;
//   - cuts the footer off every file it opens for reading, refuses index
//     formats outside 4..7 and, when the file is already in memory (a memory
//     map or a buffer), checks its CRC-32 once per file name.
// Everything else passes through. Copies share the registry of managed
// files; a separate `wrap` of the same storage loads its own.
//
// ".managed.json" is outside input: a listed name that is not one plain file
// name is dropped with a warning, so garbage collection never deletes
// anything outside the folder.
//
// Thread-safety: safe for concurrent use, on one directory and its copies.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane/directory/directory.h"

namespace orvane {

inline constexpr std::string_view MANAGED_FILEPATH = ".managed.json";

struct GarbageCollectionResult {
  std::vector<std::string> deleted_files;
  std::vector<std::string> failed_to_delete_files;
};

// The names listed in a ".managed.json" text (read as UTF-8 with invalid
// sequences replaced); names that are not one plain file name are dropped
// with a warning. Text that is not a JSON array of strings is DataCorruption.
Result<std::unordered_set<std::string>> read_managed_paths(ByteView content);

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json": a missing file gives an empty registry and writes
  // nothing; content that is not a JSON array of strings is DataCorruption.
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<ManagedDirectory>(*this); }
  // "ManagedDirectory { directory: ..., meta_informations: MetaInformation { managed_paths: {...} } }".
  std::string debug() const override;

  // open_read(path) with the payload as the handle.
  std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const override;
  // The payload: the file without its footer, after the footer checks.
  std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const override;
  // Leaves the registry as it is; a later file of the same name is checked
  // afresh.
  std::expected<void, DeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override {
    return directory_->exists(path);
  }
  // Registers the path, then hands out a writer that appends the footer
  // when terminated.
  std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const override;
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const override {
    return directory_->atomic_read(path);
  }
  // Registers the path, then the wrapped directory's atomic_write.
  IoResult<void> atomic_write(std::string_view path, ByteView data) const override;
  IoResult<void> sync_directory() const override { return directory_->sync_directory(); }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return directory_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return directory_->watch(std::move(callback)); }

  // Deletes every managed file that `living_files` (called once, while the
  // registry's read lock and META_LOCK are held) does not name. Files that
  // cannot be deleted are reported and stay managed.
  Result<GarbageCollectionResult> garbage_collect(
      const std::function<std::unordered_set<std::string>()>& living_files) const;

  // Checks the CRC-32 of a component file's payload against its footer,
  // whatever kind of handle the wrapped directory gives.
  std::expected<void, OpenReadError> validate_checksum(std::string_view path) const;

  // The managed paths, in no particular order.
  std::vector<std::string> managed_paths() const;
  const Directory& inner() const { return *directory_; }

 private:
  struct MetaInformation {
    mutable std::shared_mutex mutex;
    std::unordered_set<std::string> managed_paths;  // guarded by mutex
    // Files whose checksum was already found correct; files are write-once.
    std::mutex validated_mutex;
    std::unordered_set<std::string> validated;  // guarded by validated_mutex
  };

  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta)
      : directory_(std::move(directory)), meta_informations_(std::move(meta)) {}

  IoResult<void> register_file_as_managed(std::string_view path) const;
  // Writes the registry; the caller holds its lock.
  IoResult<void> save_managed_paths(const std::unordered_set<std::string>& paths) const;

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_informations_;
};

}  // namespace orvane
