#include "voreldb/tablestore/table_store.h"

#include <algorithm>
#include <future>
#include <vector>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "voreldb/format/format_errors.h"
#include "voreldb/objstore/store_error.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::Bytes;
namespace os = quarn::objstore;

namespace {

constexpr std::string_view kLogTarget = "voreldb::tablestore";

CachedKey key_of(const SsTableId& id, std::uint64_t offset) { return CachedKey{0, id, offset}; }

CacheLookup as_lookup(CacheFetch fetched) {
  if (!fetched) return std::unexpected(std::move(fetched).error());
  return std::optional<CachedEntry>(std::move(*fetched));
}

// The piece [offset, offset + len) of a table object.
std::expected<Bytes, VorelDBError> read_piece(const ReadOnlyObject& object, std::uint64_t offset, std::uint64_t len) {
  if (len > ~std::uint64_t{0} - offset) return std::unexpected(format_errors::checksum_mismatch());
  return object.read_range(offset, offset + len);
}

}  // namespace

std::shared_ptr<TableStore> TableStore::create(Options options) {
  quarn::base::check_invariant(options.main_store != nullptr, "table store without an object store");
  return std::shared_ptr<TableStore>(new TableStore(std::move(options)));
}

const std::shared_ptr<os::ObjectStore>& TableStore::store_for(const SsTableId& id) const {
  if (id.is_wal() && options_.wal_store) return options_.wal_store;
  return options_.main_store;
}

ObjectStoreCallTag TableStore::tag_for(const SsTableId& id) const {
  return ObjectStoreCallTag::for_table(id.is_wal(), options_.component);
}

ReadOnlyObject TableStore::object_for(const SsTableId& id, bool refetch) const {
  ReadOnlyObject object(store_for(id), path(id), tag_for(id));
  return refetch ? object.refetched() : object;
}

// ---- Opening and metadata ---------------------------------------------------

std::expected<SsTableHandle, VorelDBError> TableStore::open_sst(const SsTableId& id) const {
  auto result = read_with_validation_retry([&](bool refetch) -> std::expected<std::pair<SsTableInfo, std::uint16_t>, VorelDBError> {
    const ReadOnlyObject object = object_for(id, refetch);
    auto read = options_.format.read_info_and_version(object);
    if (!read) return std::unexpected(with_path(std::move(read).error(), object.path().str()));
    return read;
  });
  if (!result) return std::unexpected(std::move(result).error());
  return SsTableHandle{id, std::move(result->first), result->second};
}

std::expected<SharedSsTableIndex, VorelDBError> TableStore::read_index(const SsTableHandle& handle,
                                                                       bool cache_blocks) const {
  if (options_.block_cache) {
    const CachedKey key = key_of(handle.id, handle.info.index_offset);
    auto answer = cache_blocks ? as_lookup(options_.block_cache->fetch_index(
                                     key, read_loader(handle, CacheTarget::index()), options_.stop))
                               : options_.block_cache->get_index(key);
    if (answer && *answer) {
      if (auto index = (*answer)->index()) return index;
    }
  }
  return read_with_validation_retry([&](bool refetch) -> std::expected<SharedSsTableIndex, VorelDBError> {
    const ReadOnlyObject object = object_for(handle.id, refetch);
    auto piece = read_piece(object, handle.info.index_offset, handle.info.index_len);
    if (!piece) return std::unexpected(std::move(piece).error());
    auto index = options_.format.decode_index(*piece);
    if (!index) return std::unexpected(with_path(std::move(index).error(), object.path().str()));
    return std::make_shared<const SsTableIndexOwned>(std::move(*index));
  });
}

SharedNamedFilters TableStore::decode_and_refresh(const CachedKey& key,
                                                  const std::vector<EncodedCachedFilter>& encoded) const {
  auto decoded = std::make_shared<NamedFilters>();
  for (const EncodedCachedFilter& filter : encoded) {
    const FilterPolicy* policy = nullptr;
    for (const auto& p : options_.format.filter_policies) {
      if (p->name() == filter.name) {
        policy = p.get();
        break;
      }
    }
    if (!policy) {
      quarn::base::logger(kLogTarget).warn("unknown filter policy '{}' in cached filter, skipping", filter.name);
      continue;
    }
    // Cached bytes that do not decode are left out like an unknown policy.
    auto f = policy->decode(filter.data.view());
    if (!f) continue;
    decoded->push_back({filter.name, std::move(*f)});
  }
  SharedNamedFilters list = decoded;
  options_.block_cache->insert(key, CachedEntry::filters(list));
  return list;
}

