#include "voreldb/cache/hybrid_disk_tier.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/byte_writer.h"
#include "base/logging.h"
#include "base/thread.h"
#include "voreldb/cache/disk_entry_format.h"
#include "voreldb/cache/disk_region.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::ByteWriter;
using quarn::base::Bytes;

namespace {

constexpr std::string_view kLogTarget = "voreldb::db_cache";
constexpr std::uint64_t kMaxRegionSize = 16ull << 20;
constexpr std::uint64_t kTargetRegions = 16;
constexpr std::uint64_t kMinQueueBudget = 16ull << 20;
constexpr const char* kLockFileName = "LOCK";

std::error_code last_error() { return {errno, std::generic_category()}; }

// Reads exactly `size` bytes at `offset`; a short file is reported as
// reaching its end (false), an I/O failure as an error.
std::expected<bool, std::error_code> pread_all(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<void, std::error_code> pwrite_all(int fd, ByteView bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

HybridCacheOpenError device_error(std::string message) {
  return {HybridCacheOpenError::Kind::Device, std::move(message)};
}
HybridCacheOpenError cache_error(std::string message) { return {HybridCacheOpenError::Kind::Cache, std::move(message)}; }

// About 16 regions, each a whole number of blocks between one block and
// 16 MiB.
std::uint64_t choose_region_size(std::uint64_t capacity) {
  const std::uint64_t blocks = capacity / kTargetRegions / disk_region::kBlockSize;
  return std::clamp(blocks * disk_region::kBlockSize, disk_region::kBlockSize, kMaxRegionSize);
}

}  // namespace

struct HybridDiskTier::Region {
  Region(int fd, std::uint64_t sequence) : fd(fd), sequence(sequence) {}
  ~Region() { ::close(fd); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  const int fd;
  const std::uint64_t sequence;
  // Keys written here; an index entry may since point elsewhere. Guarded by
  // the tier's mutex.
  std::vector<CachedKey> keys;
};

std::expected<std::unique_ptr<HybridDiskTier>, HybridCacheOpenError> HybridDiskTier::open(
    const std::filesystem::path& directory, std::uint64_t capacity) {
  const std::uint64_t region_size = choose_region_size(capacity);
  if (capacity < region_size) {
    return std::unexpected(device_error(fmt::format("disk capacity of {} bytes is below one block of {} bytes",
                                                    capacity, disk_region::kBlockSize)));
  }
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return std::unexpected(
        device_error(fmt::format("failed to create cache directory {}: {}", directory.string(), ec.message())));
  }
  const int directory_fd = ::open(directory.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (directory_fd < 0) {
    return std::unexpected(device_error(
        fmt::format("failed to open cache directory {}: {}", directory.string(), last_error().message())));
  }
  const int lock_fd = ::openat(directory_fd, kLockFileName, O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock_fd < 0) {
    const std::string reason = last_error().message();
    ::close(directory_fd);
    return std::unexpected(
        device_error(fmt::format("failed to open lock file of cache directory {}: {}", directory.string(), reason)));
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    ::close(directory_fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected(
          device_error(fmt::format("cache directory {} is in use by another cache", directory.string())));
    }
    return std::unexpected(device_error(fmt::format("failed to lock cache directory {}: {}", directory.string(),
                                                    std::error_code(err, std::generic_category()).message())));
  }
  std::unique_ptr<HybridDiskTier> tier(
      new HybridDiskTier(directory_fd, lock_fd, region_size, capacity / region_size));
  QUARN_TRY(tier->recover(directory));
  auto writer = quarn::base::start_thread<std::jthread>([t = tier.get()](std::stop_token stop) { t->run(stop); });
  if (!writer) return std::unexpected(cache_error("failed to start the disk writer: " + writer.error().message));
  tier->writer_ = std::move(*writer);
  return tier;
}

HybridDiskTier::HybridDiskTier(int directory_fd, int lock_fd, std::uint64_t region_size, std::uint64_t slots)
    : directory_fd_(directory_fd),
      lock_fd_(lock_fd),
      region_size_(region_size),
      slots_(slots),
      queue_budget_(std::max(kMinQueueBudget, 4 * region_size)) {}

HybridDiskTier::~HybridDiskTier() {
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  current_.reset();
  regions_.clear();
  ::close(lock_fd_);  // releases the flock
  ::close(directory_fd_);
}

std::expected<void, HybridCacheOpenError> HybridDiskTier::recover(const std::filesystem::path& directory) {
  const int listing_fd = ::dup(directory_fd_);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return std::unexpected(device_error(
        fmt::format("failed to list cache directory {}: {}", directory.string(), last_error().message())));
  }
  std::vector<std::uint64_t> sequences;
  while (const dirent* entry = ::readdir(listing)) {
    if (auto sequence = disk_region::parse_file_name(entry->d_name)) sequences.push_back(*sequence);
  }
  ::closedir(listing);
  std::ranges::sort(sequences);
  auto& log = quarn::base::logger(kLogTarget);

  for (const std::uint64_t sequence : sequences) {
    next_sequence_ = sequence + 1;
    const std::string name = disk_region::file_name(sequence);
    const int fd = ::openat(directory_fd_, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Not a file this cache wrote (a link, a directory): leave it alone.
      if (fd >= 0) ::close(fd);
      log.warn("skipping hybrid cache region {} that is not a regular file", name);
      continue;
    }
    auto region = std::make_shared<Region>(fd, sequence);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> bytes;
    bool usable = size >= disk_region::kHeaderSize && size <= region_size_;
    if (usable) {
      bytes.resize(size);
      auto read = pread_all(fd, bytes.data(), bytes.size(), 0);
      if (!read) {
        return std::unexpected(cache_error(fmt::format("failed to read hybrid cache region {}: {}", name,
                                                       read.error().message())));
      }
      usable = *read && disk_region::header_matches(bytes, sequence, static_cast<std::uint32_t>(region_size_));
    }
    if (!usable) {
      log.info("deleting hybrid cache region {} of another size or format", name);
      region.reset();
      ::unlinkat(directory_fd_, name.c_str(), 0);
      continue;
    }
    const disk_region::Scan scan = disk_region::scan(bytes);
    std::uint64_t end = scan.end;
    for (const auto& frame : scan.frames) {
      auto key = decode_key(frame.key);
      if (!key) {
        end = frame.offset;  // checksummed yet not ours: nothing after it is trusted
        break;
      }
      const CachedKey cached = key->into_cached_key();
      if (cached.sst_id.is_wal()) continue;  // never served from disk
      index_[cached] = Location{sequence, frame.offset, frame.size};
      region->keys.push_back(cached);
    }
    if (end < size) {
      log.warn("hybrid cache region {} ends in {} bytes that are not a whole entry; cutting them off", name,
               size - end);
      if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
        return std::unexpected(cache_error(
            fmt::format("failed to cut the torn tail of hybrid cache region {}: {}", name, last_error().message())));
      }
    }
    regions_[sequence] = region;
    current_ = region;
    write_offset_ = end;
  }
  while (regions_.size() > slots_) {
    const std::string name = drop_oldest_region_locked();
    ::unlinkat(directory_fd_, name.c_str(), 0);
  }
  if (current_ && !regions_.contains(current_->sequence)) current_.reset();
  return {};
}

// ---- Lookups --------------------------------------------------------------------

std::expected<std::optional<CachedEntry>, SharedErrorSource> HybridDiskTier::get(const CachedKey& key) {
  Location location;
  std::shared_ptr<Region> region;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    if (auto it = pending_.find(key); it != pending_.end()) return it->second.entry;
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    location = it->second;
    auto found = regions_.find(location.sequence);
    if (found == regions_.end()) return std::nullopt;
    region = found->second;
  }
  std::vector<std::uint8_t> buffer(location.size);
  auto read = pread_all(region->fd, buffer.data(), buffer.size(), location.offset);
  if (!read) {
    return std::unexpected(make_io_error(
        read.error(), fmt::format("reading hybrid cache region {}", disk_region::file_name(location.sequence))));
  }
  const Bytes bytes(std::move(buffer));
  std::string damage;
  std::optional<CachedEntry> entry;
  if (!*read) {
    damage = "region ends inside the entry";
  } else if (auto frame = disk_region::read_frame(bytes.view()); !frame) {
    damage = "entry checksum mismatch";
  } else if (auto stored = decode_key(frame->key); !stored || !(stored->into_cached_key() == key)) {
    damage = "entry holds another key";
  } else {
    const std::size_t value_at = disk_region::kFrameHeaderSize + frame->key.size();
    auto decoded = decode_cached_entry(bytes.slice(value_at, frame->value.size()));
    if (decoded) {
      entry = std::move(*decoded);
    } else {
      damage = decoded.error().message;
    }
  }
  if (entry) return entry;
  quarn::base::logger(kLogTarget)
      .warn("dropping damaged hybrid cache entry [key={}:{}:{} region={} offset={} reason={}]", key.scope_id,
            key.sst_id.debug_string(), key.block_id, disk_region::file_name(location.sequence), location.offset,
            damage);
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key);
      it != index_.end() && it->second.sequence == location.sequence && it->second.offset == location.offset) {
    index_.erase(it);
  }
  return std::nullopt;
}

