// The contract of the index reader-lease coordinator: the authority that
// lets a request read an index generation only while it holds a
// time-limited lease on it, so the index worker deletes a generation's data
// only once its readers are gone.
//
// Thread-safety: implementations are safe for concurrent access; one
// coordinator is shared by every handle of a database in the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// A granted lease: the generation, the holder, and the lease itself (its
// random id and the generation's epoch). Passed back unchanged to renew,
// validate and release.
struct IndexReaderLease {
  LeaseGenerationKey key;
  LeaseCredentials credentials{};
  base::Uuid lease_id;
  std::uint64_t epoch = 0;
  friend bool operator==(const IndexReaderLease&, const IndexReaderLease&) = default;
};

// Why the coordinator refused, e.g. "index generation is draining".
struct IndexLeaseError {
  std::string message;
  friend bool operator==(const IndexLeaseError&, const IndexLeaseError&) = default;
};

class IndexLeaseCoordinator {
 public:
  virtual ~IndexLeaseCoordinator() = default;

  virtual std::expected<IndexReaderLease, IndexLeaseError> acquire(const LeaseGenerationKey& key,
                                                                   const LeaseCredentials& credentials) = 0;
  // Moves the lease's expiry to now plus the lease duration.
  virtual std::expected<void, IndexLeaseError> renew(const IndexReaderLease& lease) = 0;
  // Succeeds when the lease is current and stays valid for at least
  // `minimum_validity` from now.
  virtual std::expected<void, IndexLeaseError> validate_for(const IndexReaderLease& lease,
                                                            base::Duration minimum_validity) = 0;
  virtual std::expected<void, IndexLeaseError> release(const IndexReaderLease& lease) = 0;
  // Makes a generation known to the coordinator; the opens register every
  // active generation they load. A coordinator that does not track
  // generations refuses.
  virtual std::expected<void, IndexLeaseError> register_generation(const LeaseGenerationKey& key);
};

}  // namespace quarn::db::index_v2::worker
