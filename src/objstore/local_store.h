// An object store in a local directory.
//
// Each object is a regular file under the root; "a/b/c" is the file c in the
// directory a/b. Writes go to a temporary file in the root's staging
// directory (".quarn-staging", which no object path may enter), are synced,
// and then appear whole at their path:
// - create-if-absent links the file in with renameat2(RENAME_NOREPLACE)
//   (link(2) where that is not supported): atomic, never overwrites;
// - overwrite, update-if-match, multipart completion and delete take the
//   store's lock (a process mutex and an flock on the staging directory's lock
//   file, so other processes on the same root are excluded too); an update
//   compares the e-tag and renames under it;
// - the parent directory is synced after the file appears, and after a
//   delete, so neither a new nor a deleted object comes back after a crash.
// The lock waits for another process at most `lock_timeout` and gives up
// when the stop token is requested. A failed write removes its temporary
// file; staging files a crashed writer left behind are removed at open once
// they are older than `staging_grace`. Paths are resolved beneath the
// root (openat2 RESOLVE_BENEATH), so neither ".." nor a symbolic link can
// lead a path out of it. The store keeps no attributes: a put or multipart
// put that carries any answers NotImplemented.
//
// E-tags are "<inode>-<mtime ns>-<size>" in hex; every write stamps its file
// with a fresh nanosecond modification time, so a rewritten object never
// gets the e-tag of an earlier version. Directories are never removed; an
// empty directory is no prefix in listings.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/failpoint.h"
#include "objstore/object_store.h"

namespace quarn::objstore {

struct LocalStoreOptions {
  // Staging files (whole objects being written, multipart parts) older than
  // this are taken for leftovers of a crashed writer and removed at open. A
  // live upload that loses a part so fails at completion.
  base::Duration staging_grace = std::chrono::hours(1);
  // How long a commit waits for the lock while another process holds it.
  base::Duration lock_timeout = std::chrono::seconds(30);
  // Ends lock waits early (the owner shutting down).
  std::stop_token stop{};
  // Wall time ages staging files; monotonic time bounds lock waits.
  std::shared_ptr<const base::Clock> clock = std::make_shared<base::SystemClock>();
  // Test hooks, evaluated at "local_store_sync_file" (before a staging file
  // is synced), "local_store_rename" (before it is moved into place),
  // "local_store_create_directory" (before a missing parent is created),
  // "local_store_sync_directory" (before a directory is synced) and
  // "local_store_locked" (right after the lock is taken). None by default.
  std::shared_ptr<base::FailPointRegistry> failpoints{};
};

class LocalFileSystemStore final : public ObjectStore, public std::enable_shared_from_this<LocalFileSystemStore> {
 public:
  // Opens (creating it when missing) the directory `root` and removes the
  // staging files older than `options.staging_grace`.
  static std::expected<std::shared_ptr<LocalFileSystemStore>, Error> open(const std::filesystem::path& root,
                                                                          LocalStoreOptions options = {});
  ~LocalFileSystemStore() override;

  LocalFileSystemStore(const LocalFileSystemStore&) = delete;
  LocalFileSystemStore& operator=(const LocalFileSystemStore&) = delete;

  std::string display_name() const override { return "LocalFileSystem(" + root_text_ + ")"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<PutResult, Error> put(const Path& location, Bytes payload, const PutOptions& options) override;
  std::expected<std::unique_ptr<MultipartUpload>, Error> put_multipart(const Path& location,
                                                                       const MultipartOptions& options) override;
  std::expected<GetResult, Error> get(const Path& location, const GetOptions& options) override;
  std::unique_ptr<ListStream> list(const Path& prefix, const std::optional<Path>& offset) override;
  std::expected<ListResult, Error> list_with_delimiter(const Path& prefix) override;
  std::expected<void, Error> delete_object(const Path& location) override;

  // The name of the staging directory under the root.
  static constexpr const char* kStagingDirectory = ".quarn-staging";

  // Private to construction through open().
  LocalFileSystemStore(std::string root_text, int root_fd, int staging_fd, int lock_fd, LocalStoreOptions options);

 private:
  friend class LocalUpload;
  class Lock;

  // Moves the staged file `temp_name` to `location` as `mode` allows; the
  // staged file is gone afterwards whatever the outcome.
  std::expected<void, Error> commit(const std::string& temp_name, const Path& location, const PutMode& mode);

  // Constant after construction.
  std::string root_text_;
  int root_fd_;
  int staging_fd_;
  int lock_fd_;
  LocalStoreOptions options_;

  // Serialises the renames and unlinks of this process; the flock on
  // lock_fd_ (held while it is) serialises them with other processes.
  std::mutex commit_mutex_;
};

}  // namespace quarn::objstore