bool HybridDiskTier::holds(const CachedKey& key) const {
  std::lock_guard lock(mutex_);
  return pending_.contains(key) || index_.contains(key);
}

void HybridDiskTier::put(CachedKey key, CachedEntry entry, bool wait) {
  const std::uint64_t weight = entry.size();
  std::unique_lock lock(mutex_);
  if (wait) {
    room_cv_.wait(lock, [&] { return closing_ || queued_bytes_ == 0 || queued_bytes_ + weight <= queue_budget_; });
  }
  if (closing_) return;
  if (queued_bytes_ != 0 && queued_bytes_ + weight > queue_budget_) {
    quarn::base::logger(kLogTarget).debug("hybrid cache disk queue is full; dropping an evicted entry");
    return;
  }
  const std::uint64_t ticket = next_ticket_++;
  pending_.insert_or_assign(key, Pending{ticket, entry});
  queue_.push_back(Item{std::move(key), std::move(entry), ticket});
  queued_bytes_ += weight;
  work_cv_.notify_one();
}

void HybridDiskTier::remove(const CachedKey& key) {
  std::lock_guard lock(mutex_);
  pending_.erase(key);
  index_.erase(key);
}

void HybridDiskTier::wait_idle() const {
  std::unique_lock lock(mutex_);
  room_cv_.wait(lock, [&] { return closed_ || (queue_.empty() && !writing_); });
}

