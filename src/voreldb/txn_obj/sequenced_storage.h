// Sequences of numbered versions kept in an object store.
//
// The manifest and the compactions file are never updated in place: each is
// a sequence of versions 1, 2, 3, ..., every version an object of its own,
// named <root>/<directory>/<id as 20 zero-padded digits>.<suffix> and written
// once with a put that succeeds only if the object is absent, so of two
// processes that install the same version exactly one wins. Finding the
// latest version lists the directory and reads the highest id.
//
// Each sequence owns a garbage-collection boundary (boundary_object.h): the
// boundary-checked operations treat versions at or below it as gone, and only
// such versions may be deleted.
//
// Thread-safety: safe for concurrent access; the protocol holds no mutable
// state besides the boundary's cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/try.h"
#include "objstore/object_store.h"
#include "voreldb/txn_obj/boundary_object.h"
#include "voreldb/txn_obj/monotonic_id.h"
#include "voreldb/txn_obj/retry_policy.h"

namespace voreldb {

inline constexpr std::string_view kTxnObjLogTarget = "voreldb::txn_obj";

template <class T>
class SequencedStorageProtocol : public BoundaryObject {
 public:
  // Writes version current + 1 (1 without a current id) only if absent;
  // ObjectVersionExists when it exists or lies at or below the boundary.
  virtual TxnResult<MonotonicId> write(std::optional<MonotonicId> current, const T& value) = 0;
  // The latest version above the boundary, or none for an empty sequence.
  virtual TxnResult<std::optional<std::pair<MonotonicId, T>>> try_read_latest() = 0;
  virtual TxnResult<MonotonicId> write_unchecked(std::optional<MonotonicId> current, const T& value) = 0;
  virtual TxnResult<std::optional<std::pair<MonotonicId, T>>> try_read_latest_unchecked() = 0;
  virtual TxnResult<std::optional<T>> try_read_unchecked(MonotonicId id) = 0;
  // Versions in [from, to], ascending by id.
  virtual TxnResult<std::vector<IdentifiedObjectMetadata>> list(IdBound from, IdBound to) = 0;
  virtual TxnResult<void> delete_unchecked(MonotonicId id) = 0;
  // Deletes a version at or below the boundary; InvalidObjectState above it.
  virtual TxnResult<void> delete_version(MonotonicId id) = 0;
  // How the layers above wait between attempts.
  virtual const RetryPolicy& retry_policy() const = 0;
};

// The byte-level half of a sequence, shared by every value type.
class SequencedObjects {
 public:
  SequencedObjects(const quarn::objstore::Path& root, std::shared_ptr<quarn::objstore::ObjectStore> store,
                   std::string_view directory, std::string_view suffix, RetryPolicy retry);

  quarn::objstore::Path object_path(MonotonicId id) const;
  const quarn::objstore::Path& directory_path() const { return directory_; }

  TxnResult<MonotonicId> write_unchecked(std::optional<MonotonicId> current, quarn::base::Bytes payload);
  // The bytes of a version, or none when it does not exist.
  TxnResult<std::optional<quarn::base::Bytes>> read_unchecked(MonotonicId id);
  // The bytes of the object at `location`, or none when it does not exist.
  TxnResult<std::optional<quarn::base::Bytes>> read_at(const quarn::objstore::Path& location);
  TxnResult<std::vector<IdentifiedObjectMetadata>> list(IdBound from, IdBound to);
  TxnResult<void> delete_unchecked(MonotonicId id);

  ObjectStoreBoundaryObject& boundary() { return boundary_; }
  const RetryPolicy& retry_policy() const { return retry_; }

 private:
  // Constant after construction.
  const quarn::objstore::Path directory_;
  const std::shared_ptr<quarn::objstore::ObjectStore> store_;
  const std::string suffix_;
  const RetryPolicy retry_;
  ObjectStoreBoundaryObject boundary_;
};

// The version id a listed file name names with `suffix`: the text after the
// last dot must be the suffix and the text before the first dot a decimal id.
std::optional<std::uint64_t> parse_version_file_name(std::string_view file_name, std::string_view suffix);

template <class T>
class ObjectStoreSequencedStorageProtocol final : public SequencedStorageProtocol<T> {
 public:
  ObjectStoreSequencedStorageProtocol(const quarn::objstore::Path& root,
                                      std::shared_ptr<quarn::objstore::ObjectStore> store,
                                      std::string_view directory, std::string_view suffix,
                                      std::unique_ptr<ObjectCodec<T>> codec, RetryPolicy retry)
      : objects_(root, std::move(store), directory, suffix, std::move(retry)), codec_(std::move(codec)) {}

