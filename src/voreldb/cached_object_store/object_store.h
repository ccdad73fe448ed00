// The caching object-store layer: `CachedObjectStore` in front of an inner
// store keeps object heads and fixed-size parts of objects in a local cache
// (local_cache.h) and answers tagged table reads from it.
//
// Part n of an object holds its bytes [n × P, (n + 1) × P), P being the part
// size; only the last part is shorter. Every fetch through the cache covers
// whole parts, so each fetched byte lands in a complete part. A head or part
// found locally is used without asking the inner store whether the object
// changed.
//
// Per call the policies (policy.h) choose from the request's call tag: gets
// and heads are passed on, served from the cache, or (Fill) refetched part by
// part; tagged puts and multipart uploads can be written through; deletes
// drop the object's entry after the inner delete. Concurrent fetches of one
// head, one aligned range or one part share one inner request.
//
// Local cache failures never fail a call: reads fall back to the inner
// store, writes drop them. Inner-store errors pass unchanged.
//
// Thread-safety: safe for concurrent access. No lock is held across
// object-store or file I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objstore/object_store.h"
#include "voreldb/cached_object_store/local_cache.h"
#include "voreldb/cached_object_store/options.h"
#include "voreldb/cached_object_store/policy.h"
#include "voreldb/cached_object_store/single_flight.h"
#include "voreldb/cached_object_store/stats.h"
#include "voreldb/error.h"
#include "voreldb/metrics.h"
#include "voreldb/rand.h"

namespace voreldb {

// A requested byte range in hashable form.
struct GetRangeKey {
  enum class Kind : std::uint8_t { Bounded, Offset, Suffix };
  Kind kind = Kind::Bounded;
  std::uint64_t first = 0;   // Bounded: start; Offset: offset; Suffix: length
  std::uint64_t second = 0;  // Bounded: end

