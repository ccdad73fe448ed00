// The store of sorted tables as objects: one per engine component that reads
// or writes tables.
//
// Reads go through the block cache when the table store has one; pieces read
// from the object store are verified (checksum, inverse transform, decoding)
// and, when that fails, read once more before the failure is reported. Cache
// failures never reach the caller: the read falls back to the object store.
// The table store itself retries no object request.
//
// Every table request uses the table-object access rule: a WAL table lives on
// the WAL store when one is configured, else on the main store; a compacted
// table on the main store; the path comes from the path resolver; requests
// carry the call tag (table kind, table object, the component).
//
// Thread-safety: immutable after construction and safe for concurrent access.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/failpoint.h"
#include "objstore/object_store.h"
#include "voreldb/cache/db_cache.h"
#include "voreldb/format/sst_format.h"
#include "voreldb/objstore/call_tag.h"
#include "voreldb/sst/sst_builder.h"
#include "voreldb/tablestore/path_resolver.h"
#include "voreldb/tablestore/read_only_object.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

class EncodedSsTableWriter;

// One listed table object: the table it names and what the listing said of it.
struct SstObjectMetadata {
  SsTableId id;
  quarn::objstore::ObjectMeta meta;
};

// Runs a read attempt; a checksum or decoding failure is logged and the
// attempt run once more, whose outcome is final. The attempt is called with
// `refetch` set on the retry, which must then read past any local copy (a
// damaged cached part would fail it again).
template <typename Attempt>
auto read_with_validation_retry(Attempt&& attempt) -> decltype(attempt(false));

class TableStore : public std::enable_shared_from_this<TableStore> {
 public:
  // The buffered writer's default buffer, also the multipart part size.
  static constexpr std::size_t kWriterBufferSize = 10 * 1024 * 1024;
  static constexpr std::size_t kWriterMaxPartsInFlight = 8;

  struct Options {
    SsTableFormat format;
    PathResolver path_resolver{quarn::objstore::Path()};
    std::shared_ptr<quarn::objstore::ObjectStore> main_store;
    std::shared_ptr<quarn::objstore::ObjectStore> wal_store;  // optional
    SharedDbCache block_cache;                                 // optional
    ObjectStoreComponent component = ObjectStoreComponent::Db;
    std::size_t writer_buffer_size = kWriterBufferSize;
    // The engine's shutdown: ends a read's wait for another reader's load of
    // the same cached piece (the read then goes to the object store).
    std::stop_token stop;
    // The failpoints of the engine that owns this table store (optional).
    std::shared_ptr<quarn::base::FailPointRegistry> failpoints;
  };

  static std::shared_ptr<TableStore> create(Options options);

  const SsTableFormat& format() const { return options_.format; }

  // ---- Opening and metadata ----
  // Size, trailer and info: three requests, never the cache.
  std::expected<SsTableHandle, VorelDBError> open_sst(const SsTableId& id) const;
  std::expected<SharedSsTableIndex, VorelDBError> read_index(const SsTableHandle& handle, bool cache_blocks) const;
  std::expected<SharedNamedFilters, VorelDBError> read_filters(const SsTableHandle& handle, bool cache_blocks) const;

  // ---- Data blocks ----
  // Blocks [start, end) in block order. REQUIRES: start <= end <= blocks.
  std::expected<std::deque<std::shared_ptr<const Block>>, VorelDBError> read_blocks_using_index(
      const SsTableHandle& handle, const SharedSsTableIndex& index, std::size_t start, std::size_t end,
      bool cache_fetched) const;
  CacheLoader block_loader(const SsTableHandle& handle, const SharedSsTableIndex& index, std::size_t block) const;
  CacheLoader read_loader(const SsTableHandle& handle, CacheTarget target) const;