std::expected<SharedNamedFilters, VorelDBError> TableStore::read_filters(const SsTableHandle& handle,
                                                                         bool cache_blocks) const {
  if (options_.format.filter_policies.empty() || handle.info.filter_len == 0) {
    return std::make_shared<const NamedFilters>();
  }
  if (options_.block_cache) {
    const CachedKey key = key_of(handle.id, handle.info.filter_offset);
    auto answer = cache_blocks
                      ? as_lookup(options_.block_cache->fetch_filter(
                            key, read_loader(handle, CacheTarget::filter()), options_.stop))
                      : options_.block_cache->get_filter(key);
    if (answer && *answer) {
      if (auto filters = (*answer)->filters()) return filters;
      if (auto encoded = (*answer)->encoded_filters()) return decode_and_refresh(key, *encoded);
    }
  }
  return read_with_validation_retry([&](bool refetch) -> std::expected<SharedNamedFilters, VorelDBError> {
    const ReadOnlyObject object = object_for(handle.id, refetch);
    auto piece = read_piece(object, handle.info.filter_offset, handle.info.filter_len);
    if (!piece) return std::unexpected(std::move(piece).error());
    auto filters = options_.format.decode_filters(*piece, handle.info);
    if (!filters) return std::unexpected(with_path(std::move(filters).error(), object.path().str()));
    return std::make_shared<const NamedFilters>(std::move(*filters));
  });
}

// ---- Data blocks ------------------------------------------------------------

std::expected<std::deque<std::shared_ptr<const Block>>, VorelDBError> TableStore::read_blocks_using_index(
    const SsTableHandle& handle, const SharedSsTableIndex& index, std::size_t start, std::size_t end,
    bool cache_fetched) const {
  const auto& cache = options_.block_cache;
  using Blocks = std::deque<std::shared_ptr<const Block>>;
  if (end > start && end - start == 1 && cache_fetched && cache) {
    const CachedKey key = key_of(handle.id, index->block_offset(start));
    auto fetched = cache->fetch_block(key, block_loader(handle, index, start), options_.stop);
    if (fetched) {
      if (auto block = fetched->block()) return Blocks{std::move(block)};
    }
  }

  quarn::base::check_invariant(start <= end, "assertion failed: blocks.start <= blocks.end");
  quarn::base::check_invariant(end <= index->partitions(), "assertion failed: blocks.end <= index.block_meta().len()");
  Blocks result;
  std::vector<std::pair<std::size_t, std::size_t>> uncached;
  if (cache) {
    // Each maximal run of misses becomes one range read; hits split runs.
    std::size_t run_start = end;  // `end` while no run is open
    for (std::size_t b = start; b < end; ++b) {
      auto hit = cache->get_block(key_of(handle.id, index->block_offset(b)));
      std::shared_ptr<const Block> block;
      if (hit && *hit) block = (*hit)->block();
      if (block) {
        if (run_start != end) uncached.emplace_back(run_start, b);
        run_start = end;
        result.push_back(std::move(block));
      } else if (run_start == end) {
        run_start = b;
      }
    }
    if (run_start != end) uncached.emplace_back(run_start, end);
  } else {
    uncached.emplace_back(start, end);
  }

  // Every range is read before any failure is reported; the lowest failed
  // range decides the call and nothing is cached then.
  std::vector<std::expected<std::deque<Block>, VorelDBError>> reads;
  reads.reserve(uncached.size());
  for (const auto& [s, e] : uncached) {
    reads.push_back(read_with_validation_retry([&](bool refetch) -> std::expected<std::deque<Block>, VorelDBError> {
      const ReadOnlyObject object = object_for(handle.id, refetch);
      auto blocks = options_.format.read_blocks(handle.info, *index, s, e, object);
      if (!blocks) return std::unexpected(with_path(std::move(blocks).error(), object.path().str()));
      return blocks;
    }));
  }
  for (auto& read : reads) {
    if (!read) return std::unexpected(std::move(read).error());
  }
  std::vector<std::pair<CachedKey, std::shared_ptr<const Block>>> to_cache;
  for (std::size_t r = 0; r < uncached.size(); ++r) {
    auto& blocks = *reads[r];
    std::size_t b = uncached[r].first;
    for (Block& block : blocks) {
      if (b >= uncached[r].second) break;
      auto shared = std::make_shared<const Block>(std::move(block));
      if (cache_fetched) to_cache.emplace_back(key_of(handle.id, index->block_offset(b)), shared);
      result.insert(result.begin() + static_cast<std::ptrdiff_t>(b - start), std::move(shared));
      ++b;
    }
  }
  if (cache) {
    for (auto& [key, block] : to_cache) cache->insert(key, CachedEntry::block(std::move(block)));
  }
  return result;
}