  static GetRangeKey from(const quarn::objstore::GetRange& range);
  friend bool operator==(const GetRangeKey&, const GetRangeKey&) = default;
};

// A head as the layer hands it around: metadata and attributes.
struct CachedHead {
  quarn::objstore::ObjectMeta meta;
  quarn::objstore::Attributes attributes;
};

// The answer of the prefetch step: the head, and whether it had to come from
// the inner store.
struct PrefetchedHead {
  CachedHead head;
  bool fetched = false;
};

struct PrefetchKey {
  std::string location;
  std::optional<GetRangeKey> range;
  friend bool operator==(const PrefetchKey&, const PrefetchKey&) = default;
};
struct PartKey {
  std::string location;
  std::uint64_t part_number = 0;
  friend bool operator==(const PartKey&, const PartKey&) = default;
};
struct PrefetchKeyHash {
  std::size_t operator()(const PrefetchKey& key) const;
};
struct PartKeyHash {
  std::size_t operator()(const PartKey& key) const;
};

// The bytes of one part's sub-range and whether the part was fetched.
struct PartRead {
  quarn::base::Bytes bytes;
  bool part_fetched = false;
};

class CachedObjectStore final : public quarn::objstore::ObjectStore,
                                public std::enable_shared_from_this<CachedObjectStore> {
 public:
  // Fails with InvalidCachePartSize unless the part size is a positive
  // multiple of 1024.
  static std::expected<std::shared_ptr<CachedObjectStore>, VorelDBError> create(
      std::shared_ptr<quarn::objstore::ObjectStore> object_store, std::shared_ptr<LocalCacheStorage> cache_storage,
      std::uint64_t part_size_bytes, bool cache_puts, std::shared_ptr<const CachedObjectStoreStats> stats);

  // The layer the options ask for, its local cache's evictor started; no
  // layer (and no file, no metric) without a root folder.
  static std::expected<std::shared_ptr<CachedObjectStore>, VorelDBError> from_config(
      std::shared_ptr<quarn::objstore::ObjectStore> object_store, std::shared_ptr<const SystemClock> system_clock,
      const ObjectStoreCacheOptions& options, const MetricsRecorderHelper& metrics_recorder,
      std::shared_ptr<const DbRand> rand);

  // Loads whole objects, in order, while their sizes fit in the budget: the
  // walk over the inner store's heads stops at the first failed head or the
  // first object larger than what remains. At most kMaxConcurrentPrefetches
  // loads run at once; failures are logged. Always succeeds.
  static constexpr std::size_t kMaxConcurrentPrefetches = 32;
  std::expected<void, VorelDBError> load_files_to_cache(const std::vector<quarn::objstore::Path>& paths,
                                                        std::uint64_t budget_bytes);

  std::string display_name() const override;
  // CachedObjectStore { object_store: ..., part_size_bytes: ..., ... }
  std::string debug_string() const;

  std::expected<quarn::objstore::PutResult, quarn::objstore::Error> put(
      const quarn::objstore::Path& location, quarn::objstore::Bytes payload,
      const quarn::objstore::PutOptions& options) override;
  std::expected<std::unique_ptr<quarn::objstore::MultipartUpload>, quarn::objstore::Error> put_multipart(
      const quarn::objstore::Path& location, const quarn::objstore::MultipartOptions& options) override;
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> get(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options) override;
  std::unique_ptr<quarn::objstore::ListStream> list(const quarn::objstore::Path& prefix,
                                                    const std::optional<quarn::objstore::Path>& offset) override;
  std::expected<quarn::objstore::ListResult, quarn::objstore::Error> list_with_delimiter(
      const quarn::objstore::Path& prefix) override;
  std::expected<void, quarn::objstore::Error> delete_object(const quarn::objstore::Path& location) override;

  // ---- The pieces of the cached paths ----
  using ObjectStore::get;
  using ObjectStore::put;

  // The head from the local cache, else from the inner store (saved when
  // asked); as a get result with an empty body.
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> cached_head(const quarn::objstore::Path& location,
                                                                               bool save_fetched_head);
  // A get whose body is assembled from the parts it covers, read in order.
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> cached_get_opts(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options, bool skip_part_lookup);
  // The head; on a local miss the requested range, widened to whole parts,
  // is fetched and saved first.
  std::expected<PrefetchedHead, quarn::objstore::Error> maybe_prefetch_range(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options);
  std::expected<PartRead, quarn::objstore::Error> read_part(const quarn::objstore::Path& location,
                                                           std::uint64_t part_number,
                                                           std::pair<std::uint64_t, std::uint64_t> range_in_part,
                                                           bool skip_part_lookup);
  // Saves the head and the parts of a result whose range starts on a part
  // boundary; the number of body bytes.
  std::expected<std::uint64_t, quarn::objstore::Error> save_get_result(const quarn::objstore::Path& location,
                                                                       const quarn::objstore::GetResult& result);

  // ---- Range arithmetic over the part size ----
  std::optional<quarn::objstore::GetRange> align_get_range(const std::optional<quarn::objstore::GetRange>& range) const;
  std::expected<std::pair<std::uint64_t, std::uint64_t>, quarn::objstore::Error> canonicalize_range(
      const std::optional<quarn::objstore::GetRange>& range, std::uint64_t object_size) const;
  std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> split_range_into_parts(
      std::pair<std::uint64_t, std::uint64_t> range) const;
  // Metadata of a freshly written object: modified at the Unix epoch.
  static quarn::objstore::ObjectMeta build_head(const quarn::objstore::Path& location, std::uint64_t size,
                                                const quarn::objstore::PutResult& put_result);

  std::uint64_t part_size_bytes() const { return part_size_bytes_; }
  const std::shared_ptr<LocalCacheStorage>& cache_storage() const { return cache_storage_; }
  // The flights, for tests that line up concurrent callers.
  const SingleFlight<PrefetchKey, CachedHead, PrefetchKeyHash>& prefetch_flights() const { return prefetch_flights_; }
  const SingleFlight<PartKey, quarn::base::Bytes, PartKeyHash>& part_flights() const { return part_flights_; }

  // Private to construction through create().
  CachedObjectStore(std::shared_ptr<quarn::objstore::ObjectStore> object_store, std::uint64_t part_size_bytes,
                    std::shared_ptr<LocalCacheStorage> cache_storage, std::shared_ptr<const GetPolicy> get_policy,
                    std::shared_ptr<const PutPolicy> put_policy, std::shared_ptr<const CachedObjectStoreStats> stats);

 private:
  std::expected<CachedHead, quarn::objstore::Error> fetch_head(const quarn::objstore::Path& location,
                                                               bool save_fetched_head);

  // Constant after construction.
  const std::shared_ptr<quarn::objstore::ObjectStore> object_store_;
  const std::uint64_t part_size_bytes_;
  const std::shared_ptr<LocalCacheStorage> cache_storage_;
  const std::shared_ptr<const GetPolicy> get_policy_;
  const std::shared_ptr<const PutPolicy> put_policy_;
  const std::shared_ptr<const CachedObjectStoreStats> stats_;
  SingleFlight<std::string, CachedHead> head_flights_;
  SingleFlight<PrefetchKey, CachedHead, PrefetchKeyHash> prefetch_flights_;
  SingleFlight<PartKey, quarn::base::Bytes, PartKeyHash> part_flights_;
};

// Passes every part to the inner upload and, on the side, cuts the uploaded
// bytes into cache parts in put_part call order; the remainder and the head
// are saved at complete(), the entry is dropped at abort().
//
// Thread-safety: put_part may be called from several threads at once.
class CachingMultipartUpload final : public quarn::objstore::MultipartUpload {
 public:
  CachingMultipartUpload(quarn::objstore::Path location, std::unique_ptr<quarn::objstore::MultipartUpload> inner,
                         std::shared_ptr<LocalCacheStorage> cache_storage, quarn::objstore::Attributes attributes,
                         std::uint64_t part_size_bytes);

  std::expected<void, quarn::objstore::Error> put_part(quarn::objstore::Bytes data) override;
  std::expected<quarn::objstore::PutResult, quarn::objstore::Error> complete() override;
  std::expected<void, quarn::objstore::Error> abort() override;

  // CachingMultipartUpload { cache_location: "a/b", .. }
  std::string debug_string() const;

 private:
  const quarn::objstore::Path location_;
  const std::unique_ptr<quarn::objstore::MultipartUpload> inner_;
  const std::shared_ptr<LocalCacheStorage> cache_storage_;
  const quarn::objstore::Attributes attributes_;
  const std::uint64_t part_size_bytes_;
  std::mutex mutex_;
  std::vector<std::uint8_t> buffer_;      // guarded by mutex_
  std::uint64_t next_part_number_ = 0;    // guarded by mutex_
  std::uint64_t total_size_ = 0;          // guarded by mutex_
};

}  // namespace voreldb
