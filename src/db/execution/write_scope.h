// Write transactions of the interpreter and the request write scope: the
// one storage transaction that all mutation steps of a write request write
// into, committed once after its last stage.
//
// A write transaction is a serializable storage transaction plus its index
// side (`MutationIndexContext`): the shared permit on its scope's index gate,
// the active index handles revalidated inside the transaction, the three
// mutation catalogs, the Active text outbox and runtime and the vector cache
// write set. The permit is held from before the begin's catalog refresh
// until the storage commit is over or the transaction is dropped.
//
// The context's slot holds the request scope between steps; reads made while
// it is held go through its transaction and so see the request's own
// uncommitted writes. Dropping the slot's content discards the transaction
// with its pending writes and gives the permit back.
//
// Thread-safety: thread-compatible; the slot belongs to one request's
// context, and a request that holds a scope runs every stage serially.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/config/runtime_index_catalog.h"
#include "db/execution/index_services.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/worker/scope_gates.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution {

// The index side of one write transaction. Members are released in
// declaration order when the context is dropped: the permit first.
class MutationIndexContext {
 public:
  MutationIndexContext(index_v2::worker::IndexScopeMutationPermit scope_permit,
                       std::vector<index_v2::catalog::ActiveIndexHandle> active_handles,
                       SecondaryMutationSet secondary, VectorMutationSet vector, TextMutationSet text,
                       std::optional<ActiveTextMutationRuntime> active_text_runtime,
                       std::shared_ptr<const void> simhash_registry);
  MutationIndexContext(MutationIndexContext&&) noexcept = default;
  MutationIndexContext& operator=(MutationIndexContext&&) noexcept = default;
  ~MutationIndexContext();

  // Consumes the context after a commit attempt: gives the scope permit back
  // first, drops the rest and returns the outbox.
  ActiveTextTransactionOutbox into_active_text_outbox() &&;

  std::optional<index_v2::worker::IndexScopeMutationPermit> scope_permit;
  std::vector<index_v2::catalog::ActiveIndexHandle> active_handles;
  SecondaryMutationSet secondary;
  VectorMutationSet vector;
  TextMutationSet text;
  std::optional<ActiveTextMutationRuntime> active_text_runtime;
  ActiveTextTransactionOutbox active_text_outbox;
  std::unique_ptr<VectorCacheWriteSet> vector_cache_writes;

 private:
  void release_in_order();
};

// What `begin_write_tx` hands over.
struct BeganWriteTx {
  MutationIndexContext index_context;
  std::unique_ptr<voreldb::DbTransaction> tx;  // dropped before the context
};

// One open write transaction of the interpreter. Members are declared in
// reverse of their release order: dropping it discards the storage
// transaction first and gives the scope permit back last.
struct ActiveWriteTx {
  MutationIndexContext index_context;
  // The scope's configured catalog, taken right after the begin.
  config::RuntimeIndexCatalog catalog;
  // Physical names of the manifest-path text indexes the writes touched,
  // compacted after the commit.
  std::set<std::string> touched_text_indexes;
  // Serializable: its reads join its commit's conflict check.
  std::unique_ptr<voreldb::DbTransaction> tx;
};

// The write transaction one mutation step works in. `taken_from_request`
// says whether it goes back to the request's slot or is committed when the
// step finishes.
struct MutationWriteScope {
  MutationIndexContext index_context;
  config::RuntimeIndexCatalog catalog;
  std::set<std::string> touched_text_indexes;
  std::unique_ptr<voreldb::DbTransaction> tx;
  bool taken_from_request = false;
};

// Empty, or one scope in its own allocation, which moves in and out whole.
using RequestWriteScopeState = std::unique_ptr<ActiveWriteTx>;

}  // namespace quarn::db::execution
