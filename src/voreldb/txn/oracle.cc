#include "voreldb/txn/oracle.h"

#include "voreldb/utils.h"

namespace voreldb {

DbOracle::DbOracle(std::uint64_t initial_seq, std::shared_ptr<const DbStatusManager> status_manager)
    : status_manager_(std::move(status_manager)),
      last_seq_(initial_seq),
      last_committed_seq_(initial_seq),
      last_remote_persisted_seq_(initial_seq) {}

void DbOracle::raise_last_seq(std::uint64_t seq) { atomic_fetch_max(last_seq_, seq); }

void DbOracle::raise_last_committed_seq(std::uint64_t seq) { atomic_fetch_max(last_committed_seq_, seq); }

void DbOracle::advance_durable_seq(std::uint64_t seq) {
  atomic_fetch_max(last_remote_persisted_seq_, seq);
  status_manager_->report_durable_seq(seq);
}

}  // namespace voreldb
