// Begin and commit of the interpreter's write transactions, the request
// write scope hand-over and the index statement step.
#include <string>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "db/execution/execution_context.h"
#include "db/execution/write_scope.h"

namespace quarn::db::execution {
namespace {

constexpr std::string_view kTxLogTarget = "db::execution::interpreter::mutation::tx";
constexpr std::string_view kTextApplyLogTarget = "db::execution::interpreter::search_index::text::apply";

QuarnDbError begin_stopped() {
  return QuarnDbError::storage_invariant_violated("write transaction begin was stopped");
}

std::vector<std::unique_ptr<VectorCachePendingCommit>> prepare_vector_cache_commits(
    IndexServices& services, const VectorCacheWriteSet* writes) {
  std::vector<std::unique_ptr<VectorCachePendingCommit>> pending;
  if (writes == nullptr) return pending;
  for (const VectorCacheWriteSet::Entry& entry : writes->entries()) {
    if (auto commit = services.prepare_vector_cache_commit(entry)) pending.push_back(std::move(commit));
  }
  return pending;
}

}  // namespace

// ---- Mutation index context ----

MutationIndexContext::MutationIndexContext(index_v2::worker::IndexScopeMutationPermit permit,
                                           std::vector<index_v2::catalog::ActiveIndexHandle> handles,
                                           SecondaryMutationSet secondary_set, VectorMutationSet vector_set,
                                           TextMutationSet text_set,
                                           std::optional<ActiveTextMutationRuntime> runtime,
                                           std::shared_ptr<const void> simhash_registry)
    : scope_permit(std::move(permit)),
      active_handles(std::move(handles)),
      secondary(std::move(secondary_set)),
      vector(std::move(vector_set)),
      text(std::move(text_set)),
      active_text_runtime(std::move(runtime)),
      vector_cache_writes(std::make_unique<VectorCacheWriteSet>(std::move(simhash_registry))) {}

MutationIndexContext::~MutationIndexContext() { release_in_order(); }

void MutationIndexContext::release_in_order() {
  // The permit goes first, then the rest in declaration order.
  scope_permit.reset();
  active_handles.clear();
  secondary = {};
  vector = {};
  text = {};
  active_text_runtime.reset();
  active_text_outbox = {};
  vector_cache_writes.reset();
}

ActiveTextTransactionOutbox MutationIndexContext::into_active_text_outbox() && {
  ActiveTextTransactionOutbox outbox = std::exchange(active_text_outbox, {});
  release_in_order();
  return outbox;
}

QuarnDbError classify_commit_error(const MutationIndexContext& index_context, IndexServices& services,
                                   const voreldb::Db& store, voreldb::Error error) {
  if (error.kind().tag() != voreldb::ErrorKind::Tag::Transaction || index_context.active_handles.empty()) {
    return QuarnDbError(std::move(error));
  }
  // Against the latest committed records, never the consumed transaction.
  for (const auto& handle : index_context.active_handles) {
    if (auto current = services.revalidate_active_handle_row(store, handle); !current) {
      return std::move(current).error();
    }
  }
  return QuarnDbError(std::move(error));
}

// ---- Begin ----

std::expected<BeganWriteTx, QuarnDbError> ExecutionContext::begin_write_tx() const {
  IndexServices& services = host_->index_services();
  // 1. The scope lease, held from here on; a stop request withdraws it.
  auto permit = host_->index_scope_gates().mutation_permit(scope_, stop_);
  if (!permit) return std::unexpected(begin_stopped());
  // 2. Every begin reloads the scope's catalog.
  QUARN_TRY(services.refresh_runtime_catalog(*host_, scope_));
  // 3. Only the writer opens write transactions.
  const voreldb::Db* db = QUARN_TRY(host_->writer_db());
  // 4. Serializable: every read below joins the commit's conflict check.
  auto begun = db->begin(voreldb::IsolationMode::Serializable);
  if (!begun) return std::unexpected(QuarnDbError(std::move(begun).error()));
  std::unique_ptr<voreldb::DbTransaction> tx = std::move(*begun);
  // 5, 6. The loaded handles, revalidated inside the transaction.
  std::vector<index_v2::catalog::ActiveIndexHandle> handles = services.active_index_handles_loaded(scope_);
  for (const auto& handle : handles) {
    if (stop_.stop_requested()) return std::unexpected(begin_stopped());
    QUARN_TRY(services.revalidate_active_handle(*tx, handle));
  }
  // 7-9. The mutation catalogs: vector, secondary, text. On a failure the
  // locals go in reverse: sets, handles, transaction, permit.
  VectorMutationSet vector = QUARN_TRY(services.load_vector_mutation_set(*tx, scope_));
  SecondaryMutationSet secondary = QUARN_TRY(services.load_secondary_mutation_set(*tx, scope_));
  TextMutationSet text = QUARN_TRY(services.load_text_mutation_set(*tx, scope_));
  if (stop_.stop_requested()) return std::unexpected(begin_stopped());
  // 10, 11.
  std::optional<ActiveTextMutationRuntime> runtime = services.active_text_mutation_runtime();
  MutationIndexContext index_context(std::move(*permit), std::move(handles), std::move(secondary),
                                     std::move(vector), std::move(text), std::move(runtime),
                                     services.simhash_registry());
  return BeganWriteTx{std::move(index_context), std::move(tx)};
}

// ---- Commit ----

std::expected<void, QuarnDbError> ExecutionContext::commit_write_tx(MutationIndexContext index_context,
                                                                    std::unique_ptr<voreldb::DbTransaction> tx,
                                                                    std::set<std::string> touched_text_indexes) const {
  IndexServices& services = host_->index_services();
  auto pending = prepare_vector_cache_commits(services, index_context.vector_cache_writes.get());
  auto committed = voreldb::DbTransaction::commit(std::move(tx));

  if (committed) {
    ActiveTextTransactionOutbox outbox = std::move(index_context).into_active_text_outbox();
    const std::optional<voreldb::WriteHandle>& handle = *committed;
    if (!pending.empty() && !handle) {
      base::program_fault("dirty vector cache rows imply a non-empty committed storage batch");
    }
    for (auto& commit : pending) {
      if (!handle) base::program_fault("dirty vector cache rows require the asserted sequence");
      commit->evict_after_commit(handle->seq);
    }
    pending.clear();
    if (!outbox.empty()) {
      const voreldb::Db* db = QUARN_TRY(host_->writer_db());
      const ActiveTextResolution resolution =
          QUARN_TRY(services.resolve_active_text_transaction_outbox(*db, std::move(outbox), {}));
      if (std::holds_alternative<ActiveTextResolution::Aborted>(resolution.outcome)) {
        return std::unexpected(
            QuarnDbError::storage_invariant_violated("a successful graph commit resolved as an Active text abort"));
      }
      if (std::get<ActiveTextResolution::Committed>(resolution.outcome).retained_finalization_work) {
        base::logger(kTxLogTarget).warn("committed Active text mutation retained durable finalization work");
      }
    }
    compact_text_indexes_after_commit(std::move(touched_text_indexes));
    return {};
  }

  const voreldb::Db* db = QUARN_TRY(host_->writer_db());
  QuarnDbError classified = classify_commit_error(index_context, services, *db, std::move(committed).error());
  ActiveTextTransactionOutbox outbox = std::move(index_context).into_active_text_outbox();
  if (outbox.empty()) return std::unexpected(std::move(classified));

  const std::expected<void, QuarnDbError> graph_commit = std::unexpected(std::move(classified));
  const ActiveTextResolution resolution =
      QUARN_TRY(services.resolve_active_text_transaction_outbox(*db, std::move(outbox), graph_commit));
  if (const auto* aborted = std::get_if<ActiveTextResolution::Aborted>(&resolution.outcome)) {
    return std::unexpected(aborted->error);
  }
  // The text proofs show the graph transaction did commit.
  for (auto& commit : pending) commit->evict_after_proven_commit_without_sequence();
  pending.clear();
  if (std::get<ActiveTextResolution::Committed>(resolution.outcome).retained_finalization_work) {
    base::logger(kTxLogTarget).warn("proven Active text commit retained durable finalization work");
  }
  compact_text_indexes_after_commit(std::move(touched_text_indexes));
  return {};
}

void ExecutionContext::compact_text_indexes_after_commit(std::set<std::string> touched_text_indexes) const {
  if (touched_text_indexes.empty()) return;
  auto db = host_->writer_db();
  auto& log = base::logger(kTextApplyLogTarget);
  if (!db) {
    log.warn("text compaction skipped after mutation because writer storage is unavailable");
    return;
  }
  IndexServices& services = host_->index_services();
  for (const std::string& name : touched_text_indexes) {
    auto manifest = services.load_manifest_scoped(**db, scope_, name);
    if (!manifest) {
      log.warn("text compaction skipped after mutation because manifest load failed [index_name={}, error={}]", name,
               manifest.error().to_string());
      continue;
    }
    if (!*manifest) continue;
    if (auto compacted = services.compact_manifest_merge_only_scoped(**db, scope_, name, **manifest); !compacted) {
      log.warn("text compaction failed after mutation [index_name={}, error={}]", name,
               compacted.error().to_string());
    }
  }
}

// ---- Request write scope ----

std::expected<void, QuarnDbError> ExecutionContext::enable_request_write_scope() {
  if (request_write_scope) base::program_fault("a request write scope can only be enabled once");
  BeganWriteTx began = QUARN_TRY(begin_write_tx());
  config::RuntimeIndexCatalog catalog = host_->index_services().configured_index_catalog_loaded(scope_);
  // The slot may have been filled while the begin ran only by a broken caller.
  if (request_write_scope) base::program_fault("a request write scope can only be enabled once");
  request_write_scope = std::make_unique<ActiveWriteTx>(
      ActiveWriteTx{std::move(began.index_context), std::move(catalog), {}, std::move(began.tx)});
  return {};
}

std::expected<MutationWriteScope, QuarnDbError> ExecutionContext::take_or_begin_write_scope() {
  if (RequestWriteScopeState held = std::exchange(request_write_scope, nullptr)) {
    return MutationWriteScope{std::move(held->index_context), std::move(held->catalog),
                              std::move(held->touched_text_indexes), std::move(held->tx), true};
  }
  BeganWriteTx began = QUARN_TRY(begin_write_tx());
  config::RuntimeIndexCatalog catalog = host_->index_services().configured_index_catalog_loaded(scope_);
  return MutationWriteScope{std::move(began.index_context), std::move(catalog), {}, std::move(began.tx), false};
}

std::expected<void, QuarnDbError> ExecutionContext::finish_write_scope(MutationWriteScope scope) {
  if (scope.taken_from_request) {
    if (request_write_scope) base::program_fault("taken request write state must remain empty until returned");
    request_write_scope = std::make_unique<ActiveWriteTx>(
        ActiveWriteTx{std::move(scope.index_context), std::move(scope.catalog),
                      std::move(scope.touched_text_indexes), std::move(scope.tx)});
    return {};
  }
  return commit_write_tx(std::move(scope.index_context), std::move(scope.tx),
                         std::move(scope.touched_text_indexes));
}

std::expected<void, QuarnDbError> ExecutionContext::commit_request_write_scope() {
  RequestWriteScopeState scope = std::exchange(request_write_scope, nullptr);
  if (!scope) return {};
  return commit_write_tx(std::move(scope->index_context), std::move(scope->tx),
                         std::move(scope->touched_text_indexes));
}

void ExecutionContext::abort_request_write_scope() {
  // The transaction is discarded first, the scope permit given back last.
  request_write_scope.reset();
}

// ---- Index read leases ----

std::expected<LeaseGenerationKey, QuarnDbError> ExecutionContext::acquire_index_read_lease(
    const index_v2::catalog::ActiveIndexHandle& handle) {
  IndexServices& services = host_->index_services();
  auto revalidate = [&]() -> std::expected<void, QuarnDbError> {
    if (request_write_scope) return services.revalidate_active_handle(*request_write_scope->tx, handle);
    if (request_read_view) return services.revalidate_active_handle_in_view(*request_read_view, handle);
    return std::unexpected(QuarnDbError::storage_invariant_violated(
        "index read lease revalidation escaped its request read view"));
  };
  return index_read_leases->acquire(services.lease_coordinator(), services.lease_credentials(), host_->clock(),
                                    handle, revalidate);
}

// ---- Steps that write ----

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::execute_mutation(
    const planner::MutationPlan<planner::ExecStepInput>& plan, ExecutionValue input) {
  return host_->mutation_executor()(*this, plan, std::move(input));
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::execute_index_statement(
    const planner::IndexDdlPlan& plan, ExecutionValue input) {
  // The writes before the statement are committed before it runs; a
  // failed commit ends the step without running it.
  const bool held = request_write_scope != nullptr;
  QUARN_TRY(commit_request_write_scope());
  ExecutionValue answer = QUARN_TRY(host_->index_services().execute_index_ddl(*this, plan, std::move(input)));
  if (held) QUARN_TRY(enable_request_write_scope());
  return answer;
}

}  // namespace quarn::db::execution