CacheLoader TableStore::block_loader(const SsTableHandle& handle, const SharedSsTableIndex& index,
                                     std::size_t block) const {
  return [format = options_.format, info = handle.info, index, base_object = object_for(handle.id),
          block]() -> std::expected<CachedEntry, Error> {
    auto read = read_with_validation_retry([&](bool refetch) -> std::expected<std::deque<Block>, VorelDBError> {
      const ReadOnlyObject object = refetch ? base_object.refetched() : base_object;
      auto blocks = format.read_blocks(info, *index, block, block + 1, object);
      if (!blocks) return std::unexpected(with_path(std::move(blocks).error(), object.path().str()));
      return blocks;
    });
    if (!read) return std::unexpected(Error(read.error()));
    quarn::base::check_invariant(!read->empty(), "expected a block to be returned");
    return CachedEntry::block(std::make_shared<const Block>(std::move(read->front())));
  };
}

CacheLoader TableStore::read_loader(const SsTableHandle& handle, CacheTarget target) const {
  quarn::base::check_invariant(target.kind != CacheTarget::Kind::DataBlocks,
                               "data blocks use block_loader, not read_loader");
  return [format = options_.format, info = handle.info, base_object = object_for(handle.id),
          target]() -> std::expected<CachedEntry, Error> {
    using Piece = std::expected<std::optional<CachedEntry>, VorelDBError>;
    auto read = read_with_validation_retry([&](bool refetch) -> Piece {
      const ReadOnlyObject object = refetch ? base_object.refetched() : base_object;
      auto fail = [&](VorelDBError e) -> Piece { return std::unexpected(with_path(std::move(e), object.path().str())); };
      switch (target.kind) {
        case CacheTarget::Kind::Index: {
          auto piece = read_piece(object, info.index_offset, info.index_len);
          if (!piece) return std::unexpected(std::move(piece).error());
          auto index = format.decode_index(*piece);
          if (!index) return fail(std::move(index).error());
          return CachedEntry::index(std::make_shared<const SsTableIndexOwned>(std::move(*index)));
        }
        case CacheTarget::Kind::Filter: {
          if (format.filter_policies.empty() || info.filter_len == 0) {
            return CachedEntry::filters(std::make_shared<const NamedFilters>());
          }
          auto piece = read_piece(object, info.filter_offset, info.filter_len);
          if (!piece) return std::unexpected(std::move(piece).error());
          auto filters = format.decode_filters(*piece, info);
          if (!filters) return fail(std::move(filters).error());
          return CachedEntry::filters(std::make_shared<const NamedFilters>(std::move(*filters)));
        }
        case CacheTarget::Kind::Stats: {
          if (info.stats_len == 0) return std::optional<CachedEntry>();
          auto piece = read_piece(object, info.stats_offset, info.stats_len);
          if (!piece) return std::unexpected(std::move(piece).error());
          auto stats = format.decode_stats(*piece);
          if (!stats) return fail(std::move(stats).error());
          return CachedEntry::stats(std::make_shared<const SstStats>(std::move(*stats)));
        }
        case CacheTarget::Kind::DataBlocks: break;
      }
      quarn::base::program_fault("data blocks use block_loader, not read_loader");
    });
    if (!read) return std::unexpected(Error(read.error()));
    if (!*read) return std::unexpected(Error("stats_len > 0 but read_stats returned no stats", ErrorKind::data()));
    return std::move(**read);
  };
}

// ---- Writing ----------------------------------------------------------------

EncodedSsTableWriter TableStore::table_writer(const SsTableId& id) const {
  return EncodedSsTableWriter(shared_from_this(), id);
}

