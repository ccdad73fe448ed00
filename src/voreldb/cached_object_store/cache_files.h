// The blocking file operations of the local disk cache, all confined to the
// cache's root folder: every path is resolved beneath the root's descriptor
// (openat2 RESOLVE_BENEATH) and removals go through the descriptor of the
// file's directory, so a symbolic link planted in the folder can lead
// neither a write nor a removal out of it.
//
// Thread-safety: stateless functions; concurrent writers of one file each
// write their own temporary file and the last rename wins.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "objstore/beneath.h"
#include "objstore/object_store.h"

namespace voreldb {

class FileHandleCache;

inline constexpr std::string_view kStorageFsLogTarget = "voreldb::cached_object_store::storage_fs";

// A generic "cached_object_store" error for `errno_value` met by `what` on
// `path`.
quarn::objstore::Error cache_io_error(std::string_view what, const std::filesystem::path& path, int errno_value);

// `path` relative to `root`, when it lies beneath it (the root itself gives
// the empty text).
std::optional<std::string> relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Opens the directory `relative` beneath the already open root ("" is the
// root itself). Returns -1 with errno set on failure.
int open_directory_beneath(int root_fd, const std::string& relative);

// Writes `bytes` to `temp_path`, creating missing directories beneath `root`
// (0o777 under the umask; the root's own missing ancestors too), the file
// with 0o666, syncs it and renames it onto `final_path`, which must lie in
// the same directory. A failure leaves the temporary file behind.
std::expected<void, quarn::objstore::Error> atomic_write_file(const std::filesystem::path& root,
                                                              const std::filesystem::path& temp_path,
                                                              const std::filesystem::path& final_path,
                                                              quarn::base::ByteView bytes);

// The head file at `path`: none when it does not exist, else its metadata,
// attributes and length. A file larger than the head cap, not UTF-8 or not a
// valid head is an error.
std::expected<std::optional<std::tuple<quarn::objstore::ObjectMeta, quarn::objstore::Attributes, std::uint64_t>>,
              quarn::objstore::Error>
read_head_file(const std::filesystem::path& path, FileHandleCache& handles);

// Bytes [start, end) of the part file at `path` (nothing when end <= start):
// none when the file does not exist; a file shorter than `end` is an
// end-of-file error.
std::expected<std::optional<quarn::base::Bytes>, quarn::objstore::Error> read_part_file(
    const std::filesystem::path& path, std::uint64_t start, std::uint64_t end, FileHandleCache& handles);

// Removes the files of one entry directory, then the directory. Answers the
// paths that are gone (removed now or already missing) and drops their
// cached handles; failures are logged, never returned.
std::vector<std::filesystem::path> delete_cache_entry(const std::filesystem::path& directory,
                                                      FileHandleCache& file_handle_cache);

// Removes the file at `path` beneath `root`: 0, or the errno of the failure.
int remove_file_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

struct ScannedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  quarn::base::SystemTime accessed_at{};
};

// Every regular file at any depth beneath `root`, with its length and last
// access time, without following symbolic links. Unreadable directories are
// skipped; a file whose status cannot be read is logged (unless it vanished)
// and skipped. Stops early, with what it found so far, when `stop` is
// requested.
std::vector<ScannedFile> scan_cache_files(const std::filesystem::path& root, std::stop_token stop = {});

}  // namespace voreldb
