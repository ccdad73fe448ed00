// The block cache interface: decoded pieces of sorted tables (data blocks,
// indexes, filters, statistics) kept so that repeated reads skip the object
// store.
//
// A `CachedKey` names a piece by cache scope, table and the piece's offset in
// the table object. A `CachedEntry` is one shared, immutable piece; copies
// share it. A fetch returns the cached entry or runs its one-shot loader and
// keeps what the loader returns; a fetch that waits for another caller's load
// of the same key gives up with an error when its stop token is requested.
//
// Thread-safety: every `DbCache` is safe for concurrent access; entries are
// immutable and may be used after they were evicted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/filter/filter.h"
#include "voreldb/format/block.h"
#include "voreldb/format/sst_index.h"
#include "voreldb/public_error.h"
#include "voreldb/sst/sst_stats.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

struct CachedKey {
  std::uint64_t scope_id = 0;
  SsTableId sst_id = SsTableId::wal(0);
  std::uint64_t block_id = 0;

  friend bool operator==(const CachedKey&, const CachedKey&) = default;
};

struct CachedKeyHash {
  std::size_t operator()(const CachedKey& key) const {
    std::size_t h = std::hash<std::uint64_t>{}(key.scope_id);
    h = h * 31 + key.sst_id.hash();
    return h * 31 + std::hash<std::uint64_t>{}(key.block_id);
  }
};

// A filter held in its encoded form, as read back from a disk cache.
struct EncodedCachedFilter {
  std::string name;
  quarn::base::Bytes data;
};

class CachedEntry {
 public:
  enum class Kind : std::uint8_t { Block = 0, SsTableIndex = 1, Filters = 2, EncodedFilters = 3, SstStats = 4 };

  static CachedEntry block(std::shared_ptr<const Block> b) { return {Payload(std::in_place_index<0>, std::move(b))}; }
  static CachedEntry index(SharedSsTableIndex i) { return {Payload(std::in_place_index<1>, std::move(i))}; }
  static CachedEntry filters(SharedNamedFilters f) { return {Payload(std::in_place_index<2>, std::move(f))}; }
  static CachedEntry encoded_filters(std::shared_ptr<const std::vector<EncodedCachedFilter>> f) {
    return {Payload(std::in_place_index<3>, std::move(f))};
  }
  static CachedEntry stats(std::shared_ptr<const SstStats> s) { return {Payload(std::in_place_index<4>, std::move(s))}; }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // The payload of the kind, or null for an entry of another kind.
  std::shared_ptr<const Block> block() const { return get<0>(); }
  SharedSsTableIndex index() const { return get<1>(); }
  SharedNamedFilters filters() const { return get<2>(); }
  std::shared_ptr<const std::vector<EncodedCachedFilter>> encoded_filters() const { return get<3>(); }
  std::shared_ptr<const SstStats> stats() const { return get<4>(); }

  // The weight charged against a cache's capacity.
  std::uint64_t size() const;
  // An entry of the same kind whose payload owns exactly sized memory
  // (encoded filters stay shared).
  CachedEntry clamp_allocated_size() const;

 private:
  using Payload = std::variant<std::shared_ptr<const Block>, SharedSsTableIndex, SharedNamedFilters,
                               std::shared_ptr<const std::vector<EncodedCachedFilter>>, std::shared_ptr<const SstStats>>;
  // Not a template: an unconstrained converting constructor would make every
  // std::expected<CachedEntry, E> check its own constructibility recursively.
  CachedEntry(Payload payload) : payload_(std::move(payload)) {}  // NOLINT(google-explicit-constructor)
  template <std::size_t I>
  std::variant_alternative_t<I, Payload> get() const {
    if (payload_.index() != I) return nullptr;
    return std::get<I>(payload_);
  }
  Payload payload_;
};

// Loads a piece the cache does not hold; called at most once.
using CacheLoader = std::move_only_function<std::expected<CachedEntry, Error>()>;

using CacheLookup = std::expected<std::optional<CachedEntry>, Error>;
using CacheFetch = std::expected<CachedEntry, Error>;

class DbCache {
 public:
  virtual ~DbCache() = default;

  virtual CacheLookup get_block(const CachedKey& key) const = 0;
  virtual CacheLookup get_index(const CachedKey& key) const = 0;
  virtual CacheLookup get_filter(const CachedKey& key) const = 0;
  virtual CacheLookup get_stats(const CachedKey& key) const = 0;
  // Stores the entry, replacing an existing one; never fails.
  virtual void insert(CachedKey key, CachedEntry entry) const = 0;
  virtual void remove(const CachedKey& key) const = 0;
  virtual std::uint64_t entry_count() const = 0;
  virtual std::expected<void, VorelDBError> close() const { return {}; }
  virtual CacheFetch fetch_block(CachedKey key, CacheLoader loader, std::stop_token stop) const = 0;
  virtual CacheFetch fetch_index(CachedKey key, CacheLoader loader, std::stop_token stop) const = 0;
  virtual CacheFetch fetch_filter(CachedKey key, CacheLoader loader, std::stop_token stop) const = 0;
  virtual CacheFetch fetch_stats(CachedKey key, CacheLoader loader, std::stop_token stop) const = 0;
};

using SharedDbCache = std::shared_ptr<const DbCache>;

// The piece of a table that a read loader fetches.
struct CacheTarget {
  enum class Kind : std::uint8_t { DataBlocks, Index, Filter, Stats };
  Kind kind = Kind::Index;

  static CacheTarget data_blocks() { return {Kind::DataBlocks}; }
  static CacheTarget index() { return {Kind::Index}; }
  static CacheTarget filter() { return {Kind::Filter}; }
  static CacheTarget stats() { return {Kind::Stats}; }
};

// The disk form of an entry: version 1 holds one piece, version 2 filters by
// policy name. Its byte layout belongs to the disk cache.
struct SerializedCachedEntry {
  enum class V1Kind : std::uint8_t { Block = 0, SsTableIndex = 1, BloomFilter = 2, SstStats = 3 };
  struct V1 {
    V1Kind kind;
    quarn::base::Bytes bytes;
  };
  struct V2Filters {
    std::vector<std::pair<std::string, quarn::base::Bytes>> filters;
  };
  std::variant<V1, V2Filters> value;

  static SerializedCachedEntry from(const CachedEntry& entry);
  std::expected<CachedEntry, VorelDBError> into_cached_entry() const;
};

// A public error seen as the cause of an engine error.
class PublicErrorSource final : public ErrorSource {
 public:
  explicit PublicErrorSource(Error error) : error_(std::move(error)) {}
  const Error& error() const { return error_; }
  std::string to_string() const override { return error_.to_string(); }
  std::string debug_string() const override { return error_.debug_string(); }
  SharedErrorSource source() const override { return error_.source(); }

 private:
  Error error_;
};

}  // namespace voreldb
