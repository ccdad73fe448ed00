// Storage sources: where a handle's database lives, and how a source becomes
// an object store, the database path inside it and the runtime dependencies
// its handles share.
//
// - InMemory: a new, empty in-memory database; two InMemory sources with the
//   same path share nothing.
// - ProcessLocal: an in-memory database that already exists; every handle
//   opened from clones of one token shares its store and coordinators.
// - Disk: a local directory, which must exist (nothing is created).
// - ObjectStorage: an S3-compatible bucket, configured from the environment
//   with the source's bucket, region, allow-HTTP switch and endpoint.
//
// The database path is used as written; it must be a valid object path
// (see validate_database_path).
//
// Thread-safety: plain values; a token's clones share one immutable identity.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "db/error.h"
#include "db/handle/runtime_dependencies.h"
#include "objstore/memory_store.h"
#include "objstore/object_store.h"

namespace quarn::db {

// A shared reference to one in-memory database: its path, store and
// coordinators. The database lives while any clone of the token, or any
// handle opened from one, holds it.
class ProcessLocalDatabaseToken {
 public:
  // A new, empty in-memory database. Fails with Configuration
  // "process-local database path must not be empty" or an invalid path.
  static std::expected<ProcessLocalDatabaseToken, QuarnDbError> create(std::string database);

  const QuarnRuntimeDependencies& runtime_dependencies() const { return identity_->runtime_dependencies; }
  const std::string& database() const { return identity_->database; }
  const std::shared_ptr<objstore::InMemoryStore>& object_store() const { return identity_->object_store; }

  // Whether both tokens name the same database.
  friend bool operator==(const ProcessLocalDatabaseToken& a, const ProcessLocalDatabaseToken& b) {
    return a.identity_ == b.identity_;
  }

 private:
  struct Identity {
    QuarnRuntimeDependencies runtime_dependencies;
    std::string database;
    std::shared_ptr<objstore::InMemoryStore> object_store;
  };
  explicit ProcessLocalDatabaseToken(std::shared_ptr<const Identity> identity) : identity_(std::move(identity)) {}

  std::shared_ptr<const Identity> identity_;
};

struct InMemorySource {
  std::string database;
};
struct ProcessLocalSource {
  ProcessLocalDatabaseToken token;
};
struct DiskSource {
  std::filesystem::path root;
  std::string database;
};
struct ObjectStorageSource {
  std::string database;
  std::string bucket;
  std::string region;
  // Absent: the environment's endpoint (AWS_ENDPOINT_URL) or the region's.
  std::optional<std::string> endpoint;
  bool allow_http = false;
};

// What opening a handle needs from a source.
struct QuarnSourceParts {
  std::string database;
  std::shared_ptr<objstore::ObjectStore> object_store;
  QuarnRuntimeDependencies runtime_dependencies;
};

struct QuarnDbSource {
  std::variant<InMemorySource, ProcessLocalSource, DiskSource, ObjectStorageSource> source;

  // Builds the source's store and dependencies (table in the file comment).
  // Errors: Configuration for a bad database path, ObjectStore when the disk
  // root cannot be resolved or the S3 client cannot be configured.
  std::expected<QuarnSourceParts, QuarnDbError> into_parts() &&;
};

}  // namespace quarn::db
