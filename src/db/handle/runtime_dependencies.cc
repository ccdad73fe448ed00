#include "db/handle/runtime_dependencies.h"

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/try.h"
#include "objstore/path.h"

namespace quarn::db {
namespace {

// The coordinators' construction values.
constexpr std::chrono::seconds kLeaseTtl{30};
constexpr std::chrono::seconds kLeaseRenewInterval{10};
constexpr std::chrono::seconds kLeaseMinimumValidity{5};
constexpr std::uint64_t kBlobReservationTtlMs = 30000;
constexpr std::uint64_t kBlobDeleteFenceTtlMs = 300000;
constexpr std::uint64_t kBlobWaitIntervalMs = 5000;

std::shared_ptr<ProcessLocalIndexLeaseCoordinator> new_lease_coordinator() {
  return ProcessLocalIndexLeaseCoordinator::create(kLeaseTtl, kLeaseRenewInterval, kLeaseMinimumValidity);
}

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> new_blob_coordinator(
    std::shared_ptr<objstore::ObjectStore> store, const std::string& database) {
  return ProcessLocalBlobPublicationCoordinator::create(std::move(store), database, kBlobReservationTtlMs,
                                                        kBlobDeleteFenceTtlMs, kBlobWaitIntervalMs);
}

QuarnDbError disk_root_error(const std::filesystem::path& root, std::string_view reason) {
  return objstore::Error::generic("local", fmt::format("cannot resolve database root `{}`: {}", root.string(), reason));
}

}  // namespace

QuarnRuntimeDependencies QuarnRuntimeDependencies::process_local(std::shared_ptr<objstore::ObjectStore> store,
                                                                 const std::string& database) {
  return {IndexLeaseCoordinatorMode::process_local(new_lease_coordinator()),
          BlobPublicationCoordinatorMode::process_local(new_blob_coordinator(std::move(store), database)),
          SourceTopology::ProcessLocal};
}

std::expected<EmbeddedDiskDependencies, QuarnDbError> QuarnRuntimeDependencies::embedded_disk(
    const std::filesystem::path& root, std::string_view database) {
  std::string path(database);
  if (path.empty()) return std::unexpected(QuarnDbError::configuration("embedded disk database path must not be empty"));
  QUARN_TRY(validate_database_path(path));
  CanonicalDiskStore disk = QUARN_TRY(open_canonical_disk_store(root));
  QuarnRuntimeDependencies dependencies{
      IndexLeaseCoordinatorMode::embedded_disk(new_lease_coordinator()),
      BlobPublicationCoordinatorMode::embedded_disk(new_blob_coordinator(std::move(disk.store), path)),
      SourceTopology::Persistent};
  return EmbeddedDiskDependencies{std::move(dependencies), std::move(disk.root)};
}

std::expected<void, QuarnDbError> QuarnRuntimeDependencies::validate_for_topology(SourceTopology expected) const {
  if (topology != expected) {
    return std::unexpected(
        QuarnDbError::configuration("runtime dependencies do not match the database source topology"));
  }
  using LeaseKind = IndexLeaseCoordinatorMode::Kind;
  using BlobKind = BlobPublicationCoordinatorMode::Kind;
  const bool lease_local = index_leases.kind() == LeaseKind::ProcessLocal;
  const bool blob_local = blob_publication.kind() == BlobKind::ProcessLocal;
  const bool fits = expected == SourceTopology::ProcessLocal ? lease_local && blob_local : !lease_local && !blob_local;
  if (!fits) {
    return std::unexpected(
        QuarnDbError::configuration("runtime coordinator modes do not match the database source topology"));
  }
  return {};
}

std::expected<void, QuarnDbError> validate_database_path(std::string_view database) {
  auto parsed = objstore::Path::parse(database);
  if (!parsed) return std::unexpected(QuarnDbError::configuration("invalid database path: " + parsed.error().message()));
  return {};
}

std::expected<CanonicalDiskStore, QuarnDbError> open_canonical_disk_store(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec) return std::unexpected(disk_root_error(root, ec.message()));
  if (!std::filesystem::is_directory(canonical, ec)) {
    return std::unexpected(disk_root_error(root, ec ? ec.message() : "not a directory"));
  }
  auto store = objstore::LocalFileSystemStore::open(canonical);
  if (!store) return std::unexpected(QuarnDbError(std::move(store).error()));
  return CanonicalDiskStore{std::move(canonical), std::move(*store)};
}

}  // namespace quarn::db
