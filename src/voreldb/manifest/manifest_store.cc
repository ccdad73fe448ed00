#include "voreldb/manifest/manifest_store.h"

#include "voreldb/manifest/manifest_codec.h"
#include "voreldb/txn_obj/engine_result.h"

namespace voreldb {

using quarn::base::Uuid;

namespace {

quarn::base::SystemTime saturating_add(quarn::base::SystemTime now, quarn::base::Duration lifetime) {
  if (lifetime > quarn::base::SystemTime::max() - now) return quarn::base::SystemTime::max();
  return now + lifetime;
}

std::uint64_t writer_epoch_of(const Manifest& m) { return m.writer_epoch; }
void set_writer_epoch(Manifest& m, std::uint64_t epoch) { m.writer_epoch = epoch; }
std::uint64_t compactor_epoch_of(const Manifest& m) { return m.compactor_epoch; }
void set_compactor_epoch(Manifest& m, std::uint64_t epoch) { m.compactor_epoch = epoch; }

}  // namespace

// ---- ManifestStore ------------------------------------------------------------

std::shared_ptr<ManifestStore> ManifestStore::create(const quarn::objstore::Path& root,
                                                     std::shared_ptr<quarn::objstore::ObjectStore> store,
                                                     RetryPolicy retry) {
  auto sequence = std::make_shared<ObjectStoreSequencedStorageProtocol<Manifest>>(
      root, std::move(store), kManifestDirectory, kManifestSuffix, std::make_unique<FlatBufferManifestCodec>(),
      std::move(retry));
  return std::make_shared<ManifestStore>(std::move(sequence));
}

std::expected<Manifest, VorelDBError> ManifestStore::read_manifest(std::uint64_t id) {
  auto manifest = QUARN_TRY(converted(sequence_->try_read_unchecked(MonotonicId{id})));
  if (!manifest) return std::unexpected(VorelDBError(error_data::ManifestMissing{id}));
  return std::move(*manifest);
}

std::expected<std::pair<std::uint64_t, Manifest>, VorelDBError> ManifestStore::read_latest_manifest() {
  auto latest = QUARN_TRY(converted(sequence_->try_read_latest()));
  if (!latest) return std::unexpected(VorelDBError(VorelDBError::Code::LatestTransactionalObjectVersionMissing));
  return std::pair{latest->first.id, std::move(latest->second)};
}

std::expected<std::map<std::uint64_t, Manifest>, VorelDBError> ManifestStore::read_referenced_manifests(
    std::uint64_t latest_id, const Manifest& latest) {
  std::map<std::uint64_t, Manifest> out;
  out.emplace(latest_id, latest);
  for (const auto& checkpoint : latest.core.checkpoints) {
    if (out.contains(checkpoint.manifest_id)) continue;
    auto manifest = QUARN_TRY(read_manifest(checkpoint.manifest_id));
    out.emplace(checkpoint.manifest_id, std::move(manifest));
  }
  return out;
}

// ---- StoredManifest -------------------------------------------------------------

std::expected<std::optional<StoredManifest>, VorelDBError> StoredManifest::try_load(
    std::shared_ptr<ManifestStore> store, std::shared_ptr<const quarn::base::Clock> clock) {
  auto object = QUARN_TRY(converted(SimpleTransactionalObject<Manifest>::try_load(store->sequence())));
  if (!object) return std::nullopt;
  return StoredManifest(std::move(*object), std::move(clock));
}

std::expected<StoredManifest, VorelDBError> StoredManifest::load(std::shared_ptr<ManifestStore> store,
                                                                 std::shared_ptr<const quarn::base::Clock> clock) {
  auto stored = QUARN_TRY(try_load(std::move(store), std::move(clock)));
  if (!stored) return std::unexpected(VorelDBError(VorelDBError::Code::LatestTransactionalObjectVersionMissing));
  return std::move(*stored);
}

std::expected<StoredManifest, VorelDBError> StoredManifest::init(std::shared_ptr<ManifestStore> store,
                                                                 Manifest manifest,
                                                                 std::shared_ptr<const quarn::base::Clock> clock) {
  auto object = QUARN_TRY(converted(SimpleTransactionalObject<Manifest>::init(store->sequence(), std::move(manifest))));
  return StoredManifest(std::move(object), std::move(clock));
}

std::expected<StoredManifest, VorelDBError> StoredManifest::create_new_db(
    std::shared_ptr<ManifestStore> store, ManifestCore core, std::shared_ptr<const quarn::base::Clock> clock) {
  Manifest manifest;
  manifest.core = std::move(core);
  return init(std::move(store), std::move(manifest), std::move(clock));
}

std::expected<const Manifest*, VorelDBError> StoredManifest::refresh() { return converted(object_.refresh()); }

std::expected<void, VorelDBError> StoredManifest::update(DirtyObject<Manifest> dirty) {
  return converted(object_.update(std::move(dirty)));
}

std::expected<void, VorelDBError> StoredManifest::maybe_apply_update(const ManifestMutator& mutator) {
  return converted(object_.maybe_apply_update(
      [&](SimpleTransactionalObject<Manifest>& object) { return as_layer_result(mutator(object.prepare_dirty())); }));
}

std::expected<Checkpoint, VorelDBError> StoredManifest::new_checkpoint(const Manifest& manifest,
                                                                       std::uint64_t version_id,
                                                                       const quarn::base::Clock& clock,
                                                                       const Uuid& checkpoint_id,
                                                                       const CheckpointOptions& options) {
  std::uint64_t manifest_id = 0;
  if (options.source) {
    const Checkpoint* source = manifest.core.find_checkpoint(*options.source);
    if (!source) return std::unexpected(VorelDBError(error_data::CheckpointMissing{*options.source}));
    manifest_id = source->manifest_id;
  } else if (manifest.core.initialized) {
    manifest_id = version_id + 1;
  } else {
    return std::unexpected(VorelDBError(VorelDBError::Code::InvalidDBState));
  }
  const auto now = clock.now();
  Checkpoint checkpoint;
  checkpoint.id = checkpoint_id;
  checkpoint.manifest_id = manifest_id;
  if (options.lifetime) checkpoint.expire_time = saturating_add(now, *options.lifetime);
  checkpoint.create_time = now;
  checkpoint.name = options.name;
  return checkpoint;
}

std::expected<void, VorelDBError> StoredManifest::write_checkpoint(const Uuid& checkpoint_id,
                                                                   const CheckpointOptions& options) {
  return maybe_apply_update([&](const DirtyObject<Manifest>& current)
                                -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
    DirtyObject<Manifest> dirty = current;
    auto checkpoint = QUARN_TRY(new_checkpoint(dirty.value, dirty.id.id, *clock_, checkpoint_id, options));
    dirty.value.core.checkpoints.push_back(std::move(checkpoint));
    return dirty;
  });
}

