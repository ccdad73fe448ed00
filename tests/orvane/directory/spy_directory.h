// A Directory that passes every call to another one, counts atomic writes
// and directory syncs, and fails chosen calls: the fixture of tests about
// what the layers above a directory write and when.
//
// Copies share the counters and the chosen faults.
//
// Thread-safety: counters are atomic; set faults before sharing the spy.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "orvane/directory/directory.h"

namespace orvane::testing {

class SpyDirectory final : public Directory {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::string, int, std::less<>> atomic_writes;  // guarded by mutex
    std::set<std::string, std::less<>> undeletable;         // guarded by mutex
    std::atomic<int> syncs = 0;
    std::atomic<bool> fail_sync = false;
    std::atomic<bool> fail_atomic_write = false;
    std::atomic<bool> fail_lock = false;
  };

  explicit SpyDirectory(std::unique_ptr<Directory> inner)
      : inner_(std::move(inner)), state_(std::make_shared<State>()) {}
  SpyDirectory(const SpyDirectory& other) : inner_(other.inner_->box_clone()), state_(other.state_) {}

  State& state() const { return *state_; }
  int atomic_writes(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->atomic_writes.find(path);
    return it == state_->atomic_writes.end() ? 0 : it->second;
  }
  int syncs() const { return state_->syncs.load(); }
  void make_undeletable(std::string path) {
    std::lock_guard lock(state_->mutex);
    state_->undeletable.insert(std::move(path));
  }
  void make_deletable(std::string_view path) {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->undeletable.find(path); it != state_->undeletable.end()) state_->undeletable.erase(it);
  }

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<SpyDirectory>(*this); }
  std::string debug() const override { return "SpyDirectory(" + inner_->debug() + ")"; }
  std::expected<SharedFileHandle, OpenReadError> get_file_handle(std::string_view path) const override {
    return inner_->get_file_handle(path);
  }
  std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const override {
    return inner_->open_read(path);
  }
  std::expected<void, DeleteError> delete_file(std::string_view path) const override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->undeletable.contains(path)) {
        return std::unexpected(
            DeleteError::wrap_io_error(IoError(IoErrorKind::PermissionDenied, "refused by the test"), std::string(path)));
      }
    }
    return inner_->delete_file(path);
  }
  std::expected<bool, OpenReadError> exists(std::string_view path) const override { return inner_->exists(path); }
  std::expected<WritePtr, OpenWriteError> open_write(std::string_view path) const override {
    return inner_->open_write(path);
  }
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(std::string_view path) const override {
    return inner_->atomic_read(path);
  }
  IoResult<void> atomic_write(std::string_view path, ByteView data) const override {
    if (state_->fail_atomic_write) return std::unexpected(IoError(IoErrorKind::Other, "atomic write refused by the test"));
    {
      std::lock_guard lock(state_->mutex);
      ++state_->atomic_writes[std::string(path)];
    }
    return inner_->atomic_write(path, data);
  }
  IoResult<void> sync_directory() const override {
    if (state_->fail_sync) return std::unexpected(IoError(IoErrorKind::Other, "sync refused by the test"));
    ++state_->syncs;
    return inner_->sync_directory();
  }
  std::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    if (state_->fail_lock) return std::unexpected(LockError::wrap_io_error(IoError(IoErrorKind::Other, "no locks")));
    return inner_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::testing