std::expected<void, SharedErrorSource> HybridDiskTier::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return {};
    closing_ = true;
  }
  work_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
  room_cv_.notify_all();
  if (close_error_) return std::unexpected(close_error_);
  return {};
}

// ---- The writer -----------------------------------------------------------------

void HybridDiskTier::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    work_cv_.wait(lock, stop, [&] { return !queue_.empty() || closing_; });
    if (stop.stop_requested()) return;
    if (queue_.empty()) return;  // closing, and everything is written
    // One batch is at most about a region, so one write call per region.
    std::vector<Item> batch;
    std::uint64_t batch_bytes = 0;
    while (!queue_.empty() && (batch.empty() || batch_bytes < region_size_)) {
      const std::uint64_t weight = queue_.front().entry.size();
      batch_bytes += weight;
      queued_bytes_ -= weight;
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    writing_ = true;
    lock.unlock();
    write_batch(std::move(batch));
    lock.lock();
    writing_ = false;
    room_cv_.notify_all();
  }
}

void HybridDiskTier::write_batch(std::vector<Item> batch) {
  std::vector<std::uint8_t> buffer;
  std::vector<Placed> placed;
  const std::uint64_t room = region_size_ - disk_region::kHeaderSize;
  for (Item& item : batch) {
    {
      // Removed or replaced while queued: nothing to write.
      std::lock_guard lock(mutex_);
      auto it = pending_.find(item.key);
      if (it == pending_.end() || it->second.ticket != item.ticket) continue;
    }
    ByteWriter key_bytes;
    encode_key(SerializedCachedKey::from(item.key), key_bytes);
    const SerializedCachedEntry value = SerializedCachedEntry::from(item.entry);
    const std::uint64_t size = disk_region::frame_size(key_bytes.size(), encoded_value_size(value));
    if (size > room) {
      // Larger than a region: it lives in memory only.
      std::lock_guard lock(mutex_);
      drop_pending_locked(item.key, item.ticket);
      continue;
    }
    if (!current_ || write_offset_ + buffer.size() + size > region_size_) {
      flush(buffer, placed);
      if (auto rolled = roll_region(); !rolled) {
        note_write_failure(rolled.error());
        std::lock_guard lock(mutex_);
        drop_pending_locked(item.key, item.ticket);
        continue;
      }
    }
    placed.push_back(Placed{item.key, item.ticket, Location{current_->sequence, write_offset_ + buffer.size(), size}});
    ByteWriter frame(std::move(buffer));
    ByteWriter value_bytes;
    value_bytes.reserve(static_cast<std::size_t>(encoded_value_size(value)));
    encode_value(value, value_bytes);
    disk_region::write_frame(key_bytes.view(), value_bytes.view(), frame);
    buffer = std::move(frame).take();
  }
  flush(buffer, placed);
}

