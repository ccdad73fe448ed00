// The blob publication coordinator: the one meeting point, within a process,
// of the work that writes content-addressed text blobs and the collector
// that deletes them.
//
// Publishing: a publisher reserves a permit for the blob it is about to
// write, publishes the bytes through the permit (at most one write per
// permit), and releases the permit under an authority once a durable record
// refers to the blob (Committed) or when it gives up (Abandoned); the
// collector releases settled permits it reclaims (Collector).
//
// Deleting: a reader that relies on a stored blob takes a reference guard,
// which also checks the stored bytes. The collector closes a blob with a
// delete fence naming its run; under the fence no new permit, publication or
// reference starts on the blob. It deletes the blob only once no guard and
// no live permit (Reserved within its time to live, or InFlight) remains,
// then removes the fence.
//
// Thread-safety: implementations are shared between tasks and guard
// themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/uuid.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/work/partition.h"
#include "objstore/error.h"

namespace quarn::db::index_v2::blob_publication {

using work::BlobRef;

// A coordinator failure. The kinds keep this order and each has a fixed
// display text; three carry a detail.
class BlobPublicationError {
 public:
  enum class Kind : std::uint8_t {
    DurationNotPositive,
    PermitUnknown,
    PermitExpired,
    ReleaseAuthorityMismatch,
    PayloadMismatch,
    ClosedByDeleteFence,
    StaleDeleteFence,
    DeleteFenceNotQuiescent,
    ReferenceTargetAbsent,
    ReferenceTargetMismatch,
    AmbiguousOutcome,    // carries the text of what is unknown
    ObjectStoreFailure,  // carries the object-store error's message
    Unavailable,         // carries the reason
  };

