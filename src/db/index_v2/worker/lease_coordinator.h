// The contract of the index reader-lease coordinator: the authority that
// lets a request read an index generation only while it holds a
// time-limited lease on it, so the index worker deletes a generation's data
// only once its readers are gone.
//
// A generation is registered (Open), takes leases, is drained (Draining: no
// new lease, no renewal, existing leases run out or are released) and then
// closed for good (Closed). The fence that begin_drain hands out proves the
// drain to the later drain calls.
//
// Thread-safety: implementations are safe for concurrent access; one
// coordinator is shared by every handle of a database in the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/uuid.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::worker {

// One generation of one index in one data scope.
struct LeaseGenerationKey {
  encoding::v1::DataScope scope;
  model::IndexId index_id;
  model::IndexGenerationId generation;
  friend bool operator==(const LeaseGenerationKey&, const LeaseGenerationKey&) = default;
};

struct LeaseGenerationKeyHash {
  std::size_t operator()(const LeaseGenerationKey& key) const;
};

// The 16-byte holder credentials a handle takes its leases with.
using LeaseCredentials = std::array<std::uint8_t, 16>;

// A granted lease: the generation, the holder, the lease's random id, the
// generation's epoch and a random token. Passed back unchanged to renew,
// validate and release; every field takes part in the credential check.
struct IndexReaderLease {
  LeaseGenerationKey key;
  LeaseCredentials credentials{};
  base::Uuid lease_id;
  std::uint64_t epoch = 0;
  base::Uuid token;
  friend bool operator==(const IndexReaderLease&, const IndexReaderLease&) = default;
};

// The proof that a drain of one generation began.
struct DrainFence {
  LeaseGenerationKey key;
  std::uint64_t epoch = 0;  // the generation's lease epoch plus one
  friend bool operator==(const DrainFence&, const DrainFence&) = default;
};

// Why the coordinator refused. The kinds keep this order; callers classify
// by kind, and the display text is fixed per kind.
class IndexLeaseError {
 public:
  enum class Kind : std::uint8_t {
    InvalidTiming,  // carries a detail
    NilUuid,        // carries what was nil: "reader lease ID" or "reader lease token"
    MinimumValidityOverflow,
    GenerationNotRegistered,
    GenerationDraining,
    GenerationClosed,
    LeaseNotCurrent,
    CredentialsMismatch,
    MinimumValidityNotCoverable,
    StaleDrainFence,
    ActiveLeasesRemain,
    LeaseIdExhausted,
    EpochExhausted,
    ExpiryOverflow,
    CoordinatorFailure,  // carries a detail
  };

  // A kind without a detail.
  explicit IndexLeaseError(Kind kind) : kind_(kind) {}
  static IndexLeaseError invalid_timing(std::string detail) { return {Kind::InvalidTiming, std::move(detail)}; }
  static IndexLeaseError nil_uuid(std::string what) { return {Kind::NilUuid, std::move(what)}; }
  static IndexLeaseError coordinator_failure(std::string detail) {
    return {Kind::CoordinatorFailure, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // e.g. "index generation is draining".
  std::string to_string() const;
  friend bool operator==(const IndexLeaseError&, const IndexLeaseError&) = default;

 private:
  IndexLeaseError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

class IndexLeaseCoordinator {
 public:
  virtual ~IndexLeaseCoordinator() = default;

  // Opens a generation for leases; registering an open one again is harmless.
  virtual std::expected<void, IndexLeaseError> register_generation(const LeaseGenerationKey& key) = 0;
  virtual std::expected<IndexReaderLease, IndexLeaseError> acquire(const LeaseGenerationKey& key,
                                                                   const LeaseCredentials& credentials) = 0;
  // Moves the lease's expiry to now plus the lease duration and returns it.
  virtual std::expected<base::Instant, IndexLeaseError> renew(const IndexReaderLease& lease) = 0;
  // Idempotent: a lease that is gone already is released.
  virtual std::expected<void, IndexLeaseError> release(const IndexReaderLease& lease) = 0;
  // Stops new leases on the generation. Without `expected` it begins the
  // drain or returns the one already begun; with it, that fence must be the
  // current one.
  virtual std::expected<DrainFence, IndexLeaseError> begin_drain(const LeaseGenerationKey& key,
                                                                 const std::optional<DrainFence>& expected) = 0;
  // True once no live lease remains.
  virtual std::expected<bool, IndexLeaseError> check_drained(const DrainFence& fence) = 0;
  // Succeeds when the lease is current and stays valid for at least
  // `minimum_validity` from now.
  virtual std::expected<void, IndexLeaseError> validate_for(const IndexReaderLease& lease,
                                                            base::Duration minimum_validity) = 0;
  // Closes a drained generation for good; idempotent once closed.
  virtual std::expected<void, IndexLeaseError> finish_drain(const DrainFence& fence) = 0;
};

}  // namespace quarn::db::index_v2::worker
