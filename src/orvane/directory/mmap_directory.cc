#include "orvane/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#include "base/failpoint.h"
#include "base/try.h"
#include "objstore/beneath.h"
#include "orvane/directory/file_watcher.h"

namespace orvane {

using quarn::objstore::Fd;
using quarn::objstore::open_beneath;

namespace {

IoError last_os_error() { return IoError::from_errno(errno); }

// One read-only map of a whole file; unmapped when the last view goes.
class MmapArc final : public ByteHolder {
 public:
  MmapArc(const std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}
  ~MmapArc() override { ::munmap(const_cast<std::uint8_t*>(data_), len_); }
  ByteView buffer() const override { return {data_, len_}; }

 private:
  const std::uint8_t* data_;
  std::size_t len_;
};

// The writer of a file opened by open_write: terminating syncs its data.
class SafeFileWriter final : public TerminatingWrite {
 public:
  explicit SafeFileWriter(Fd fd) : fd_(std::move(fd)) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    while (true) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    if (::fdatasync(fd_.get()) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  Fd fd_;
};

// What a DirectoryLock of this directory holds: the open, locked lock file.
struct ReleaseLockFile {
  std::string path;
  Fd file;
  ~ReleaseLockFile() {
    if (file.get() >= 0) spdlog::debug("Releasing lock {}", debug_quote(path));
  }
};

IoResult<void> write_all_fd(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> read_all_fd(int fd) {
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// ".tmp" and six random letters or digits.
std::string temporary_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
  return name;
}

IoResult<void> fail_point(std::string_view name) {
  if (auto point = quarn::base::process_failpoints().eval(name); !point) {
    return std::unexpected(IoError(IoErrorKind::Other, point.error().message));
  }
  return {};
}

}  // namespace

struct MmapDirectory::Inner {
  std::string root_path;
  Fd root;  // O_PATH descriptor of the folder, the base of every open
  mutable std::shared_mutex cache_mutex;
  // Full path -> the file's live map, if any; guarded by cache_mutex.
  mutable std::unordered_map<std::string, std::weak_ptr<const MmapArc>> cache;
  std::unique_ptr<FileWatcher> watcher;
};

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open_folder(
    const std::string& path, std::shared_ptr<const quarn::base::Clock> clock) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenDirectoryError{OpenDirectoryError::DoesNotExist{path}});
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(OpenDirectoryError::wrap_io_error(last_os_error(), path));
  std::string canonical(resolved);
  std::free(resolved);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(OpenDirectoryError{OpenDirectoryError::NotADirectory{path}});
  Fd root(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(OpenDirectoryError::wrap_io_error(last_os_error(), path));
  auto inner = std::make_shared<Inner>();
  inner->watcher = std::make_unique<FileWatcher>(canonical + "/meta.json", std::move(clock));
  inner->root_path = std::move(canonical);
  inner->root = std::move(root);
  return MmapDirectory(std::move(inner));
}

const std::string& MmapDirectory::root_path() const { return inner_->root_path; }

std::string MmapDirectory::full_path(std::string_view path) const {
  return inner_->root_path + "/" + std::string(path);
}

std::string MmapDirectory::debug() const { return fmt::format("MmapDirectory({})", debug_quote(inner_->root_path)); }

std::size_t MmapDirectory::num_cached_maps() const {
  std::shared_lock lock(inner_->cache_mutex);
  std::size_t live = 0;
  for (const auto& [path, map] : inner_->cache) live += map.expired() ? 0 : 1;
  return live;
}

std::expected<SharedFileHandle, OpenReadError> MmapDirectory::get_file_handle(std::string_view path) const {
  spdlog::debug("Open Read {}", debug_quote(path));
  if (auto plain = check_file_name(path); !plain) {
    return std::unexpected(OpenReadError::wrap_io_error(std::move(plain).error(), std::string(path)));
  }
  const std::string full = full_path(path);
  std::unique_lock lock(inner_->cache_mutex);
  if (auto it = inner_->cache.find(full); it != inner_->cache.end()) {
    if (auto live = it->second.lock()) return std::make_shared<const OwnedBytes>(std::move(live));
    inner_->cache.erase(it);
  }
  Fd file(open_beneath(inner_->root.get(), std::string(path), O_RDONLY));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full));
    return std::unexpected(OpenReadError::wrap_io_error(last_os_error(), full));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(OpenReadError::wrap_io_error(last_os_error(), full));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(OpenReadError::wrap_io_error(IoError(IoErrorKind::InvalidInput, "not a regular file"), full));
  }
  const auto len = static_cast<std::size_t>(st.st_size);
  if (len == 0) return std::make_shared<const OwnedBytes>();
  void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, file.get(), 0);
  if (map == MAP_FAILED) return std::unexpected(OpenReadError::wrap_io_error(last_os_error(), full));
  auto holder = std::make_shared<const MmapArc>(static_cast<const std::uint8_t*>(map), len);
  inner_->cache[full] = holder;
  return std::make_shared<const OwnedBytes>(std::move(holder));
}

