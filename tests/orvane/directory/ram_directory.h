// An in-memory Directory for tests.
//
// Files are write-once: `open_write` creates an empty file at once (so a
// second open_write fails) and its content is published when the writer is
// terminated. Reads and atomic writes are atomic under one mutex. Copies
// made by box_clone share every file, lock and subscription. Locks exclude
// other holders in this process; a blocking lock waits. Writing "meta.json"
// with atomic_write broadcasts to the watch subscribers.
//
// Thread-safety: safe for concurrent use, on one directory and its copies.
#pragma once

#include <memory>

#include "orvane/directory/directory.h"

namespace orvane::testing {

class RamDirectory final : public Directory {
 public:
  RamDirectory();

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<RamDirectory>(*this); }
  std::string debug() const override { return "RamDirectory"; }
  std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const override;
  std::expected<void, DeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override;
  std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const override;
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const override;
  IoResult<void> atomic_write(std::string_view path, ByteView data) const override;
  IoResult<void> sync_directory() const override { return {}; }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