  // A kind without a detail.
  explicit BlobPublicationError(Kind kind) : kind_(kind) {}
  static BlobPublicationError ambiguous_outcome(std::string text) {
    return {Kind::AmbiguousOutcome, std::move(text)};
  }
  static BlobPublicationError object_store_failure(const objstore::Error& error) {
    return {Kind::ObjectStoreFailure, error.to_string()};
  }
  static BlobPublicationError unavailable(std::string reason) { return {Kind::Unavailable, std::move(reason)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // e.g. "blob publication permit is unknown".
  std::string to_string() const;
  friend bool operator==(const BlobPublicationError&, const BlobPublicationError&) = default;

 private:
  BlobPublicationError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The blob whose bytes were written and checked.
struct VerifiedBlobMetadata {
  BlobRef blob;
  friend bool operator==(const VerifiedBlobMetadata&, const VerifiedBlobMetadata&) = default;
};

// Where a permit stands; `verified` is set exactly for Succeeded.
struct BlobPublicationStatus {
  enum class Kind : std::uint8_t { Reserved = 0, InFlight = 1, Succeeded = 2, DefinitivelyFailed = 3, ExpiredUnused = 4 };
  Kind kind = Kind::Reserved;
  std::optional<VerifiedBlobMetadata> verified;

  static BlobPublicationStatus of(Kind kind) { return {kind, std::nullopt}; }
  static BlobPublicationStatus succeeded(const BlobRef& blob) { return {Kind::Succeeded, VerifiedBlobMetadata{blob}}; }
  friend bool operator==(const BlobPublicationStatus&, const BlobPublicationStatus&) = default;
};

std::string_view to_string(BlobPublicationStatus::Kind kind);

// One publication request: asking again with the same identity finds the
// same permit. The two ids are the caller's and only compared.
struct ReservationIdentity {
  BlobRef blob;
  base::Uuid intent_id;
  base::Uuid owner_id;
  friend bool operator==(const ReservationIdentity&, const ReservationIdentity&) = default;
};

// The right under which a permit is released.
struct BlobReleaseAuthority {
  enum class Kind : std::uint8_t { Committed = 0, Abandoned = 1, Collector = 2 };
  Kind kind;
  model::BlobPublicationPermitId permit_id;
};

// One blob closed by one collector run.
struct BlobDeleteFence {
  model::BlobGcRunId run_id;
  BlobRef blob;
  friend bool operator==(const BlobDeleteFence&, const BlobDeleteFence&) = default;
};

struct BlobDeleteFenceAcquisition {
  enum class Kind : std::uint8_t { Acquired = 0, AlreadyHeld = 1, HeldByOtherRun = 2 };
  Kind kind;
  std::optional<BlobDeleteFence> fence;  // set unless HeldByOtherRun
};

// What the store holds at a fenced blob's path.
enum class FencedBlobInspection : std::uint8_t { Matches = 0, Absent = 1, Mismatched = 2 };

// A live reference on a blob. Dropping it releases the reference once; it
// never fails and waits for nothing but the coordinator's state lock.
class BlobReferenceGuard {
 public:
  BlobReferenceGuard() = default;
  explicit BlobReferenceGuard(std::move_only_function<void()> release) : release_(std::move(release)) {}
  BlobReferenceGuard(BlobReferenceGuard&& other) noexcept : release_(std::exchange(other.release_, std::nullopt)) {}
  BlobReferenceGuard& operator=(BlobReferenceGuard&& other) noexcept {
    if (this != &other) {
      reset();
      release_ = std::exchange(other.release_, std::nullopt);
    }
    return *this;
  }
  ~BlobReferenceGuard() { reset(); }

  // Releases the reference now; later calls and the destructor do nothing.
  void reset() {
    if (!release_) return;
    auto action = std::move(*release_);
    release_.reset();
    if (action) action();
  }

 private:
  std::optional<std::move_only_function<void()>> release_;
};

class BlobPublicationCoordinator {
 public:
  virtual ~BlobPublicationCoordinator() = default;

  // The permit answering for the identity, a new one when none is live.
  virtual std::expected<model::BlobPublicationPermitId, BlobPublicationError> reserve(const BlobRef& blob,
                                                                                      const base::Uuid& intent_id,
                                                                                      const base::Uuid& owner_id) = 0;
  // Succeeds while the permit may still be used.
  virtual std::expected<void, BlobPublicationError> validate_for(const model::BlobPublicationPermitId& permit_id) = 0;
  // Writes `payload` as the permit's blob, at most once per permit, and
  // answers the permit's final status. `stop` ends the wait (not the write)
  // with Unavailable.
  virtual std::expected<BlobPublicationStatus, BlobPublicationError> publish(
      const model::BlobPublicationPermitId& permit_id, std::shared_ptr<const base::Bytes> payload,
      std::stop_token stop) = 0;
  virtual std::expected<BlobPublicationStatus, BlobPublicationError> publication_status(
      const model::BlobPublicationPermitId& permit_id) = 0;
  // Ends the permit; an unknown permit is released already.
  virtual std::expected<void, BlobPublicationError> release(const model::BlobPublicationPermitId& permit_id,
                                                            const BlobReleaseAuthority& authority) = 0;

  // Opens a reference on the blob and checks that the store holds exactly
  // its bytes.
  virtual std::expected<BlobReferenceGuard, BlobPublicationError> validate_reference(const BlobRef& blob) = 0;
  virtual BlobDeleteFenceAcquisition begin_delete(const BlobDeleteFence& fence) = 0;
  // True when no guard and no live permit holds the fenced blob now.
  virtual std::expected<bool, BlobPublicationError> check_quiescent(const BlobDeleteFence& fence) = 0;
  virtual std::expected<FencedBlobInspection, BlobPublicationError> inspect_fenced_blob(
      const BlobDeleteFence& fence) = 0;
  // Deletes the fenced, quiescent blob's object; an absent object counts as
  // deleted. The fence stays.
  virtual std::expected<void, BlobPublicationError> delete_blob(const BlobDeleteFence& fence) = 0;
  // Removes the fence when `fence` (presented twice, as `confirm`) holds it.
  virtual std::expected<void, BlobPublicationError> finish_delete(const BlobDeleteFence& fence,
                                                                  const BlobDeleteFence& confirm) = 0;
};

}  // namespace quarn::db::index_v2::blob_publication
