#include "voreldb/cached_object_store/cache_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/logging.h"
#include "base/try.h"
#include "voreldb/cached_object_store/file_handle_cache.h"
#include "voreldb/cached_object_store/head.h"
#include "voreldb/debug_format.h"
#include "voreldb/utils.h"

namespace voreldb {
namespace {

using quarn::objstore::Error;
using quarn::objstore::Fd;
using quarn::objstore::open_beneath;

// The directory and file name of a relative path ("a/b/_head" gives "a/b"
// and "_head").
std::pair<std::string, std::string> split_relative(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {std::string(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

std::string debug_path(const std::filesystem::path& path) { return debug_form::quoted(path.string()); }

std::string debug_errno(int errno_value) {
  return fmt::format("Os {{ code: {}, message: {} }}", errno_value, debug_form::quoted(std::strerror(errno_value)));
}

Error cache_error(std::string message, const std::filesystem::path& path) {
  return Error::generic(std::string(kCachedObjectStoreName), std::move(message), path.string());
}

Fd open_root(const std::filesystem::path& root) {
  return Fd(::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
}

// Opens the directory `relative` beneath the root, creating each missing
// directory on the way (0o777 under the umask).
std::expected<Fd, Error> make_directories_beneath(int root_fd, const std::string& relative,
                                                  const std::filesystem::path& path) {
  Fd dir(open_directory_beneath(root_fd, ""));
  if (dir.get() < 0) return std::unexpected(cache_io_error("open cache folder", path, errno));
  std::string prefix;
  std::size_t at = 0;
  while (at < relative.size()) {
    std::size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    const std::string segment = relative.substr(at, slash - at);
    at = slash + 1;
    if (!prefix.empty()) prefix += '/';
    prefix += segment;
    int fd = open_directory_beneath(root_fd, prefix);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), segment.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(cache_io_error("create directory", path, errno));
      }
      fd = open_directory_beneath(root_fd, prefix);
    }
    if (fd < 0) return std::unexpected(cache_io_error("open directory", path, errno));
    dir = Fd(fd);
  }
  return dir;
}

}  // namespace

Error cache_io_error(std::string_view what, const std::filesystem::path& path, int errno_value) {
  if (errno_value == EXDEV || errno_value == ELOOP) {
    return cache_error(fmt::format("{} {}: path leaves the cache folder", what, path.string()), path);
  }
  return cache_error(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno_value)), path);
}

std::optional<std::string> relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_relative(root);
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  if (relative == ".") return std::string();
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  return relative.string();
}

int open_directory_beneath(int root_fd, const std::string& relative) {
  if (relative.empty()) return ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  return open_beneath(root_fd, relative, O_DIRECTORY | O_RDONLY);
}

