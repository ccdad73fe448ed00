// The request write scope: the one storage transaction that all mutation
// steps of a write request write into, committed once after its last stage.
//
// The context's slot holds it between steps; reads made while it is held go
// through its transaction and so see the request's own uncommitted writes.
// Dropping the slot's content discards the transaction with its pending
// writes.
//
// Thread-safety: thread-compatible; the slot belongs to one request's
// context, and a request that holds a scope runs every stage serially.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution {

// One open write transaction of the interpreter.
struct ActiveWriteTx {
  // Serializable: its reads join its commit's conflict check.
  std::unique_ptr<voreldb::DbTransaction> tx;
  // Physical names of the manifest-path text indexes the request's writes
  // touched, for the work after the commit.
  std::set<std::string> touched_text_indexes;
};

// Empty, or one scope in its own allocation, which moves in and out whole.
using RequestWriteScopeState = std::unique_ptr<ActiveWriteTx>;

}  // namespace quarn::db::execution