std::expected<void, VorelDBError> StoredManifest::refresh_checkpoint(const Uuid& checkpoint_id,
                                                                     quarn::base::Duration lifetime) {
  return maybe_apply_update([&](const DirtyObject<Manifest>& current)
                                -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
    DirtyObject<Manifest> dirty = current;
    for (auto& checkpoint : dirty.value.core.checkpoints) {
      if (checkpoint.id == checkpoint_id) {
        checkpoint.expire_time = saturating_add(clock_->now(), lifetime);
        return dirty;
      }
    }
    return std::unexpected(VorelDBError(error_data::CheckpointMissing{checkpoint_id}));
  });
}

std::expected<void, VorelDBError> StoredManifest::replace_checkpoint(const Uuid& old_id, const Uuid& new_id,
                                                                     const CheckpointOptions& options) {
  return maybe_apply_update([&](const DirtyObject<Manifest>& current)
                                -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
    DirtyObject<Manifest> dirty = current;
    // Built before the old one goes, so the options may name it as the source.
    auto checkpoint = QUARN_TRY(new_checkpoint(dirty.value, dirty.id.id, *clock_, new_id, options));
    std::erase_if(dirty.value.core.checkpoints, [&](const Checkpoint& c) { return c.id == old_id; });
    dirty.value.core.checkpoints.push_back(std::move(checkpoint));
    return dirty;
  });
}

std::expected<void, VorelDBError> StoredManifest::delete_checkpoint(const Uuid& checkpoint_id) {
  return maybe_apply_update([&](const DirtyObject<Manifest>& current)
                                -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
    if (!current.value.core.find_checkpoint(checkpoint_id)) return std::nullopt;
    DirtyObject<Manifest> dirty = current;
    std::erase_if(dirty.value.core.checkpoints, [&](const Checkpoint& c) { return c.id == checkpoint_id; });
    return dirty;
  });
}

// ---- FenceableManifest ------------------------------------------------------------

std::expected<FenceableManifest, VorelDBError> FenceableManifest::init_writer(
    StoredManifest stored, quarn::base::Duration timeout, std::shared_ptr<const quarn::base::Clock> clock) {
  auto object = QUARN_TRY(converted(FenceableTransactionalObject<Manifest>::init(
      std::move(stored.object()), timeout, clock, writer_epoch_of, set_writer_epoch)));
  return FenceableManifest(std::move(object), std::move(clock));
}

std::expected<FenceableManifest, VorelDBError> FenceableManifest::init_compactor(
    StoredManifest stored, quarn::base::Duration timeout, std::shared_ptr<const quarn::base::Clock> clock) {
  auto object = QUARN_TRY(converted(FenceableTransactionalObject<Manifest>::init(
      std::move(stored.object()), timeout, clock, compactor_epoch_of, set_compactor_epoch)));
  return FenceableManifest(std::move(object), std::move(clock));
}

std::expected<const Manifest*, VorelDBError> FenceableManifest::refresh() { return converted(object_.refresh()); }

std::expected<DirtyObject<Manifest>, VorelDBError> FenceableManifest::prepare_dirty() const {
  return converted(object_.prepare_dirty());
}

std::expected<void, VorelDBError> FenceableManifest::update(DirtyObject<Manifest> dirty) {
  return converted(object_.update(std::move(dirty)));
}

std::expected<Checkpoint, VorelDBError> FenceableManifest::make_new_checkpoint(const Uuid& checkpoint_id,
                                                                              const CheckpointOptions& options) const {
  return StoredManifest::new_checkpoint(object_.object(), object_.id().id, *clock_, checkpoint_id, options);
}

std::expected<void, VorelDBError> FenceableManifest::write_checkpoint(const Uuid& checkpoint_id,
                                                                      const CheckpointOptions& options) {
  return converted(object_.maybe_apply_update([&](FenceableTransactionalObject<Manifest>& object) {
    const auto change = [&]() -> std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError> {
      // The fenced copy: a newer owner's epoch fails here with Fenced.
      auto dirty = QUARN_TRY(converted(object.prepare_dirty()));
      auto checkpoint =
          QUARN_TRY(StoredManifest::new_checkpoint(dirty.value, dirty.id.id, *clock_, checkpoint_id, options));
      dirty.value.core.checkpoints.push_back(std::move(checkpoint));
      return dirty;
    }();
    return as_layer_result(change);
  }));
}

}  // namespace voreldb
