#include "voreldb/cached_object_store/storage_fs.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/random.h"
#include "base/try.h"
#include "voreldb/cached_object_store/cache_files.h"
#include "voreldb/cached_object_store/head.h"
#include "voreldb/debug_format.h"

namespace voreldb {
namespace {

using quarn::objstore::Error;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kKiB = 1024;

}  // namespace

FsCacheEntry::FsCacheEntry(std::filesystem::path root_folder, quarn::objstore::Path location, std::uint64_t part_size,
                           std::shared_ptr<FsCacheEvictor> evictor, std::shared_ptr<const DbRand> rand,
                           std::shared_ptr<FileHandleCache> file_handle_cache)
    : root_folder_(std::move(root_folder)),
      location_(std::move(location)),
      part_size_(part_size),
      evictor_(std::move(evictor)),
      rand_(std::move(rand)),
      file_handle_cache_(std::move(file_handle_cache)) {}

std::string FsCacheEntry::debug_string() const {
  return fmt::format(
      "FsCacheEntry {{ root_folder: {}, location: {}, part_size: {}, evictor: {}, rand: {}, file_handle_cache: {} }}",
      debug_form::quoted(root_folder_.string()), debug_form::quoted(location_.str()), part_size_,
      evictor_ ? "Some(" + evictor_->debug_string() + ")" : std::string("None"), rand_->debug_string(),
      file_handle_cache_->debug_string());
}

std::filesystem::path FsCacheEntry::make_head_path() const { return root_folder_ / location_.str() / "_head"; }

std::filesystem::path FsCacheEntry::make_part_path(std::uint64_t part_number) const {
  const std::string tag =
      part_size_ % kMiB == 0 ? fmt::format("{}mb", part_size_ / kMiB) : fmt::format("{}kb", part_size_ / kKiB);
  return root_folder_ / location_.str() / fmt::format("_part{}-{:09}", tag, part_number);
}

std::string FsCacheEntry::make_rand_suffix() const {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(24, ' ');
  auto rng = rand_->rng();
  for (char& c : suffix) c = kAlphabet[quarn::base::uniform_u64_below(*rng, kAlphabet.size())];
  return suffix;
}

std::expected<void, Error> FsCacheEntry::check_location() const {
  if (location_.is_root()) return std::unexpected(Error::invalid_path("", "the root names no object"));
  return {};
}

std::expected<void, Error> FsCacheEntry::atomic_write(const std::filesystem::path& path, quarn::base::Bytes bytes) {
  std::filesystem::path temp_path = path;
  temp_path += "._tmp" + make_rand_suffix();
  // Not accounted, not written: the data is simply not cached.
  if (evictor_ && !evictor_->track_entry_accessed(path, EntryAccess::write(bytes.size()))) return {};
  QUARN_TRY(atomic_write_file(root_folder_, temp_path, path, bytes.view()));
  file_handle_cache_->invalidate(path);
  return {};
}

std::expected<void, Error> FsCacheEntry::save_part(std::uint64_t part_number, quarn::base::Bytes bytes) {
  QUARN_TRY(check_location());
  return atomic_write(make_part_path(part_number), std::move(bytes));
}

std::expected<std::optional<quarn::base::Bytes>, Error> FsCacheEntry::read_part(
    std::uint64_t part_number, std::pair<std::uint64_t, std::uint64_t> range_in_part) {
  QUARN_TRY(check_location());
  const std::filesystem::path path = make_part_path(part_number);
  auto bytes = QUARN_TRY(read_part_file(path, range_in_part.first, range_in_part.second, *file_handle_cache_));
  if (bytes && evictor_) evictor_->track_entry_accessed(path, EntryAccess::read(part_size_));
  return bytes;
}

std::expected<void, Error> FsCacheEntry::save_head(const quarn::objstore::ObjectMeta& meta,
                                                   const quarn::objstore::Attributes& attributes) {
  QUARN_TRY(check_location());
  // The first head stays; a failed look is no reason not to write.
  if (auto existing = read_head(); existing && *existing) return {};
  const std::string json = QUARN_TRY(LocalCacheHead::from(meta, attributes).to_json());
  return atomic_write(make_head_path(), quarn::base::Bytes::from_string(json));
}

std::expected<std::optional<std::pair<quarn::objstore::ObjectMeta, quarn::objstore::Attributes>>, Error>
FsCacheEntry::read_head() {
  QUARN_TRY(check_location());
  const std::filesystem::path path = make_head_path();
  auto head = QUARN_TRY(read_head_file(path, *file_handle_cache_));
  if (!head) return std::nullopt;
  auto& [meta, attributes, length] = *head;
  if (evictor_) evictor_->track_entry_accessed(path, EntryAccess::read(length));
  return std::pair{std::move(meta), std::move(attributes)};
}

void FsCacheEntry::delete_entry() {
  if (location_.is_root()) {
    quarn::base::logger(kStorageFsLogTarget).error("failed to obtain cache entry directory for {}", location_.str());
    return;
  }
  const std::filesystem::path directory = make_head_path().parent_path();
  if (evictor_) {
    evictor_->track_entry_accessed(directory, EntryAccess::delete_entry());
    return;
  }
  delete_cache_entry(directory, *file_handle_cache_);
}

std::expected<std::shared_ptr<FsCacheStorage>, Error> FsCacheStorage::create(
    std::filesystem::path root_folder, std::optional<std::uint64_t> max_cache_size_bytes,
    std::optional<Duration> scan_interval, std::shared_ptr<const CachedObjectStoreStats> stats,
    std::shared_ptr<const SystemClock> system_clock, std::shared_ptr<const DbRand> rand, std::size_t max_handles) {
  if (max_handles == 0) {
    return std::unexpected(Error::generic(std::string(kCachedObjectStoreName), "max_handles must be > 0"));
  }
  auto file_handle_cache = std::make_shared<FileHandleCache>(root_folder, max_handles);
  std::shared_ptr<FsCacheEvictor> evictor;
  if (max_cache_size_bytes) {
    evictor = std::make_shared<FsCacheEvictor>(root_folder, *max_cache_size_bytes, scan_interval, std::move(stats),
                                               std::move(system_clock), rand, file_handle_cache);
  }
  return std::make_shared<FsCacheStorage>(std::move(root_folder), std::move(evictor), std::move(rand),
                                          std::move(file_handle_cache));
}

FsCacheStorage::FsCacheStorage(std::filesystem::path root_folder, std::shared_ptr<FsCacheEvictor> evictor,
                               std::shared_ptr<const DbRand> rand, std::shared_ptr<FileHandleCache> file_handle_cache)
    : root_folder_(std::move(root_folder)),
      evictor_(std::move(evictor)),
      rand_(std::move(rand)),
      file_handle_cache_(std::move(file_handle_cache)) {}

FsCacheStorage::~FsCacheStorage() {
  if (evictor_) evictor_->stop();
}

std::string FsCacheStorage::debug_string() const {
  return fmt::format("FsCacheStorage {{ root_folder: {}, evictor: {}, rand: {}, file_handle_cache: {} }}",
                     debug_form::quoted(root_folder_.string()),
                     evictor_ ? "Some(" + evictor_->debug_string() + ")" : std::string("None"), rand_->debug_string(),
                     file_handle_cache_->debug_string());
}

std::string FsCacheStorage::display_string() const { return "FsCacheStorage(" + root_folder_.string() + ")"; }

std::unique_ptr<LocalCacheEntry> FsCacheStorage::entry(const quarn::objstore::Path& location,
                                                       std::uint64_t part_size) {
  return std::make_unique<FsCacheEntry>(root_folder_, location, part_size, evictor_, rand_, file_handle_cache_);
}

void FsCacheStorage::start_evictor() {
  if (evictor_) evictor_->start();
}

}  // namespace voreldb