  TxnResult<void> check(std::uint64_t id) override { return objects_.boundary().check(id); }
  TxnResult<void> advance(std::uint64_t boundary) override { return objects_.boundary().advance(boundary); }

  TxnResult<MonotonicId> write_unchecked(std::optional<MonotonicId> current, const T& value) override {
    return objects_.write_unchecked(current, codec_->encode(value));
  }

  TxnResult<MonotonicId> write(std::optional<MonotonicId> current, const T& value) override {
    const MonotonicId id = QUARN_TRY(write_unchecked(current, value));
    // The object now exists, but a version behind the boundary counts as lost.
    QUARN_TRY(check(id.id));
    return id;
  }

  TxnResult<std::optional<T>> try_read_unchecked(MonotonicId id) override {
    auto stored = QUARN_TRY(objects_.read_unchecked(id));
    return decoded(stored);
  }

  TxnResult<std::optional<std::pair<MonotonicId, T>>> try_read_latest_unchecked() override {
    for (;;) {
      auto listed = QUARN_TRY(list(IdBound::unbounded(), IdBound::unbounded()));
      if (listed.empty()) return std::nullopt;
      const IdentifiedObjectMetadata& latest = listed.back();
      // Read where it was listed: a name without the leading zeros is listed
      // under its id too, and at the padded name it would never be found.
      auto stored = objects_.read_at(latest.location);
      if (!stored) return std::unexpected(std::move(stored).error());
      auto value = QUARN_TRY(decoded(*stored));
      if (value) return std::pair{latest.id, std::move(*value)};
      quarn::base::logger(kTxnObjLogTarget)
          .warn("listed file missing on read, retrying [location={}]", latest.location.str());
      if (!objects_.retry_policy().wait()) return std::unexpected(missing(latest));
    }
  }

  TxnResult<std::optional<std::pair<MonotonicId, T>>> try_read_latest() override {
    for (;;) {
      auto latest = QUARN_TRY(try_read_latest_unchecked());
      if (!latest) return std::nullopt;
      auto checked = check(latest->first.id);
      if (checked) return latest;
      if (checked.error().kind() != TransactionalObjectError::Kind::ObjectVersionExists) {
        return std::unexpected(checked.error());
      }
      quarn::base::logger(kTxnObjLogTarget).warn("sequenced read behind boundary: id={}", latest->first.debug_string());
      if (!objects_.retry_policy().wait()) return std::unexpected(checked.error());
    }
  }

  TxnResult<std::vector<IdentifiedObjectMetadata>> list(IdBound from, IdBound to) override {
    return objects_.list(from, to);
  }

  TxnResult<void> delete_unchecked(MonotonicId id) override { return objects_.delete_unchecked(id); }

  TxnResult<void> delete_version(MonotonicId id) override {
    auto checked = check(id.id);
    if (checked) return std::unexpected(TransactionalObjectError::bare(TransactionalObjectError::Kind::InvalidObjectState));
    if (checked.error().kind() != TransactionalObjectError::Kind::ObjectVersionExists) {
      return std::unexpected(checked.error());
    }
    return delete_unchecked(id);
  }

  const RetryPolicy& retry_policy() const override { return objects_.retry_policy(); }

  SequencedObjects& objects() { return objects_; }
  const ObjectCodec<T>& codec() const { return *codec_; }

 private:
  TxnResult<std::optional<T>> decoded(const std::optional<quarn::base::Bytes>& bytes) const {
    if (!bytes) return std::optional<T>();
    auto value = codec_->decode(bytes->view());
    if (!value) return std::unexpected(TransactionalObjectError::callback_error(std::move(value.error())));
    return std::optional<T>(std::move(*value));
  }

  static TransactionalObjectError missing(const IdentifiedObjectMetadata& latest) {
    return TransactionalObjectError::object_store_error(
        make_message_error("object store", "listed object not found: " + latest.location.str()));
  }

  SequencedObjects objects_;
  const std::unique_ptr<ObjectCodec<T>> codec_;
};

}  // namespace voreldb
