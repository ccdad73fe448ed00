// What the write path and the index read leases of the interpreter ask of
// the dynamic-index subsystems, behind one interface.
//
// The handle installs the real services once the index subsystems are in
// place. Until then `DefaultIndexServices` stands in: a store without
// dynamic indexes works as before, and a store that holds index records
// fails closed at every write-transaction begin and index statement, so no
// write ever runs without the upkeep of an index it cannot see.
//
// The value types here are the parts of a write transaction's index side
// that the interpreter moves around without looking inside: the three
// mutation catalogs, the vector cache write set, the Active text outbox and
// runtime, and a text index manifest.
//
// Thread-safety: implementations are safe for concurrent access; one
// instance serves every request of a handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "db/config/runtime_index_catalog.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/execution/read_view.h"
#include "db/execution/value.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/worker/lease_coordinator.h"
#include "planner/exec/exec_plan.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution {

class ExecutionContext;
class ExecutionHost;

// ---- Mutation catalogs: the index generations one transaction maintains ----

struct SecondaryMutationTarget {
  index_v2::model::ValidatedSecondaryIndexDefinition definition;
  index_v2::model::IndexId index_id;
  index_v2::model::IndexGenerationId generation;
  bool building = false;
};
struct SecondaryMutationSet {
  std::vector<SecondaryMutationTarget> targets;  // in key order of their records
};

struct VectorMutationTarget {
  index_v2::model::ValidatedVectorIndexDefinition definition;
  index_v2::model::IndexId index_id;
  index_v2::model::IndexGenerationId generation;
  // Present exactly when the record is active.
  std::optional<index_v2::catalog::ActiveIndexHandle> active_handle;
};
struct VectorMutationSet {
  std::vector<VectorMutationTarget> targets;
};

struct TextMutationTarget {
  index_v2::model::ValidatedTextIndexDefinition definition;
  index_v2::model::IndexId index_id;
  index_v2::model::IndexGenerationId generation;
};
struct TextMutationSet {
  std::vector<TextMutationTarget> targets;  // building generations
  std::vector<index_v2::catalog::ActiveIndexHandle> active_handles;
};

// ---- Vector memory cache ----

// The cached rows of one vector index generation that a transaction dirtied.
struct VectorCacheDirtyRows {
  std::set<std::uint64_t> nodes;
  // (node, layer) of upper-layer neighbour rows.
  std::set<std::pair<std::uint64_t, std::uint32_t>> upper_layer_neighbours;
  bool empty() const { return nodes.empty() && upper_layer_neighbours.empty(); }
};

// The vector cache rows dirtied by one write transaction, by memory-cache
// identity. The write paths add through a shared reference, so the map has
// its own mutex.
class VectorCacheWriteSet {
 public:
  struct Entry {
    std::string identity;
    VectorCacheDirtyRows rows;
  };

  explicit VectorCacheWriteSet(std::shared_ptr<const void> simhash_registry)
      : simhash_registry_(std::move(simhash_registry)) {}

  void mark_dirty(const std::string& identity, const VectorCacheDirtyRows& rows);
  // A snapshot of the entries, in the set's own order.
  std::vector<Entry> entries() const;
  const std::shared_ptr<const void>& simhash_registry() const { return simhash_registry_; }

 private:
  std::shared_ptr<const void> simhash_registry_;
  mutable std::mutex mutex_;
  std::map<std::string, VectorCacheDirtyRows> dirty_;  // guarded by mutex_
};

// Dirty rows of one cached generation, marked pending while the storage
// commit runs. Dropping it unevicted releases the marks and keeps the
// cached rows.
class VectorCachePendingCommit {
 public:
  virtual ~VectorCachePendingCommit() = default;
  virtual void evict_after_commit(std::uint64_t sequence) = 0;
  // For a commit proven to have happened although the storage commit
  // reported a failure.
  virtual void evict_after_proven_commit_without_sequence() = 0;
};

// ---- Active text ----

