// The index outbox's 22 named failpoints: fixed places in the worker's
// claims, in a claimed operation step and in a claimed text upload step
// where a test can make the process fail.
//
// `trip(point)` first asks the registry installed for tests (in-process
// tests pause or fail a point there without touching the environment), then
// the process environment at every call, nothing cached:
//
//   QUARN_INDEX_OUTBOX_FAILPOINT=<exact point name>     selects the point
//   QUARN_INDEX_OUTBOX_FAIL_ACTION=abort                 aborts the process
//
// A selected point without the exact lower-case "abort" fails with
// "Storage invariant violated: injected index outbox failpoint {name}".
// Another letter case, a trailing blank or bytes that are not valid UTF-8
// select nothing.
//
// Thread-safety: safe for concurrent use; installing a registry is meant for
// test set-up while no step runs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/failpoint.h"
#include "db/error.h"

namespace quarn::db::index_v2::outbox {

enum class IndexOutboxFailpoint : std::uint8_t {
  ClaimBefore = 0,
  ClaimAfter,
  UploadClaimBefore,
  UploadClaimAfter,
  UploadStepBefore,
  UploadStepAfter,
  UploadCheckpointBefore,
  UploadCheckpointAfter,
  UploadCommitBefore,
  UploadCommitAfter,
  BatchReadBefore,
  BatchReadAfter,
  PhysicalStagingBefore,
  PhysicalStagingAfter,
  CheckpointStagingBefore,
  CheckpointStagingAfter,
  CommitBefore,
  CommitAfter,
  ActivationBefore,
  ActivationAfter,
  QueueRemovalBefore,
  QueueRemovalAfter,
};
inline constexpr std::size_t kIndexOutboxFailpointCount = 22;

inline constexpr std::string_view kFailpointVariable = "QUARN_INDEX_OUTBOX_FAILPOINT";
inline constexpr std::string_view kFailActionVariable = "QUARN_INDEX_OUTBOX_FAIL_ACTION";

// The name the environment selects the point by, e.g. "commit_before".
std::string_view name(IndexOutboxFailpoint point);
// The point of an exact name.
std::optional<IndexOutboxFailpoint> failpoint_named(std::string_view text);

// Succeeds, fails with the injected failpoint error, or aborts the process.
std::expected<void, QuarnDbError> trip(IndexOutboxFailpoint point);

// Installs `registry` as the one `trip` consults before the environment;
// null removes it. The registry must outlive its installation.
void install_test_failpoints(base::FailPointRegistry* registry);

// Installs a registry for the life of a test scope.
class ScopedOutboxFailpoints {
 public:
  ScopedOutboxFailpoints() { install_test_failpoints(&registry_); }
  ~ScopedOutboxFailpoints() { install_test_failpoints(nullptr); }
  ScopedOutboxFailpoints(const ScopedOutboxFailpoints&) = delete;
  ScopedOutboxFailpoints& operator=(const ScopedOutboxFailpoints&) = delete;

  base::FailPointRegistry& registry() { return registry_; }

 private:
  base::FailPointRegistry registry_;
};

}  // namespace quarn::db::index_v2::outbox
