#include "directory/ram_directory.h"

#include "base/try.h"

#include <condition_variable>

#include <map>
#include <mutex>
#include <set>

namespace orvane::testing {

using Content = std::shared_ptr<const std::vector<std::uint8_t>>;

struct RamDirectory::State {
  std::mutex mutex;
  std::condition_variable lock_released;
  // State below is guarded by mutex.
  std::map<std::string, Content, std::less<>> files;
  std::set<std::string, std::less<>> held_locks;
  WatchCallbackList watchers;  // guards itself

  void publish(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    files.insert_or_assign(path, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
  }
};

namespace {

class ContentHolder final : public ByteHolder {
 public:
  explicit ContentHolder(Content content) : content_(std::move(content)) {}
  ByteView buffer() const override { return *content_; }

 private:
  Content content_;
};

class RamWriter final : public TerminatingWrite {
 public:
  RamWriter(std::shared_ptr<RamDirectory::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    state_->publish(path_, data_);
    return {};
  }

 private:
  std::shared_ptr<RamDirectory::State> state_;
  std::string path_;
  std::vector<std::uint8_t> data_;
};

}  // namespace

RamDirectory::RamDirectory() : state_(std::make_shared<State>()) {}

std::expected<SharedFileHandle, OpenReadError> RamDirectory::get_file_handle(std::string_view path) const {
  if (auto ok = check_file_name(path); !ok) return std::unexpected(OpenReadError::wrap_io_error(ok.error(), std::string(path)));
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
  return std::make_shared<const OwnedBytes>(std::make_shared<const ContentHolder>(it->second));
}

std::expected<void, DeleteError> RamDirectory::delete_file(std::string_view path) const {
  if (auto ok = check_file_name(path); !ok) return std::unexpected(DeleteError::wrap_io_error(ok.error(), std::string(path)));
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::unexpected(DeleteError::file_does_not_exist(std::string(path)));
  state_->files.erase(it);
  return {};
}

std::expected<bool, OpenReadError> RamDirectory::exists(std::string_view path) const {
  if (auto ok = check_file_name(path); !ok) return std::unexpected(OpenReadError::wrap_io_error(ok.error(), std::string(path)));
  std::lock_guard lock(state_->mutex);
  return state_->files.contains(path);
}

std::expected<WritePtr, OpenWriteError> RamDirectory::open_write(std::string_view path) const {
  if (auto ok = check_file_name(path); !ok) {
    return std::unexpected(OpenWriteError::wrap_io_error(ok.error(), std::string(path)));
  }
  std::lock_guard lock(state_->mutex);
  if (state_->files.contains(path)) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
  state_->files.emplace(std::string(path), std::make_shared<const std::vector<std::uint8_t>>());
  return BufferedWriter(std::make_unique<RamWriter>(state_, std::string(path)));
}

std::expected<std::vector<std::uint8_t>, OpenReadError> RamDirectory::atomic_read(std::string_view path) const {
  SharedFileHandle handle = QUARN_TRY(get_file_handle(path));
  const auto& bytes = static_cast<const OwnedBytes&>(*handle);
  return std::vector<std::uint8_t>(bytes.as_slice().begin(), bytes.as_slice().end());
}

IoResult<void> RamDirectory::atomic_write(std::string_view path, ByteView data) const {
  QUARN_TRY(check_file_name(path));
  state_->publish(std::string(path), std::vector<std::uint8_t>(data.begin(), data.end()));
  if (path == "meta.json") (void)state_->watchers.broadcast();
  return {};
}

std::expected<DirectoryLock, LockError> RamDirectory::acquire_lock(const Lock& lock) const {
  if (auto ok = check_file_name(lock.filepath); !ok) return std::unexpected(LockError::wrap_io_error(ok.error()));
  std::unique_lock guard(state_->mutex);
  if (lock.is_blocking) {
    state_->lock_released.wait(guard, [&] { return !state_->held_locks.contains(lock.filepath); });
  } else if (state_->held_locks.contains(lock.filepath)) {
    return std::unexpected(LockError::lock_busy());
  }
  state_->held_locks.insert(lock.filepath);
  auto state = state_;
  std::string path = lock.filepath;
  return DirectoryLock(std::shared_ptr<void>(nullptr, [state, path](void*) {
    {
      std::lock_guard released(state->mutex);
      state->held_locks.erase(path);
    }
    state->lock_released.notify_all();
  }));
}

Result<WatchHandle> RamDirectory::watch(WatchCallback callback) const {
  return state_->watchers.subscribe(std::move(callback));
}

}  // namespace orvane::testing
