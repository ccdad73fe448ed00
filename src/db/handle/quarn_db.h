// `QuarnDB`: the database handle. A shared reference to `QuarnDBInner`,
// which holds the storage engine instance (writer or read-only reader), the
// caches, the index coordinators, gates and drivers, the runtime state with
// the loaded index catalogs, the index worker's supervisor (writer only),
// the vector memory refresh task and the close state.
//
// Opening (quarn_db_open.cc) turns a source into a store, a database path
// and runtime dependencies, opens the engine, bootstraps or checks the
// index storage, loads the unscoped index catalog, assembles the handle and
// runs the vector memory warm-up. A failed open shuts down what it built,
// in reverse order, so none of its threads outlives it.
//
// Closing (quarn_db_close.cc) elects one caller to run the close protocol:
// index worker, refresh task, storage engine, then the handle's own block
// cache. Once the protocol has run the handle is Closed for good, and every
// later close returns the protocol's outcome again.
//
// What the index tracks install (drivers, the worker cycle, operation queue
// reconciliation, vector hydration) comes from one `IndexLifecycleFactory`.
// Its defaults install no family lifecycle and fail closed where running
// without one would be unsafe.
//
// Thread-safety: `QuarnDB` is safe for concurrent use; background threads
// hold weak (refresh task) or strong (worker) shares of what they use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/failpoint.h"
#include "base/uuid.h"
#include "db/config/db.h"
#include "db/error.h"
#include "db/handle/id_allocator.h"
#include "db/handle/runtime_dependencies.h"
#include "db/handle/runtime_state.h"
#include "db/handle/sources.h"
#include "db/handle/vector_memory_refresh.h"
#include "db/index_v2/worker/active_text_mutations.h"
#include "db/index_v2/worker/capabilities.h"
#include "db/index_v2/worker/scope_gates.h"
#include "db/index_v2/worker/supervisor.h"
#include "db/search/vector/memory_registry.h"
#include "db/search/vector/simhash_registry.h"
#include "objstore/object_store.h"
#include "voreldb/cache/db_cache.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db {

using search::vector::SimHasherRegistry;
using search::vector::VectorCacheRegistry;

inline constexpr std::string_view kHandleLogTarget = "db";

// The writer part of a handle: the writer engine and its id allocators.
class QuarnWriter {
 public:
  // Touches no storage; both allocators claim `lease_size` ids per
  // watermark write.
  QuarnWriter(voreldb::Db db, std::uint64_t lease_size,
              std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);

  const voreldb::Db& db() const { return db_; }
  NodeIdAllocator& node_ids() const { return *node_ids_; }
  EdgeIdAllocator& edge_ids() const { return *edge_ids_; }

 private:
  voreldb::Db db_;
  std::shared_ptr<NodeIdAllocator> node_ids_;
  std::shared_ptr<EdgeIdAllocator> edge_ids_;
};

struct QuarnStorageParts {
  QuarnStorage storage;
  // Null on a reader.
  std::shared_ptr<QuarnWriter> writer;
  std::string database;
  std::shared_ptr<objstore::ObjectStore> object_store;
};

// What the index drivers are built from at assembly.
struct IndexDriverContext {
  const std::string& database;
  const std::shared_ptr<objstore::ObjectStore>& object_store;
  const std::shared_ptr<index_v2::worker::IndexScopeGates>& scope_gates;
  const std::shared_ptr<VectorCacheRegistry>& vector_registry;
  const std::shared_ptr<SimHasherRegistry>& simhash_registry;
  // Null when the dependencies have none.
  const std::shared_ptr<IndexLeaseCoordinator>& lease_coordinator;
  const std::shared_ptr<BlobPublicationCoordinator>& blob_publication;
  const std::shared_ptr<index_v2::worker::BlobGcGate>& blob_gc_gate;
  const config::DbConfig& config;
};