  // ---- Writing ----
  // A streaming writer of one compacted table; makes no request yet.
  EncodedSsTableWriter table_writer(const SsTableId& id) const;
  // One put of a whole built table (create-if-absent for WAL tables, where an
  // existing object means Fenced). With write_cache its blocks are cached.
  std::expected<SsTableHandle, VorelDBError> write_sst(const SsTableId& id, const EncodedSsTable& table,
                                                       bool write_cache) const;
  // An empty object at the WAL id, only if absent; Fenced when it exists.
  std::expected<void, VorelDBError> write_wal_fence(std::uint64_t wal_id) const;
  std::expected<void, VorelDBError> delete_sst(const SsTableId& id) const;

  // ---- Listings (the garbage collector's) ----
  // Every compacted table of the root's "compacted" directory, by id. Names
  // that are WAL ids or no id at all are left out with a warning.
  std::expected<std::vector<SstObjectMetadata>, VorelDBError> list_compacted_ssts() const;
  // The WAL tables with ids in [from, to) of the WAL store's "wal"
  // directory, by id; other names are left out silently.
  std::expected<std::vector<SstObjectMetadata>, VorelDBError> list_wal_ssts(std::uint64_t from,
                                                                            std::uint64_t to) const;

  // ---- WAL ids ----
  // The last WAL id of the unbroken run after `start`, found by existence
  // checks (galloping, then bisection), never by listing.
  std::expected<std::uint64_t, VorelDBError> last_seen_wal_id(std::uint64_t start) const;
  std::expected<std::uint64_t, VorelDBError> next_wal_sst_id(std::uint64_t start) const;

  std::expected<void, VorelDBError> close_cache() const;
  quarn::objstore::Path path(const SsTableId& id) const { return options_.path_resolver.table_path(id); }
  // The encoded size of a table of n entries totalling s bytes.
  std::uint64_t estimate_encoded_size_compacted(std::uint64_t n, std::uint64_t s) const;

  // Internals shared with the writer.
  const std::shared_ptr<quarn::objstore::ObjectStore>& store_for(const SsTableId& id) const;
  ObjectStoreCallTag tag_for(const SsTableId& id) const;
  const SharedDbCache& block_cache() const { return options_.block_cache; }
  std::size_t writer_buffer_size() const { return options_.writer_buffer_size; }

 private:
  explicit TableStore(Options options) : options_(std::move(options)) {}
  // With `refetch` the reads are tagged to bypass local copies of the table.
  ReadOnlyObject object_for(const SsTableId& id, bool refetch = false) const;
  std::expected<bool, VorelDBError> wal_object_exists(std::uint64_t wal_id) const;
  SharedNamedFilters decode_and_refresh(const CachedKey& key, const std::vector<EncodedCachedFilter>& encoded) const;

  Options options_;
};

// Streams one table into the object store while it is built: finished blocks
// go to a buffered writer (one put below its buffer size, else a multipart
// upload). The object exists only after close().
//
// Thread-safety: thread-compatible; one task writes.
class EncodedSsTableWriter {
 public:
  EncodedSsTableWriter(std::shared_ptr<const TableStore> store, SsTableId id);
  EncodedSsTableWriter(EncodedSsTableWriter&&) noexcept;
  ~EncodedSsTableWriter();

  // Adds one row. When the row completes a data block, that block goes to
  // the upload at once and its encoded size (CRC included) is returned.
  std::expected<std::optional<std::uint64_t>, VorelDBError> add(const RowEntry& row);
  // Finishes and stores the table, caches its filters, returns its handle.
  std::expected<SsTableHandle, VorelDBError> close() &&;

 private:
  class BufferedWriter;
  // Hands every finished block to the upload; their total encoded size.
  std::expected<std::uint64_t, VorelDBError> drain_blocks();

  std::shared_ptr<const TableStore> store_;
  SsTableId id_;
  EncodedSsTableBuilder builder_;
  std::unique_ptr<BufferedWriter> writer_;
};

}  // namespace voreldb

#include "voreldb/tablestore/table_store_inl.h"
