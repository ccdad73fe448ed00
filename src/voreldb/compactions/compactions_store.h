// The compactions-file sequence under the database root and its handles.
//
// `CompactionsStore` names the sequence (<root>/compactions/<id>.compactions
// with the boundary <root>/gc/compactions.boundary); `StoredCompactions` is
// an unfenced handle on the latest version (compaction workers, the garbage
// collector); `FenceableCompactions` is the compactor's fenced handle, which
// claims exactly the compactor epoch it holds in the manifest.
//
// Thread-safety: the store is shared; each handle belongs to one task at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "objstore/object_store.h"
#include "voreldb/compactions/compaction.h"
#include "voreldb/error.h"
#include "voreldb/txn_obj/transactional_object.h"

namespace voreldb {

inline constexpr std::string_view kCompactionsDirectory = "compactions";
inline constexpr std::string_view kCompactionsSuffix = "compactions";

class CompactionsStore {
 public:
  static std::shared_ptr<CompactionsStore> create(const quarn::objstore::Path& root,
                                                  std::shared_ptr<quarn::objstore::ObjectStore> store,
                                                  RetryPolicy retry);

  // Every version, ascending by id (for the garbage collector).
  std::expected<std::vector<IdentifiedObjectMetadata>, VorelDBError> list_compactions();
  // Deletes one version without the boundary check.
  std::expected<void, VorelDBError> delete_compactions_unchecked(std::uint64_t id);

  const std::shared_ptr<SequencedStorageProtocol<Compactions>>& sequence() const { return sequence_; }

  explicit CompactionsStore(std::shared_ptr<SequencedStorageProtocol<Compactions>> sequence)
      : sequence_(std::move(sequence)) {}

 private:
  std::shared_ptr<SequencedStorageProtocol<Compactions>> sequence_;
};

class StoredCompactions {
 public:
  static std::expected<std::optional<StoredCompactions>, VorelDBError> try_load(std::shared_ptr<CompactionsStore> store);
  // Writes version 1 (a compactor starting on a database without a file).
  static std::expected<StoredCompactions, VorelDBError> init(std::shared_ptr<CompactionsStore> store,
                                                             Compactions compactions);

  const Compactions& compactions() const { return object_.object(); }
  std::uint64_t id() const { return object_.id().id; }
  std::expected<const Compactions*, VorelDBError> refresh();
  DirtyObject<Compactions> prepare_dirty() const { return object_.prepare_dirty(); }
  std::expected<void, VorelDBError> update(DirtyObject<Compactions> dirty);

  SimpleTransactionalObject<Compactions>& object() { return object_; }

 private:
  explicit StoredCompactions(SimpleTransactionalObject<Compactions> object) : object_(std::move(object)) {}
  SimpleTransactionalObject<Compactions> object_;
};

class FenceableCompactions {
 public:
  // Claims exactly `epoch`; Fenced when the stored epoch is already at or above it.
  static std::expected<FenceableCompactions, VorelDBError> init_with_epoch(
      StoredCompactions stored, quarn::base::Duration timeout, std::shared_ptr<const quarn::base::Clock> clock,
      std::uint64_t epoch);

  const Compactions& compactions() const { return object_.object(); }
  std::uint64_t id() const { return object_.id().id; }
  std::uint64_t local_epoch() const { return object_.local_epoch(); }
  std::expected<const Compactions*, VorelDBError> refresh();
  std::expected<DirtyObject<Compactions>, VorelDBError> prepare_dirty() const;
  std::expected<void, VorelDBError> update(DirtyObject<Compactions> dirty);

 private:
  explicit FenceableCompactions(FenceableTransactionalObject<Compactions> object) : object_(std::move(object)) {}
  FenceableTransactionalObject<Compactions> object_;
};

}  // namespace voreldb