// The Active text requests a transaction staged, retained until its commit
// or abort. Each request is owned by the online text path.
struct ActiveTextTransactionOutbox {
  std::vector<std::shared_ptr<void>> requests;
  bool empty() const { return requests.empty(); }
};

// What the online text path needs to publish uploads and name their owner.
struct ActiveTextMutationRuntime {
  std::shared_ptr<void> coordinator;  // the handle's blob publication coordinator
  base::Uuid worker_owner_id;
};

// The outcome of resolving a non-empty outbox.
struct ActiveTextResolution {
  struct Committed {
    bool retained_finalization_work = false;
  };
  struct Aborted {
    QuarnDbError error;
  };
  std::variant<Committed, Aborted> outcome;
};

// A decoded text index manifest; only the text subsystem looks inside.
using TextIndexManifest = std::shared_ptr<const void>;

// ---- The services ----

class IndexServices {
 public:
  virtual ~IndexServices() = default;

  // Reloads the scope's runtime index catalog and installs it. Takes the
  // scope's catalog refresh permit from the host's gates for its duration.
  virtual std::expected<void, QuarnDbError> refresh_runtime_catalog(const ExecutionHost& host,
                                                                    const encoding::v1::DataScope& scope) = 0;
  // A copy of the scope's active handles as loaded; empty when not loaded.
  virtual std::vector<index_v2::catalog::ActiveIndexHandle> active_index_handles_loaded(
      const encoding::v1::DataScope& scope) = 0;
  // The scope's configured catalog for write-time upkeep.
  virtual config::RuntimeIndexCatalog configured_index_catalog_loaded(const encoding::v1::DataScope& scope) = 0;

  // Whether the handle's record, read through the view, still yields it.
  virtual std::expected<void, QuarnDbError> revalidate_active_handle(
      const voreldb::DbTransaction& view, const index_v2::catalog::ActiveIndexHandle& handle) = 0;
  virtual std::expected<void, QuarnDbError> revalidate_active_handle_in_view(
      const StableRequestReadView& view, const index_v2::catalog::ActiveIndexHandle& handle) = 0;
  virtual std::expected<void, QuarnDbError> revalidate_active_handle_row(
      const voreldb::Db& store, const index_v2::catalog::ActiveIndexHandle& handle) = 0;

  // The three mutation catalogs, read inside the transaction.
  virtual std::expected<VectorMutationSet, QuarnDbError> load_vector_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) = 0;
  virtual std::expected<SecondaryMutationSet, QuarnDbError> load_secondary_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) = 0;
  virtual std::expected<TextMutationSet, QuarnDbError> load_text_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) = 0;

  // Present when the handle has a blob publication coordinator and a
  // running index worker.
  virtual std::optional<ActiveTextMutationRuntime> active_text_mutation_runtime() = 0;
  // The handle's shared SimHasher registry.
  virtual std::shared_ptr<const void> simhash_registry() = 0;

  // Marks an entry's dirty rows pending; nothing when it has none or its
  // generation has no memory cache.
  virtual std::unique_ptr<VectorCachePendingCommit> prepare_vector_cache_commit(
      const VectorCacheWriteSet::Entry& entry) = 0;

  // Resolves a non-empty outbox against the graph commit's outcome (the
  // classified error of a failed commit). A resolution failure comes back
  // already converted to the database error.
  virtual std::expected<ActiveTextResolution, QuarnDbError> resolve_active_text_transaction_outbox(
      const voreldb::Db& store, ActiveTextTransactionOutbox outbox,
      const std::expected<void, QuarnDbError>& graph_commit) = 0;

  // The manifest of a manifest-path text index, from the latest committed
  // state; nothing when the index has none.
  virtual std::expected<std::optional<TextIndexManifest>, QuarnDbError> load_manifest_scoped(
      const voreldb::Db& store, const encoding::v1::DataScope& scope, const std::string& name) = 0;
  virtual std::expected<void, QuarnDbError> compact_manifest_merge_only_scoped(
      const voreldb::Db& store, const encoding::v1::DataScope& scope, const std::string& name,
      const TextIndexManifest& manifest) = 0;

  // The reader-lease coordinator shared by the database's handles, if any,
  // and the credentials this handle's leases are taken with.
  virtual std::shared_ptr<index_v2::worker::IndexLeaseCoordinator> lease_coordinator() = 0;
  virtual std::array<std::uint8_t, 16> lease_credentials() = 0;

  // Runs one index statement in a storage transaction of its own.
  virtual std::expected<ExecutionValue, QuarnDbError> execute_index_ddl(ExecutionContext& context,
                                                                        const planner::IndexDdlPlan& plan,
                                                                        ExecutionValue input) = 0;
};

