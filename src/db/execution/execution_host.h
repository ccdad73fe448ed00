// What one request's execution borrows from the database handle: the
// storage (the writer's `Db`, or a read-only `DbReader`), the shared pool
// that runs the steps of parallel stages, the clock and the lookup of the
// process environment, the index services and the per-scope index gates.
//
// The host outlives every request that runs on it. Tests build one over a
// real storage engine and give it a fixed environment, so nothing calls
// `setenv` while threads run.
//
// Thread-safety: immutable after construction; safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "db/error.h"
#include "db/execution/index_access.h"
#include "db/execution/index_services.h"
#include "db/execution/row_mode_cap.h"
#include "db/index_v2/worker/scope_gates.h"
#include "planner/exec/exec_plan.h"
#include "runtime/thread_pool.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/db_reader/db_reader.h"

namespace quarn::db::execution {

class ExecutionContext;

// Runs one mutation step: takes or begins its write scope, writes and
// finishes the scope.
using MutationExecutor = std::function<std::expected<ExecutionValue, QuarnDbError>(
    ExecutionContext&, const planner::MutationPlan<planner::ExecStepInput>&, ExecutionValue)>;

class ExecutionHost {
 public:
  using EnvironmentLookup = execution::EnvironmentLookup;

  // A host over the writer's store.
  // REQUIRES: `pool`, `clock` and `environment` are set.
  static ExecutionHost writer(voreldb::Db db, std::shared_ptr<runtime::ThreadPool> pool,
                              std::shared_ptr<const base::Clock> clock, EnvironmentLookup environment);

  // A host over a read-only reader.
  // REQUIRES: `reader`, `pool`, `clock` and `environment` are set.
  static ExecutionHost reader(std::shared_ptr<const voreldb::DbReader> reader,
                              std::shared_ptr<runtime::ThreadPool> pool, std::shared_ptr<const base::Clock> clock,
                              EnvironmentLookup environment);

  // The same host with other index services (the default fails closed on
  // a store with dynamic indexes).
  ExecutionHost with_index_services(std::shared_ptr<IndexServices> services) &&;
  // The same host with other index lookups (the default knows no managed
  // equality generation and no range, vector or text index).
  ExecutionHost with_index_access(std::shared_ptr<IndexAccess> access) &&;
  // The same host with the executor of mutation steps.
  ExecutionHost with_mutation_executor(MutationExecutor executor) &&;

  // The lookup of the real process environment.
  static EnvironmentLookup process_environment();

  bool is_writer() const { return writer_.has_value(); }
  // "writer" or "reader", as the writer-mode error names it.
  std::string_view mode_name() const { return is_writer() ? "writer" : "reader"; }
  // The writer's store, or the writer-mode error on a read-only handle.
  std::expected<const voreldb::Db*, QuarnDbError> writer_db() const;
  // The reader of a read-only handle; null on the writer.
  const std::shared_ptr<const voreldb::DbReader>& reader_db() const { return reader_; }

  runtime::ThreadPool& pool() const { return *pool_; }
  const base::Clock& clock() const { return *clock_; }
  std::optional<std::string> environment(std::string_view name) const { return environment_(name); }
  const EnvironmentLookup& environment_lookup() const { return environment_; }
  IndexServices& index_services() const { return *index_services_; }
  IndexAccess& index_access() const { return *index_access_; }
  index_v2::worker::IndexScopeGates& index_scope_gates() const { return *gates_; }
  const MutationExecutor& mutation_executor() const { return mutation_executor_; }

 private:
  ExecutionHost(std::optional<voreldb::Db> writer, std::shared_ptr<const voreldb::DbReader> reader,
                std::shared_ptr<runtime::ThreadPool> pool,
                std::shared_ptr<const base::Clock> clock, EnvironmentLookup environment);

  std::optional<voreldb::Db> writer_;
  std::shared_ptr<const voreldb::DbReader> reader_;
  std::shared_ptr<runtime::ThreadPool> pool_;
  std::shared_ptr<const base::Clock> clock_;
  EnvironmentLookup environment_;
  std::shared_ptr<IndexServices> index_services_;
  std::shared_ptr<IndexAccess> index_access_;
  std::shared_ptr<index_v2::worker::IndexScopeGates> gates_;
  MutationExecutor mutation_executor_;
};

}  // namespace quarn::db::execution