void HybridDiskTier::flush(std::vector<std::uint8_t>& buffer, std::vector<Placed>& placed) {
  if (buffer.empty()) return;
  auto written = pwrite_all(current_->fd, buffer, write_offset_);
  std::unique_lock lock(mutex_);
  if (written) {
    write_offset_ += buffer.size();
    const bool region_live = regions_.contains(current_->sequence);
    for (Placed& p : placed) {
      auto it = pending_.find(p.key);
      if (it == pending_.end() || it->second.ticket != p.ticket) continue;
      pending_.erase(it);
      if (!region_live) continue;
      index_[p.key] = p.location;
      current_->keys.push_back(std::move(p.key));
    }
  } else {
    // The region's end is unknown now: the next entry starts a new region.
    for (const Placed& p : placed) drop_pending_locked(p.key, p.ticket);
    current_.reset();
  }
  lock.unlock();
  buffer.clear();
  placed.clear();
  if (!written) note_write_failure(make_io_error(written.error(), "writing hybrid cache region"));
}

std::expected<void, SharedErrorSource> HybridDiskTier::roll_region() {
  std::vector<std::string> dropped;
  std::uint64_t sequence;
  {
    std::lock_guard lock(mutex_);
    while (regions_.size() >= slots_) dropped.push_back(drop_oldest_region_locked());
    sequence = next_sequence_++;
  }
  current_.reset();
  for (const std::string& name : dropped) ::unlinkat(directory_fd_, name.c_str(), 0);
  const std::string name = disk_region::file_name(sequence);
  const int fd = ::openat(directory_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(make_io_error(last_error(), "creating hybrid cache region " + name));
  auto region = std::make_shared<Region>(fd, sequence);
  ByteWriter header;
  disk_region::write_header(sequence, static_cast<std::uint32_t>(region_size_), header);
  if (auto written = pwrite_all(fd, header.view(), 0); !written) {
    ::unlinkat(directory_fd_, name.c_str(), 0);
    return std::unexpected(make_io_error(written.error(), "writing the header of hybrid cache region " + name));
  }
  std::lock_guard lock(mutex_);
  regions_[sequence] = region;
  current_ = std::move(region);
  write_offset_ = disk_region::kHeaderSize;
  return {};
}

std::string HybridDiskTier::drop_oldest_region_locked() {
  auto oldest = regions_.begin();
  for (const CachedKey& key : oldest->second->keys) {
    if (auto it = index_.find(key); it != index_.end() && it->second.sequence == oldest->first) index_.erase(it);
  }
  std::string name = disk_region::file_name(oldest->first);
  regions_.erase(oldest);
  return name;
}

void HybridDiskTier::drop_pending_locked(const CachedKey& key, std::uint64_t ticket) {
  if (auto it = pending_.find(key); it != pending_.end() && it->second.ticket == ticket) pending_.erase(it);
}

void HybridDiskTier::note_write_failure(const SharedErrorSource& error) {
  quarn::base::logger(kLogTarget).warn("failed to write hybrid cache entries [error={}]", error->to_string());
  std::lock_guard lock(mutex_);
  if (closing_ && !close_error_) close_error_ = error;
}

}  // namespace voreldb