std::expected<SsTableHandle, VorelDBError> TableStore::write_sst(const SsTableId& id, const EncodedSsTable& table,
                                                                 bool write_cache) const {
  const os::Path location = path(id);
  os::PutOptions options;
  if (id.is_wal()) options.mode = os::PutMode::create();
  options.extensions = tag_for(id).to_extensions();
  auto put = store_for(id)->put(location, table.remaining_as_bytes(), options);
  if (!put) {
    if (id.is_wal() && put.error().kind() == os::ErrorKind::AlreadyExists) {
      quarn::base::logger(kLogTarget).debug("path already exists [path={}]", location.str());
      return std::unexpected(VorelDBError(VorelDBError::Code::Fenced));
    }
    return std::unexpected(object_store_error(std::move(put).error()));
  }
  if (write_cache && options_.block_cache) {
    for (const EncodedSsTableBlock& block : table.unconsumed_blocks) {
      options_.block_cache->insert(key_of(id, block.offset), CachedEntry::block(block.block));
    }
  }
  return SsTableHandle{id, table.info, table.format_version};
}

std::expected<void, VorelDBError> TableStore::write_wal_fence(std::uint64_t wal_id) const {
  const SsTableId id = SsTableId::wal(wal_id);
  const os::Path location = path(id);
  os::PutOptions options;
  options.mode = os::PutMode::create();
  options.extensions = tag_for(id).to_extensions();
  auto put = store_for(id)->put(location, Bytes(), options);
  if (put) return {};
  if (put.error().kind() == os::ErrorKind::AlreadyExists) {
    quarn::base::logger(kLogTarget).debug("path already exists [path={}]", location.str());
    return std::unexpected(VorelDBError(VorelDBError::Code::Fenced));
  }
  return std::unexpected(object_store_error(std::move(put).error()));
}

std::expected<void, VorelDBError> TableStore::delete_sst(const SsTableId& id) const {
  const os::Path location = path(id);
  auto& log = quarn::base::logger(kLogTarget);
  if (log.should_log(spdlog::level::debug)) log.debug("deleting SST [path={}]", location.str());
  auto deleted = store_for(id)->delete_object(location);
  if (!deleted) return std::unexpected(object_store_error(std::move(deleted).error()));
  return {};
}

// ---- Listings ----------------------------------------------------------------

namespace {

// The stem of a listed table file name: the text before its first dot.
std::string_view file_stem(std::string_view file_name) { return file_name.substr(0, file_name.find('.')); }

bool sst_id_less(const SstObjectMetadata& a, const SstObjectMetadata& b) {
  if (a.id.is_wal() != b.id.is_wal()) return a.id.is_wal();
  return a.id.is_wal() ? a.id.wal_id() < b.id.wal_id() : a.id.ulid() < b.id.ulid();
}

}  // namespace

std::expected<std::vector<SstObjectMetadata>, VorelDBError> TableStore::list_compacted_ssts() const {
  const SsTableId any = SsTableId::compacted(quarn::base::Ulid());
  auto directory = options_.path_resolver.root().join(kCompactedDirectory);
  if (!directory) quarn::base::program_fault("compacted directory could not be joined to the root");
  auto listed = store_for(any)->list_all(*directory);
  if (!listed) return std::unexpected(object_store_error(std::move(listed).error()));
  auto& log = quarn::base::logger(kLogTarget);
  std::vector<SstObjectMetadata> tables;
  for (os::ObjectMeta& meta : *listed) {
    const std::string_view stem = file_stem(meta.location.filename());
    auto ulid = quarn::base::Ulid::parse(stem);
    if (ulid) {
      tables.push_back(SstObjectMetadata{SsTableId::compacted(*ulid), std::move(meta)});
    } else if (parse_u64_decimal(stem)) {
      log.warn("unexpected file found in compacted directory [location={}]", meta.location.str());
    } else {
      log.warn("error while parsing file id [location={}, error={}]", meta.location.str(),
               quarn::base::to_string(ulid.error()));
    }
  }
  std::sort(tables.begin(), tables.end(), sst_id_less);
  return tables;
}

