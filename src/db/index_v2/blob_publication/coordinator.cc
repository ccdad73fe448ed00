#include "db/index_v2/blob_publication/coordinator.h"

namespace quarn::db::index_v2::blob_publication {

std::string BlobPublicationError::to_string() const {
  switch (kind_) {
    case Kind::DurationNotPositive:
      return "blob coordinator duration must be positive";
    case Kind::PermitUnknown:
      return "blob publication permit is unknown";
    case Kind::PermitExpired:
      return "blob publication permit expired before use";
    case Kind::ReleaseAuthorityMismatch:
      return "blob publication release authority mismatch";
    case Kind::PayloadMismatch:
      return "blob publication payload does not match its declared reference";
    case Kind::ClosedByDeleteFence:
      return "blob publication is closed by a delete fence";
    case Kind::StaleDeleteFence:
      return "blob delete fence is stale or belongs to another run";
    case Kind::DeleteFenceNotQuiescent:
      return "blob delete fence is not quiescent";
    case Kind::ReferenceTargetAbsent:
      return "blob reference target is absent";
    case Kind::ReferenceTargetMismatch:
      return "blob reference target does not match its declared metadata";
    case Kind::AmbiguousOutcome:
      return "blob publication outcome is ambiguous: " + detail_;
    case Kind::ObjectStoreFailure:
      return "blob coordinator object-store operation failed: " + detail_;
    case Kind::Unavailable:
      return "blob publication coordinator is unavailable: " + detail_;
  }
  return "unknown blob publication error";
}

std::string_view to_string(BlobPublicationStatus::Kind kind) {
  using Kind = BlobPublicationStatus::Kind;
  switch (kind) {
    case Kind::Reserved:
      return "Reserved";
    case Kind::InFlight:
      return "InFlight";
    case Kind::Succeeded:
      return "Succeeded";
    case Kind::DefinitivelyFailed:
      return "DefinitivelyFailed";
    case Kind::ExpiredUnused:
      return "ExpiredUnused";
  }
  return "unknown";
}

}  // namespace quarn::db::index_v2::blob_publication
