// The local disk cache as the cached object-store layer sees it.
//
// `LocalCacheStorage` hands out one `LocalCacheEntry` per cached object: its
// head (metadata and attributes) and its parts, fixed-size slices of the
// object's bytes numbered from 0. Reads answer nothing for data that is not
// cached; every failure is an object-store error, which the layer above
// treats as a miss (reads) or drops (writes).
//
// Thread-safety: implementations are safe for concurrent access. Calls block
// the calling thread while they do file input and output.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "objstore/object_store.h"

namespace voreldb {

class LocalCacheEntry {
 public:
  virtual ~LocalCacheEntry() = default;

  virtual std::string debug_string() const = 0;

  virtual std::expected<void, quarn::objstore::Error> save_part(std::uint64_t part_number,
                                                                quarn::base::Bytes bytes) = 0;
  // Bytes [first, second) of the part; an empty range reads nothing.
  virtual std::expected<std::optional<quarn::base::Bytes>, quarn::objstore::Error> read_part(
      std::uint64_t part_number, std::pair<std::uint64_t, std::uint64_t> range_in_part) = 0;
  // Keeps the first head stored for the object.
  virtual std::expected<void, quarn::objstore::Error> save_head(const quarn::objstore::ObjectMeta& meta,
                                                                const quarn::objstore::Attributes& attributes) = 0;
  virtual std::expected<std::optional<std::pair<quarn::objstore::ObjectMeta, quarn::objstore::Attributes>>,
                        quarn::objstore::Error>
  read_head() = 0;
  // Removes the head and every part; never fails.
  virtual void delete_entry() = 0;
};

class LocalCacheStorage {
 public:
  virtual ~LocalCacheStorage() = default;

  virtual std::string debug_string() const = 0;
  virtual std::string display_string() const = 0;

  // The cached data of `location`; touches no file.
  virtual std::unique_ptr<LocalCacheEntry> entry(const quarn::objstore::Path& location, std::uint64_t part_size) = 0;
  // Starts the background upkeep of the storage, if it has any.
  virtual void start_evictor() = 0;
};

}  // namespace voreldb
