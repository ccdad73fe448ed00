#include "objstore/local_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "base/try.h"
#include "objstore/beneath.h"

namespace quarn::objstore {
namespace {

constexpr const char* kStore = "local";

std::string errno_text(int error) { return std::strerror(error); }

// Maps an errno of an operation on `path` to an error.
Error os_error(std::string_view what, const std::string& path, int error) {
  std::string message = fmt::format("{}: {}", what, errno_text(error));
  switch (error) {
    case EACCES:
    case EPERM:
      return Error(ErrorKind::PermissionDenied, kStore, path, std::move(message));
    case EXDEV:
    case ELOOP:
      return Error::invalid_path(path, fmt::format("{}: path leaves the store's root", what));
    default:
      return Error::generic(kStore, std::move(message), path);
  }
}

// A put where a directory of other objects stands: no retry can make room.
Error directory_in_the_way(const std::string& path) {
  return Error(ErrorKind::InvalidPath, kStore, path, "a directory of other objects is at this path");
}

// openat2 with resolution confined beneath `dirfd`: "..", absolute symbolic
// links and links pointing outside fail with EXDEV.
using objstore::open_beneath;

std::expected<void, Error> check_object_path(const Path& location) {
  if (location.is_root()) return std::unexpected(Error::invalid_path("", "the root names no object"));
  if (location.starts_with(*Path::parse(LocalFileSystemStore::kStagingDirectory))) {
    return std::unexpected(Error::invalid_path(location.str(), "path is reserved for the store's staging files"));
  }
  return {};
}

std::string parent_text(const Path& location) {
  const std::string& text = location.str();
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// A fresh name for a staging file.
std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  return fmt::format("{}-{:x}-{:016x}.tmp", ::getpid(), counter.fetch_add(1), random());
}

// A modification time no earlier write of this process has used: file times
// come from a coarse clock, and two versions of one object with the same
// inode, size and time would get the same e-tag.
struct timespec unique_mtime() {
  static std::atomic<std::int64_t> last{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  std::int64_t previous = last.load();
  while (true) {
    std::int64_t next = std::max(ns, previous + 1);
    if (last.compare_exchange_weak(previous, next)) {
      return {static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    }
  }
}

std::string e_tag_of(const struct stat& st) {
  std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fmt::format("{:x}-{:x}-{:x}", static_cast<std::uint64_t>(st.st_ino), mtime_ns,
                     static_cast<std::uint64_t>(st.st_size));
}

base::SystemTime modified_at(const struct stat& st) {
  auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return base::SystemTime(std::chrono::duration_cast<std::chrono::nanoseconds>(mtime));
}

ObjectMeta meta_of(const Path& location, const struct stat& st) {
  return ObjectMeta{location, modified_at(st), static_cast<std::uint64_t>(st.st_size), e_tag_of(st), std::nullopt};
}

std::expected<void, Error> write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("write", path, errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Error> fsync_fd(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return std::unexpected(os_error("fsync", path, errno));
  return {};
}

// An error injected at `point` as this store's error.
std::expected<void, Error> fail_point(base::FailPointRegistry* failpoints, std::string_view point,
                                      const std::string& path) {
  if (failpoints == nullptr) return {};
  if (auto hit = failpoints->eval(point); !hit) {
    return std::unexpected(Error::generic(kStore, fmt::format("{}: {}", hit.error().point, hit.error().message), path));
  }
  return {};
}

// Makes the entries of a directory (created, renamed or removed names)
// durable.
std::expected<void, Error> sync_directory(int fd, const std::string& path, base::FailPointRegistry* failpoints) {
  QUARN_TRY(fail_point(failpoints, "local_store_sync_directory", path));
  return fsync_fd(fd, path);
}

// Opens the directory of `location`, creating missing directories and
// syncing each parent that gained one. When another writer created the
// directory between the look-up and the mkdir, the parent is synced all the
// same: that writer may not have synced it yet, and the object must not go
// into a directory that a crash can still take away.
std::expected<Fd, Error> ensure_parent(int root_fd, const Path& location, base::FailPointRegistry* failpoints) {
  std::string parent = parent_text(location);
  if (parent.empty()) {
    int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("dup root", location.str(), errno));
    return Fd(fd);
  }
  Fd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return std::unexpected(os_error("dup root", location.str(), errno));
  std::string prefix;
  Path parent_path = *Path::parse(parent);
  for (std::string_view segment : parent_path.segments()) {
    if (!prefix.empty()) prefix += '/';
    prefix += segment;
    int fd = open_beneath(root_fd, prefix, O_DIRECTORY | O_RDONLY);
    if (fd < 0 && errno == ENOENT) {
      std::string name(segment);
      QUARN_TRY(fail_point(failpoints, "local_store_create_directory", location.str()));
      if (::mkdirat(dir.get(), name.c_str(), 0777) == 0 || errno == EEXIST) {
        QUARN_TRY(sync_directory(dir.get(), location.str(), failpoints));
      } else {
        return std::unexpected(os_error(fmt::format("create directory `{}`", prefix), location.str(), errno));
      }
      fd = open_beneath(root_fd, prefix, O_DIRECTORY | O_RDONLY);
    }
    if (fd < 0) {
      if (errno == ENOTDIR) {
        return std::unexpected(Error(ErrorKind::InvalidPath, kStore, location.str(),
                                     fmt::format("`{}` is an object, not a directory", prefix)));
      }
      return std::unexpected(os_error(fmt::format("open directory `{}`", prefix), location.str(), errno));
    }
    dir = Fd(fd);
  }
  return dir;
}

// Writes `chunks` into a new staging file, stamps and syncs it. Returns the
// file's name and status; on failure no staging file is left.
struct StagedFile {
  std::string name;
  struct stat st;
};

template <typename WriteBody>
std::expected<StagedFile, Error> stage(int staging_fd, const std::string& path, base::FailPointRegistry* failpoints,
                                       WriteBody&& write_body) {
  std::string name = temp_name();
  Fd fd(::openat(staging_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error("create staging file", path, errno));
  auto written = [&]() -> std::expected<struct stat, Error> {
    QUARN_TRY(write_body(fd.get()));
    struct timespec mtime = unique_mtime();
    struct timespec times[2] = {mtime, mtime};
    if (::futimens(fd.get(), times) != 0) return std::unexpected(os_error("set modification time", path, errno));
    QUARN_TRY(fail_point(failpoints, "local_store_sync_file", path));
    QUARN_TRY(fsync_fd(fd.get(), path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("stat staging file", path, errno));
    return st;
  }();
  fd.reset();
  if (!written) {
    ::unlinkat(staging_fd, name.c_str(), 0);
    return std::unexpected(std::move(written).error());
  }
  return StagedFile{std::move(name), *written};
}

// Removes the staging files last modified before `cutoff`.
std::expected<void, Error> sweep_staging(int staging_fd, base::SystemTime cutoff);

bool is_directory_at(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Status of the regular file of `location`, nothing when there is no object.
std::expected<std::optional<struct stat>, Error> stat_object_at(int parent_fd, const std::string& name,
                                                                const std::string& path) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

}  // namespace

// Holds the store's commit lock: the process mutex, then the flock. Check
// ok() before relying on it.
//
// The deadline is set before the mutex is taken, so threads queued behind a
// holder that waits on another process give up at their own deadlines rather
// than one timeout after another. The mutex itself is held only across
// local work and the bounded flock wait.
class LocalFileSystemStore::Lock {
 public:
  explicit Lock(LocalFileSystemStore& store)
      : store_(store),
        deadline_(store.options_.clock->monotonic_now() + store.options_.lock_timeout),
        guard_(store.commit_mutex_) {
    take();
  }
  ~Lock() {
    if (held_) ::flock(store_.lock_fd_, LOCK_UN);
  }

  // An error when the lock could not be taken: the wait timed out or was
  // stopped, or flock failed (say ENOLCK).
  std::expected<void, Error> ok(const std::string& path) const {
    switch (failure_) {
      case Failure::None:
        break;
      case Failure::TimedOut:
        return std::unexpected(Error::generic(
            kStore,
            fmt::format("the store's lock stayed taken by another process for {} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(store_.options_.lock_timeout).count()),
            path));
      case Failure::Stopped:
        return std::unexpected(Error::generic(kStore, "stopped while waiting for the store's lock", path));
      case Failure::Os:
        return std::unexpected(os_error("lock the store", path, errno_));
      case Failure::Injected:
        return std::unexpected(*injected_);
    }
    return {};
  }

 private:
  enum class Failure { None, TimedOut, Stopped, Os, Injected };

  // Another process gives no notice when it unlocks, so the wait polls with
  // a backoff that grows to this.
  static constexpr base::Duration kMaxPoll = std::chrono::milliseconds(50);

  void take() {
    const base::Clock& clock = *store_.options_.clock;
    base::Duration poll = std::chrono::milliseconds(1);
    while (true) {
      if (::flock(store_.lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        failure_ = Failure::Os;
        errno_ = errno;
        return;
      }
      base::Instant now = clock.monotonic_now();
      if (now >= deadline_) {
        failure_ = Failure::TimedOut;
        return;
      }
      if (!clock.sleep_until(std::min(deadline_, now + poll), store_.options_.stop)) {
        failure_ = Failure::Stopped;
        return;
      }
      poll = std::min(poll * 2, kMaxPoll);
    }
    held_ = true;
    if (auto injected = fail_point(store_.options_.failpoints.get(), "local_store_locked", ""); !injected) {
      failure_ = Failure::Injected;
      injected_ = std::move(injected).error();
    }
  }

  LocalFileSystemStore& store_;
  base::Instant deadline_;
  std::lock_guard<std::mutex> guard_;
  bool held_ = false;
  Failure failure_ = Failure::None;
  int errno_ = 0;
  std::optional<Error> injected_;
};

// Parts are staging files; complete() concatenates them into one more
// staging file and commits that.
class LocalUpload final : public MultipartUpload {
 public:
  LocalUpload(std::shared_ptr<LocalFileSystemStore> store, Path location)
      : store_(std::move(store)), location_(std::move(location)) {}
  ~LocalUpload() override { remove_parts(); }

  std::expected<void, Error> put_part(Bytes data) override {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = parts_.size();
      parts_.emplace_back();
    }
    auto staged = stage(store_->staging_fd_, location_.str(), store_->options_.failpoints.get(), [&](int fd) {
      return write_all(fd, data.data(), data.size(), location_.str());
    });
    std::lock_guard lock(mutex_);
    if (!staged) {
      failed_ = true;
      return std::unexpected(std::move(staged).error());
    }
    parts_[index] = std::move(staged->name);
    return {};
  }

  std::expected<PutResult, Error> complete() override {
    auto result = complete_parts();
    remove_parts();
    return result;
  }

  std::expected<void, Error> abort() override {
    remove_parts();
    return {};
  }

 private:
  std::expected<PutResult, Error> complete_parts() {
    const std::string& path = location_.str();
    std::vector<std::string> parts;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return std::unexpected(Error::generic(kStore, "multipart upload has a failed part", path));
      parts = parts_;
    }
    base::FailPointRegistry* failpoints = store_->options_.failpoints.get();
    auto staged = QUARN_TRY(stage(store_->staging_fd_, path, failpoints, [&](int out) -> std::expected<void, Error> {
      std::vector<std::uint8_t> buffer(1 << 20);
      for (const std::string& part : parts) {
        Fd in(::openat(store_->staging_fd_, part.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return std::unexpected(os_error("open part", path, errno));
        while (true) {
          ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::unexpected(os_error("read part", path, errno));
          if (n == 0) break;
          QUARN_TRY(write_all(out, buffer.data(), static_cast<std::size_t>(n), path));
        }
      }
      return {};
    }));
    QUARN_TRY(store_->commit(staged.name, location_, PutMode::overwrite()));
    return PutResult{e_tag_of(staged.st), std::nullopt};
  }

  void remove_parts() {
    std::lock_guard lock(mutex_);
    for (const std::string& part : parts_) {
      if (!part.empty()) ::unlinkat(store_->staging_fd_, part.c_str(), 0);
    }
    parts_.clear();
  }

  std::shared_ptr<LocalFileSystemStore> store_;
  Path location_;
  std::mutex mutex_;
  // Guarded by mutex_: staging file names by part number (empty while the
  // part is being written) and whether a part failed.
  std::vector<std::string> parts_;
  bool failed_ = false;
};

std::expected<std::shared_ptr<LocalFileSystemStore>, Error> LocalFileSystemStore::open(
    const std::filesystem::path& root, LocalStoreOptions options) {
  std::string text = root.string();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(Error::generic(kStore, fmt::format("create root `{}`: {}", text, ec.message())));
  Fd root_fd(::open(text.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (root_fd.get() < 0) return std::unexpected(os_error(fmt::format("open root `{}`", text), "", errno));
  if (::mkdirat(root_fd.get(), kStagingDirectory, 0777) != 0 && errno != EEXIST) {
    return std::unexpected(os_error("create staging directory", "", errno));
  }
  Fd staging_fd(::openat(root_fd.get(), kStagingDirectory, O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (staging_fd.get() < 0) return std::unexpected(os_error("open staging directory", "", errno));
  Fd lock_fd(::openat(staging_fd.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (lock_fd.get() < 0) return std::unexpected(os_error("open lock file", "", errno));
  QUARN_TRY(sweep_staging(staging_fd.get(), options.clock->now() - options.staging_grace));
  return std::make_shared<LocalFileSystemStore>(std::move(text), root_fd.release(), staging_fd.release(),
                                                lock_fd.release(), std::move(options));
}

LocalFileSystemStore::LocalFileSystemStore(std::string root_text, int root_fd, int staging_fd, int lock_fd,
                                           LocalStoreOptions options)
    : root_text_(std::move(root_text)),
      root_fd_(root_fd),
      staging_fd_(staging_fd),
      lock_fd_(lock_fd),
      options_(std::move(options)) {}

LocalFileSystemStore::~LocalFileSystemStore() {
  ::close(lock_fd_);
  ::close(staging_fd_);
  ::close(root_fd_);
}

std::expected<void, Error> LocalFileSystemStore::commit(const std::string& temp, const Path& location,
                                                        const PutMode& mode) {
  const std::string& path = location.str();
  base::FailPointRegistry* failpoints = options_.failpoints.get();
  auto parent = ensure_parent(root_fd_, location, failpoints);
  if (!parent) {
    ::unlinkat(staging_fd_, temp.c_str(), 0);
    return std::unexpected(std::move(parent).error());
  }
  std::string name(location.filename());
  auto moved = [&]() -> std::expected<void, Error> {
    if (mode.kind == PutMode::Kind::Create) {
      QUARN_TRY(fail_point(failpoints, "local_store_rename", path));
      if (::renameat2(staging_fd_, temp.c_str(), parent->get(), name.c_str(), RENAME_NOREPLACE) == 0) return {};
      int error = errno;
      if (error == EINVAL || error == ENOSYS) {
        // No RENAME_NOREPLACE on this file system: link(2) fails too when
        // the name exists. The staging file is unlinked below.
        if (::linkat(staging_fd_, temp.c_str(), parent->get(), name.c_str(), 0) == 0) return {};
        error = errno;
      }
      if (error == EEXIST) {
        if (is_directory_at(parent->get(), name)) {
          return std::unexpected(directory_in_the_way(path));
        }
        return std::unexpected(Error::already_exists(kStore, path));
      }
      return std::unexpected(os_error("create object", path, error));
    }
    Lock lock(*this);
    QUARN_TRY(lock.ok(path));
    if (mode.kind == PutMode::Kind::Update) {
      auto current = QUARN_TRY(stat_object_at(parent->get(), name, path));
      if (!current) return std::unexpected(Error::precondition(kStore, path, "object to update does not exist"));
      std::string e_tag = e_tag_of(*current);
      if (e_tag != mode.expected.e_tag || mode.expected.version.has_value()) {
        return std::unexpected(
            Error::precondition(kStore, path, fmt::format("object has e-tag {}, expected {}", e_tag, mode.expected.e_tag)));
      }
    }
    QUARN_TRY(fail_point(failpoints, "local_store_rename", path));
    if (::renameat(staging_fd_, temp.c_str(), parent->get(), name.c_str()) != 0) {
      if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) {
        return std::unexpected(directory_in_the_way(path));
      }
      return std::unexpected(os_error("rename into place", path, errno));
    }
    return {};
  }();
  // Gone already after a rename; after a link or a failure it still exists.
  ::unlinkat(staging_fd_, temp.c_str(), 0);
  QUARN_TRY(std::move(moved));
  return sync_directory(parent->get(), path, failpoints);
}

std::expected<PutResult, Error> LocalFileSystemStore::put(const Path& location, Bytes payload,
                                                          const PutOptions& options) {
  QUARN_TRY(check_object_path(location));
  if (!options.attributes.empty()) {
    return std::unexpected(Error::not_implemented(kStore, "a local directory keeps no attributes", location.str()));
  }
  auto staged = QUARN_TRY(stage(staging_fd_, location.str(), options_.failpoints.get(), [&](int fd) {
    return write_all(fd, payload.data(), payload.size(), location.str());
  }));
  QUARN_TRY(commit(staged.name, location, options.mode));
  return PutResult{e_tag_of(staged.st), std::nullopt};
}

std::expected<std::unique_ptr<MultipartUpload>, Error> LocalFileSystemStore::put_multipart(
    const Path& location, const MultipartOptions& options) {
  QUARN_TRY(check_object_path(location));
  if (!options.attributes.empty()) {
    return std::unexpected(Error::not_implemented(kStore, "a local directory keeps no attributes", location.str()));
  }
  return std::make_unique<LocalUpload>(shared_from_this(), location);
}

std::expected<GetResult, Error> LocalFileSystemStore::get(const Path& location, const GetOptions& options) {
  QUARN_TRY(check_object_path(location));
  const std::string& path = location.str();
  // O_NONBLOCK: a FIFO placed in the tree must not block the open.
  Fd fd(open_beneath(root_fd_, path, O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(Error::not_found(kStore, path));
    return std::unexpected(os_error("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::not_found(kStore, path));
  GetResult result;
  result.meta = meta_of(location, st);
  if (options.if_none_match && (*options.if_none_match == "*" || *options.if_none_match == *result.meta.e_tag)) {
    return std::unexpected(Error::not_modified(kStore, path));
  }
  result.range = {0, result.meta.size};
  if (options.range) result.range = QUARN_TRY(options.range->resolve(result.meta.size, kStore, path));
  if (options.head) return result;
  std::size_t length = result.range.second - result.range.first;
  std::vector<std::uint8_t> body(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd.get(), body.data() + done, length - done, static_cast<off_t>(result.range.first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("read", path, errno));
    if (n == 0) {
      return std::unexpected(Error::generic(
          kStore, fmt::format("object ended after {} of {} bytes", result.range.first + done, result.range.second), path));
    }
    done += static_cast<std::size_t>(n);
  }
  result.body = Bytes(std::move(body));
  return result;
}

namespace {

// One directory's entries, read through a fresh open of `dir_fd` (a
// duplicate would share, and move, the directory offset of `dir_fd`).
struct DirEntry {
  std::string name;
  bool is_directory;
  struct stat st;
};

std::expected<std::vector<DirEntry>, Error> read_directory(int dir_fd, bool skip_staging, const std::string& path) {
  int dup_fd = ::openat(dir_fd, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (dup_fd < 0) return std::unexpected(os_error("open directory", path, errno));
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return std::unexpected(os_error("read directory", path, errno));
  }
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == ".." || (skip_staging && name == LocalFileSystemStore::kStagingDirectory)) continue;
    struct stat st {};
    // An entry removed since readdir is skipped; symbolic links and special
    // files are no objects.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) out.push_back({std::move(name), S_ISDIR(st.st_mode), st});
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(os_error("read directory", path, error));
  return out;
}

std::expected<void, Error> sweep_staging(int staging_fd, base::SystemTime cutoff) {
  auto entries = QUARN_TRY(read_directory(staging_fd, false, LocalFileSystemStore::kStagingDirectory));
  for (const DirEntry& entry : entries) {
    if (entry.is_directory || !entry.name.ends_with(".tmp")) continue;
    if (modified_at(entry.st) >= cutoff) continue;
    // Best effort: another store opening the same root may remove it first,
    // and what stays is tried again at the next open.
    ::unlinkat(staging_fd, entry.name.c_str(), 0);
  }
  return {};
}

// Child path of `prefix`, nothing when `name` is no valid segment.
std::optional<Path> child_path(const Path& prefix, const std::string& name) {
  if (name.find('/') != std::string::npos) return std::nullopt;
  auto child = prefix.join(name);
  if (!child) return std::nullopt;
  return std::move(*child);
}

Fd open_subdirectory(int dir_fd, const std::string& name) {
  return Fd(::openat(dir_fd, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<void, Error> walk(int dir_fd, const Path& prefix, bool at_root, std::vector<ObjectMeta>& out) {
  auto entries = QUARN_TRY(read_directory(dir_fd, at_root, prefix.str()));
  for (const DirEntry& entry : entries) {
    auto child = child_path(prefix, entry.name);
    if (!child) continue;
    if (!entry.is_directory) {
      out.push_back(meta_of(*child, entry.st));
      continue;
    }
    Fd sub = open_subdirectory(dir_fd, entry.name);
    if (sub.get() < 0) continue;  // removed or replaced since it was read
    QUARN_TRY(walk(sub.get(), *child, false, out));
  }
  return {};
}

// True when the directory holds an object somewhere below it.
std::expected<bool, Error> holds_object(int dir_fd, const Path& prefix) {
  auto entries = QUARN_TRY(read_directory(dir_fd, false, prefix.str()));
  for (const DirEntry& entry : entries) {
    auto child = child_path(prefix, entry.name);
    if (!child) continue;
    if (!entry.is_directory) return true;
    Fd sub = open_subdirectory(dir_fd, entry.name);
    if (sub.get() < 0) continue;
    const bool holds = QUARN_TRY(holds_object(sub.get(), *child));
    if (holds) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<ListStream> LocalFileSystemStore::list(const Path& prefix, const std::optional<Path>& offset) {
  std::vector<ObjectMeta> objects;
  if (prefix.is_root()) {
    if (auto walked = walk(root_fd_, prefix, true, objects); !walked) return make_error_list_stream(walked.error());
  } else if (!prefix.starts_with(*Path::parse(kStagingDirectory))) {
    Fd dir(open_beneath(root_fd_, prefix.str(), O_DIRECTORY | O_RDONLY));
    if (dir.get() < 0) {
      if (errno != ENOENT && errno != ENOTDIR) return make_error_list_stream(os_error("open", prefix.str(), errno));
    } else if (auto walked = walk(dir.get(), prefix, false, objects); !walked) {
      return make_error_list_stream(walked.error());
    }
  }
  std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
  if (offset) {
    std::erase_if(objects, [&](const ObjectMeta& meta) { return meta.location <= *offset; });
  }
  return make_vector_list_stream(std::move(objects));
}

std::expected<ListResult, Error> LocalFileSystemStore::list_with_delimiter(const Path& prefix) {
  ListResult result;
  Fd dir;
  if (prefix.is_root()) {
    dir = Fd(::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) return std::unexpected(os_error("dup root", "", errno));
  } else {
    if (prefix.starts_with(*Path::parse(kStagingDirectory))) return result;
    dir = Fd(open_beneath(root_fd_, prefix.str(), O_DIRECTORY | O_RDONLY));
    if (dir.get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return result;
      return std::unexpected(os_error("open", prefix.str(), errno));
    }
  }
  auto entries = QUARN_TRY(read_directory(dir.get(), prefix.is_root(), prefix.str()));
  for (const DirEntry& entry : entries) {
    auto child = child_path(prefix, entry.name);
    if (!child) continue;
    if (!entry.is_directory) {
      result.objects.push_back(meta_of(*child, entry.st));
      continue;
    }
    Fd sub = open_subdirectory(dir.get(), entry.name);
    if (sub.get() < 0) continue;
    const bool holds = QUARN_TRY(holds_object(sub.get(), *child));
    if (holds) result.common_prefixes.push_back(*child);
  }
  std::sort(result.objects.begin(), result.objects.end(),
            [](const auto& a, const auto& b) { return a.location < b.location; });
  std::sort(result.common_prefixes.begin(), result.common_prefixes.end());
  return result;
}

std::expected<void, Error> LocalFileSystemStore::delete_object(const Path& location) {
  QUARN_TRY(check_object_path(location));
  const std::string& path = location.str();
  std::string parent = parent_text(location);
  Fd dir(parent.empty() ? ::fcntl(root_fd_, F_DUPFD_CLOEXEC, 0) : open_beneath(root_fd_, parent, O_DIRECTORY | O_RDONLY));
  if (dir.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(os_error("open directory", path, errno));
  }
  std::string name(location.filename());
  {
    Lock lock(*this);
    QUARN_TRY(lock.ok(path));
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
      // A directory of other objects is no object here. A missing object
      // may be one whose delete failed to sync: sync again below.
      if (errno == EISDIR) return {};
      if (errno != ENOENT) return std::unexpected(os_error("delete", path, errno));
    }
  }
  return sync_directory(dir.get(), path, options_.failpoints.get());
}

}  // namespace quarn::objstore