// The drivers of the index families; a null driver leaves its family
// without a lifecycle.
struct IndexDrivers {
  std::shared_ptr<const index_v2::outbox::IndexOperationDriver> secondary;
  std::shared_ptr<const index_v2::outbox::IndexOperationDriver> vector;
  // Built only with a blob publication coordinator.
  std::shared_ptr<const index_v2::outbox::IndexOperationDriver> text;
  std::shared_ptr<index_v2::worker::TextUploadDriver> text_upload;
  std::shared_ptr<index_v2::worker::BlobGcDriver> text_blob_gc;
};

class IndexLifecycleFactory {
 public:
  virtual ~IndexLifecycleFactory() = default;

  // Default: no driver.
  virtual IndexDrivers make_drivers(const IndexDriverContext& context) const;
  // Default: a cycle that claims nothing and waits for a stop.
  virtual std::shared_ptr<index_v2::worker::IndexWorkerCycle> make_worker_cycle() const;
  // Checks the global operation pointers at writer open. Default: a store
  // holding any pointer is refused with "Index lifecycle unavailable for
  // dynamic indexes: canonical V2 state is not installed", since its pending
  // operations must not sit without their upkeep.
  virtual std::expected<void, QuarnDbError> reconcile_operation_queue(const voreldb::Db& db) const;
  // Loads the active vector generations among `handles` into the memory
  // cache, with a byte budget (none: no limit). Default: succeeds when no
  // handle is a vector index, else "Index lifecycle unavailable for vector:
  // canonical V2 state is not installed".
  virtual std::expected<void, QuarnDbError> hydrate_active_generations(std::span<const ActiveIndexHandle> handles,
                                                                       VectorCacheRegistry& vectors,
                                                                       SimHasherRegistry& hashers,
                                                                       std::optional<std::uint64_t> budget,
                                                                       std::stop_token stop) const;
};

// What a handle runs on besides its configuration: the clock of its
// background timing and the index lifecycle factory. Tests replace both.
struct HandleEnvironment {
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<const IndexLifecycleFactory> factory;
  // Handed to the engine's table store and the id allocators; may be null.
  std::shared_ptr<base::FailPointRegistry> failpoints;

  // The system clock and the default factory.
  static HandleEnvironment standard();
};

// The per-handle vector memory: its registries and the refresh task's slot.
struct VectorMemoryCache {
  std::shared_ptr<VectorCacheRegistry> vectors;
  std::shared_ptr<SimHasherRegistry> hashers;
  std::mutex refresh_mutex;
  std::unique_ptr<VectorMemoryRefreshTask> refresh_task;  // guarded by refresh_mutex
};

struct QuarnCaches {
  // The engine's block cache in the hybrid mode; null otherwise.
  voreldb::SharedDbCache block_cache;
  VectorMemoryCache vector_memory;
};

// The close state: Open, Closing (one elected closer runs the protocol,
// others wait) or Closed (terminal, with the protocol's outcome).
struct CloseState {
  struct Open {};
  struct Closing {};
  struct Closed {
    std::optional<QuarnDbError> error;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::variant<Open, Closing, Closed> state;  // guarded by mutex
};

struct QuarnDBInner {
  QuarnDBInner(QuarnStorageParts storage_parts, config::DbConfig configuration, HandleEnvironment handle_environment)
      : storage(std::move(storage_parts)),
        config(std::move(configuration)),
        environment(std::move(handle_environment)) {}
  ~QuarnDBInner();

  QuarnStorageParts storage;
  QuarnCaches caches;
  std::shared_ptr<index_v2::worker::BlobGcGate> blob_gc_gate;
  std::shared_ptr<index_v2::worker::ActiveTextMutationRegistry> text_mutations;
  std::shared_ptr<BlobPublicationCoordinator> blob_publication;
  std::shared_ptr<IndexLeaseCoordinator> index_leases;
  std::shared_ptr<index_v2::worker::IndexScopeGates> scope_gates;
  config::DbConfig config;
  std::shared_ptr<SharedRuntimeState> runtime_state;
  index_v2::worker::IndexFamilyCapabilities capabilities;
  std::mutex supervisor_mutex;
  std::unique_ptr<index_v2::worker::IndexWorkerSupervisor> supervisor;  // guarded by supervisor_mutex
  CloseState close_state;

