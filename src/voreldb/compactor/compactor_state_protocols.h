// Persistence of the compactor state.
//
// `CompactorStateWriter` owns the `CompactorState` and the compactor's fenced
// handles on the manifest and the compactions file. Both objects are written
// as the next version with create-if-absent puts, so a write can lose the
// race to another party (the database writer, a compaction worker); the
// writer then reloads, merges the winner's version into the state and writes
// again, without a limit or a delay. A newer compactor's epoch (Fenced), a
// storage error or a timeout ends the write; so does the stop token, checked
// before every attempt, so a close never waits on a compactor that keeps
// losing.
//
// `CompactorStateView` is an independent copy of the state for the
// scheduler and validation; `CompactorStateReader` builds one from the
// stored objects.
//
// Thread-safety: the writer belongs to the compactor task; views are values.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/clock.h"
#include "voreldb/compactions/compactions_store.h"
#include "voreldb/compactor/compactor_state.h"
#include "voreldb/error.h"
#include "voreldb/manifest/manifest_store.h"
#include "voreldb/rand.h"

namespace voreldb {

inline constexpr std::string_view kCompactorStateProtocolsLogTarget = "voreldb::compactor_state_protocols";
// Every manifest the compactor writes carries a checkpoint this long, so
// the versions its running compactions read stay collectable only later.
inline constexpr std::chrono::seconds kCompactorCheckpointLifetime{900};

// A copy of the compactor's manifest and compactions file. The root tree is
// shared with the state (the state replaces a tree before changing it);
// everything else is copied.
struct CompactorStateView {
  // Always present when built from a state.
  std::optional<VersionedCompactions> compactions;
  VersionedManifest manifest;

  static CompactorStateView from(const CompactorState& state);
};

class CompactorStateWriter {
 public:
  // Compactor start-up: loads the newest manifest, claims the next compactor
  // epoch on it, loads (or creates, with epoch 0) the compactions file and
  // hands both to `fence`. LatestTransactionalObjectVersionMissing without a
  // manifest.
  static std::expected<CompactorStateWriter, VorelDBError> create(
      std::shared_ptr<ManifestStore> manifest_store, std::shared_ptr<CompactionsStore> compactions_store,
      quarn::base::Duration manifest_update_timeout, std::shared_ptr<DbRand> rand,
      std::shared_ptr<const quarn::base::Clock> clock, std::stop_token stop);

  // Claims the compactions file for the manifest's compactor epoch, resets
  // every Scheduled record to Submitted without a worker, writes that, and
  // builds the state. InvalidDBState when the stored manifest cannot be
  // worked on (see `check_stored_manifest`).
  static std::expected<CompactorStateWriter, VorelDBError> fence(
      FenceableManifest manifest, StoredCompactions compactions, quarn::base::Duration manifest_update_timeout,
      std::shared_ptr<DbRand> rand, std::shared_ptr<const quarn::base::Clock> clock, std::stop_token stop);

  const CompactorState& state() const { return state_; }
  CompactorState& state() { return state_; }

  // `load_compactions`, then `load_manifest`.
  std::expected<void, VorelDBError> refresh();
  // Reads the newest stored version and merges it into the state.
  std::expected<void, VorelDBError> load_manifest();
  std::expected<void, VorelDBError> load_compactions();

  // The manifest (after a fresh checkpoint), then the compactions file.
  std::expected<void, VorelDBError> write_state_safely();
  // The compactions file alone, with at most one finished record.
  std::expected<void, VorelDBError> write_compactions_safely();

 private:
  CompactorStateWriter(CompactorState state, FenceableManifest manifest, FenceableCompactions compactions,
                       std::shared_ptr<DbRand> rand, std::stop_token stop)
      : state_(std::move(state)),
        manifest_(std::move(manifest)),
        compactions_(std::move(compactions)),
        rand_(std::move(rand)),
        stop_(std::move(stop)) {}

  std::expected<void, VorelDBError> write_manifest_safely();
  std::expected<void, VorelDBError> write_manifest_once();

  CompactorState state_;
  FenceableManifest manifest_;
  FenceableCompactions compactions_;
  std::shared_ptr<DbRand> rand_;
  std::stop_token stop_;
};

// Builds views from the stored objects (the garbage collector's).
class CompactorStateReader {
 public:
  CompactorStateReader(std::shared_ptr<ManifestStore> manifest_store,
                       std::shared_ptr<CompactionsStore> compactions_store)
      : manifest_store_(std::move(manifest_store)), compactions_store_(std::move(compactions_store)) {}

  // The compactions file first (absent when none exists yet), then the
  // newest manifest: a compaction a view shows as finished is then already
  // in its manifest.
  std::expected<CompactorStateView, VorelDBError> read_view() const;

 private:
  std::shared_ptr<ManifestStore> manifest_store_;
  std::shared_ptr<CompactionsStore> compactions_store_;
};

}  // namespace voreldb
