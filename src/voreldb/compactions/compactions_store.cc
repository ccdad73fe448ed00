#include "voreldb/compactions/compactions_store.h"

#include "voreldb/compactions/compactions_codec.h"
#include "voreldb/txn_obj/engine_result.h"

namespace voreldb {

std::shared_ptr<CompactionsStore> CompactionsStore::create(const quarn::objstore::Path& root,
                                                           std::shared_ptr<quarn::objstore::ObjectStore> store,
                                                           RetryPolicy retry) {
  auto sequence = std::make_shared<ObjectStoreSequencedStorageProtocol<Compactions>>(
      root, std::move(store), kCompactionsDirectory, kCompactionsSuffix,
      std::make_unique<FlatBufferCompactionsCodec>(), std::move(retry));
  return std::make_shared<CompactionsStore>(std::move(sequence));
}

std::expected<std::vector<IdentifiedObjectMetadata>, VorelDBError> CompactionsStore::list_compactions() {
  return converted(sequence_->list(IdBound::unbounded(), IdBound::unbounded()));
}

std::expected<void, VorelDBError> CompactionsStore::delete_compactions_unchecked(std::uint64_t id) {
  return converted(sequence_->delete_unchecked(MonotonicId{id}));
}

std::expected<std::optional<StoredCompactions>, VorelDBError> StoredCompactions::try_load(
    std::shared_ptr<CompactionsStore> store) {
  auto object = QUARN_TRY(converted(SimpleTransactionalObject<Compactions>::try_load(store->sequence())));
  if (!object) return std::nullopt;
  return StoredCompactions(std::move(*object));
}

std::expected<StoredCompactions, VorelDBError> StoredCompactions::init(std::shared_ptr<CompactionsStore> store,
                                                                       Compactions compactions) {
  auto object =
      QUARN_TRY(converted(SimpleTransactionalObject<Compactions>::init(store->sequence(), std::move(compactions))));
  return StoredCompactions(std::move(object));
}

std::expected<const Compactions*, VorelDBError> StoredCompactions::refresh() { return converted(object_.refresh()); }

std::expected<void, VorelDBError> StoredCompactions::update(DirtyObject<Compactions> dirty) {
  return converted(object_.update(std::move(dirty)));
}

std::expected<FenceableCompactions, VorelDBError> FenceableCompactions::init_with_epoch(
    StoredCompactions stored, quarn::base::Duration timeout, std::shared_ptr<const quarn::base::Clock> clock,
    std::uint64_t epoch) {
  auto object = QUARN_TRY(converted(FenceableTransactionalObject<Compactions>::init_with_epoch(
      std::move(stored.object()), timeout, std::move(clock),
      [](const Compactions& c) { return c.compactor_epoch; },
      [](Compactions& c, std::uint64_t e) { c.compactor_epoch = e; }, epoch)));
  return FenceableCompactions(std::move(object));
}

std::expected<const Compactions*, VorelDBError> FenceableCompactions::refresh() {
  return converted(object_.refresh());
}

std::expected<DirtyObject<Compactions>, VorelDBError> FenceableCompactions::prepare_dirty() const {
  return converted(object_.prepare_dirty());
}

std::expected<void, VorelDBError> FenceableCompactions::update(DirtyObject<Compactions> dirty) {
  return converted(object_.update(std::move(dirty)));
}

}  // namespace voreldb