  base::Uuid uuid;
  HandleEnvironment environment;
};

// The budget of each of `scope_count` scopes in a pass with total budget
// `budget`: none for a budget of 0, else budget / n plus one for the first
// budget mod n scopes.
std::vector<std::optional<std::uint64_t>> split_vector_memory_budget(std::uint64_t budget, std::size_t scope_count);

class QuarnDB {
 public:
  // Writer opens.
  static std::expected<QuarnDB, QuarnDbError> open(QuarnDbSource source);
  static std::expected<QuarnDB, QuarnDbError> open_with_config(QuarnDbSource source, config::DbConfig config);
  static std::expected<QuarnDB, QuarnDbError> open_with_runtime_dependencies(QuarnDbSource source,
                                                                             config::DbConfig config,
                                                                             QuarnRuntimeDependencies dependencies);
  // Reader opens.
  static std::expected<QuarnDB, QuarnDbError> open_reader(QuarnDbSource source);
  static std::expected<QuarnDB, QuarnDbError> open_reader_with_config(QuarnDbSource source, config::DbConfig config);
  static std::expected<QuarnDB, QuarnDbError> open_reader_with_runtime_dependencies(
      QuarnDbSource source, config::DbConfig config, QuarnRuntimeDependencies dependencies);

  // Assembles the handle over an opened engine; for a writer this starts
  // the index worker. Fails only when the SimHash registry limits are zero
  // or the system refuses the worker's thread; nothing runs then.
  static std::expected<QuarnDB, QuarnDbError> from_storage(QuarnStorageParts parts, config::DbConfig config,
                                                          LoadedV2ScopeCatalog catalog,
                                                          voreldb::SharedDbCache block_cache,
                                                          QuarnRuntimeDependencies dependencies,
                                                          HandleEnvironment environment);

  // Runs the close protocol once; see the file comment.
  std::expected<void, QuarnDbError> close() const;

  // A hydration pass during open when the configuration asks for one, then
  // the refresh task. Nothing on a reader.
  std::expected<void, QuarnDbError> run_configured_vector_memory_warm() const;
  // Refreshes every loaded scope's catalog and hydrates its vector
  // generations; ends early with success once `stop` is requested. The
  // first failure ends the pass.
  std::expected<void, QuarnDbError> refresh_loaded_vector_memory_caches(std::uint64_t budget,
                                                                        std::stop_token stop = {}) const;

  // Another share of an existing handle.
  static QuarnDB from_inner(std::shared_ptr<QuarnDBInner> inner) { return QuarnDB(std::move(inner)); }

  bool is_reader() const { return inner_->storage.writer == nullptr; }
  const std::shared_ptr<QuarnDBInner>& inner() const { return inner_; }
  // Whether the worker supervisor, respectively the refresh task, is there.
  bool has_worker() const;
  bool has_refresh_task() const;

  // Stops background work and shuts the engine down without the close
  // protocol; used by a failed open, whose handle is then released.
  void abandon() const;

 private:
  explicit QuarnDB(std::shared_ptr<QuarnDBInner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<QuarnDBInner> inner_;
};

// The inner opens, with the environment the handle runs on.
std::expected<QuarnDB, QuarnDbError> open_writer_inner(config::DbConfig config,
                                                       std::shared_ptr<objstore::ObjectStore> object_store,
                                                       std::string database, QuarnRuntimeDependencies dependencies,
                                                       HandleEnvironment environment = HandleEnvironment::standard());
std::expected<QuarnDB, QuarnDbError> open_reader_inner(config::DbConfig config,
                                                       std::shared_ptr<objstore::ObjectStore> object_store,
                                                       std::string database, QuarnRuntimeDependencies dependencies,
                                                       HandleEnvironment environment = HandleEnvironment::standard());

}  // namespace quarn::db
