// An object store in process memory.
//
// Objects live in one sorted map; each put gets the next value of a counter
// as its e-tag. Every handle holding the same shared_ptr sees the same
// objects: the process-local database token shares its store this way.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/clock.h"
#include "objstore/object_store.h"

namespace quarn::objstore {

class InMemoryStore final : public ObjectStore, public std::enable_shared_from_this<InMemoryStore> {
 public:
  // `clock` stamps last-modified times.
  static std::shared_ptr<InMemoryStore> create(std::shared_ptr<const base::Clock> clock = nullptr);

  std::string display_name() const override { return "InMemory"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<PutResult, Error> put(const Path& location, Bytes payload, const PutOptions& options) override;
  std::expected<std::unique_ptr<MultipartUpload>, Error> put_multipart(const Path& location,
                                                                       const MultipartOptions& options) override;
  std::expected<GetResult, Error> get(const Path& location, const GetOptions& options) override;
  std::unique_ptr<ListStream> list(const Path& prefix, const std::optional<Path>& offset) override;
  std::expected<ListResult, Error> list_with_delimiter(const Path& prefix) override;
  std::expected<void, Error> delete_object(const Path& location) override;

  // Private to construction through create().
  explicit InMemoryStore(std::shared_ptr<const base::Clock> clock);

 private:
  struct Entry {
    Bytes data;
    base::SystemTime last_modified;
    std::string e_tag;
    Attributes attributes;
  };
  friend class InMemoryUpload;

  // Stores `data` under `location` as `mode` allows.
  std::expected<PutResult, Error> store(const Path& location, Bytes data, const PutMode& mode, Attributes attributes);
  static ObjectMeta meta_of(const std::string& key, const Entry& entry);

  // Constant after construction.
  std::shared_ptr<const base::Clock> clock_;

  mutable std::shared_mutex mutex_;
  // State below is guarded by mutex_.
  std::map<std::string, Entry> objects_;
  std::uint64_t next_e_tag_ = 0;
};

}  // namespace quarn::objstore
