// One step of an operation the worker has just claimed.
//
// The family's driver prepares the step outside any transaction; one
// transaction then re-reads the link, checks the claim still holds, lets the
// prepared step stage its rows and stages the operation's next revision (the
// checkpoint): queued with new progress, blocked, or completed together with
// the canonical record's next state. A transient answer commits nothing of
// the step: the claim is released in a second transaction with a retry time
// that doubles with the attempts, up to 30 s.
//
// Nothing partial commits: any error before the commit drops the
// transaction and discards the prepared step. When the commit itself fails,
// the prepared step decides whether it took effect.
//
// Thread-safety: called from the worker's thread, one operation at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>

#include "db/encoding/v1/keys/data_scope.h"
#include "db/error.h"
#include "db/index_v2/operation/record.h"
#include "db/index_v2/outbox/driver.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db::index_v2::outbox {

// An operation exactly as the worker's claim wrote it.
struct ClaimedOperation {
  encoding::v1::DataScope scope;
  operation::IndexOperationRecord operation;
};

// The back-off of a transient failure at `attempt`: 1000 ms for attempts 0
// and 1, doubling per attempt, at most 30000 ms.
std::uint64_t transient_retry_delay(std::uint32_t attempt);

// Runs one step of `claimed` through `driver`. `now` (wall-clock ms) only
// serves the retry time of a transient failure; `stop` ends a wait for an
// exclusive permit and an unfinished publication after the commit.
std::expected<ClaimedStepOutcome, QuarnDbError> execute_claimed_step(
    const voreldb::Db& storage, const ClaimedOperation& claimed, const IndexOperationDriver& driver,
    const IndexOperationStepSettings& settings, std::uint64_t now, std::stop_token stop);

// Puts a claimed operation back in the queue at `now` plus its back-off.
// Writes nothing when the claim is gone (no operation, or another revision).
std::expected<ClaimedStepOutcome, QuarnDbError> release_transient_claim(
    const voreldb::Db& storage, const ClaimedOperation& claimed, std::uint64_t now);

}  // namespace quarn::db::index_v2::outbox
