// The read handle of one stored table object: the store that holds it, its
// path and the call tag carried by every request. Each operation issues
// exactly one request and retries nothing.
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <memory>

#include "objstore/object_store.h"
#include "voreldb/format/blob.h"
#include "voreldb/objstore/call_tag.h"

namespace voreldb {

class ReadOnlyObject final : public ReadOnlyBlob {
 public:
  ReadOnlyObject(std::shared_ptr<quarn::objstore::ObjectStore> store, quarn::objstore::Path path,
                 ObjectStoreCallTag tag)
      : store_(std::move(store)), path_(std::move(path)), tag_(tag) {}

  // The object's size from a metadata-only request.
  std::expected<std::uint64_t, VorelDBError> len() const override;
  // The bytes [start, end) from one ranged get.
  std::expected<quarn::base::Bytes, VorelDBError> read_range(std::uint64_t start, std::uint64_t end) const override;

  const quarn::objstore::Path& path() const { return path_; }
  quarn::objstore::Extensions extensions() const { return tag_.to_extensions(); }
  // The same object, read past any local copy.
  ReadOnlyObject refetched() const { return ReadOnlyObject(store_, path_, tag_.refetched()); }

 private:
  std::shared_ptr<quarn::objstore::ObjectStore> store_;
  quarn::objstore::Path path_;
  ObjectStoreCallTag tag_;
};

}  // namespace voreldb