std::expected<std::vector<SstObjectMetadata>, VorelDBError> TableStore::list_wal_ssts(std::uint64_t from,
                                                                                      std::uint64_t to) const {
  const SsTableId any = SsTableId::wal(0);
  auto directory = options_.path_resolver.root().join(kWalDirectory);
  if (!directory) quarn::base::program_fault("WAL directory could not be joined to the root");
  auto listed = store_for(any)->list_all(*directory);
  if (!listed) return std::unexpected(object_store_error(std::move(listed).error()));
  std::vector<SstObjectMetadata> tables;
  for (os::ObjectMeta& meta : *listed) {
    const auto id = parse_u64_decimal(file_stem(meta.location.filename()));
    if (!id || *id < from || *id >= to) continue;
    tables.push_back(SstObjectMetadata{SsTableId::wal(*id), std::move(meta)});
  }
  std::sort(tables.begin(), tables.end(), sst_id_less);
  return tables;
}

// ---- WAL ids ----------------------------------------------------------------

std::expected<bool, VorelDBError> TableStore::wal_object_exists(std::uint64_t wal_id) const {
  const SsTableId id = SsTableId::wal(wal_id);
  os::GetOptions options;
  options.head = true;
  auto head = store_for(id)->get(path(id), options);
  if (head) return true;
  if (head.error().kind() == os::ErrorKind::NotFound) return false;
  return std::unexpected(object_store_error(std::move(head).error()));
}

std::expected<std::uint64_t, VorelDBError> TableStore::last_seen_wal_id(std::uint64_t start) const {
  constexpr int kBatch = 8;
  constexpr int kExponents = 48;
  std::uint64_t highest_present = 0;
  std::optional<std::uint64_t> first_absent;
  for (int batch = 0; batch < kExponents && !first_absent; batch += kBatch) {
    // The eight checks of a batch run at once; their answers are read in
    // increasing order and those after the first absent one are ignored.
    std::vector<std::future<std::expected<bool, VorelDBError>>> checks;
    for (int e = batch; e < batch + kBatch; ++e) {
      auto check = quarn::base::start_async([this, id = start + (std::uint64_t{1} << e)] {
        return wal_object_exists(id);
      });
      if (!check) return std::unexpected(io_error(check.error().code, "could not start a WAL id check"));
      checks.push_back(std::move(*check));
    }
    std::vector<std::expected<bool, VorelDBError>> answers;
    for (auto& check : checks) answers.push_back(check.get());
    for (int i = 0; i < kBatch; ++i) {
      if (!answers[i]) return std::unexpected(std::move(answers[i]).error());
      const std::uint64_t offset = std::uint64_t{1} << (batch + i);
      if (*answers[i]) {
        highest_present = offset;
      } else {
        first_absent = offset;
        break;
      }
    }
  }
  if (!first_absent) return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  if (*first_absent == 1) return start;
  std::uint64_t low = highest_present + 1;
  std::uint64_t high = *first_absent;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    const bool present = QUARN_TRY(wal_object_exists(start + mid));
    if (present) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return start + low - 1;
}

std::expected<std::uint64_t, VorelDBError> TableStore::next_wal_sst_id(std::uint64_t start) const {
  auto last = QUARN_TRY(last_seen_wal_id(start));
  return last + 1;
}

std::expected<void, VorelDBError> TableStore::close_cache() const {
  if (!options_.block_cache) return {};
  return options_.block_cache->close();
}

std::uint64_t TableStore::estimate_encoded_size_compacted(std::uint64_t n, std::uint64_t s) const {
  if (n == 0) return 0;
  const std::uint64_t block_size = options_.format.block_size();
  const std::uint64_t blocks = (s + 9 * n + block_size - 1) / block_size;
  std::uint64_t filters = 0;
  if (n >= options_.format.min_filter_keys && !options_.format.filter_policies.empty()) {
    filters = 6;
    for (const auto& policy : options_.format.filter_policies) {
      filters += policy->name().size() + policy->estimate_size(n) + 10;
    }
  }
  return s + 11 * n + 24 * blocks + filters + 137;
}

}  // namespace voreldb

// ---- Streaming writer -------------------------------------------------------

namespace voreldb {

namespace {

VorelDBError writer_io_error(os::Error error) {
  return VorelDBError(error_data::IoError{std::make_shared<ObjectStoreErrorSource>(std::move(error))});
}

}  // namespace

// Keeps written bytes until they would reach the buffer's capacity, then
// switches to a multipart upload with parts of that size. Parts are sent one
// at a time: a store numbers parts in the order their uploads begin, and
// sequential sends keep that order exact.
//
// A failed part or completion aborts the upload at once, so that no stored
// part outlives the failure, and the writer keeps that first error for every
// later call: a later part must never start an upload missing earlier ones.
class EncodedSsTableWriter::BufferedWriter {
 public:
  BufferedWriter(std::shared_ptr<os::ObjectStore> store, os::Path path, os::Extensions extensions,
                 std::size_t capacity)
      : store_(std::move(store)), path_(std::move(path)), extensions_(std::move(extensions)), capacity_(capacity) {}

