// Garbage-collection boundaries of sequenced objects.
//
// A boundary records, for one sequence of numbered versions, the highest
// version id the garbage collector may delete. Versions at or below it are
// behind the boundary: a read of the latest version skips them, a write that
// lands on such an id is reported as a conflict, and only they may be
// deleted. The boundary only grows.
//
// Stored as <root>/gc/<directory>.boundary holding the value in decimal ASCII
// (a missing object means 0; readers accept surrounding white space and one
// leading "+"). Each process caches the last value it saw with the object's
// entity tag and version, so most checks cost one conditional get, and a
// check at or below the cached value costs none. The cached value never
// decreases.
//
// Thread-safety: safe for concurrent access; the mutex guards only the cache
// and is never held across I/O. Processes coordinate through conditional puts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "objstore/object_store.h"
#include "voreldb/txn_obj/monotonic_id.h"
#include "voreldb/txn_obj/retry_policy.h"

namespace voreldb {

class BoundaryObject {
 public:
  virtual ~BoundaryObject() = default;
  // Succeeds when `id` is above the boundary; ObjectVersionExists at or below it.
  virtual TxnResult<void> check(std::uint64_t id) = 0;
  // Raises the stored boundary to at least `boundary`.
  virtual TxnResult<void> advance(std::uint64_t boundary) = 0;
};

// The store's entity tag and version string of one boundary object version.
struct VersionToken {
  std::optional<std::string> e_tag;
  std::optional<std::string> version;
};

struct BoundaryState {
  std::uint64_t value = 0;
  std::optional<VersionToken> token;  // none: the object was never seen
};

class ObjectStoreBoundaryObject final : public BoundaryObject {
 public:
  ObjectStoreBoundaryObject(const quarn::objstore::Path& root, std::shared_ptr<quarn::objstore::ObjectStore> store,
                            std::string_view directory, RetryPolicy retry);

  TxnResult<void> check(std::uint64_t id) override;
  TxnResult<void> advance(std::uint64_t boundary) override;

  // The boundary as stored (never below the cached value).
  TxnResult<BoundaryState> read_boundary();
  // Installs the pair unless the cache holds a larger value; returns the
  // cached pair.
  BoundaryState update_cache(std::uint64_t value, std::optional<VersionToken> token);

  const quarn::objstore::Path& path() const { return path_; }

 private:
  std::optional<BoundaryState> cached() const;

  // Constant after construction.
  const quarn::objstore::Path path_;
  const std::shared_ptr<quarn::objstore::ObjectStore> store_;
  const RetryPolicy retry_;

  mutable std::mutex mutex_;
  std::optional<BoundaryState> cache_;  // guarded by mutex_
};

// The boundary value of stored content: decimal digits with an optional "+",
// surrounded by optional white space.
std::optional<std::uint64_t> parse_boundary(quarn::base::ByteView content);

}  // namespace voreldb
