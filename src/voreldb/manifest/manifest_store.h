// The manifest sequence under the database root and the handles that read
// and change it.
//
// - `ManifestStore` names the sequence (<root>/manifest/<id>.manifest with the
//   boundary <root>/gc/manifest.boundary) and reads versions.
// - `StoredManifest` is an unfenced handle on the latest version, for readers,
//   the garbage collector and checkpoint management.
// - `FenceableManifest` is the fenced handle of the one writer (epoch field
//   `writer_epoch`) or the one compactor (`compactor_epoch`).
//
// Checkpoints are created, refreshed, replaced and deleted here, each as one
// read-modify-write of the manifest: the change is recomputed on the winner's
// version after a lost race, so `write_checkpoint` always pins the version
// that holds the checkpoint.
//
// Every operation fails with `VorelDBError`, converted from the versioned-
// object layer's errors.
//
// Thread-safety: the store is shared by every task; each handle belongs to
// one task at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/uuid.h"
#include "objstore/object_store.h"
#include "voreldb/error.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/txn_obj/transactional_object.h"

namespace voreldb {

inline constexpr std::string_view kManifestDirectory = "manifest";
inline constexpr std::string_view kManifestSuffix = "manifest";

struct CheckpointOptions {
  std::optional<quarn::base::Duration> lifetime;
  std::optional<quarn::base::Uuid> source;
  std::optional<std::string> name;
};

class ManifestStore {
 public:
  static std::shared_ptr<ManifestStore> create(const quarn::objstore::Path& root,
                                               std::shared_ptr<quarn::objstore::ObjectStore> store,
                                               RetryPolicy retry);

  // One version by id, without the boundary check; ManifestMissing when absent.
  std::expected<Manifest, VorelDBError> read_manifest(std::uint64_t id);
  // The latest version above the boundary;
  // LatestTransactionalObjectVersionMissing when there is none.
  std::expected<std::pair<std::uint64_t, Manifest>, VorelDBError> read_latest_manifest();
  // The latest version and every version one of its checkpoints pins.
  std::expected<std::map<std::uint64_t, Manifest>, VorelDBError> read_referenced_manifests(
      std::uint64_t latest_id, const Manifest& latest);

  const std::shared_ptr<SequencedStorageProtocol<Manifest>>& sequence() const { return sequence_; }

  explicit ManifestStore(std::shared_ptr<SequencedStorageProtocol<Manifest>> sequence)
      : sequence_(std::move(sequence)) {}

 private:
  std::shared_ptr<SequencedStorageProtocol<Manifest>> sequence_;
};

// A mutator of the manifest-level operations: nothing to do, or the change.
using ManifestMutator = std::function<std::expected<std::optional<DirtyObject<Manifest>>, VorelDBError>(
    const DirtyObject<Manifest>& current)>;

class StoredManifest {
 public:
  static std::expected<std::optional<StoredManifest>, VorelDBError> try_load(
      std::shared_ptr<ManifestStore> store, std::shared_ptr<const quarn::base::Clock> clock);
  static std::expected<StoredManifest, VorelDBError> load(std::shared_ptr<ManifestStore> store,
                                                          std::shared_ptr<const quarn::base::Clock> clock);
  // Writes version 1 of a new database.
  static std::expected<StoredManifest, VorelDBError> init(std::shared_ptr<ManifestStore> store, Manifest manifest,
                                                          std::shared_ptr<const quarn::base::Clock> clock);
  static std::expected<StoredManifest, VorelDBError> create_new_db(std::shared_ptr<ManifestStore> store,
                                                                   ManifestCore core,
                                                                   std::shared_ptr<const quarn::base::Clock> clock);

  const Manifest& manifest() const { return object_.object(); }
  std::uint64_t id() const { return object_.id().id; }

  std::expected<const Manifest*, VorelDBError> refresh();
  std::expected<void, VorelDBError> update(DirtyObject<Manifest> dirty);
  DirtyObject<Manifest> prepare_dirty() const { return object_.prepare_dirty(); }

  std::expected<void, VorelDBError> write_checkpoint(const quarn::base::Uuid& checkpoint_id,
                                                     const CheckpointOptions& options);
  std::expected<void, VorelDBError> refresh_checkpoint(const quarn::base::Uuid& checkpoint_id,
                                                       quarn::base::Duration lifetime);
  std::expected<void, VorelDBError> replace_checkpoint(const quarn::base::Uuid& old_id,
                                                       const quarn::base::Uuid& new_id,
                                                       const CheckpointOptions& options);
  std::expected<void, VorelDBError> delete_checkpoint(const quarn::base::Uuid& checkpoint_id);

  // The read-modify-write loop for other changes (the garbage collector's).
  std::expected<void, VorelDBError> maybe_apply_update(const ManifestMutator& mutator);

  // A checkpoint for `manifest` at version `version_id`: it pins the source
  // checkpoint's version, or version_id + 1 (the version that will hold it).
  static std::expected<Checkpoint, VorelDBError> new_checkpoint(const Manifest& manifest, std::uint64_t version_id,
                                                                const quarn::base::Clock& clock,
                                                                const quarn::base::Uuid& checkpoint_id,
                                                                const CheckpointOptions& options);

  SimpleTransactionalObject<Manifest>& object() { return object_; }
  const std::shared_ptr<const quarn::base::Clock>& clock() const { return clock_; }

 private:
  StoredManifest(SimpleTransactionalObject<Manifest> object, std::shared_ptr<const quarn::base::Clock> clock)
      : object_(std::move(object)), clock_(std::move(clock)) {}

  SimpleTransactionalObject<Manifest> object_;
  std::shared_ptr<const quarn::base::Clock> clock_;
};

class FenceableManifest {
 public:
  // Claims the next writer (or compactor) epoch within `timeout` on `clock`.
  static std::expected<FenceableManifest, VorelDBError> init_writer(StoredManifest stored,
                                                                    quarn::base::Duration timeout,
                                                                    std::shared_ptr<const quarn::base::Clock> clock);
  static std::expected<FenceableManifest, VorelDBError> init_compactor(
      StoredManifest stored, quarn::base::Duration timeout, std::shared_ptr<const quarn::base::Clock> clock);

  const Manifest& manifest() const { return object_.object(); }
  std::uint64_t id() const { return object_.id().id; }
  std::uint64_t local_epoch() const { return object_.local_epoch(); }

  // Each fails with Fenced once a newer owner's version is visible.
  std::expected<const Manifest*, VorelDBError> refresh();
  std::expected<DirtyObject<Manifest>, VorelDBError> prepare_dirty() const;
  std::expected<void, VorelDBError> update(DirtyObject<Manifest> dirty);

  std::expected<void, VorelDBError> write_checkpoint(const quarn::base::Uuid& checkpoint_id,
                                                     const CheckpointOptions& options);
  std::expected<Checkpoint, VorelDBError> make_new_checkpoint(const quarn::base::Uuid& checkpoint_id,
                                                              const CheckpointOptions& options) const;

 private:
  FenceableManifest(FenceableTransactionalObject<Manifest> object, std::shared_ptr<const quarn::base::Clock> clock)
      : object_(std::move(object)), clock_(std::move(clock)) {}

  FenceableTransactionalObject<Manifest> object_;
  std::shared_ptr<const quarn::base::Clock> clock_;
};

}  // namespace voreldb
