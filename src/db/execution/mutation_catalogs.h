// The mutation catalogs of one write transaction: which index generations
// of the scope its writes must maintain, read inside the transaction from
// the scope's canonical index records (so the reads join its conflict
// check). One load per family; each scans every record of the scope and
// reports a broken row in its own family's words, whatever the row's family.
//
// Building and active records are kept; aborting, dropping and dropped ones
// are in no set. Records come in key order.
//
// Thread-safety: stateless functions; as safe as the transaction.
#pragma once

#include <expected>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/execution/index_services.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::execution {

std::expected<VectorMutationSet, QuarnDbError> load_vector_mutation_set(const voreldb::DbTransaction& tx,
                                                                        const encoding::v1::DataScope& scope);
std::expected<SecondaryMutationSet, QuarnDbError> load_secondary_mutation_set(const voreldb::DbTransaction& tx,
                                                                              const encoding::v1::DataScope& scope);
std::expected<TextMutationSet, QuarnDbError> load_text_mutation_set(const voreldb::DbTransaction& tx,
                                                                    const encoding::v1::DataScope& scope);

}  // namespace quarn::db::execution