// The services of a store without installed dynamic-index subsystems.
//
// Its catalog refresh scans the scope's index records and fails with
// "Index lifecycle unavailable for dynamic indexes: canonical V2 state is
// not installed" if there is any; index statements fail the same way. The
// rest answers as for a scope without indexes; the revalidations are the
// real ones.
class DefaultIndexServices : public IndexServices {
 public:
  std::expected<void, QuarnDbError> refresh_runtime_catalog(const ExecutionHost& host,
                                                            const encoding::v1::DataScope& scope) override;
  std::vector<index_v2::catalog::ActiveIndexHandle> active_index_handles_loaded(
      const encoding::v1::DataScope& scope) override;
  config::RuntimeIndexCatalog configured_index_catalog_loaded(const encoding::v1::DataScope& scope) override;
  std::expected<void, QuarnDbError> revalidate_active_handle(
      const voreldb::DbTransaction& view, const index_v2::catalog::ActiveIndexHandle& handle) override;
  std::expected<void, QuarnDbError> revalidate_active_handle_in_view(
      const StableRequestReadView& view, const index_v2::catalog::ActiveIndexHandle& handle) override;
  std::expected<void, QuarnDbError> revalidate_active_handle_row(
      const voreldb::Db& store, const index_v2::catalog::ActiveIndexHandle& handle) override;
  std::expected<VectorMutationSet, QuarnDbError> load_vector_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) override;
  std::expected<SecondaryMutationSet, QuarnDbError> load_secondary_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) override;
  std::expected<TextMutationSet, QuarnDbError> load_text_mutation_set(
      const voreldb::DbTransaction& tx, const encoding::v1::DataScope& scope) override;
  std::optional<ActiveTextMutationRuntime> active_text_mutation_runtime() override;
  std::shared_ptr<const void> simhash_registry() override;
  std::unique_ptr<VectorCachePendingCommit> prepare_vector_cache_commit(
      const VectorCacheWriteSet::Entry& entry) override;
  std::expected<ActiveTextResolution, QuarnDbError> resolve_active_text_transaction_outbox(
      const voreldb::Db& store, ActiveTextTransactionOutbox outbox,
      const std::expected<void, QuarnDbError>& graph_commit) override;
  std::expected<std::optional<TextIndexManifest>, QuarnDbError> load_manifest_scoped(
      const voreldb::Db& store, const encoding::v1::DataScope& scope, const std::string& name) override;
  std::expected<void, QuarnDbError> compact_manifest_merge_only_scoped(const voreldb::Db& store,
                                                                       const encoding::v1::DataScope& scope,
                                                                       const std::string& name,
                                                                       const TextIndexManifest& manifest) override;
  std::shared_ptr<index_v2::worker::IndexLeaseCoordinator> lease_coordinator() override;
  std::array<std::uint8_t, 16> lease_credentials() override;
  std::expected<ExecutionValue, QuarnDbError> execute_index_ddl(ExecutionContext& context,
                                                                const planner::IndexDdlPlan& plan,
                                                                ExecutionValue input) override;
};

// "Index lifecycle unavailable for dynamic indexes: canonical V2 state is
// not installed".
QuarnDbError dynamic_index_state_not_installed();

}  // namespace quarn::db::execution