std::expected<void, Error> atomic_write_file(const std::filesystem::path& root, const std::filesystem::path& temp_path,
                                             const std::filesystem::path& final_path, quarn::base::ByteView bytes) {
  auto temp_relative = relative_to_root(root, temp_path);
  auto final_relative = relative_to_root(root, final_path);
  if (!temp_relative || !final_relative || temp_relative->empty() || final_relative->empty()) {
    return std::unexpected(cache_error("cache file " + final_path.string() + " is not beneath the cache folder",
                                       final_path));
  }
  const auto [directory, temp_name] = split_relative(*temp_relative);
  const auto [final_directory, final_name] = split_relative(*final_relative);
  if (directory != final_directory) {
    return std::unexpected(cache_error("temporary file " + temp_path.string() + " is not beside its target",
                                       final_path));
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(cache_error("create cache folder: " + ec.message(), root));
  Fd root_fd = open_root(root);
  if (root_fd.get() < 0) return std::unexpected(cache_io_error("open cache folder", root, errno));
  Fd dir = QUARN_TRY(make_directories_beneath(root_fd.get(), directory, temp_path));
  Fd file(::openat(dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(cache_io_error("create", temp_path, errno));
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(file.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(cache_io_error("write", temp_path, errno));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return std::unexpected(cache_io_error("sync", temp_path, errno));
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), final_name.c_str()) != 0) {
    return std::unexpected(cache_io_error("rename onto " + final_path.string() + ": rename", temp_path, errno));
  }
  return {};
}

std::expected<std::optional<std::tuple<quarn::objstore::ObjectMeta, quarn::objstore::Attributes, std::uint64_t>>,
              Error>
read_head_file(const std::filesystem::path& path, FileHandleCache& handles) {
  auto handle = QUARN_TRY(handles.get_or_open(path));
  if (!handle) return std::nullopt;
  const std::uint64_t length = QUARN_TRY((*handle)->length());
  if (length > kMaxHeadFileBytes) {
    return std::unexpected(
        cache_error(fmt::format("cache head {} is {} bytes; maximum is {}", path.string(), length, kMaxHeadFileBytes),
                    path));
  }
  const quarn::base::Bytes bytes = QUARN_TRY((*handle)->read_exact_at(0, length));
  if (!is_valid_utf8(bytes.as_string_view())) {
    return std::unexpected(cache_error("invalid data: cache head " + path.string() + " is not valid UTF-8", path));
  }
  const LocalCacheHead head = QUARN_TRY(LocalCacheHead::parse(bytes.as_string_view()));
  quarn::objstore::ObjectMeta meta = QUARN_TRY(head.meta());
  return std::tuple{std::move(meta), head.attributes, length};
}

std::expected<std::optional<quarn::base::Bytes>, Error> read_part_file(const std::filesystem::path& path,
                                                                       std::uint64_t start, std::uint64_t end,
                                                                       FileHandleCache& handles) {
  auto handle = QUARN_TRY(handles.get_or_open(path));
  if (!handle) return std::nullopt;
  if (end <= start) return quarn::base::Bytes();
  // Checked first so that a bad range allocates nothing.
  const std::uint64_t length = QUARN_TRY((*handle)->length());
  if (end > length) {
    return std::unexpected(cache_error(
        fmt::format("read {}: failed to fill whole buffer: part file holds {} bytes, range {}..{}", path.string(),
                    length, start, end),
        path));
  }
  auto bytes = QUARN_TRY((*handle)->read_exact_at(start, end - start));
  return bytes;
}

std::vector<std::filesystem::path> delete_cache_entry(const std::filesystem::path& directory,
                                                      FileHandleCache& file_handle_cache) {
  auto& log = quarn::base::logger(kStorageFsLogTarget);
  const std::filesystem::path& root = file_handle_cache.root_folder();
  std::vector<std::filesystem::path> removed;
  auto relative = relative_to_root(root, directory);
  if (!relative) {
    log.error("FS cache failed to read_dir {}: {}", debug_path(directory), debug_errno(EXDEV));
    return removed;
  }
  Fd root_fd = open_root(root);
  Fd dir(root_fd.get() < 0 ? -1 : open_directory_beneath(root_fd.get(), *relative));
  if (dir.get() < 0) {
    log.error("FS cache failed to read_dir {}: {}", debug_path(directory), debug_errno(errno));
    return removed;
  }
  std::vector<std::string> names;
  {
    Fd listing(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    DIR* stream = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
    if (stream == nullptr) {
      log.error("FS cache failed to read_dir {}: {}", debug_path(directory), debug_errno(errno));
      return removed;
    }
    listing.release();
    while (true) {
      errno = 0;
      const dirent* item = ::readdir(stream);
      if (item == nullptr) {
        if (errno != 0) log.error("FS cache failed to iterate read_dir {}: {}", debug_path(directory), debug_errno(errno));
        break;
      }
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = directory / name;
    const int result = ::unlinkat(dir.get(), name.c_str(), 0);
    const int error = result == 0 ? 0 : errno;
    file_handle_cache.invalidate(path);
    if (error == 0 || error == ENOENT) {
      removed.push_back(path);
    } else {
      log.error("FS cache failed to delete {}: {}", debug_path(path), debug_errno(error));
    }
  }
  // The root folder itself is never removed.
  if (!relative->empty()) {
    const auto [parent, name] = split_relative(*relative);
    Fd parent_fd(open_directory_beneath(root_fd.get(), parent));
    if (parent_fd.get() < 0 || ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno != ENOENT) log.error("FS cache failed to delete {}: {}", debug_path(directory), debug_errno(errno));
    }
  }
  return removed;
}

int remove_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto relative = relative_to_root(root, path);
  if (!relative || relative->empty()) return EXDEV;
  Fd root_fd = open_root(root);
  if (root_fd.get() < 0) return errno;
  const auto [parent, name] = split_relative(*relative);
  Fd dir(open_directory_beneath(root_fd.get(), parent));
  if (dir.get() < 0) return errno;
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return errno;
  return 0;
}

std::vector<ScannedFile> scan_cache_files(const std::filesystem::path& root, std::stop_token stop) {
  auto& log = quarn::base::logger(kStorageFsLogTarget);
  std::vector<ScannedFile> files;
  Fd root_fd = open_root(root);
  if (root_fd.get() < 0) return files;
  std::vector<std::string> pending{std::string()};
  while (!pending.empty() && !stop.stop_requested()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    Fd dir(open_directory_beneath(root_fd.get(), relative));
    if (dir.get() < 0) continue;
    DIR* stream = ::fdopendir(dir.get());
    if (stream == nullptr) continue;
    const int dir_fd = dir.release();
    while (const dirent* item = ::readdir(stream)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      struct stat st {};
      if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          log.warn("evictor failed to get the metadata of the cache file [path={}, error={}]",
                   debug_path(root / child), std::strerror(errno));
        }
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(child);
      } else if (S_ISREG(st.st_mode)) {
        const auto accessed = std::chrono::seconds(st.st_atim.tv_sec) + std::chrono::nanoseconds(st.st_atim.tv_nsec);
        files.push_back(ScannedFile{root / child, static_cast<std::uint64_t>(st.st_size),
                                    quarn::base::SystemTime(std::chrono::duration_cast<std::chrono::nanoseconds>(accessed))});
      }
    }
    ::closedir(stream);
  }
  return files;
}

}  // namespace voreldb