  std::expected<void, os::Error> write(quarn::base::ByteView bytes) {
    if (failure_) return std::unexpected(*failure_);
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), capacity_ - buffer_.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == capacity_) QUARN_TRY(send_part());
    }
    return {};
  }

  std::expected<void, os::Error> shutdown() {
    if (failure_) return std::unexpected(*failure_);
    if (!upload_) {
      os::PutOptions options;
      options.extensions = extensions_;
      QUARN_TRY(store_->put(path_, Bytes(std::move(buffer_)), options));
      return {};
    }
    if (!buffer_.empty()) QUARN_TRY(send_part());
    if (auto completed = upload_->complete(); !completed) return fail(std::move(completed).error());
    upload_.reset();
    return {};
  }

 private:
  std::expected<void, os::Error> send_part() {
    if (!upload_) {
      os::MultipartOptions options;
      options.extensions = extensions_;
      upload_ = QUARN_TRY(store_->put_multipart(path_, options));
    }
    std::vector<std::uint8_t> part;
    part.reserve(capacity_);
    part.swap(buffer_);
    if (auto sent = upload_->put_part(Bytes(std::move(part))); !sent) return fail(std::move(sent).error());
    return {};
  }

  std::unexpected<os::Error> fail(os::Error error) {
    // The abort's own failure is dropped: the upload's first error is the
    // one to report, and dropping the upload aborts it once more.
    (void)upload_->abort();
    upload_.reset();
    failure_ = error;
    return std::unexpected(std::move(error));
  }

  std::shared_ptr<os::ObjectStore> store_;
  os::Path path_;
  os::Extensions extensions_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<os::MultipartUpload> upload_;
  std::optional<os::Error> failure_;
};

EncodedSsTableWriter::EncodedSsTableWriter(std::shared_ptr<const TableStore> store, SsTableId id)
    : store_(std::move(store)),
      id_(id),
      builder_(store_->format().table_builder()),
      writer_(std::make_unique<BufferedWriter>(store_->store_for(id_), store_->path(id_),
                                               store_->tag_for(id_).to_extensions(),
                                               std::max<std::size_t>(store_->writer_buffer_size(), 1))) {}

EncodedSsTableWriter::EncodedSsTableWriter(EncodedSsTableWriter&&) noexcept = default;
EncodedSsTableWriter::~EncodedSsTableWriter() = default;

std::expected<std::uint64_t, VorelDBError> EncodedSsTableWriter::drain_blocks() {
  std::uint64_t drained = 0;
  while (auto block = builder_.next_block()) {
    auto written = writer_->write(block->encoded_bytes.view());
    if (!written) return std::unexpected(writer_io_error(std::move(written).error()));
    drained += block->encoded_bytes.size();
  }
  return drained;
}

std::expected<std::optional<std::uint64_t>, VorelDBError> EncodedSsTableWriter::add(const RowEntry& row) {
  QUARN_TRY(builder_.add(row));
  const std::uint64_t drained = QUARN_TRY(drain_blocks());
  if (drained == 0) return std::nullopt;
  return drained;
}

std::expected<SsTableHandle, VorelDBError> EncodedSsTableWriter::close() && {
  EncodedSsTable table = QUARN_TRY(std::move(builder_).build());
  for (const EncodedSsTableBlock& block : table.unconsumed_blocks) {
    auto written = writer_->write(block.encoded_bytes.view());
    if (!written) return std::unexpected(writer_io_error(std::move(written).error()));
  }
  if (auto written = writer_->write(table.footer.view()); !written) {
    return std::unexpected(writer_io_error(std::move(written).error()));
  }
  if (auto stored = writer_->shutdown(); !stored) return std::unexpected(writer_io_error(std::move(stored).error()));
  if (const auto& cache = store_->block_cache(); cache && !table.filters->empty()) {
    cache->insert(CachedKey{0, id_, table.info.filter_offset}, CachedEntry::filters(table.filters));
  }
  return SsTableHandle{id_, table.info, table.format_version};
}

}  // namespace voreldb
