#include "db/handle/sources.h"

#include <utility>

#include "base/overloaded.h"
#include "base/try.h"
#include "objstore/s3_store.h"

namespace quarn::db {
namespace {

QuarnSourceParts parts_of(const ProcessLocalDatabaseToken& token) {
  return {token.database(), token.object_store(), token.runtime_dependencies()};
}

std::expected<QuarnSourceParts, QuarnDbError> disk_parts(DiskSource disk) {
  QUARN_TRY(validate_database_path(disk.database));
  CanonicalDiskStore opened = QUARN_TRY(open_canonical_disk_store(disk.root));
  return QuarnSourceParts{std::move(disk.database), std::move(opened.store),
                          QuarnRuntimeDependencies::unavailable_persistent()};
}

std::expected<QuarnSourceParts, QuarnDbError> object_storage_parts(ObjectStorageSource bucket) {
  QUARN_TRY(validate_database_path(bucket.database));
  objstore::S3Config config = QUARN_TRY(objstore::S3Config::from_env(
      std::move(bucket.bucket), std::move(bucket.region), std::move(bucket.endpoint), bucket.allow_http));
  std::shared_ptr<objstore::S3Store> store = QUARN_TRY(objstore::S3Store::open(std::move(config)));
  return QuarnSourceParts{std::move(bucket.database), std::move(store),
                          QuarnRuntimeDependencies::unavailable_persistent()};
}

}  // namespace

std::expected<ProcessLocalDatabaseToken, QuarnDbError> ProcessLocalDatabaseToken::create(std::string database) {
  if (database.empty()) {
    return std::unexpected(QuarnDbError::configuration("process-local database path must not be empty"));
  }
  QUARN_TRY(validate_database_path(database));
  std::shared_ptr<objstore::InMemoryStore> store = objstore::InMemoryStore::create();
  QuarnRuntimeDependencies dependencies = QuarnRuntimeDependencies::process_local(store, database);
  auto identity = std::make_shared<const Identity>(
      Identity{std::move(dependencies), std::move(database), std::move(store)});
  return ProcessLocalDatabaseToken(std::move(identity));
}

std::expected<QuarnSourceParts, QuarnDbError> QuarnDbSource::into_parts() && {
  return std::visit(
      base::Overloaded{
          [](InMemorySource& memory) -> std::expected<QuarnSourceParts, QuarnDbError> {
            ProcessLocalDatabaseToken token = QUARN_TRY(ProcessLocalDatabaseToken::create(std::move(memory.database)));
            return parts_of(token);
          },
          [](ProcessLocalSource& local) -> std::expected<QuarnSourceParts, QuarnDbError> {
            return parts_of(local.token);
          },
          [](DiskSource& disk) { return disk_parts(std::move(disk)); },
          [](ObjectStorageSource& bucket) { return object_storage_parts(std::move(bucket)); },
      },
      source);
}

}  // namespace quarn::db