std::expected<WritePtr, OpenWriteError> MmapDirectory::open_write(std::string_view path) const {
  spdlog::debug("Open Write {}", debug_quote(path));
  if (auto plain = check_file_name(path); !plain) {
    return std::unexpected(OpenWriteError::wrap_io_error(std::move(plain).error(), std::string(path)));
  }
  Fd file(open_beneath(inner_->root.get(), std::string(path), O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (file.get() < 0) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
    return std::unexpected(OpenWriteError::wrap_io_error(last_os_error(), std::string(path)));
  }
  return BufferedWriter(std::make_unique<SafeFileWriter>(std::move(file)));
}

std::expected<std::vector<std::uint8_t>, OpenReadError> MmapDirectory::atomic_read(std::string_view path) const {
  if (auto plain = check_file_name(path); !plain) {
    return std::unexpected(OpenReadError::wrap_io_error(std::move(plain).error(), std::string(path)));
  }
  Fd file(open_beneath(inner_->root.get(), std::string(path), O_RDONLY));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
    return std::unexpected(OpenReadError::wrap_io_error(last_os_error(), std::string(path)));
  }
  auto content = read_all_fd(file.get());
  if (!content) return std::unexpected(OpenReadError::wrap_io_error(std::move(content).error(), std::string(path)));
  return std::move(*content);
}

IoResult<void> MmapDirectory::atomic_write(std::string_view path, ByteView data) const {
  spdlog::debug("Atomic Write {}", debug_quote(path));
  QUARN_TRY(check_file_name(path));
  const int root = inner_->root.get();
  std::string temporary;
  Fd file;
  for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
    temporary = temporary_name();
    file = Fd(open_beneath(root, temporary, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (file.get() < 0 && errno != EEXIST) return std::unexpected(last_os_error());
  }
  if (file.get() < 0) return std::unexpected(IoError(IoErrorKind::AlreadyExists, "no free temporary file name"));
  auto written = [&]() -> IoResult<void> {
    QUARN_TRY(write_all_fd(file.get(), data));
    QUARN_TRY(fail_point(kAtomicWriteBeforeSyncFailPoint));
    if (::fdatasync(file.get()) != 0) return std::unexpected(last_os_error());
    file.reset();
    QUARN_TRY(fail_point(kAtomicWriteBeforeRenameFailPoint));
    // Both names are plain names in the root, so the rename stays inside.
    if (::renameat(root, temporary.c_str(), root, std::string(path).c_str()) != 0) {
      return std::unexpected(last_os_error());
    }
    return {};
  }();
  if (!written) ::unlinkat(root, temporary.c_str(), 0);
  return written;
}

std::expected<void, DeleteError> MmapDirectory::delete_file(std::string_view path) const {
  if (auto plain = check_file_name(path); !plain) {
    return std::unexpected(DeleteError::wrap_io_error(std::move(plain).error(), std::string(path)));
  }
  // Maps of the file stay readable until their last view goes.
  if (::unlinkat(inner_->root.get(), std::string(path).c_str(), 0) != 0) {
    if (errno == ENOENT) return std::unexpected(DeleteError::file_does_not_exist(std::string(path)));
    return std::unexpected(DeleteError::wrap_io_error(last_os_error(), std::string(path)));
  }
  return {};
}

std::expected<bool, OpenReadError> MmapDirectory::exists(std::string_view path) const {
  if (auto plain = check_file_name(path); !plain) {
    return std::unexpected(OpenReadError::wrap_io_error(std::move(plain).error(), std::string(path)));
  }
  Fd file(open_beneath(inner_->root.get(), std::string(path), O_PATH));
  if (file.get() >= 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(OpenReadError::wrap_io_error(last_os_error(), std::string(path)));
}

IoResult<void> MmapDirectory::sync_directory() const {
  Fd folder(::openat(inner_->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(last_os_error());
  if (::fsync(folder.get()) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  if (auto plain = check_file_name(lock.filepath); !plain) {
    return std::unexpected(LockError::wrap_io_error(std::move(plain).error()));
  }
  Fd file(open_beneath(inner_->root.get(), lock.filepath, O_WRONLY | O_CREAT, 0644));
  if (file.get() < 0) return std::unexpected(LockError::wrap_io_error(last_os_error()));
  if (lock.is_blocking) {
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(LockError::wrap_io_error(last_os_error()));
    }
  } else if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(LockError::lock_busy());
  }
  return DirectoryLock(std::make_shared<ReleaseLockFile>(lock.filepath, std::move(file)));
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher->watch(std::move(callback));
}

}  // namespace orvane
