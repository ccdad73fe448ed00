// The runtime dependencies of a handle: the two coordinators that all handles
// of one database in one process share, and the topology of the source they
// belong to.
//
// Each coordinator slot is in one of three modes: ProcessLocal (an in-memory
// database's own coordinator), EmbeddedDisk (the coordinator the binding
// keeps per disk database) or Unavailable. The handle only asks whether a
// slot holds a coordinator; the modes matter to `validate_for_topology`.
//
// Also here: the checks every database path and disk root pass before a
// store is opened over them.
//
// Thread-safety: plain values; copies share the coordinators, which are safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/error.h"
#include "db/handle/coordinators.h"
#include "objstore/local_store.h"

namespace quarn::db {

// Where a database lives: in this process only, or in a store that outlives
// it (a local directory or a bucket).
enum class SourceTopology : std::uint8_t { ProcessLocal = 0, Persistent = 1 };

// One coordinator slot.
template <typename Coordinator>
class CoordinatorMode {
 public:
  enum class Kind : std::uint8_t { ProcessLocal, EmbeddedDisk, Unavailable };

  static CoordinatorMode process_local(std::shared_ptr<Coordinator> coordinator) {
    return CoordinatorMode(Kind::ProcessLocal, std::move(coordinator));
  }
  static CoordinatorMode embedded_disk(std::shared_ptr<Coordinator> coordinator) {
    return CoordinatorMode(Kind::EmbeddedDisk, std::move(coordinator));
  }
  static CoordinatorMode unavailable() { return CoordinatorMode(Kind::Unavailable, nullptr); }

  Kind kind() const { return kind_; }
  // The coordinator; null when Unavailable.
  const std::shared_ptr<Coordinator>& coordinator() const { return coordinator_; }

 private:
  CoordinatorMode(Kind kind, std::shared_ptr<Coordinator> coordinator)
      : kind_(kind), coordinator_(std::move(coordinator)) {}

  Kind kind_;
  std::shared_ptr<Coordinator> coordinator_;
};

using IndexLeaseCoordinatorMode = CoordinatorMode<IndexLeaseCoordinator>;
using BlobPublicationCoordinatorMode = CoordinatorMode<BlobPublicationCoordinator>;

struct EmbeddedDiskDependencies;

struct QuarnRuntimeDependencies {
  IndexLeaseCoordinatorMode index_leases = IndexLeaseCoordinatorMode::unavailable();
  BlobPublicationCoordinatorMode blob_publication = BlobPublicationCoordinatorMode::unavailable();
  SourceTopology topology = SourceTopology::Persistent;

  // No coordinator, topology Persistent: what a disk or bucket source opened
  // without the binding's registry gets.
  static QuarnRuntimeDependencies unavailable_persistent() { return {}; }

  // Both slots ProcessLocal over new coordinators for the in-memory store
  // `store`, whose blobs live under `database`; topology ProcessLocal.
  static QuarnRuntimeDependencies process_local(std::shared_ptr<objstore::ObjectStore> store,
                                                const std::string& database);

  // The dependencies of one disk database for the binding's registry: both
  // slots EmbeddedDisk, topology Persistent, with the canonical root they
  // were built for. The blob coordinator works over a local store of its own
  // at that root. Fails with Configuration "embedded disk database path must
  // not be empty", an invalid database path, or ObjectStore when the root
  // cannot be resolved.
  static std::expected<EmbeddedDiskDependencies, QuarnDbError> embedded_disk(const std::filesystem::path& root,
                                                                             std::string_view database);

  // Checks that these dependencies fit a source of `topology`: the same
  // topology, and slot modes that belong to it (ProcessLocal slots only for
  // a ProcessLocal topology, never for a Persistent one).
  std::expected<void, QuarnDbError> validate_for_topology(SourceTopology topology) const;
};

struct EmbeddedDiskDependencies {
  QuarnRuntimeDependencies runtime_dependencies;
  // The root resolved to its canonical absolute path: the same directory
  // gives the same root however it was written.
  std::filesystem::path canonical_root;
};

// Refuses a database path that is no valid object path (an absolute path,
// an empty, "." or ".." segment, a control character, invalid UTF-8) with
// Configuration "invalid database path: {reason}". The empty path is the
// store's root and passes.
std::expected<void, QuarnDbError> validate_database_path(std::string_view database);

// A local directory store at the canonical form of `root`, which must be an
// existing directory; nothing is created. Failures are ObjectStore errors.
struct CanonicalDiskStore {
  std::filesystem::path root;
  std::shared_ptr<objstore::LocalFileSystemStore> store;
};
std::expected<CanonicalDiskStore, QuarnDbError> open_canonical_disk_store(const std::filesystem::path& root);

}  // namespace quarn::db
